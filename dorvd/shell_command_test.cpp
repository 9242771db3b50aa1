// The runner of shell events: system()'s results and signal handling, and no
// descriptor of the caller in the command, on every kernel.
#include "dorvd/shell_command.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ShellCommand, GivesTheRawWaitStatus) {
  EXPECT_EQ(run_shell_command("exit 0"), 0);
  EXPECT_EQ(run_shell_command("exit 1"), 256);
  EXPECT_EQ(run_shell_command("true; exit 3"), 3 << 8);
  int killed = run_shell_command("kill -TERM $$");
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGTERM) << killed;
  EXPECT_EQ(run_shell_command("no-such-command-anywhere 2>/dev/null"), 127 << 8);
}

// A descriptor that is not close-on-exec, as one made by another thread is
// for a moment on Linux 2.6.22, where the flag is set by a second call.
TEST(ShellCommand, CommandGetsOnlyTheStandardStreams) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int high = dup2(ends[0], 200);
  ASSERT_EQ(high, 200);
  struct {
    int fd;
    int status; // 0: the shell holds it; 256: it does not
  } cases[] = {{2, 0}, {ends[0], 256}, {ends[1], 256}, {high, 256}};
  for (const auto &c : cases) {
    std::string command = "[ -e /proc/$$/fd/" + std::to_string(c.fd) + " ]";
    EXPECT_EQ(run_shell_command(command.c_str()), c.status) << "descriptor " << c.fd;
  }
  close(ends[0]);
  close(ends[1]);
  close(high);
}

bool handler_is(int sig, void (*handler)(int)) {
  struct sigaction current;
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == handler;
}

bool blocked(int sig) {
  sigset_t mask;
  return sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, sig) == 1;
}

TEST(ShellCommand, CallerIgnoresInterruptsWhileWaitingAndGetsItsSignalsBack) {
  ASSERT_TRUE(handler_is(SIGINT, SIG_DFL));
  // Both would end this test's process if they were not ignored meanwhile.
  EXPECT_EQ(run_shell_command("kill -INT $PPID; kill -QUIT $PPID; exit 3"), 3 << 8);
  EXPECT_TRUE(handler_is(SIGINT, SIG_DFL));
  EXPECT_TRUE(handler_is(SIGQUIT, SIG_DFL));
  EXPECT_FALSE(blocked(SIGCHLD));
}

TEST(ShellCommand, CommandGetsSigpipeAtItsDefaultAction) {
  std::signal(SIGPIPE, SIG_IGN); // as the daemon does
  int status = run_shell_command("kill -PIPE $$; exit 3");
  std::signal(SIGPIPE, SIG_DFL);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

} // namespace
