// A dorvd running against a simulated player, the one way the tests, the
// stress tests, the soak run and the benchmark start it: its own root, its
// output in files, its readiness and its end. The rest (the root, the remote,
// clients, /proc) is test_support.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "test_support/test_support.h"

// Code words of four keys of the remote, with their names.
struct named_key {
  uint32_t code;
  const char *name;
};
inline constexpr named_key DAEMON_TEST_KEYS[] = {
    {0xFA057984u, "UP"}, {0xFF007984u, "DOWN"}, {0xF8077984u, "LEFT"}, {0xF6097984u, "RIGHT"}};

// The notification text of a key press: "code:NAME:count\n".
std::string notification_line(const named_key &key, int repeat_count);

// The root a daemon runs on: a simulated player (sim_root(true): dev/ir a FIFO).
using daemon_root = sim_root;

// Where the daemon's standard streams go.
enum class daemon_streams {
  files,       // output and error to out.log and err.log in the root, input /dev/null
  reader_gone, // output to a pipe whose reader has gone ("dorvd 0 | head -1"); input and error /dev/null
  closed,      // all three closed ("dorvd 0 <&- >&- 2>&-")
  error_pipe,  // output to out.log, error to a pipe that only the test reads (error_reader), input /dev/null
};

struct daemon_options {
  // Built as {delay, env, streams}, any of them left out from the end.
  daemon_options(std::string delay_ms = "0", std::vector<std::string> extra_env = {},
                 daemon_streams to = daemon_streams::files)
      : delay(std::move(delay_ms)), env(std::move(extra_env)), streams(to) {}

  std::string delay;            // the one argument: IR delay in ms ("0": no repeats by time)
  std::vector<std::string> env; // extra "NAME=value" entries, e.g. DORV_SIM_FAIL=write:2
                                // (DORV_SIM_PORT=N listens on port N instead of a free one)
  daemon_streams streams;
};

// An event file of a long press and a press-only shell event, which a key
// held by a client must go through as a key of the remote does: STOP held
// for a second is POWER (and no STOP), EJECT held runs "echo x >> log" once.
std::string long_press_and_press_only_config(const std::string &log);

// dorvd started on a root with DORV_SIM_PORT=0 (unless the options name a
// port). Killed (SIGKILL) and reaped when the owner goes. Throws
// std::runtime_error when fork fails. The output is in files, so nothing
// needs reading while the test is busy elsewhere.
class daemon_process {
 public:
  daemon_process(const std::string &program, const sim_root &root, const daemon_options &options = {});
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
  std::string out() const; // everything written to standard output so far ("" unless streams are files)
  std::string err() const;
  // Waits until standard output (error) holds text; false at the timeout, or
  // once the daemon has ended without writing it.
  bool wait_for_out(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool wait_for_err(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the end (killing the daemon at the timeout) and returns its
  // status, signal and output.
  program_result finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends sig and collects the end.
  program_result stop(int sig);
  // Lets timeout pass. The output goes to files and needs no reading; this
  // is the pause that tests written against child_process::drain take.
  void drain(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // With daemon_streams::error_pipe: the reading end of standard error's pipe
  // (owned by this object), which fills and holds the daemon's next message
  // up for as long as the test does not read it. -1 otherwise.
  int error_reader() const { return error_reader_.get(); }

 private:
  bool wait_for_text(const char *log, const std::string &text, std::chrono::milliseconds timeout);
  std::string root_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
  int end_signal_ = 0;
  unique_fd error_reader_;
};
