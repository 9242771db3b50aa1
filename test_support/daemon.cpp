// A dorvd running against a simulated player: start, readiness, end.
#include "test_support/daemon.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/cloexec.h"

namespace {

// Makes fd the standard stream target; the daemon gets no other copy of it.
bool move_to(int fd, int target) {
  // Callers pass the result of open() straight in, so a failed open arrives here as a negative
  // number and becomes false.
  if (fd < 0) return false;
  // open() returns the lowest free number, which may already be the target. Going on would then
  // close the very stream just set up.
  if (fd == target) return true;
  bool moved = dup2(fd, target) == target;
  close(fd);
  return moved;
}

// In the child: standard streams as asked. Returns false when they cannot be
// set up. pipe_writer is the writing end of the pipe that reader_gone and
// error_pipe need (close-on-exec, as is its reader).
bool set_up_streams(daemon_streams streams, const std::string &out_path, const std::string &err_path,
                    int pipe_writer) {
  switch (streams) {
  case daemon_streams::closed:
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    return true;
  case daemon_streams::reader_gone:
    // The copy made by dup2 does not inherit close-on-exec, so stdout survives execve while the
    // child's reading end goes away. The parent closes its reading end too, which leaves a pipe
    // without a reader.
    return move_to(open("/dev/null", O_RDONLY), 0) && dup2(pipe_writer, 1) == 1 &&
           move_to(open("/dev/null", O_WRONLY), 2);
  case daemon_streams::error_pipe:
    // Standard error goes into the pipe here, so the daemon writes nothing to err.log and err()
    // does not show its messages.
    return move_to(open("/dev/null", O_RDONLY), 0) &&
           move_to(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644), 1) &&
           dup2(pipe_writer, 2) == 2;
  case daemon_streams::files:
    return move_to(open("/dev/null", O_RDONLY), 0) &&
           move_to(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644), 1) &&
           move_to(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644), 2);
  }
  return false;
}

} // namespace

// Each run of the EJECT command appends one line to the log, so its line count tells how often the
// command ran.
std::string long_press_and_press_only_config(const std::string &log) {
  return "[Long stop is power]\ncode = STOP\ntype = alias\nalias = POWER\nhold = 1000\n"
         "[Eject once]\ncode = EJECT\ntype = shell\nrepeat = no\nshell = echo x >> " +
         log + "\n";
}

// The code is written in decimal: code 61455, name X and count 0 give "61455:X:0" and a newline.
std::string notification_line(const named_key &key, int repeat_count) {
  return std::to_string(key.code) + ":" + key.name + ":" + std::to_string(repeat_count) + "\n";
}

// Strings and argument arrays are built before fork, so the child needs only plain system calls
// until execve, even if the parent has other threads. In the child, status 126 means the streams
// could not be set up and 127 that execve failed; both reach the caller as the daemon's exit
// status.
daemon_process::daemon_process(const std::string &program, const sim_root &root, const daemon_options &options)
    : root_(root.path()) {
  // A port file left by an earlier daemon on the same root would make wait_until_ready return the
  // old port.
  unlink(root.file("tmp/dorvd.port").c_str());
  std::vector<std::string> args{program, options.delay};
  std::vector<std::string> extra{root.env()};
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
  int pipe_ends[2] = {-1, -1};
  bool piped = options.streams == daemon_streams::reader_gone || options.streams == daemon_streams::error_pipe;
  if (piped && pipe_cloexec(pipe_ends) != 0) {
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (!set_up_streams(options.streams, out_path, err_path, pipe_ends[1])) _exit(126);
    execve(command.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The close calls below may change errno, so the value from fork is kept for the message.
  int fork_error = errno;
  // Only error_pipe keeps the reading end. Setting the entry to -1 stops the loop below from
  // closing it. The writing end is closed in the parent in each case, or a reader would never see
  // the end of the stream.
  if (options.streams == daemon_streams::error_pipe && pid_ > 0) {
    error_reader_.reset(pipe_ends[0]);
    pipe_ends[0] = -1;
  }
  for (int end : pipe_ends) {
    if (end >= 0) close(end);
  }
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(fork_error));
}

// Once the child is reaped its pid may belong to another process, so the kill is skipped then.
// Otherwise waitpid after the kill leaves no zombie.
daemon_process::~daemon_process() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// The first call that finds the child ended collects its status and sets reaped_; later calls
// answer from that flag, since a child can be waited for only once. The other methods learn of the
// end through this one.
bool daemon_process::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end_signal_ = WTERMSIG(status);
  return false;
}

// Ready means two things: the port file holds a positive number and the request log shows
// IR_IOC_DELAY. The wait also stops when the daemon ends, so a failed start does not use up the
// timeout.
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
  // Asks running() again, as the daemon may have ended since the last look.
  return ready && running() ? port : -1;
}

// Gives -1 if the daemon is still running at the timeout.
int daemon_process::wait_for_exit(std::chrono::milliseconds timeout) {
  wait_until([this] { return !running(); }, timeout);
  return reaped_ ? exit_status_ : -1;
}

std::string daemon_process::out() const { return read_file(root_ + "/out.log"); }

std::string daemon_process::err() const { return read_file(root_ + "/err.log"); }

bool daemon_process::wait_for_text(const char *log, const std::string &text, std::chrono::milliseconds timeout) {
  std::string path = root_ + "/" + log;
  // Once the daemon has ended, one more look at what it left, and no more.
  return wait_until([&] { return read_file(path).find(text) != std::string::npos; }, timeout,
                    [this](std::chrono::milliseconds at_most) {
                      // The check for the end comes after the sleep and before the next look, so
                      // text written just before the daemon ended is still found.
                      std::this_thread::sleep_for(std::min(at_most, std::chrono::milliseconds(5)));
                      return running();
                    });
}

bool daemon_process::wait_for_out(const std::string &text, std::chrono::milliseconds timeout) {
  return wait_for_text("out.log", text, timeout);
}

bool daemon_process::wait_for_err(const std::string &text, std::chrono::milliseconds timeout) {
  return wait_for_text("err.log", text, timeout);
}

program_result daemon_process::finish(std::chrono::milliseconds timeout) {
  program_result result;
  // running() tells a timeout from a daemon that has ended without a usable exit status. After
  // SIGKILL the second wait reaps the child, so the result carries both timed_out and that signal.
  if (wait_for_exit(timeout) < 0 && running()) {
    result.timed_out = true;
    kill(pid_, SIGKILL);
    wait_for_exit(std::chrono::seconds(60));
  }
  result.exit_status = reaped_ ? exit_status_ : -1;
  result.signal = end_signal_;
  // The logs are read after the wait, so they include what the daemon wrote on its way out.
  result.out = out();
  result.err = err();
  return result;
}

// running() reaps a daemon that has already ended, so the signal is not sent to a stale pid. A
// daemon that outlives sig is killed by finish() after its default timeout.
program_result daemon_process::stop(int sig) {
  if (running()) kill(pid_, sig);
  return finish();
}

// Sleeps for the full time; no condition ends it early.
void daemon_process::drain(std::chrono::milliseconds timeout) { std::this_thread::sleep_for(timeout); }
