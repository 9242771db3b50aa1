// The device layer of the player: its real devices, paths and port.
#include "platform/platform.h"
#include "platform/cloexec.h"
#include "protocol/protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// MIPS encodings of _IO('I', 0) and _IO('I', 2): passed as these numbers on
// every architecture, since the driver only exists on the player.
constexpr unsigned long IR_IOC_KEY_LIST = 0x20004900;
constexpr unsigned long IR_IOC_DELAY = 0x20004902;

} // namespace

std::string platform_path(const char *player_path) { return player_path; }

bool platform_simulated() { return false; }

int platform_port() { return COMMAND_PORT; }

// Close-on-exec keeps the devices out of the commands that shell events run;
// the driver sees the same read-only or write-only open.
int platform_open_native() { return open_cloexec(IR_NATIVE_DEVICE, O_RDONLY); }

int platform_wait_native(int native_fd, int wait_ms, const sigset_t *mask) {
  pollfd native = {native_fd, POLLIN, 0};
  timespec limit = {wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000L};
  return ppoll(&native, 1, wait_ms >= 0 ? &limit : nullptr, mask);
}

int platform_open_ir() { return open_cloexec(IR_DEVICE, O_WRONLY); }

ssize_t platform_write_ir(int fd, const void *word, size_t size) { return write(fd, word, size); }

int platform_request_key_list(int native_fd, const ir_key_list *keys) {
  return ioctl(native_fd, IR_IOC_KEY_LIST, keys);
}

int platform_request_delay(int native_fd, int delay_ms) {
  return ioctl(native_fd, IR_IOC_DELAY, delay_ms);
}

int platform_time_of_day(timeval *now) { return gettimeofday(now, nullptr); }

int platform_accept_client(int listen_fd, sockaddr *peer, socklen_t *peer_length) {
  return accept_cloexec(listen_fd, peer, peer_length);
}

void platform_server_listening(int) {}
