// A dorvd running against a simulated player, for the stress tests, the soak
// run and the benchmark: its own root, its output in files, its resources
// read from /proc, and loopback clients for its command port.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "test_support/test_support.h"

// Code words of four keys of the remote, with their names.
struct named_key {
  uint32_t code;
  const char *name;
};
inline constexpr named_key DAEMON_TEST_KEYS[] = {
    {0xFA057984u, "UP"}, {0xFF007984u, "DOWN"}, {0xF8077984u, "LEFT"}, {0xF6097984u, "RIGHT"}};

// A fresh simulation root under $TMPDIR (or /tmp): dev/ir (a regular file,
// or a FIFO when device_fifo is set), dev/ir.native (a FIFO) and tmp/.
// Removed with its content when the owner goes. Throws std::runtime_error
// when it cannot be made.
class daemon_root : public sim_root {
 public:
  explicit daemon_root(bool device_fifo = false);
};

struct daemon_options {
  std::string delay = "0";      // the one argument: IR delay in ms ("0": no repeats by time)
  std::vector<std::string> env; // extra "NAME=value" entries, e.g. DORV_SIM_FAIL=write:2
                                // (DORV_SIM_PORT=N listens on port N instead of a free one)
};

// dorvd started on a root with DORV_SIM_PORT=0, standard output and error
// going to out.log and err.log in the root. Killed (SIGKILL) and reaped when
// the owner goes. Throws std::runtime_error when fork fails.
class daemon_process {
 public:
  daemon_process(const std::string &program, const daemon_root &root, const daemon_options &options = {});
  ~daemon_process();
  daemon_process(const daemon_process &) = delete;
  daemon_process &operator=(const daemon_process &) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the daemon listens and has set up both devices (its last
  // start-up step, the delay request, is in the request log), and returns
  // its port; -1 when it ends or the timeout passes first.
  int wait_until_ready(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Whether the process still runs; reaps it once it has ended.
  bool running();
  // Waits for the end; the exit status, or -1 when it was killed by a signal
  // (see end_signal) or still runs at the timeout.
  int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  int end_signal() const { return end_signal_; }
  std::string out() const; // everything written to standard output so far
  std::string err() const;

 private:
  std::string root_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  int end_signal_ = 0;
};

// What /proc tells of a process; -1 in the fields it could not read.
struct process_usage {
  int fds = -1;
  int threads = -1;
  long resident_kb = -1;
  long virtual_kb = -1;
};
process_usage read_process_usage(pid_t pid);

// Calls condition every few milliseconds until it holds; returns whether it
// did before the timeout.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout);



// Reads whatever arrives on fd within timeout and appends it to received.
// Returns false at end of stream or on an error, true otherwise.
bool receive_some(int fd, std::string &received, std::chrono::milliseconds timeout);

// Reads until received holds at least count newline characters; false at the
// timeout, end of stream or an error.
bool receive_lines(int fd, std::string &received, size_t count, std::chrono::milliseconds timeout);

// Reads until the peer closes (data is appended to received); false with
// errno set at an error, or with ETIMEDOUT at the timeout.
bool receive_until_closed(int fd, std::string &received, std::chrono::milliseconds timeout);

// Ends a connection with a reset (SO_LINGER 0) instead of an orderly close.
void close_with_reset(int fd);

// Opens the simulated remote (dev/ir.native) for reading and writing, so that
// no write ever waits for a reader. Returns the descriptor, or -1.
int open_remote(const daemon_root &root);

// One 4-byte write of code into the remote; false when it fails.
bool press_key(int remote_fd, uint32_t code);

// The notification text of a key press: "code:NAME:count\n".
std::string notification_line(const named_key &key, int repeat_count);

