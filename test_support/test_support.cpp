// Helpers for tests: waiting, files, child processes, the simulated player,
// TCP clients, /proc.
#include "test_support/test_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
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

#include "platform/cloexec.h"
#include "platform/sim_root.h"

// Lets tests start programs, drive a simulated player, talk to a TCP server and inspect a process
// through /proc. The timed waits rest on wait_until, which alternates a condition with a step that
// sleeps, reads pipes or reads a socket. child_process puts a program's output on two pipes, which
// pump empties into result_ during every such wait, and finish returns that result once the
// program is reaped. The constructors report failure by throwing std::runtime_error, while waits
// and socket reads report it in their return value.
extern char **environ;

namespace {

// nftw stops at the first nonzero result, so an entry that cannot be removed ends the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

} // namespace

// Checks the condition before the first wait, so even a zero timeout gives it one chance.
// wait_some is asked for at most 100 ms at a time: a timeout of 250 ms becomes waits of about 100,
// 100 and 50 ms. When wait_some returns false, further waiting is pointless, and one last check of
// the condition decides.
bool wait_until(const std::function<bool()> &condition, milliseconds timeout,
                const std::function<bool(milliseconds)> &wait_some) {
  auto deadline = clock_type::now() + timeout;
  for (;;) {
    if (condition()) return true;
    auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return false;
    if (!wait_some(std::min(left, milliseconds(100)))) return condition();
  }
}

bool wait_until(const std::function<bool()> &condition, milliseconds timeout) {
  return wait_until(condition, timeout, [](milliseconds at_most) {
    // Short steps, since nothing wakes this thread when the condition becomes true.
    std::this_thread::sleep_for(std::min(at_most, milliseconds(5)));
    return true;
  });
}

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dorv-test-XXXXXX";
  // mkdtemp writes the chosen name over the Xs in pattern itself, so the string must be writable
  // and afterwards holds the path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

// FTW_DEPTH visits a directory after its contents, so it is empty when remove gets to it. FTW_PHYS
// does not follow symbolic links, which keeps the removal inside the tree.
temp_dir::~temp_dir() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

sim_root::sim_root() : sim_root(false) {}

sim_root::sim_root(bool device_fifo) {
  std::string message = sim_root_create(path());
  if (!message.empty()) throw std::runtime_error(message);
  if (!device_fifo) return;
  std::string device = file("dev/ir");
  // mkfifo refuses a path that exists, so the device file has to go first.
  if (unlink(device.c_str()) != 0 || mkfifo(device.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make a FIFO of " + device + ": " + std::strerror(errno));
  }
}

std::vector<uint32_t> sim_root::received() const {
  std::vector<uint32_t> words;
  std::string message;
  if (!sim_read_received(file("dev/ir"), words, message)) throw std::runtime_error(message);
  return words;
}

std::string sim_root::requests() const { return read_file(file("dev/ir.native.requests")); }

std::vector<std::string> environment_with(const std::vector<std::string> &extra) {
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // The name keeps its '=', so that a shorter name does not match a longer one: an extra
    // "PATHS=x" replaces PATHS but leaves our PATH in place.
    std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string &e : extra) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into texts, which must therefore outlive them and stay unchanged until execve.
// The closing null pointer is how execve finds the end of the list.
std::vector<char *> exec_strings(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A file that cannot be opened reads as "", the same as an empty one; wait_for_file and
// process_mapping_count rely on this.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A write error may show only when the buffer goes to the file, so the flush comes before the
  // check.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Puts the lowest byte first whatever the host's byte order: 0xFA057984 becomes 84 79 05 FA.
std::string word_bytes(uint32_t word) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(word >> (8 * i));
  return bytes;
}

namespace {

// The ELF machine number of the processor this file is compiled for.
constexpr uint16_t own_elf_machine() {
#if defined(__mips__)
  return EM_MIPS;
#elif defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#else
  return EM_NONE;
#endif
}

// Whether path is an ELF program for this build's own processor.
bool is_own_program(const std::string &path) {
  // Room for e_ident and the two 16-bit fields after it, which have the same offsets in 32-bit and
  // 64-bit files. A file too short to fill it is not an ELF program.
  unsigned char header[EI_NIDENT + 4] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char *>(header), sizeof header)) return false;
  if (header[EI_MAG0] != ELFMAG0 || header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 ||
      header[EI_MAG3] != ELFMAG3) {
    return false;
  }
  // e_machine follows e_type; both are in the file's own byte order.
  uint16_t machine = header[EI_DATA] == ELFDATA2MSB ? (header[EI_NIDENT + 2] << 8 | header[EI_NIDENT + 3])
                                                    : (header[EI_NIDENT + 3] << 8 | header[EI_NIDENT + 2]);
  // When the build's processor is not one of those listed, the machine is not compared and every
  // ELF file counts as our own.
  return own_elf_machine() == EM_NONE || machine == own_elf_machine();
}

} // namespace

program_command command_for(const std::string &path, const std::vector<std::string> &argv) {
#ifdef DORV_TEST_EMULATOR
  const char *emulator = DORV_TEST_EMULATOR;
#else
  const char *emulator = "";
#endif
  // Without an emulator, or for a file such as a script that is not an ELF program of this
  // processor, the command runs as given.
  if (*emulator == '\0' || !is_own_program(path)) return {path, argv};
  // The program's own argv[0] goes after "-0", then its path, then the remaining arguments: path
  // "p" with {"p", "a"} becomes {emulator, "-0", "p", "p", "a"}.
  program_command command{emulator, {emulator, "-0", argv.empty() ? path : argv[0], path}};
  if (!argv.empty()) command.argv.insert(command.argv.end(), argv.begin() + 1, argv.end());
  return command;
}

child_process::child_process(const std::string &path, const std::vector<std::string> &args,
                             const std::vector<std::string> &env) {
  int out_pipe[2], err_pipe[2];
  if (pipe_cloexec(out_pipe) != 0 || pipe_cloexec(err_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> arg_texts{path};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  program_command command = command_for(path, arg_texts);
  std::vector<std::string> env_texts = environment_with(env);
  // The strings and pointers are built before the fork because the child of a threaded process may
  // use only async-signal-safe calls until it execs, and allocating memory is not one.
  std::vector<char *> argv = exec_strings(command.argv);
  std::vector<char *> envp = exec_strings(env_texts);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    // If standard input was closed in the parent, open may return 0 itself, which must then stay
    // open.
    if (null_fd > 2) close(null_fd);
    execve(command.path.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit does not flush the stdio buffers copied from the
    // parent, whose text would otherwise appear twice.
    _exit(127);
  }
  // While the parent held a write end, the pipe would never report its end, and pump would never
  // close the reading side.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

child_process::~child_process() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Polls both pipes once and reads each at most once. False means that both are closed; a timeout
// still returns true, so that a wait_until around it goes on. poll skips an entry whose descriptor
// is -1, so one closed pipe does not disturb the other.
bool child_process::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int ready = poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  int *owners[2] = {&out_fd_, &err_fd_};
  std::string *sinks[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    // A hang-up without data also sets revents; the read below then returns 0 and the pipe is
    // closed.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char chunk[4096];
    ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      sinks[i]->append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // End of output or a real error. The -1 takes this pipe out of later polls, while an
      // interrupted read leaves it for the next call.
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

bool child_process::wait_for_out(const std::string &text, milliseconds timeout) {
  return wait_until([&] { return result_.out.find(text) != std::string::npos; }, timeout,
                    [this](milliseconds at_most) { return pump(at_most); });
}

bool child_process::wait_for_err(const std::string &text, milliseconds timeout) {
  return wait_until([&] { return result_.err.find(text) != std::string::npos; }, timeout,
                    [this](milliseconds at_most) { return pump(at_most); });
}

bool child_process::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return true;
  // From here the system may give the pid to another process, so this flag keeps later calls and
  // the destructor from using it again.
  reaped_ = true;
  if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return false;
}

program_result child_process::finish(milliseconds timeout) {
  // Reads on while waiting, so that the program never blocks on a full pipe.
  auto read_or_sleep = [this](milliseconds at_most) {
    // Once both pipes are closed pump returns at once, and the sleep keeps the loop from spinning
    // until the program ends.
    if (!pump(std::min(at_most, milliseconds(20)))) std::this_thread::sleep_for(std::min(at_most, milliseconds(5)));
    return true;
  };
  if (!wait_until([this] { return !running(); }, timeout, read_or_sleep)) {
    result_.timed_out = true;
    kill(pid_, SIGKILL);
    // The end after SIGKILL is not immediate; this wait reaps the program and records the signal
    // in result_.
    wait_until([this] { return !running(); }, std::chrono::seconds(60), read_or_sleep);
  }
  // The program is gone; read what it left in the pipes (children of its own
  // may still hold them, so stop after a short while).
  wait_until([this] { return out_fd_ < 0 && err_fd_ < 0; }, std::chrono::seconds(2),
             [this](milliseconds at_most) { return pump(at_most); });
  return result_;
}

program_result child_process::stop(int sig) {
  // running() reaps a program that has already ended, so no signal goes to a pid that may have a
  // new owner.
  if (running()) kill(pid_, sig);
  return finish();
}

bool has_sanitizer_report(const std::string &err) {
  // The second text catches undefined-behaviour messages, whose "runtime error" lines do not name
  // a sanitizer.
  return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const program_options &options) {
  child_process child(path, args, options.env);
  return child.finish(options.timeout);
}

std::string wait_for_file(const std::string &path, milliseconds timeout) {
  std::string content;
  // Ends at the first read that finds any content, without knowing whether the writer has
  // finished. At the timeout content is still "".
  wait_until([&] { return !(content = read_file(path)).empty(); }, timeout);
  return content;
}

int open_remote(const sim_root &root) { return open(root.file("dev/ir.native").c_str(), O_RDWR | O_CLOEXEC); }

bool press_key(int remote_fd, uint32_t code) { return sim_write_word(remote_fd, code); }

sim_remote::sim_remote(const sim_root &root) : fd_(open_remote(root)) {
  if (fd_ < 0) throw std::runtime_error("cannot open " + root.file("dev/ir.native") + ": " + std::strerror(errno));
}

sim_remote::~sim_remote() {
  if (fd_ >= 0) ::close(fd_);
}

void sim_remote::press(uint32_t word) {
  if (!press_key(fd_, word)) throw std::runtime_error("cannot press a key");
}

void sim_remote::write_bytes(const std::string &bytes) {
  ssize_t written;
  do {
    written = write(fd_, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  // A short write counts as a failure too; the rest is not sent later.
  if (written != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot write to the remote");
}

int connect_loopback(int port, int receive_buffer) {
  int fd = socket_cloexec(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Must precede connect, because the window scaling that depends on the buffer is settled in the
  // handshake.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // close may change errno, which the tcp_client constructor turns into its message.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

tcp_client::tcp_client(int port, int receive_buffer) : fd_(connect_loopback(port, receive_buffer)) {
  if (fd_ < 0) throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
}

tcp_client::~tcp_client() { close(); }

void tcp_client::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close, or the destructor after it, do nothing.
  fd_ = -1;
}

void tcp_client::reset() {
  if (fd_ >= 0) close_with_reset(fd_);
  fd_ = -1;
}

bool send_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a vanished peer an error return, where SIGPIPE would end the test
    // program. send may accept only part of the text, so the loop goes on from done.
    ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

bool tcp_client::send_text(const std::string &text) { return send_all(fd_, text); }

namespace {

enum class stream_state { open, closed, failed };

// Waits at most timeout for data on fd and appends what arrives to received.
// closed: the peer ended the stream; failed: an error, with errno set.
stream_state receive_once(int fd, std::string &received, milliseconds timeout) {
  pollfd entry = {fd, POLLIN, 0};
  int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR ? stream_state::open : stream_state::failed;
  if (ready == 0) return stream_state::open;
  char chunk[8192];
  // poll can report data that recv then does not find; MSG_DONTWAIT returns EAGAIN in that case,
  // which counts as open, where a blocking call could outlast the timeout.
  ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got > 0) {
    received.append(chunk, static_cast<size_t>(got));
    return stream_state::open;
  }
  if (got == 0) return stream_state::closed;
  return errno == EINTR || errno == EAGAIN ? stream_state::open : stream_state::failed;
}

} // namespace

// True also when nothing arrived in time; false when the stream has ended or failed.
bool receive_some(int fd, std::string &received, milliseconds timeout) {
  return receive_once(fd, received, timeout) == stream_state::open;
}

bool receive_lines(int fd, std::string &received, size_t count, milliseconds timeout) {
  // Counts newlines in all of received, including text from earlier calls: with "a\n" already
  // there and a count of 2, one more line is enough.
  return wait_until([&] { return static_cast<size_t>(std::count(received.begin(), received.end(), '\n')) >= count; },
                    timeout, [&](milliseconds at_most) { return receive_some(fd, received, at_most); });
}

bool receive_until_closed(int fd, std::string &received, milliseconds timeout) {
  stream_state state = stream_state::open;
  bool ended = wait_until([&] { return state != stream_state::open; }, timeout, [&](milliseconds at_most) {
    state = receive_once(fd, received, at_most);
    return true;
  });
  // No call failed at the timeout, so errno is set here to tell this case from a receive error.
  if (!ended) errno = ETIMEDOUT;
  return state == stream_state::closed; // errno stays as the failed call left it
}

void close_with_reset(int fd) {
  // Lingering for zero seconds makes close drop unsent data and reset the connection, where a
  // plain close would end it in order.
  linger abort_on_close{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close(fd);
}

bool tcp_client::read_some(milliseconds timeout) {
  if (fd_ < 0 || closed_by_peer_) return false;
  // A receive error, such as a reset, counts as closed as well, so wait_for_close succeeds on it
  // and wait_for stops before its timeout.
  closed_by_peer_ = receive_once(fd_, received_, timeout) != stream_state::open;
  return !closed_by_peer_;
}

bool tcp_client::wait_for(const std::string &text, milliseconds timeout) {
  return wait_until([&] { return received_.find(text) != std::string::npos; }, timeout,
                    [this](milliseconds at_most) { return read_some(at_most); });
}

bool tcp_client::wait_for_close(milliseconds timeout) {
  return wait_until([this] { return closed_by_peer_; }, timeout,
                    [this](milliseconds at_most) { return read_some(at_most); });
}

int wait_for_daemon_port(const sim_root &root, std::chrono::milliseconds timeout) {
  std::string text = wait_for_file(root.file("tmp/dorvd.port"), timeout);
  if (text.empty()) return -1;
  return std::atoi(text.c_str());
}

namespace {

int count_entries(const std::string &dir) {
  DIR *listing = opendir(dir.c_str());
  // -1 sets a directory that cannot be opened, as when the process has gone, apart from an empty
  // one.
  if (listing == nullptr) return -1;
  int count = 0;
  while (dirent *entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(listing);
  return count;
}

} // namespace

// For the calling process itself the count includes the descriptor that opendir holds during the
// listing.
int process_fd_count(pid_t pid) { return count_entries("/proc/" + std::to_string(pid) + "/fd"); }

std::vector<std::string> process_fd_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *listing = opendir(dir.c_str());
  if (listing == nullptr) return targets;
  while (dirent *entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    ssize_t length = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target);
    // readlink adds no terminating zero, so the length bounds the text. A descriptor closed since
    // it was listed gives -1 and is left out.
    if (length > 0) targets.emplace_back(target, static_cast<size_t>(length));
  }
  closedir(listing);
  return targets;
}

int process_thread_count(pid_t pid) { return count_entries("/proc/" + std::to_string(pid) + "/task"); }

int process_mapping_count(pid_t pid) {
  std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  // The text is empty when the process has gone or its maps cannot be read. Otherwise each mapping
  // has one line.
  if (maps.empty()) return -1;
  return static_cast<int>(std::count(maps.begin(), maps.end(), '\n'));
}

namespace {

long status_field_kb(const std::string &status, const char *field) {
  size_t at = status.find(field);
  if (at == std::string::npos) return -1;
  // atol skips the blanks after the field's colon and stops at the unit: "VmRSS:   1234 kB" gives
  // 1234.
  return std::atol(status.c_str() + at + std::strlen(field));
}

} // namespace

// The values come from separate reads of a process that may be running, so they are not one
// snapshot. Each is -1 when its source cannot be read.
process_usage read_process_usage(pid_t pid) {
  process_usage usage;
  usage.fds = process_fd_count(pid);
  usage.threads = process_thread_count(pid);
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  usage.resident_kb = status_field_kb(status, "VmRSS:");
  usage.virtual_kb = status_field_kb(status, "VmSize:");
  return usage;
}
