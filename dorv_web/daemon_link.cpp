// dorv-web's connection to dorvd: the event hub, and the kept connection's
// news and lines as dorv-web serves them.
#include "dorv_web/daemon_link.h"

#include <cerrno>

#include "dorv_remote/clock.h"
#include "dorv_remote/send_line.h"
#include "dorv_web/web_core.h"
#include "platform/mutex_guard.h"

void event_hub::publish(const std::string &text) {
  mutex_guard lock(mutex_);
  recent_.push_back(text);
  if (recent_.size() > KEEP) recent_.pop_front();
  ++latest_;
  pthread_cond_broadcast(&changed_);
}

bool event_hub::wait_after(uint64_t *after, std::vector<std::string> &out, int timeout_ms) {
  mutex_guard lock(mutex_);
  timespec deadline = deadline_after(timeout_ms);
  while (!stopping_ && latest_ <= *after)
    if (pthread_cond_timedwait(&changed_, &mutex_, &deadline) == ETIMEDOUT) break;
  if (stopping_) return false;
  uint64_t oldest = latest_ - recent_.size() + 1;
  for (uint64_t number = *after + 1 > oldest ? *after + 1 : oldest; number <= latest_; ++number)
    out.push_back(recent_[static_cast<size_t>(number - oldest)]);
  *after = latest_;
  return true;
}

uint64_t event_hub::latest() {
  mutex_guard lock(mutex_);
  return latest_;
}

void event_hub::stop() {
  mutex_guard lock(mutex_);
  stopping_ = true;
  pthread_cond_broadcast(&changed_);
}

namespace {

void publish_state(bool connected, void *hub) { static_cast<event_hub *>(hub)->publish(state_event_text(connected)); }

void publish_key(const key_notification &notification, void *hub) {
  static_cast<event_hub *>(hub)->publish(key_event_text(notification));
}

bool connection_stopping(void *connection) { return static_cast<daemon_connection *>(connection)->stopping(); }

bool send_on_connection(const std::string &line, std::string &message, void *connection) {
  return static_cast<daemon_connection *>(connection)->send_line(line, message);
}

} // namespace

daemon_link::daemon_link(const daemon_address &address, event_hub &hub, int repeat_ms)
    : connection_(address, daemon_listener{publish_state, publish_key, &hub}),
      presser_(send_on_connection, &connection_, repeat_ms, HOLD_LEASE_MS) {}

bool daemon_link::send_line_alone(const command_line &line, std::string &message) {
  line_send_options options;
  options.connect_timeout_ms = 2000;
  options.send_stall_ms = 2000;
  options.stop_requested = connection_stopping;
  options.context = &connection_;
  line_result result = send_line_and_wait(connection_.address(), line, options);
  if (result.outcome == line_outcome::executed) return true;
  message = alone_line_failure_text("dorvd at " + address_label(connection_.address()), result);
  return false;
}
