// A dorvd running against a simulated player: root, process, /proc, clients.
#include "test_support/daemon.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support/test_support.h"
#include "platform/sim_root.h"

namespace {

using steady = std::chrono::steady_clock;

long status_field_kb(const std::string &status, const char *field) {
  size_t at = status.find(field);
  if (at == std::string::npos) return -1;
  return std::atol(status.c_str() + at + std::strlen(field));
}

int remaining_ms(steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

daemon_root::daemon_root(bool device_fifo) {
  if (!device_fifo) return;
  std::string device = file("dev/ir");
  if (unlink(device.c_str()) != 0 || mkfifo(device.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make a FIFO of " + device + ": " + std::strerror(errno));
  }
}

daemon_process::daemon_process(const std::string &program, const daemon_root &root,
                               const daemon_options &options)
    : root_(root.path()) {
  unlink(root.file("tmp/dorvd.port").c_str());
  std::vector<std::string> args{program, options.delay};
  std::vector<std::string> extra{"DORV_SIM_ROOT=" + root.path()};
  // Any free port, unless the options name one.
  bool port_given = false;
  for (const std::string &entry : options.env) port_given = port_given || entry.rfind("DORV_SIM_PORT=", 0) == 0;
  if (!port_given) extra.push_back("DORV_SIM_PORT=0");
  extra.insert(extra.end(), options.env.begin(), options.env.end());
  std::vector<std::string> env = environment_with(extra);
  program_command command = command_for(program, args);
  std::vector<char *> argv = exec_strings(command.argv);
  std::vector<char *> envp = exec_strings(env);
  std::string out_path = root.file("out.log"), err_path = root.file("err.log");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execve(command.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

daemon_process::~daemon_process() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool daemon_process::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end_signal_ = WTERMSIG(status);
  return false;
}

int daemon_process::wait_until_ready(std::chrono::milliseconds timeout) {
  std::string port_path = root_ + "/tmp/dorvd.port";
  std::string requests_path = root_ + "/dev/ir.native.requests";
  int port = -1;
  bool ready = false;
  wait_until(
      [&] {
        if (port <= 0) {
          std::string text = read_file(port_path);
          if (!text.empty()) port = std::atoi(text.c_str());
        }
        ready = port > 0 && read_file(requests_path).find("IR_IOC_DELAY") != std::string::npos;
        return ready || !running();
      },
      timeout);
  return ready && running() ? port : -1;
}

int daemon_process::wait_for_exit(std::chrono::milliseconds timeout) {
  wait_until([this] { return !running(); }, timeout);
  return reaped_ ? exit_status_ : -1;
}

std::string daemon_process::out() const { return read_file(root_ + "/out.log"); }

std::string daemon_process::err() const { return read_file(root_ + "/err.log"); }

process_usage read_process_usage(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  process_usage usage;
  usage.fds = process_fd_count(pid);
  usage.threads = process_thread_count(pid);
  std::string status = read_file(proc + "/status");
  usage.resident_kb = status_field_kb(status, "VmRSS:");
  usage.virtual_kb = status_field_kb(status, "VmSize:");
  return usage;
}

bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  auto deadline = steady::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (steady::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool receive_some(int fd, std::string &received, std::chrono::milliseconds timeout) {
  pollfd entry = {fd, POLLIN, 0};
  int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char chunk[8192];
  ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got > 0) {
    received.append(chunk, static_cast<size_t>(got));
    return true;
  }
  return got < 0 && (errno == EINTR || errno == EAGAIN);
}

bool receive_lines(int fd, std::string &received, size_t count, std::chrono::milliseconds timeout) {
  auto deadline = steady::now() + timeout;
  for (;;) {
    if (static_cast<size_t>(std::count(received.begin(), received.end(), '\n')) >= count) return true;
    int left = remaining_ms(deadline);
    if (left == 0 || !receive_some(fd, received, std::chrono::milliseconds(std::min(left, 100)))) {
      return static_cast<size_t>(std::count(received.begin(), received.end(), '\n')) >= count;
    }
  }
}

bool receive_until_closed(int fd, std::string &received, std::chrono::milliseconds timeout) {
  auto deadline = steady::now() + timeout;
  for (;;) {
    int left = remaining_ms(deadline);
    if (left == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd entry = {fd, POLLIN, 0};
    int ready = poll(&entry, 1, std::min(left, 100));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char chunk[8192];
    ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0) return true;
    if (got > 0) received.append(chunk, static_cast<size_t>(got));
    else if (errno != EINTR && errno != EAGAIN) return false;
  }
}

void close_with_reset(int fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(fd);
}

int open_remote(const daemon_root &root) {
  return open(root.file("dev/ir.native").c_str(), O_RDWR | O_CLOEXEC);
}

bool press_key(int remote_fd, uint32_t code) {
  std::string bytes = word_bytes(code);
  ssize_t written;
  do {
    written = write(remote_fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(bytes.size());
}

std::string notification_line(const named_key &key, int repeat_count) {
  return std::to_string(key.code) + ":" + key.name + ":" + std::to_string(repeat_count) + "\n";
}
