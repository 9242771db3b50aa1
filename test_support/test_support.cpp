// Helpers for tests: temporary directories, files, and child processes.
#include "test_support/test_support.h"
#include "platform/cloexec.h"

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
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/sim_root.h"

extern char **environ;

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

using clock_type = std::chrono::steady_clock;

} // namespace

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dorv-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

temp_dir::~temp_dir() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

sim_root::sim_root() {
  std::string message = sim_root_create(path());
  if (!message.empty()) throw std::runtime_error(message);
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
    std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string &e : extra) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char *> exec_strings(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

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
  return own_elf_machine() == EM_NONE || machine == own_elf_machine();
}

} // namespace

program_command command_for(const std::string &path, const std::vector<std::string> &argv) {
#ifdef DORV_TEST_EMULATOR
  const char *emulator = DORV_TEST_EMULATOR;
#else
  const char *emulator = "";
#endif
  if (*emulator == '\0' || !is_own_program(path)) return {path, argv};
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
  std::vector<char *> argv = exec_strings(command.argv);
  std::vector<char *> envp = exec_strings(env_texts);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    if (null_fd > 2) close(null_fd);
    execve(command.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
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

bool child_process::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int ready = poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  int *owners[2] = {&out_fd_, &err_fd_};
  std::string *sinks[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char chunk[4096];
    ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      sinks[i]->append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

static bool wait_for_text(const std::string &sink, const std::string &text, clock_type::time_point deadline,
                          const std::function<bool(std::chrono::milliseconds)> &pump) {
  while (sink.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return false;
    if (!pump(std::min(left, std::chrono::milliseconds(100)))) return sink.find(text) != std::string::npos;
  }
  return true;
}

bool child_process::wait_for_out(const std::string &text, std::chrono::milliseconds timeout) {
  return wait_for_text(result_.out, text, clock_type::now() + timeout,
                       [this](std::chrono::milliseconds t) { return pump(t); });
}

bool child_process::wait_for_err(const std::string &text, std::chrono::milliseconds timeout) {
  return wait_for_text(result_.err, text, clock_type::now() + timeout,
                       [this](std::chrono::milliseconds t) { return pump(t); });
}

bool child_process::running() {
  if (reaped_) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return true;
  reaped_ = true;
  if (WIFEXITED(status)) result_.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  return false;
}

program_result child_process::finish(std::chrono::milliseconds timeout) {
  auto deadline = clock_type::now() + timeout;
  while (running() && clock_type::now() < deadline) pump(std::chrono::milliseconds(20));
  if (running()) {
    result_.timed_out = true;
    kill(pid_, SIGKILL);
    while (running()) pump(std::chrono::milliseconds(20));
  }
  // The program is gone; read what it left in the pipes (children of its own
  // may still hold them, so stop after a short while).
  auto drain_deadline = clock_type::now() + std::chrono::seconds(2);
  while ((out_fd_ >= 0 || err_fd_ >= 0) && clock_type::now() < drain_deadline) pump(std::chrono::milliseconds(50));
  return result_;
}

program_result child_process::stop(int sig) {
  if (running()) kill(pid_, sig);
  return finish();
}

program_result run_program(const std::string &path, const std::vector<std::string> &args,
                           const program_options &options) {
  child_process child(path, args, options.env);
  return child.finish(options.timeout);
}

std::string wait_for_file(const std::string &path, std::chrono::milliseconds timeout) {
  auto deadline = clock_type::now() + timeout;
  for (;;) {
    std::string content = read_file(path);
    if (!content.empty() || clock_type::now() >= deadline) return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

sim_remote::sim_remote(const sim_root &root) {
  std::string path = root.file("dev/ir.native");
  fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
}

sim_remote::~sim_remote() {
  if (fd_ >= 0) ::close(fd_);
}

void sim_remote::write_bytes(const std::string &bytes) {
  ssize_t written;
  do {
    written = write(fd_, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("cannot press a key");
}

int connect_loopback(int port, int receive_buffer) {
  int fd = socket_cloexec(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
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
  fd_ = -1;
}

void tcp_client::reset() {
  if (fd_ < 0) return;
  linger abort_on_close{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close();
}

bool send_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

bool tcp_client::send_text(const std::string &text) { return send_all(fd_, text); }

bool tcp_client::read_some(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || closed_by_peer_) return false;
  pollfd entry = {fd_, POLLIN, 0};
  int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return ready == 0 || errno == EINTR;
  char chunk[4096];
  ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
  if (got > 0) {
    received_.append(chunk, static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && errno == EINTR) return true;
  closed_by_peer_ = true;
  return false;
}

bool tcp_client::wait_for(const std::string &text, std::chrono::milliseconds timeout) {
  auto deadline = clock_type::now() + timeout;
  while (received_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0 || !read_some(std::min(left, std::chrono::milliseconds(100)))) {
      return received_.find(text) != std::string::npos;
    }
  }
  return true;
}

bool tcp_client::wait_for_close(std::chrono::milliseconds timeout) {
  auto deadline = clock_type::now() + timeout;
  while (!closed_by_peer_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) return false;
    if (!read_some(std::min(left, std::chrono::milliseconds(100))) && !closed_by_peer_) return false;
  }
  return true;
}

int wait_for_daemon_port(const sim_root &root, std::chrono::milliseconds timeout) {
  std::string text = wait_for_file(root.file("tmp/dorvd.port"), timeout);
  if (text.empty()) return -1;
  return std::atoi(text.c_str());
}

namespace {

int count_entries(const std::string &dir) {
  DIR *listing = opendir(dir.c_str());
  if (listing == nullptr) return -1;
  int count = 0;
  while (dirent *entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(listing);
  return count;
}

} // namespace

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
    if (length > 0) targets.emplace_back(target, static_cast<size_t>(length));
  }
  closedir(listing);
  return targets;
}

int process_thread_count(pid_t pid) { return count_entries("/proc/" + std::to_string(pid) + "/task"); }

int process_mapping_count(pid_t pid) {
  std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  if (maps.empty()) return -1;
  return static_cast<int>(std::count(maps.begin(), maps.end(), '\n'));
}
