// Close-on-exec descriptors on every kernel the player may run, 2.6.22 included.
//
// The creation flags O_CLOEXEC (Linux 2.6.23), SOCK_CLOEXEC and accept4
// (2.6.27/2.6.28) and F_DUPFD_CLOEXEC (2.6.24) are newer than the player's
// kernel: there socket() refuses the flag with EINVAL, accept4 gives ENOSYS and
// open() silently ignores O_CLOEXEC. Each call here asks with the flag first and
// then falls back to the plain call, and every descriptor gets FD_CLOEXEC by
// fcntl as well, so that no descriptor reaches the commands that shell events
// run, whatever the C library does on its own. On an old kernel a fork by
// another thread between the call and the fcntl can still inherit the
// descriptor; the kernels that close that gap honour the flag, and the
// daemon's shell events close every descriptor above 2 before they run their
// command (dorvd/shell_command.h).
// Header only, so that every module and tool can use it without linking.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

// Adds flag to the flags that get_command reads and set_command writes
// (F_GETFD/F_SETFD or F_GETFL/F_SETFL). Returns fd, or -1 with errno set after
// closing fd, so that a failure leaves no half-made descriptor behind. A
// negative fd passes through unchanged.
inline int add_descriptor_flag(int fd, int get_command, int set_command, int flag) {
  if (fd < 0) return fd;
  int flags = fcntl(fd, get_command);
  if (flags < 0 || fcntl(fd, set_command, flags | flag) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Sets FD_CLOEXEC on fd; see add_descriptor_flag.
inline int set_cloexec(int fd) { return add_descriptor_flag(fd, F_GETFD, F_SETFD, FD_CLOEXEC); }

// open() with close-on-exec. Returns what open() returns.
inline int open_cloexec(const char *path, int flags, mode_t mode = 0) {
  return set_cloexec(open(path, flags | O_CLOEXEC, mode));
}

// socket() with close-on-exec; the type may also carry SOCK_NONBLOCK, which
// the fallback sets by fcntl.
inline int socket_cloexec(int domain, int type, int protocol) {
  int fd = socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd >= 0 || errno != EINVAL) return set_cloexec(fd);
  fd = socket(domain, type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK), protocol);
  if ((type & SOCK_NONBLOCK) != 0) fd = add_descriptor_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK);
  return set_cloexec(fd);
}

// accept() whose new descriptor is close-on-exec. Returns what accept()
// returns.
inline int accept_cloexec(int listen_fd, sockaddr *peer, socklen_t *peer_length) {
  int fd = accept4(listen_fd, peer, peer_length, SOCK_CLOEXEC);
  if (fd >= 0 || (errno != ENOSYS && errno != EINVAL)) return set_cloexec(fd);
  return set_cloexec(accept(listen_fd, peer, peer_length));
}

// A copy of fd numbered min or above, close-on-exec. Returns what fcntl()
// returns.
inline int dup_cloexec(int fd, int min) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, min);
  if (copy >= 0 || errno != EINVAL) return set_cloexec(copy);
  return set_cloexec(fcntl(fd, F_DUPFD, min));
}

// mkostemp() with close-on-exec: creates and opens a unique file from
// template (its last six characters "XXXXXX"), mode 0600. Returns the
// descriptor, or -1 with errno set; the created file stays on a failure of
// the fcntl only.
inline int mkstemp_cloexec(char *path_template) {
  return set_cloexec(mkostemp(path_template, O_CLOEXEC));
}

// pipe() whose two ends are close-on-exec. Returns 0, or -1 with errno set.
inline int pipe_cloexec(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (errno != ENOSYS && errno != EINVAL) return -1;
    if (pipe(fds) != 0) return -1;
  }
  if (set_cloexec(fds[0]) < 0) {
    close(fds[1]);
    return -1;
  }
  if (set_cloexec(fds[1]) < 0) {
    close(fds[0]);
    return -1;
  }
  return 0;
}
