// Running the commands of shell events; see shell_command.h.
#include "dorvd/shell_command.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The descriptors to close in the child when the kernel cannot close a range
// by itself: all below the limit. An unlimited or huge limit is capped; the
// daemon's descriptors stay far below it (the connection cap sees to that).
int descriptor_ceiling() {
  constexpr rlim_t most = 65536;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > most) {
    return static_cast<int>(most);
  }
  return static_cast<int>(limit.rlim_cur);
}

// In the child, between fork and exec: async-signal-safe calls only, since
// other threads of the daemon may have held locks at the fork.
void close_descriptors_above_stderr(int ceiling) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
  // Linux 2.6.22 has no close_range: every possible descriptor in turn.
  for (int fd = 3; fd < ceiling; ++fd) close(fd);
}

// The signal state that the command starts with.
struct child_signals {
  struct sigaction interrupt;
  struct sigaction quit;
  sigset_t mask;
};

[[noreturn]] void exec_shell(const char *command, int ceiling, const child_signals &signals) {
  // The daemon ignores SIGPIPE; an ignored signal would stay ignored in
  // the command and in everything it starts.
  signal(SIGPIPE, SIG_DFL);
  sigaction(SIGINT, &signals.interrupt, nullptr);
  sigaction(SIGQUIT, &signals.quit, nullptr);
  sigprocmask(SIG_SETMASK, &signals.mask, nullptr);
  close_descriptors_above_stderr(ceiling);
  execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
  _exit(127); // as system() reports a shell that cannot be run
}

// The caller's signal state while a command runs, restored when it goes.
class signals_while_waiting {
 public:
  signals_while_waiting() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child, &old_mask_);
  }
  ~signals_while_waiting() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  signals_while_waiting(const signals_while_waiting &) = delete;
  signals_while_waiting &operator=(const signals_while_waiting &) = delete;

  // What the caller had before: the command starts with it, SIGCHLD unblocked.
  child_signals for_child() const {
    child_signals child{old_int_, old_quit_, old_mask_};
    sigdelset(&child.mask, SIGCHLD);
    return child;
  }

 private:
  struct sigaction old_int_ = {};
  struct sigaction old_quit_ = {};
  sigset_t old_mask_;
};

} // namespace

int run_shell_command(const char *command) {
  int ceiling = descriptor_ceiling();
  signals_while_waiting signals;
  child_signals child = signals.for_child();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) exec_shell(command, ceiling, child);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}
