// A connection to dorvd kept open: reconnection, notifications, sending.
#include "dorv_remote/daemon_connection.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "dorv_remote/connection.h"
#include "platform/mutex_guard.h"

namespace {

// A connection attempt that has no answer within this time counts as failed.
constexpr int CONNECT_TIMEOUT_MS = 5000;
// A daemon that takes nothing for this long holds up only the one sender.
constexpr int SEND_STALL_MS = 2000;
// How often the reader looks whether to stop.
constexpr int RECEIVE_SLICE_MS = 500;

} // namespace

// Keeps one connection to dorvd open from a thread of its own. run connects, publishes the socket
// through set_connection, reads notifications in serve_connection until the connection ends, then
// withdraws the socket and waits before it tries again. Only that thread replaces fd_ while it
// runs; send_line and connected use it from other threads under mutex_. Stopping is a flag that
// the thread looks at between its waits.
int reconnect_delay_ms(int failures) {
  int delay = 100;
  // Leaving the loop at 2000 keeps a large count from overflowing delay: five failures give 3200,
  // cut to 2000 below.
  for (int i = 0; i < failures && delay < 2000; ++i) delay *= 2;
  return delay < 2000 ? delay : 2000;
}

daemon_connection::daemon_connection(const daemon_address &address, const daemon_listener &listener)
    : address_(address), listener_(listener) {
  // Created in the body, when the members are initialized, because the new thread uses them at
  // once.
  started_ = pthread_create(&thread_, nullptr, thread_main, this) == 0;
}

daemon_connection::~daemon_connection() {
  stop();
  // This can take a while: stop wakes only the wait between attempts, while a receive runs to the
  // end of its 500 ms slice and a connection attempt to its own limit.
  if (started_) pthread_join(thread_, nullptr);
  if (fd_ >= 0) close(fd_);
}

void *daemon_connection::thread_main(void *connection) {
  static_cast<daemon_connection *>(connection)->run();
  return nullptr;
}

void daemon_connection::stop() {
  mutex_guard lock(mutex_);
  stopping_ = true;
  pthread_cond_broadcast(&wake_);
}

bool daemon_connection::stopping() {
  mutex_guard lock(mutex_);
  return stopping_;
}

bool daemon_connection::connected() {
  mutex_guard lock(mutex_);
  return fd_ >= 0;
}

bool daemon_connection::send_line(const std::string &text, std::string &message) {
  // Held through the whole send, so that lines of two senders cannot mix and the thread cannot
  // close fd_ meanwhile.
  mutex_guard lock(mutex_);
  if (fd_ < 0) {
    message = "dorvd at " + address_label(address_) + " is not connected (reconnecting)";
    return false;
  }
  if (!send_within(fd_, text.data(), text.size(), SEND_STALL_MS)) {
    message = "cannot send to dorvd at " + address_label(address_) + ": " + strerror(errno);
    // The reader notices the broken connection and reconnects.
    shutdown(fd_, SHUT_RDWR);
    return false;
  }
  return true;
}

void daemon_connection::set_connection(int fd) {
  bool was_connected;
  {
    mutex_guard lock(mutex_);
    was_connected = fd_ >= 0;
    // Closed under the mutex, in one step with the change of fd_; otherwise send_line could write
    // to a descriptor number already reused for something else.
    if (fd_ >= 0 && fd < 0) close(fd_);
    fd_ = fd;
  }
  // Called with the mutex released, so a listener may call connected or send_line from here
  // without deadlock.
  if (was_connected != (fd >= 0)) listener_.connection_changed(fd >= 0, listener_.context);
}

void daemon_connection::run() {
  int failures = 0;
  while (!stopping()) {
    std::string message;
    int fd = connect_daemon(address_, CONNECT_TIMEOUT_MS, message);
    if (fd >= 0) {
      failures = 0;
      probe_idle_connection(fd);
      set_connection(fd);
      serve_connection(fd);
      set_connection(-1);
    } else {
      ++failures;
    }
    mutex_guard lock(mutex_);
    // One fixed deadline for the whole wait, so early wakeups do not lengthen it. After a
    // connection that was made and lost, failures is 0 and the wait is 100 ms.
    timespec deadline = deadline_after(reconnect_delay_ms(failures));
    while (!stopping_)
      if (pthread_cond_timedwait(&wake_, &mutex_, &deadline) == ETIMEDOUT) break;
  }
  set_connection(-1);
}

void daemon_connection::serve_connection(int fd) {
  // Begins empty for each connection, so half a line from a lost one is never joined to the next
  // one's first.
  std::string pending;
  char buffer[1024];
  while (!stopping()) {
    ssize_t got = receive_within(fd, buffer, sizeof buffer, RECEIVE_SLICE_MS);
    if (got == 0) return;
    if (got < 0) {
      // Nothing arrived in this slice; the loop looks at the stop flag and waits again.
      if (errno == ETIMEDOUT || errno == EAGAIN || errno == EINTR) continue;
      return;
    }
    pending.append(buffer, static_cast<size_t>(got));
    std::vector<std::string> lines;
    take_lines(pending, lines);
    for (const std::string &line : lines) {
      key_notification notification;
      if (parse_notification(line, notification)) listener_.key_pressed(notification, listener_.context);
    }
  }
}
