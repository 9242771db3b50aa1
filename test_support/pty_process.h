// A program run with a pseudo-terminal as its controlling terminal and
// standard streams, for tests of the terminal remotes.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "platform/unique_fd.h"

// The test keeps both ends of the terminal open, so its settings can be read
// after the program has gone. Killed (SIGKILL) and reaped when the owner goes.
class pty_process {
 public:
  // Starts path with args (argv[0] is path) and our environment with the
  // "NAME=value" entries of env added or replacing ours.
  pty_process(const std::string &path, const std::vector<std::string> &args,
              const std::vector<std::string> &env = {});
  ~pty_process();
  pty_process(const pty_process &) = delete;
  pty_process &operator=(const pty_process &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string &output() const { return output_; } // everything the program wrote so far
  termios settings_now() const;
  // What a terminal program must put back when it ends (local modes, VMIN,
  // VSUSP) and did not: "" when the terminal is as it was at the start.
  std::string settings_not_restored() const;

  // Types bytes on the terminal; false when they cannot all be written.
  bool type(const std::string &bytes);
  // Reads the terminal's output until it holds text; false at the timeout.
  bool wait_for(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the program to end; fills status (exit status, -1 when killed)
  // and signal. False when it still runs at the timeout.
  bool wait_exit(int &status, int &signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  // Reads what arrives within timeout; false when nothing did.
  bool read_output(std::chrono::milliseconds timeout);

  unique_fd master_, slave_;
  termios before_{};
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};
