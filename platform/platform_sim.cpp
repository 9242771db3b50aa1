// The device layer of the simulated player: files under $DORV_SIM_ROOT.
#include "platform/platform.h"
#include "platform/cloexec.h"
#include "protocol/protocol.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct sim_faults {
  bool key_list = false;
  bool delay = false;
  bool clock = false;     // every reading of the time of day fails with EINVAL
  bool accept = false;    // every accept fails with EMFILE, as at the descriptor limit
  bool accept_gap = false; // accepts as on 2.6.22, pausing before the close-on-exec flag
  bool no_poll = false;   // "/dev/ir.native" as a driver without poll: always readable, reads block
  long write_number = 0; // the write to "/dev/ir" that fails with EIO; 0 for none
};

sim_faults parse_faults(const char *text) {
  sim_faults faults;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item == "keylist") {
      faults.key_list = true;
    } else if (item == "delay") {
      faults.delay = true;
    } else if (item == "clock") {
      faults.clock = true;
    } else if (item == "accept") {
      faults.accept = true;
    } else if (item == "accept-gap") {
      faults.accept_gap = true;
    } else if (item == "nopoll") {
      faults.no_poll = true;
    } else if (item.substr(0, 6) == "write:" && item.size() > 6) {
      faults.write_number = std::strtol(std::string(item.substr(6)).c_str(), nullptr, 10);
    } else if (!item.empty()) {
      std::fprintf(stderr, "DORV_SIM_FAIL: unknown fault '%.*s' ignored\n",
                   static_cast<int>(item.size()), item.data());
    }
  }
  return faults;
}

const sim_faults &faults() {
  static const sim_faults parsed = parse_faults(std::getenv("DORV_SIM_FAIL"));
  return parsed;
}

std::atomic<long> ir_write_count{0};

bool is_fifo(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Appends one line to the request log beside the simulated native device.
int log_request(const char *line) {
  std::string path = platform_path(IR_NATIVE_DEVICE) + ".requests";
  int fd = open_cloexec(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return -1;
  ssize_t length = static_cast<ssize_t>(std::strlen(line));
  ssize_t written = write(fd, line, static_cast<size_t>(length));
  close(fd);
  return written == length ? 0 : -1;
}

bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

} // namespace

std::string platform_path(const char *player_path) {
  const char *root = std::getenv("DORV_SIM_ROOT");
  if (root == nullptr || *root == '\0' || player_path[0] != '/') return player_path;
  return std::string(root) + player_path;
}

bool platform_simulated() { return true; }

int platform_port() {
  const char *text = std::getenv("DORV_SIM_PORT");
  if (text == nullptr || *text == '\0') return COMMAND_PORT;
  char *end = nullptr;
  long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "DORV_SIM_PORT: '%s' is not a port, using %d\n", text, COMMAND_PORT);
    return COMMAND_PORT;
  }
  return static_cast<int>(port);
}

int platform_open_native() {
  std::string path = platform_path(IR_NATIVE_DEVICE);
  // Opened for reading and writing, a FIFO neither waits for the remote to
  // attach nor reports end-of-file when it leaves: a read blocks until the
  // next key, as on the real driver.
  return open_cloexec(path.c_str(), is_fifo(path) ? O_RDWR : O_RDONLY);
}

int platform_wait_native(int native_fd, int wait_ms, const sigset_t *mask) {
  if (faults().no_poll) {
    // What the kernel answers for a device without a poll operation: ready
    // at once, whatever the device holds, and no signal is let through.
    return 1;
  }
  pollfd native = {native_fd, POLLIN, 0};
  timespec limit = {wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000L};
  return ppoll(&native, 1, wait_ms >= 0 ? &limit : nullptr, mask);
}

int platform_open_ir() {
  std::string path = platform_path(IR_DEVICE);
  // The regular file is the log of received keys: every word goes at its end.
  return open_cloexec(path.c_str(), is_fifo(path) ? O_WRONLY : O_WRONLY | O_APPEND);
}

ssize_t platform_write_ir(int fd, const void *word, size_t size) {
  long number = ++ir_write_count;
  if (faults().write_number > 0 && number == faults().write_number) {
    errno = EIO;
    return -1;
  }
  return write(fd, word, size);
}

int platform_request_key_list(int native_fd, const ir_key_list *keys) {
  if (!descriptor_open(native_fd)) return -1;
  if (faults().key_list) {
    errno = EINVAL;
    return -1;
  }
  char line[128];
  std::snprintf(line, sizeof line, "IR_IOC_KEY_LIST %u %u %u %u %u\n", keys->count,
                keys->codes[0], keys->codes[1], keys->codes[2], keys->codes[3]);
  return log_request(line);
}

int platform_request_delay(int native_fd, int delay_ms) {
  if (!descriptor_open(native_fd)) return -1;
  if (faults().delay) {
    errno = EINVAL;
    return -1;
  }
  char line[64];
  std::snprintf(line, sizeof line, "IR_IOC_DELAY %d\n", delay_ms);
  return log_request(line);
}

int platform_time_of_day(timeval *now) {
  if (faults().clock) {
    errno = EINVAL;
    return -1;
  }
  return gettimeofday(now, nullptr);
}

// The accepting thread waits while this file exists (at most 20 seconds),
// with the new connection not yet close-on-exec: a test holds the window of
// the old kernel open as long as it needs.
constexpr char ACCEPT_GAP_FILE[] = "/tmp/accept-gap";

int platform_accept_client(int listen_fd, sockaddr *peer, socklen_t *peer_length) {
  if (faults().accept) {
    errno = EMFILE;
    return -1;
  }
  if (!faults().accept_gap) return accept_cloexec(listen_fd, peer, peer_length);
  int fd = accept(listen_fd, peer, peer_length);
  if (fd < 0) return fd;
  std::string gap = platform_path(ACCEPT_GAP_FILE);
  for (int waited_ms = 0; waited_ms < 20000 && access(gap.c_str(), F_OK) == 0; waited_ms += 10) usleep(10000);
  return set_cloexec(fd);
}

void platform_server_listening(int listen_fd) {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  if (getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return;
  std::string path = platform_path("/tmp/dorvd.port");
  std::string temporary = path + ".new";
  FILE *file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return;
  bool written = std::fprintf(file, "%u\n", static_cast<unsigned>(ntohs(address.sin_port))) > 0;
  if (std::fclose(file) == 0 && written) std::rename(temporary.c_str(), path.c_str());
}
