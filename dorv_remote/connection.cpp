// A client's connection to dorvd: resolve, connect with a time limit, bounded
// sends and receives.
#include "dorv_remote/connection.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/cloexec.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

// Waits until fd reports one of events or deadline (a now_ms value) passes,
// across signals. Returns 1, or 0 at the deadline, or -1 with errno set.
int wait_until(int fd, short events, long long deadline) {
  for (;;) {
    long long left = deadline - now_ms();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    int ready = poll(&p, 1, left > 60000 ? 60000 : static_cast<int>(left));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

bool make_non_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Connects a new socket to one address. Returns it, or -1 with errno set.
int connect_one(const addrinfo &candidate, int timeout_ms) {
  // The socket is made non-blocking by fcntl: SOCK_NONBLOCK is newer than the
  // player's kernel.
  unique_fd fd(socket_cloexec(candidate.ai_family, candidate.ai_socktype, candidate.ai_protocol));
  if (!fd.valid() || !make_non_blocking(fd.get())) return -1;
  if (connect(fd.get(), candidate.ai_addr, candidate.ai_addrlen) == 0) return fd.release();
  if (errno != EINPROGRESS && errno != EINTR) return -1;
  int ready = wait_until(fd.get(), POLLOUT, now_ms() + timeout_ms);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return -1;
  // A second connect tells how the first one ended: 0 or EISCONN once
  // connected, else its error. (SO_ERROR would tell too, but qemu's user mode
  // hands that value to the player build untranslated.)
  if (connect(fd.get(), candidate.ai_addr, candidate.ai_addrlen) == 0 || errno == EISCONN) return fd.release();
  return -1;
}

} // namespace

int connect_daemon(const daemon_address &address, int timeout_ms, std::string &message) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  int status = getaddrinfo(address.host.c_str(), decimal_text(address.port).c_str(), &hints, &found);
  if (status != 0) {
    const char *why = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
    message = "cannot resolve " + printable(address.host) + ": " + why;
    return -1;
  }
  int fd = -1, error = 0;
  for (const addrinfo *candidate = found; candidate != nullptr && fd < 0; candidate = candidate->ai_next) {
    fd = connect_one(*candidate, timeout_ms);
    if (fd < 0) error = errno;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    message = "cannot connect to " + printable(address_label(address)) + ": " + std::strerror(error);
    if (error == ETIMEDOUT) message += " (no answer within " + decimal_text(timeout_ms / 1000) + " s)";
    // Accepted, then reset before this side saw the connection made.
    if (error == ECONNRESET) message += " (dorvd resets connections beyond its client limit)";
  }
  return fd;
}

void probe_idle_connection(int fd) {
  // First probe after 30 s without traffic, then every 10 s; 3 unanswered
  // probes end the connection. Failures only lose the early warning.
  int on = 1, idle = 30, interval = 10, count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

bool send_within(int fd, const char *data, size_t size, int stall_ms) {
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int ready = wait_until(fd, POLLOUT, now_ms() + stall_ms);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return false;
  }
  return true;
}

ssize_t receive_within(int fd, char *buffer, size_t size, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return -1;
  return recv(fd, buffer, size, 0);
}
