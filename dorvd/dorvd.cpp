// dorvd: the IR event daemon. Start-up, then the IR event loop: every key read
// from "/dev/ir.native" is tested for repeats, printed, run through the event
// table, forwarded to "/dev/ir" and reported to the TCP clients.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/time.h>
#include <unistd.h>

#include "dorvd/command_server.h"
#include "dorvd/console.h"
#include "dorvd/dorvd_core.h"
#include "dorvd/shell_command.h"
#include "ir_config/ir_config.h"
#include "ir_io/ir_io.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"

namespace {

// The event table; set before the server starts and only read afterwards.
ir_event_table *config = nullptr;

[[noreturn]] void fail_open(const char *device) {
  console_err("Could not open device %s: %s", device, std::strerror(errno));
  std::exit(1);
}

// Opens both devices and hands the native driver its key list and the delay.
void set_up_devices(unique_fd &native, unique_fd &output, int delay_ms) {
  native.reset(platform_open_native());
  if (!native.valid()) fail_open(IR_NATIVE_DEVICE);
  output.reset(platform_open_ir());
  if (!output.valid()) {
    int error = errno;
    native.reset();
    errno = error;
    fail_open(IR_DEVICE);
  }
  const ir_key_list keys = {4, {str_to_wdtvcode("UP"), str_to_wdtvcode("DOWN"), str_to_wdtvcode("LEFT"),
                                str_to_wdtvcode("RIGHT")}};
  if (platform_request_key_list(native.get(), &keys) < 0) {
    console_out("ioctl error: %s\n", std::strerror(errno));
    std::exit(1);
  }
  if (platform_request_delay(native.get(), delay_ms) < 0) {
    console_out("2 ioctl error: %s\n", std::strerror(errno));
    std::exit(1);
  }
}

// One read of a code word; interrupted reads are retried.
ssize_t read_code(int native_fd, wdtvcode &code) {
  for (;;) {
    ssize_t got = read(native_fd, &code, sizeof code);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Reads the clock value into now_ms. Returns false, leaving it, when the
// clock cannot be read.
bool read_clock(uint32_t &now_ms) {
  timeval now;
  if (platform_time_of_day(&now) != 0) {
    console_out("Error getting time\n");
    return false;
  }
  now_ms = clock_ms(now.tv_sec, now.tv_usec);
  return true;
}

// Reads the clock, applies the repeat test to code and prints the event's
// console line, whose "%d: " comes before the clock is read, so that a clock
// failure shows inside the line. Returns the current code.
wdtvcode begin_event(ssize_t bytes_read, wdtvcode code, repeat_state &state, uint32_t &clock, int delay_ms) {
  // No other thread's message may land inside the line (the stream's lock is
  // recursive, so the clock's message may).
  flockfile(stdout);
  std::printf("%d: ", static_cast<int>(bytes_read));
  // Without a reading the event cannot be timed: it is taken as no repeat,
  // rather than as one of an old or initial time.
  code = read_clock(clock) ? repeat_test(state, code, clock, delay_ms) : repeat_test_without_clock(state, code);
  std::printf("%10s %14lu %d\n", wdtvcode_to_str(code), static_cast<unsigned long>(code), state.repeat_count);
  std::fflush(stdout);
  funlockfile(stdout);
  return code;
}

// Acts for a matching sequence or shell event.
void run_event(const ir_event &event, void *) {
  if (event.type == IR_EVENT_SEQUENCE) {
    process_buffer(event.sequence != nullptr ? event.sequence : "");
    return;
  }
  const char *command = event.shell != nullptr ? event.shell : "";
  int result = run_shell_command(command);
  console_out("Executed %s with result %d\n", command, result);
}

void forward(int output_fd, wdtvcode code) {
  ssize_t written;
  do {
    written = platform_write_ir(output_fd, &code, sizeof code);
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(sizeof code)) return;
  if (written >= 0) errno = EIO; // a part of a word: no error number of its own
  console_err("error writing to ir: %s\n", std::strerror(errno));
}

[[noreturn]] void event_loop(int native_fd, int output_fd, int delay_ms) {
  repeat_state state;
  uint32_t clock = 0;
  int failed_reads = 0;
  for (;;) {
    wdtvcode code = 0;
    ssize_t got = read_code(native_fd, code);
    if (got != static_cast<ssize_t>(sizeof code)) {
      // Not a code that was received: the event is dropped.
      console_err("received illegal number of bytes: expected 4, got %d\n", static_cast<int>(got));
      int wait_ms = read_retry_delay_ms(++failed_reads);
      if (wait_ms > 0) usleep(static_cast<useconds_t>(wait_ms) * 1000);
      continue;
    }
    failed_reads = 0;
    code = begin_event(got, code, state, clock, delay_ms);
    event_walk_result walk = walk_events(config, code, run_event, nullptr);
    if (walk.forward) forward(output_fd, walk.code);
    char line[NOTIFICATION_SIZE];
    size_t length = format_notification(line, walk.code, state.repeat_count);
    notify_clients(line, length);
  }
}

// Opens "/dev/null" on each standard stream that is closed, before anything
// else can open a descriptor there: a device or socket that took the place
// of standard output would receive the console's lines.
void fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is fd: the streams below it are open.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) std::_Exit(1); // nowhere to say it
    if (null_fd > 2) close(null_fd);
  }
}

// A console that cannot be written (a reader that went away) must not end
// the daemon: its writes fail and are dropped instead.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace

int main(int argc, char **argv) {
  fill_closed_standard_streams();
  ignore_broken_pipes();
  // Progress goes to pipes and logs line by line, as it happens.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
#ifdef M_ARENA_MAX
  // One malloc arena for all threads: the daemon allocates little, and an
  // arena per connection thread would keep its memory after the client left.
  mallopt(M_ARENA_MAX, 1);
#endif
  if (argc != 2) {
    const char *name = argc > 0 ? argv[0] : "dorvd";
    console_err("%s: illegal arguments\nusage: %s <IR delay>", name, name);
    return 1;
  }
  config = parse_config_named(platform_path(CONFIG_FILE).c_str(), CONFIG_FILE);
  if (config == nullptr) {
    console_err("Could not parse config file, advanced features not available\n");
  }
  if (start_server() != 0) {
    console_err("Could not start TCP server thread");
    return 1;
  }
  int delay_ms = std::atoi(argv[1]);
  unique_fd native, output;
  set_up_devices(native, output, delay_ms);
  event_loop(native.get(), output.get(), delay_ms);
}
