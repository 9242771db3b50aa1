// Helpers for tests: temporary directories, files, and programs run as child
// processes against a simulated player.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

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

// A temporary simulation root with its devices (dev/ir, dev/ir.native, tmp/).
class sim_root : public temp_dir {
 public:
  sim_root();
  std::string env() const { return "DORV_SIM_ROOT=" + path(); }
  std::vector<uint32_t> received() const; // the code words on dev/ir
  std::string requests() const;           // the request log of dev/ir.native
};

std::string read_file(const std::string &path);

// Our environment with the "NAME=value" entries of extra added or replacing ours.
std::vector<std::string> environment_with(const std::vector<std::string> &extra);
// Pointers to the texts and a final null, as execve takes them; valid while
// texts lives unchanged.
std::vector<char *> exec_strings(std::vector<std::string> &texts);
void write_file(const std::string &path, const std::string &content);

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

// A blocking TCP connection to 127.0.0.1:port, close-on-exec. A receive_buffer
// above 0 sets SO_RCVBUF first. Returns the descriptor, or -1 with errno set.
int connect_loopback(int port, int receive_buffer = 0);

// Sends all of text (no SIGPIPE). Returns false when the connection fails.
bool send_all(int fd, const std::string &text);

// Waits until path exists and is not empty; returns its content or "".
std::string wait_for_file(const std::string &path, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The little-endian bytes of a code word.
std::string word_bytes(uint32_t word);

// The remote of a simulated player: writes code words into dev/ir.native.
// Holding the FIFO open for reading and writing, it never waits for a reader.
class sim_remote {
 public:
  explicit sim_remote(const sim_root &root);
  ~sim_remote();
  sim_remote(const sim_remote &) = delete;
  sim_remote &operator=(const sim_remote &) = delete;
  void press(uint32_t word) { write_bytes(word_bytes(word)); } // one 4-byte write
  void write_bytes(const std::string &bytes);                  // one write of bytes as they stand

 private:
  int fd_ = -1;
};

// A TCP client of a server on 127.0.0.1.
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
  // Reads until the server closes the connection; false at the timeout.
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

// The port in $root/tmp/dorvd.port, written by the simulated daemon once it
// listens; waits for the file. Returns -1 when it does not come.
int wait_for_daemon_port(const sim_root &root, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Open descriptors, threads and memory mappings of a running process, from
// /proc; -1 when the process cannot be read.
int process_fd_count(pid_t pid);
int process_thread_count(pid_t pid);
int process_mapping_count(pid_t pid);

// What each open descriptor of a running process refers to ("/path",
// "socket:[...]", "pipe:[...]"), in no particular order.
std::vector<std::string> process_fd_targets(pid_t pid);
