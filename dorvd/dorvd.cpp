// dorvd: the IR event daemon. Start-up, then the IR event loop: every key read
// from "/dev/ir.native", and every key that a client pressed with a press
// line (queued by its connection thread), goes through the key path
// (key_path.h): tested for repeats, printed, run through the event table
// (held back until it is decided a long, short, double or triple press where
// a long-press or multi-press section waits for it), forwarded to "/dev/ir"
// and reported to the TCP clients. SIGHUP loads the event table again: the
// file is read away from the key path, and the new table is taken between
// two events.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/time.h>
#include <unistd.h>

#include "dorvd/command_line.h"
#include "dorvd/command_server.h"
#include "dorvd/console.h"
#include "dorvd/event_wait.h"
#include "dorvd/key_path.h"
#include "dorvd/mode_file.h"
#include "dorvd/press_queue.h"
#include "dorvd/read_retry.h"
#include "dorvd/reload.h"
#include "dorvd/shell_command.h"
#include "ir_config/ir_config.h"
#include "ir_io/ir_io.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"
#include "protocol/protocol.h"

namespace {

// The event table in use; only the event loop's thread reads or replaces it.
ir_event_table *config = nullptr;
// A table that a reload replaced while a gesture still works with it;
// released as soon as that gesture lets it go.
ir_event_table *retired_config = nullptr;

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

// Reads the clock value into now_ms. Returns false, leaving it, when the
// clock cannot be read.
bool read_clock(uint32_t &now_ms) {
  timeval now;
  if (platform_time_of_day(&now) != 0) return false;
  now_ms = clock_ms(now.tv_sec, now.tv_usec);
  return true;
}

// Acts for a matching sequence or shell event.
void run_event(const ir_event &event, void *) {
  if (event.type == IR_EVENT_SEQUENCE) {
    process_buffer(event.sequence != nullptr ? event.sequence : "");
    return;
  }
  const char *command = event.shell != nullptr ? event.shell : "";
  // The command starts with the signal mask the daemon started with: it gets
  // SIGHUP as usual. A SIGHUP meanwhile only sets the flag; the reload comes
  // after the command.
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, &event_wait_mask(), &saved);
  int result = run_shell_command(command);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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

// What the event loop needs to carry out the actions of the key path.
struct loop_context {
  int output_fd;
};

void forward_action(wdtvcode code, void *context) { forward(static_cast<loop_context *>(context)->output_fd, code); }

void notify_action(wdtvcode code, int repeat_count, void *) {
  char line[NOTIFICATION_SIZE];
  size_t length = format_notification(line, code, repeat_count);
  notify_clients(line, length);
}

void print_action(const char *line, void *) { console_out("%s", line); }

void run_event_action(const ir_event &event, void *) { run_event(event, nullptr); }

// Where the mode file is, worked out once at start: the key path builds no
// path.
char mode_file_path[4096];

// Writes the mode file; a failure is said on the console and changes nothing
// else.
void write_mode(const char *name) {
  int error = write_mode_file(mode_file_path, name);
  if (error != 0) console_err("Could not write the mode to %s: %s\n", MODE_FILE, std::strerror(error));
}

void mode_action(const char *name, void *) {
  console_out("Mode %s\n", name);
  write_mode(name);
}

// Prints what the event loader reports: each note that stands for a line, on
// its stream.
void print_config_note(const ir_config_note &note, void *) {
  ir_note_stream stream = ir_config_note_stream(note.kind);
  if (stream == ir_note_stream::none) return;
  // Names and values come from pieces of at most 511 bytes, the file's name
  // is a constant: every line fits.
  char line[1024];
  ir_config_note_text(note, line, sizeof line);
  (stream == ir_note_stream::out ? console_out : console_err)("%s", line);
}

const ir_config_sink CONFIG_CONSOLE = {print_config_note, nullptr};

// Gives back a replaced table unless the gesture in progress still works with it.
void release_unused_tables(const key_path_state &keys) {
  if (retired_config != nullptr && !key_path_uses_table(keys, retired_config)) {
    free_event_table(retired_config);
    retired_config = nullptr;
  }
}

// Loads the event file, printing what it takes and what it refuses.
ir_event_table *load_event_file() {
  return parse_config_named(platform_path(CONFIG_FILE).c_str(), CONFIG_FILE, CONFIG_CONSOLE);
}

// Takes the table of a reload, fresh, in place of the one in use. A file that
// is missing gives no events; one that is refused or cannot be read (fresh is
// null) keeps the table in use.
void take_reloaded_table(key_path_state &keys, ir_event_table *fresh, const key_path_actions &actions) {
  int before = config != nullptr ? config->count : 0;
  if (fresh == nullptr) {
    console_err("Reload failed: %s refused or unreadable, keeping the %d event%s loaded before\n", CONFIG_FILE,
                before, before == 1 ? "" : "s");
    return;
  }
  if (key_path_uses_table(keys, config)) {
    // At most one table is held: the one the gesture began with.
    free_event_table(retired_config);
    retired_config = config;
  } else {
    free_event_table(config);
  }
  config = fresh;
  release_unused_tables(keys);
  console_out("Reloaded %d event%s\n", fresh->count, fresh->count == 1 ? "" : "s");
  key_path_reloaded(keys, config, actions);
}

// Carries out reloads between two events: takes the table of a load that has
// finished, and starts the load that SIGHUP asked for once none runs (a
// SIGHUP during a load loads the file once more after it, as it may have
// changed). Without a thread for it the file is loaded here, as the keys wait.
void run_reloads(key_path_state &keys, bool &reload_wanted, const key_path_actions &actions) {
  if (take_reload_request()) reload_wanted = true;
  ir_event_table *fresh = nullptr;
  if (reload_take(fresh)) take_reloaded_table(keys, fresh, actions);
  if (!reload_wanted || reload_running()) return;
  reload_wanted = false;
  if (!reload_start(load_event_file)) take_reloaded_table(keys, load_event_file(), actions);
}

// The clock after a wait of waited_ms that ended without an event, read
// without a message: when it cannot be read, the wait is taken as its time.
uint32_t clock_after_wait(uint32_t clock, int waited_ms) {
  timeval now;
  if (platform_time_of_day(&now) != 0) return clock + static_cast<uint32_t>(waited_ms);
  return clock_ms(now.tv_sec, now.tv_usec);
}

// Handles one code word, read from the native device or pressed by a client,
// at clock (timed: whether the clock could be read for it).
void handle_event(key_path_state &keys, wdtvcode code, uint32_t clock, bool timed, int delay_ms,
                  const key_path_actions &actions) {
  key_path_event(keys, config, code, clock, timed, delay_ms, actions);
  release_unused_tables(keys);
}

// Handles the presses of the clients that arrived at or before until_ms, or
// all of them (all), in the order of their arrival.
void handle_client_presses(key_path_state &keys, bool all, uint32_t until_ms, int delay_ms,
                           const key_path_actions &actions) {
  queued_press press;
  while (all ? press_queue_pop(client_presses(), press) : press_queue_pop_until(client_presses(), until_ms, press)) {
    handle_event(keys, press.code, press.arrival_ms, press.timed, delay_ms, actions);
  }
}

[[noreturn]] void event_loop(int native_fd, int output_fd, int delay_ms) {
  key_path_state keys;
  loop_context context{output_fd};
  const key_path_actions actions{print_action, run_event_action, forward_action, notify_action, print_action,
                                 &context,     mode_action};
  int failed_reads = 0;
  bool reload_wanted = false;
  for (;;) {
    run_reloads(keys, reload_wanted, actions);
    // The presses of the clients that came meanwhile. A wake that came while
    // the loop was busy was taken then; a press queued after this still ends
    // the wait below.
    handle_client_presses(keys, true, 0, delay_ms, actions);
    // Only a gesture that waits for a time needs a clock before the wait.
    int wait_ms = -1;
    if (key_path_waiting(keys)) {
      keys.clock = clock_after_wait(keys.clock, 0);
      wait_ms = key_path_wait_ms(keys, keys.clock, delay_ms);
    }
    wdtvcode code = 0;
    ssize_t got = 0;
    wait_result waited = wait_for_key(native_fd, wait_ms, code, got);
    if (waited == wait_result::interrupted) continue;
    if (waited == wait_result::timeout) {
      keys.clock = clock_after_wait(keys.clock, wait_ms);
      // A press that came before the deadline may still continue the gesture.
      uint32_t now = keys.clock;
      handle_client_presses(keys, false, now, delay_ms, actions);
      key_path_timeout(keys, now, delay_ms, actions);
      release_unused_tables(keys);
      continue;
    }
    if (got != static_cast<ssize_t>(sizeof code)) {
      // Not a code that was received: the event is dropped.
      console_err("received illegal number of bytes: expected 4, got %d\n", static_cast<int>(got));
      int retry_ms = read_retry_delay_ms(++failed_reads);
      if (retry_ms > 0) usleep(static_cast<useconds_t>(retry_ms) * 1000);
      continue;
    }
    failed_reads = 0;
    uint32_t clock = keys.clock;
    bool timed = read_clock(clock);
    // The clients' presses that came before this key go first.
    if (timed) handle_client_presses(keys, false, clock, delay_ms, actions);
    handle_event(keys, code, clock, timed, delay_ms, actions);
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
  event_wait_set_up();
  config = load_event_file();
  if (config == nullptr) {
    console_err("Could not parse config file, advanced features not available\n");
  }
  // The mode file says from the start that the daemon is in the default mode.
  std::string mode_path = platform_path(MODE_FILE);
  if (mode_path.size() >= sizeof mode_file_path) {
    console_err("Could not write the mode to %s: %s\n", MODE_FILE, std::strerror(ENAMETOOLONG));
  } else {
    std::memcpy(mode_file_path, mode_path.c_str(), mode_path.size() + 1);
    write_mode(DEFAULT_MODE);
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
