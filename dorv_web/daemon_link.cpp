// dorv-web's connection to dorvd: reconnection, notifications, sending.
#include "dorv_web/daemon_link.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "dorv_remote/connection.h"
#include "dorv_web/web_core.h"

void event_hub::publish(const std::string &text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recent_.push_back(text);
    if (recent_.size() > KEEP) recent_.pop_front();
    ++latest_;
  }
  changed_.notify_all();
}

bool event_hub::wait_after(uint64_t *after, std::vector<std::string> &out, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return stopping_ || latest_ > *after; });
  if (stopping_) return false;
  uint64_t first = latest_ - recent_.size() + 1;
  if (*after + 1 > first) first = *after + 1;
  for (uint64_t number = first; number <= latest_; ++number)
    out.push_back(recent_[static_cast<size_t>(number - (latest_ - recent_.size() + 1))]);
  *after = latest_;
  return true;
}

uint64_t event_hub::latest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void event_hub::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

daemon_link::daemon_link(const daemon_address &address, event_hub &hub) : address_(address), hub_(hub) {
  thread_ = std::thread([this] { run(); });
}

daemon_link::~daemon_link() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool daemon_link::connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

bool daemon_link::send_line(const std::string &text, std::string &message) {
  std::lock_guard<std::mutex> lock(mutex_);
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

void daemon_link::set_connection(int fd) {
  bool was_connected;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_connected = fd_ >= 0;
    if (fd_ >= 0 && fd < 0) close(fd_);
    fd_ = fd;
  }
  if (was_connected != (fd >= 0)) hub_.publish(state_event_text(fd >= 0));
}

void daemon_link::run() {
  int failures = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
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
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(reconnect_delay_ms(failures)), [this] { return stopping_; });
  }
  set_connection(-1);
}

void daemon_link::serve_connection(int fd) {
  std::string pending;
  char buffer[1024];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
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
