// dorv-web's connection to dorvd: reconnection, notifications, sending.
#include "dorv_web/daemon_link.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include "dorv_remote/connection.h"
#include "dorv_web/web_core.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

// Holds a mutex for the life of the scope.
class locked {
 public:
  explicit locked(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
  ~locked() { pthread_mutex_unlock(&mutex_); }
  locked(const locked &) = delete;
  locked &operator=(const locked &) = delete;

 private:
  pthread_mutex_t &mutex_;
};

// How long past its pauses a line sent alone may take before dorvd closes
// the connection (its keys, and a busy machine).
constexpr long long LINE_DONE_MARGIN_MS = 10000;

// The wall-clock time timeout_ms from now, as condition waits take it.
timespec deadline_after(int timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

} // namespace

void event_hub::publish(const std::string &text) {
  locked lock(mutex_);
  recent_.push_back(text);
  if (recent_.size() > KEEP) recent_.pop_front();
  ++latest_;
  pthread_cond_broadcast(&changed_);
}

bool event_hub::wait_after(uint64_t *after, std::vector<std::string> &out, int timeout_ms) {
  locked lock(mutex_);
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
  locked lock(mutex_);
  return latest_;
}

void event_hub::stop() {
  locked lock(mutex_);
  stopping_ = true;
  pthread_cond_broadcast(&changed_);
}

daemon_link::daemon_link(const daemon_address &address, event_hub &hub) : address_(address), hub_(hub) {
  started_ = pthread_create(&thread_, nullptr, thread_main, this) == 0;
}

daemon_link::~daemon_link() {
  stop();
  if (started_) pthread_join(thread_, nullptr);
  if (fd_ >= 0) close(fd_);
}

void *daemon_link::thread_main(void *link) {
  static_cast<daemon_link *>(link)->run();
  return nullptr;
}

void daemon_link::stop() {
  locked lock(mutex_);
  stopping_ = true;
  pthread_cond_broadcast(&wake_);
}

bool daemon_link::stopping() {
  locked lock(mutex_);
  return stopping_;
}

bool daemon_link::connected() {
  locked lock(mutex_);
  return fd_ >= 0;
}

bool daemon_link::send_line(const std::string &text, std::string &message) {
  locked lock(mutex_);
  if (fd_ < 0) {
    message = "dorvd at " + address_label(address_) + " is not connected (reconnecting)";
    return false;
  }
  // A daemon that takes nothing for 2 seconds holds up only this request.
  if (!send_within(fd_, text.data(), text.size(), 2000)) {
    message = "cannot send to dorvd at " + address_label(address_) + ": " + strerror(errno);
    // The reader notices the broken connection and reconnects.
    shutdown(fd_, SHUT_RDWR);
    return false;
  }
  return true;
}

bool daemon_link::send_line_alone(const command_line &line, std::string &message) {
  const std::string daemon = "dorvd at " + address_label(address_);
  unique_fd fd(connect_daemon(address_, 2000, message));
  if (!fd.valid()) return false;
  long long start = now_ms();
  if (!send_within(fd.get(), line.text.data(), line.text.size(), 2000) || shutdown(fd.get(), SHUT_WR) != 0) {
    message = "cannot send to " + daemon + ": " + strerror(errno);
    return false;
  }
  // What comes meanwhile (notifications) is read and dropped, so that our
  // close does not turn into a reset.
  const long long limit_ms = static_cast<long long>(line.pause_ms) + LINE_DONE_MARGIN_MS;
  char buffer[1024];
  for (;;) {
    if (stopping()) {
      message = "dorv-web is stopping; the rest of the line may not be executed";
      return false;
    }
    ssize_t got = receive_within(fd.get(), buffer, sizeof buffer, 200);
    if (got == 0) break;
    if (got > 0 || errno == EAGAIN || errno == EINTR) continue;
    if (errno != ETIMEDOUT) {
      message = errno == ECONNRESET ? daemon + " reset the connection (it may have too many clients)"
                                    : "lost the connection to " + daemon + ": " + strerror(errno);
      return false;
    }
    if (now_ms() - start > limit_ms) {
      message = daemon + " did not end the line within " + decimal_text(limit_ms / 1000) + " s";
      return false;
    }
  }
  if (now_ms() - start < static_cast<long long>(line.pause_ms)) {
    message = daemon + " closed the connection before the line's pauses were over: the line was not executed whole";
    return false;
  }
  return true;
}

void daemon_link::set_connection(int fd) {
  bool was_connected;
  {
    locked lock(mutex_);
    was_connected = fd_ >= 0;
    if (fd_ >= 0 && fd < 0) close(fd_);
    fd_ = fd;
  }
  if (was_connected != (fd >= 0)) hub_.publish(state_event_text(fd >= 0));
}

void daemon_link::run() {
  int failures = 0;
  while (!stopping()) {
    std::string message;
    int fd = connect_daemon(address_, 5000, message);
    if (fd >= 0) {
      failures = 0;
      probe_idle_connection(fd);
      set_connection(fd);
      serve_connection(fd);
      set_connection(-1);
    } else {
      ++failures;
    }
    locked lock(mutex_);
    timespec deadline = deadline_after(reconnect_delay_ms(failures));
    while (!stopping_)
      if (pthread_cond_timedwait(&wake_, &mutex_, &deadline) == ETIMEDOUT) break;
  }
  set_connection(-1);
}

void daemon_link::serve_connection(int fd) {
  std::string pending;
  char buffer[1024];
  while (!stopping()) {
    ssize_t got = receive_within(fd, buffer, sizeof buffer, 500);
    if (got == 0) return;
    if (got < 0) {
      if (errno == ETIMEDOUT || errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    pending.append(buffer, static_cast<size_t>(got));
    std::vector<std::string> lines;
    take_lines(pending, lines);
    for (const std::string &line : lines) {
      key_notification notification;
      if (parse_notification(line, notification)) hub_.publish(key_event_text(notification));
    }
  }
}
