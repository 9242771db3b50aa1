// A program on a pseudo-terminal, for tests of the terminal remotes.
#include "test_support/pty_process.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support/test_support.h"

using std::chrono::milliseconds;

// Runs a program on a pseudo-terminal and keeps both ends open in the parent, so that a test can
// type to it, collect its output and look at the terminal after it has gone. The settings saved
// before the fork are what the later check compares with. Output reaches output_ through
// read_output alone, which wait_for and wait_exit call while they wait. wait_exit also reaps the
// program, and the destructor then leaves its pid alone.
pty_process::pty_process(const std::string &path, const std::vector<std::string> &args,
                         const std::vector<std::string> &env) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
  master_.reset(master);
  slave_.reset(slave);
  // The copies that dup2 makes on 0, 1 and 2 do not inherit this flag, so the program gets those
  // and neither of the original descriptors.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  tcgetattr(slave, &before_);
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> arg_texts{path};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  program_command command = command_for(path, arg_texts);
  std::vector<std::string> env_texts = environment_with(env);
  std::vector<char *> argv = exec_strings(command.argv);
  std::vector<char *> envp = exec_strings(env_texts);
  pid_ = fork();
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can take one, so setsid must come
    // before TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execve(command.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

pty_process::~pty_process() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string pty_process::settings_not_restored() const {
  termios now = settings_now();
  std::string changes;
  if (now.c_lflag != before_.c_lflag) changes += "local modes; ";
  if (now.c_cc[VMIN] != before_.c_cc[VMIN]) changes += "VMIN; ";
  if (now.c_cc[VSUSP] != before_.c_cc[VSUSP]) changes += "VSUSP; ";
  return changes;
}

termios pty_process::settings_now() const {
  termios now{};
  tcgetattr(slave_.get(), &now);
  return now;
}

bool pty_process::type(const std::string &bytes) {
  return write(master_.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool pty_process::wait_for(const std::string &text, milliseconds timeout) {
  return wait_until([&] { return output_.find(text) != std::string::npos; }, timeout, [this](milliseconds at_most) {
    read_output(std::min(at_most, milliseconds(50)));
    return true;
  });
}

bool pty_process::wait_exit(int &status, int &signal, milliseconds timeout) {
  int wait_status = 0;
  // waitpid gives 0 while the program runs. Reading between the checks keeps it from blocking on a
  // full terminal buffer.
  bool ended = wait_until([&] { return waitpid(pid_, &wait_status, WNOHANG) != 0; }, timeout,
                          [this](milliseconds at_most) {
                            read_output(std::min(at_most, milliseconds(20)));
                            return true;
                          });
  if (!ended) return false;
  reaped_ = true;
  // The program's last output may still wait in the terminal after its end; a zero timeout takes
  // what is there without waiting for more.
  while (read_output(milliseconds(0))) {
  }
  status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  return true;
}

bool pty_process::read_output(milliseconds timeout) {
  pollfd p{master_.get(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || (p.revents & POLLIN) == 0) return false;
  char chunk[1024];
  ssize_t got = read(master_.get(), chunk, sizeof chunk);
  if (got <= 0) return false;
  output_.append(chunk, static_cast<size_t>(got));
  return true;
}
