// Helpers for tests: waiting, temporary directories and files, programs run as
// child processes, the simulated player, TCP clients and what /proc tells of a
// process. No GoogleTest in here, so the benchmark uses them too. A dorvd
// started on a simulated player is test_support/daemon.h, built on these.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// ---- Waiting ----

// Checks condition until it holds; returns whether it did before the timeout
// (it is checked once more when the time is up). Between checks it sleeps a
// few milliseconds. The one deadline loop of the tests: every wait below is
// built on it.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout);

// The same, but between checks it calls wait_some(at_most), which waits at
// most that long for what the condition looks for (a read of a pipe or a
// socket). When wait_some returns false nothing more can come (end of stream):
// the condition is checked once more and the wait ends.
bool wait_until(const std::function<bool()> &condition, std::chrono::milliseconds timeout,
                const std::function<bool(std::chrono::milliseconds at_most)> &wait_some);

// ---- Directories and files ----

// A fresh directory under $TMPDIR (or /tmp), removed with its content when the
// owner goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

// Waits until path exists and is not empty; returns its content or "".
std::string wait_for_file(const std::string &path, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// ---- Child processes ----

// Our environment with the "NAME=value" entries of extra added or replacing ours.
std::vector<std::string> environment_with(const std::vector<std::string> &extra);
// Pointers to the texts and a final null, as execve takes them; valid while
// texts lives unchanged.
std::vector<char *> exec_strings(std::vector<std::string> &texts);

// What to execute to start the program at path with argv (argv[0] is what the
// program sees as its name). In a cross build whose tests run under an
// emulator, the tests and the programs they start are for another processor:
// there a program for this build's own processor is started through the
// build's emulator, as "EMULATOR -0 ARGV0 PATH ARGS...".
struct program_command {
  std::string path;
  std::vector<std::string> argv;
};
program_command command_for(const std::string &path, const std::vector<std::string> &argv);

struct program_result {
  int exit_status = -1; // -1 when the program did not exit by itself
  int signal = 0;       // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct program_options {
  std::vector<std::string> env; // "NAME=value" entries added to (or replacing) ours
  std::chrono::milliseconds timeout{30000};
};

// Whether a program's standard error holds a report of a sanitizer
// (AddressSanitizer, ThreadSanitizer, or UBSan's "runtime error").
bool has_sanitizer_report(const std::string &err);

// Runs path with args (argv[0] is path) to its end, collecting its output.
// A program still running at the timeout is killed and reported timed_out.
program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const program_options &options = {});

// A program running in the background, its output collected as it comes.
// Its standard input is /dev/null.
class child_process {
 public:
  child_process(const std::string &path, const std::vector<std::string> &args,
                const std::vector<std::string> &env = {});
  ~child_process(); // kills the program if it still runs
  child_process(const child_process &) = delete;
  child_process &operator=(const child_process &) = delete;

  pid_t pid() const { return pid_; }
  // Reads output until standard output holds text (or the timeout passes);
  // returns whether it does.
  bool wait_for_out(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool wait_for_err(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the end of the program (killing it at the timeout), reads the rest
  // of its output and fills exit_status / signal / timed_out.
  program_result finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends sig and collects the program's end.
  program_result stop(int sig);
  // Reads whatever output arrives within timeout, so that the program never
  // blocks on a full pipe while the test is busy elsewhere.
  void drain(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) { pump(timeout); }
  const std::string &out() const { return result_.out; }
  const std::string &err() const { return result_.err; }
  bool running();

 private:
  bool pump(std::chrono::milliseconds timeout); // reads what is there; false when both streams closed
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  program_result result_;
};

// ---- The simulated player ----

// A temporary simulation root with its devices: dev/ir (the log of the keys
// the player received: a regular file, or a FIFO when device_fifo is set),
// dev/ir.native (a FIFO: the remote) and tmp/. Throws std::runtime_error when
// it cannot be made.
class sim_root : public temp_dir {
 public:
  sim_root();
  explicit sim_root(bool device_fifo);
  std::string env() const { return "DORV_SIM_ROOT=" + path(); }
  std::vector<uint32_t> received() const; // the code words on dev/ir
  std::string requests() const;           // the request log of dev/ir.native
};

// The little-endian bytes of a code word.
std::string word_bytes(uint32_t word);

// Opens the simulated remote (dev/ir.native) for reading and writing, so that
// no write ever waits for a reader. Returns the descriptor (the caller owns
// it), or -1.
int open_remote(const sim_root &root);

// One 4-byte write of code into the remote; false when it fails.
bool press_key(int remote_fd, uint32_t code);

// The remote of a simulated player, open while the owner lives (open_remote).
class sim_remote {
 public:
  explicit sim_remote(const sim_root &root); // throws std::runtime_error when it cannot open the remote
  ~sim_remote();
  sim_remote(const sim_remote &) = delete;
  sim_remote &operator=(const sim_remote &) = delete;
  void press(uint32_t word);                  // one 4-byte write; throws when it fails
  void write_bytes(const std::string &bytes); // one write of bytes as they stand

 private:
  int fd_ = -1;
};

// The port in $root/tmp/dorvd.port, written by the simulated daemon once it
// listens; waits for the file. Returns -1 when it does not come.
int wait_for_daemon_port(const sim_root &root, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// ---- TCP clients ----

// A blocking TCP connection to 127.0.0.1:port, close-on-exec. A receive_buffer
// above 0 sets SO_RCVBUF first. Returns the descriptor, or -1 with errno set.
int connect_loopback(int port, int receive_buffer = 0);

// Sends all of text (no SIGPIPE). Returns false when the connection fails.
bool send_all(int fd, const std::string &text);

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

// A TCP client of a server on 127.0.0.1 (connect_loopback, receive_some).
class tcp_client {
 public:
  // Connects to port. A receive_buffer above 0 sets SO_RCVBUF before the
  // connection, to make a client that fills up quickly. Throws on failure.
  explicit tcp_client(int port, int receive_buffer = 0);
  ~tcp_client();
  tcp_client(const tcp_client &) = delete;
  tcp_client &operator=(const tcp_client &) = delete;
  // Sends all of text; false when the connection fails.
  bool send_text(const std::string &text);
  // Reads until received() holds text; false at the timeout or end of stream.
  bool wait_for(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads until the server closes or resets the connection; false at the timeout.
  bool wait_for_close(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  const std::string &received() const { return received_; }
  void close(); // closes the connection now
  void reset(); // aborts the connection: the server gets a reset, not an end of stream

 private:
  bool read_some(std::chrono::milliseconds timeout); // false at end of stream or error
  int fd_ = -1;
  bool closed_by_peer_ = false;
  std::string received_;
};

// ---- What /proc tells of a running process ----

// Open descriptors, threads and memory mappings; -1 when the process cannot
// be read.
int process_fd_count(pid_t pid);
int process_thread_count(pid_t pid);
int process_mapping_count(pid_t pid);

// What each open descriptor refers to ("/path", "socket:[...]", "pipe:[...]"),
// in no particular order.
std::vector<std::string> process_fd_targets(pid_t pid);

// Descriptors, threads and memory at one moment; -1 in the fields that could
// not be read.
struct process_usage {
  int fds = -1;
  int threads = -1;
  long resident_kb = -1;
  long virtual_kb = -1;
};
process_usage read_process_usage(pid_t pid);
