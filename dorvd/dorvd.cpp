// dorvd: the IR event daemon. Start-up, then the IR event loop: every key read
// from "/dev/ir.native", and every key that a client pressed with a press
// line (queued by its connection thread), is tested for repeats, printed,
// run through the event table (held back until it is a long or a short press
// where a long-press section waits for it), forwarded to "/dev/ir" and reported to the TCP
// clients. SIGHUP loads the event table again: the file is read away from the
// key path, and the new table is taken between two events.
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
#include "dorvd/event_walk.h"
#include "dorvd/holds.h"
#include "dorvd/press_queue.h"
#include "dorvd/read_retry.h"
#include "dorvd/reload.h"
#include "dorvd/repeats.h"
#include "dorvd/shell_command.h"
#include "ir_config/ir_config.h"
#include "ir_io/ir_io.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"
#include "protocol/protocol.h"

namespace {

// The event table in use; only the event loop's thread reads or replaces it.
ir_event_table *config = nullptr;
// A table that a reload replaced while a hold still works with it; released
// as soon as that hold lets it go.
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

// Applies the repeat test to code, an event at clock (timed: whether the
// clock could be read for it), and prints the event's console line. A clock
// that could not be read is reported inside the line, after the "%d: " of the
// bytes read, all in one message. Returns the current code.
wdtvcode begin_event(ssize_t bytes_read, wdtvcode code, repeat_state &state, uint32_t clock, int delay_ms,
                     bool timed) {
  // Without a reading the event cannot be timed: it is taken as no repeat,
  // rather than as one of an old or initial time.
  code = timed ? repeat_test(state, code, clock, delay_ms) : repeat_test_without_clock(state, code);
  console_out("%d: %s%10s %14lu %d\n", static_cast<int>(bytes_read), timed ? "" : "Error getting time\n",
              wdtvcode_to_str(code), static_cast<unsigned long>(code), state.repeat_count);
  return code;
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

// What the event loop needs to carry out the actions of a hold.
struct loop_context {
  int output_fd;
};

void forward_action(wdtvcode code, void *context) { forward(static_cast<loop_context *>(context)->output_fd, code); }

void notify_action(wdtvcode code, int repeat_count, void *) {
  char line[NOTIFICATION_SIZE];
  size_t length = format_notification(line, code, repeat_count);
  notify_clients(line, length);
}

void decision_action(const char *line, void *) { console_out("%s", line); }

void run_event_action(const ir_event &event, void *) { run_event(event, nullptr); }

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

// Gives back a replaced table unless the hold in progress still works with it.
void release_unused_tables(const hold_state &hold) {
  if (retired_config != nullptr && !hold_uses_table(hold, retired_config)) {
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
void take_reloaded_table(const hold_state &hold, ir_event_table *fresh) {
  int before = config != nullptr ? config->count : 0;
  if (fresh == nullptr) {
    console_err("Reload failed: %s refused or unreadable, keeping the %d event%s loaded before\n", CONFIG_FILE,
                before, before == 1 ? "" : "s");
    return;
  }
  if (hold_uses_table(hold, config)) {
    // At most one table is held: the one the hold began with.
    free_event_table(retired_config);
    retired_config = config;
  } else {
    free_event_table(config);
  }
  config = fresh;
  release_unused_tables(hold);
  console_out("Reloaded %d event%s\n", fresh->count, fresh->count == 1 ? "" : "s");
}

// Carries out reloads between two events: takes the table of a load that has
// finished, and starts the load that SIGHUP asked for once none runs (a
// SIGHUP during a load loads the file once more after it, as it may have
// changed). Without a thread for it the file is loaded here, as the keys wait.
void run_reloads(const hold_state &hold, bool &reload_wanted) {
  if (take_reload_request()) reload_wanted = true;
  ir_event_table *fresh = nullptr;
  if (reload_take(fresh)) take_reloaded_table(hold, fresh);
  if (!reload_wanted || reload_running()) return;
  reload_wanted = false;
  if (!reload_start(load_event_file)) take_reloaded_table(hold, load_event_file());
}

// The clock after a wait of waited_ms that ended without an event, read
// without a message: when it cannot be read, the wait is taken as its time.
uint32_t clock_after_wait(uint32_t clock, int waited_ms) {
  timeval now;
  if (platform_time_of_day(&now) != 0) return clock + static_cast<uint32_t>(waited_ms);
  return clock_ms(now.tv_sec, now.tv_usec);
}

// What the event loop carries from one event to the next.
struct loop_state {
  repeat_state repeats;
  hold_state hold;
  uint32_t clock = 0;
};

// Handles one code word, read from the native device or pressed by a client,
// at clock (timed: whether the clock could be read for it).
void handle_event(loop_state &loop, wdtvcode code, uint32_t clock, bool timed, int delay_ms,
                  const hold_actions &actions) {
  if (timed) loop.clock = clock;
  code = begin_event(sizeof code, code, loop.repeats, loop.clock, delay_ms, timed);
  // An event without a clock reading is no repeat, for the holds too: a
  // delay of 0 makes it a press.
  hold_event(loop.hold, config, code, loop.repeats.repeat_count, loop.clock, timed ? delay_ms : 0, actions);
  release_unused_tables(loop.hold);
}

// Handles the presses of the clients that arrived at or before until_ms, or
// all of them (all), in the order of their arrival.
void handle_client_presses(loop_state &loop, bool all, uint32_t until_ms, int delay_ms,
                           const hold_actions &actions) {
  queued_press press;
  while (all ? press_queue_pop(client_presses(), press) : press_queue_pop_until(client_presses(), until_ms, press)) {
    handle_event(loop, press.code, press.arrival_ms, press.timed, delay_ms, actions);
  }
}

[[noreturn]] void event_loop(int native_fd, int output_fd, int delay_ms) {
  loop_state loop;
  loop_context context{output_fd};
  const hold_actions actions{run_event_action, forward_action, notify_action, decision_action, &context};
  int failed_reads = 0;
  bool reload_wanted = false;
  for (;;) {
    run_reloads(loop.hold, reload_wanted);
    // The presses of the clients that came meanwhile. A wake that came while
    // the loop was busy was taken then; a press queued after this still ends
    // the wait below.
    handle_client_presses(loop, true, 0, delay_ms, actions);
    // Only a held-back press needs a clock before the wait.
    int wait_ms = -1;
    if (loop.hold.phase == hold_phase::held_back) {
      loop.clock = clock_after_wait(loop.clock, 0);
      wait_ms = hold_wait_ms(loop.hold, loop.clock, delay_ms);
    }
    wdtvcode code = 0;
    ssize_t got = 0;
    wait_result waited = wait_for_key(native_fd, wait_ms, code, got);
    if (waited == wait_result::interrupted) continue;
    if (waited == wait_result::timeout) {
      loop.clock = clock_after_wait(loop.clock, wait_ms);
      // A press that came before the deadline may still continue the hold.
      uint32_t now = loop.clock;
      handle_client_presses(loop, false, now, delay_ms, actions);
      loop.clock = now;
      hold_timeout(loop.hold, now, delay_ms, actions);
      release_unused_tables(loop.hold);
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
    uint32_t clock = loop.clock;
    bool timed = read_clock(clock);
    // The clients' presses that came before this key go first.
    if (timed) handle_client_presses(loop, false, clock, delay_ms, actions);
    handle_event(loop, code, clock, timed, delay_ms, actions);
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
  if (start_server() != 0) {
    console_err("Could not start TCP server thread");
    return 1;
  }
  int delay_ms = std::atoi(argv[1]);
  unique_fd native, output;
  set_up_devices(native, output, delay_ms);
  event_loop(native.get(), output.get(), delay_ms);
}
