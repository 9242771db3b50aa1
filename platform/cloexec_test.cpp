// Close-on-exec helpers: every descriptor they give is close-on-exec, on this
// kernel and under the player's old kernel, where the creation flags fail.
#include "platform/cloexec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/syscall.h>
#include <sys/utsname.h>

#include "platform/unique_fd.h"

namespace {

bool is_cloexec(int fd) { return fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Whether this runs as on Linux 2.6.22 (the player's kernel), as the tests of
// the player build do under the old-kernel runner.
bool on_old_kernel() {
  utsname name;
  return uname(&name) == 0 && std::strncmp(name.release, "2.6.22", 6) == 0;
}

std::string scratch_template() {
  const char *directory = std::getenv("TMPDIR");
  return std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/cloexec_XXXXXX";
}

TEST(Cloexec, EveryHelperGivesCloseOnExecDescriptors) {
  std::string name = scratch_template();
  unique_fd file(mkstemp_cloexec(&name[0]));
  ASSERT_TRUE(file.valid()) << std::strerror(errno);
  unlink(name.c_str());
  EXPECT_TRUE(is_cloexec(file.get()));

  unique_fd opened(open_cloexec("/dev/null", O_RDONLY));
  EXPECT_TRUE(is_cloexec(opened.get()));
  unique_fd copy(dup_cloexec(0, 10));
  EXPECT_TRUE(is_cloexec(copy.get()));
  EXPECT_GE(copy.get(), 10);

  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe_cloexec(ends), 0) << std::strerror(errno);
  unique_fd reader(ends[0]), writer(ends[1]);
  EXPECT_TRUE(is_cloexec(reader.get()));
  EXPECT_TRUE(is_cloexec(writer.get()));

  unique_fd plain(socket_cloexec(AF_INET, SOCK_STREAM, 0));
  EXPECT_TRUE(is_cloexec(plain.get()));
  EXPECT_EQ(fcntl(plain.get(), F_GETFL) & O_NONBLOCK, 0);
  unique_fd nonblocking(socket_cloexec(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  EXPECT_TRUE(is_cloexec(nonblocking.get()));
  EXPECT_NE(fcntl(nonblocking.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Cloexec, AcceptedConnectionsAreCloseOnExec) {
  unique_fd listener(socket_cloexec(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length), 0);
  unique_fd client(socket_cloexec(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  unique_fd accepted(accept_cloexec(listener.get(), nullptr, nullptr));
  EXPECT_TRUE(is_cloexec(accepted.get())) << std::strerror(errno);
}

TEST(Cloexec, FailuresKeepTheirErrorNumber) {
  errno = 0;
  EXPECT_EQ(open_cloexec("/nonexistent/dir/file", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(dup_cloexec(-1, 3), -1);
  EXPECT_EQ(errno, EBADF);
}

// The old-kernel runner must really take the new calls away, or the tests of
// the player build prove nothing about the player.
TEST(Cloexec, OldKernelRefusesTheCreationFlags) {
  if (!on_old_kernel()) GTEST_SKIP() << "not running as Linux 2.6.22";
  errno = 0;
  EXPECT_EQ(syscall(SYS_socket, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(syscall(SYS_accept4, 0, nullptr, nullptr, SOCK_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOSYS);
  errno = 0;
  int ends[2];
  EXPECT_EQ(syscall(SYS_pipe2, ends, O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOSYS);
}

} // namespace
