// irsim: the simulated player for people and tests — create a root, press keys
// on the simulated remote (from the command line or the terminal), list what
// the player received, watch a running daemon, check a configuration file.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ir_io/ir_keys.h"
#include "platform/sim_root.h"
#include "platform/unique_fd.h"
#include "tools/irsim/check.h"
#include "tools/irsim/press.h"
#include "tools/irsim/remote.h"
#include "tools/irsim/try.h"
#include "tools/irsim/watch.h"

namespace {

// Turns one command line into one handler call. main settles the simulation root, from -r or else
// the environment, finds the next word in COMMANDS and passes the handler the root and the words
// after the command name. What a handler returns becomes the exit status: 2 when the request
// itself cannot be carried out as given, 1 when creating, opening, reading or writing fails.
// Pressing is the longest path: parse all the words, open the remote, settle the repeat period,
// then send step by step.
const char USAGE[] =
    "usage: irsim [-r ROOT] COMMAND [ARG...]\n"
    "The simulation root is ROOT, else $DORV_SIM_ROOT; dorvd and dorvc use it when\n"
    "started with DORV_SIM_ROOT=ROOT.\n"
    "Commands:\n"
    "  init            create ROOT with dev/ir (keys the player received) and\n"
    "                  dev/ir.native (the remote)\n"
    "  press TOKEN...  press keys on the remote: key names, raw codes (5 or more\n"
    "                  digits) and pauses in milliseconds (1 to 4 digits); KEY:MS\n"
    "                  holds KEY for MS milliseconds, its code repeated at the IR\n"
    "                  delay that dorvd gave the driver, KEY:MS/P every P ms\n"
    "  received        list the keys the player received: code and name, one a line\n"
    "  keys            list the key names and their codes\n"
    "  remote          the terminal as the remote: arrow keys, Enter, Backspace\n"
    "                  (BACK), Space (PLAY) and letters press keys; the keys the\n"
    "                  player receives show as they arrive; q quits\n"
    "  watch           show what happens while dorvd runs, one timed line per\n"
    "                  event: the keys dorvd reads (its console, piped into\n"
    "                  irsim: dorvd 150 | irsim watch), the events they fire,\n"
    "                  the keys the player receives, the lines a client is told\n"
    "  check [-v] FILE load a dorvd configuration with dorvd's own loader, print\n"
    "                  its event table and warn about likely mistakes (-v: also\n"
    "                  what dorvd prints while loading); exit status 0 when clean,\n"
    "                  1 with warnings, 2 when dorvd would load no table\n"
    "  try [--delay MS] FILE PRESSES...\n"
    "                  play presses through dorvd's own key path with FILE's\n"
    "                  events, on a simulated clock (IR delay 150 ms unless\n"
    "                  given): one line per thing dorvd would decide and do;\n"
    "                  no daemon, nothing run. PRESSES as for press, e.g.\n"
    "                  'ENTER ENTER STOP:1500 HOME'; each key comes 100 ms\n"
    "                  after the release of the one before, a pause adds to it\n";

// Returns the exit status 2 after printing, so that a caller can report and leave with one return
// statement.
int usage_error(const char *message) {
  std::fprintf(stderr, "irsim: %s\n%s", message, USAGE);
  return 2;
}

// sim_root_create reports through its message: an empty one means the root is ready. Arguments
// after init are ignored.
int run_init(const std::string &root, int, char **) {
  std::string message = sim_root_create(root);
  if (!message.empty()) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    return 1;
  }
  std::printf("simulation root ready: %s\n", root.c_str());
  return 0;
}

// Sends a held key: its code now and every period_ms until hold_ms have
// passed, on a schedule that does not drift with the time the writes take.
bool send_hold(int fd, const press_step &step, unsigned long period_ms) {
  // Taken once, before the first code: each send waits for start plus its own offset. With offsets
  // 0, 100 and 200, a write that takes 30 ms leaves a wait of 70 ms, so delays do not add up.
  auto start = std::chrono::steady_clock::now();
  for (unsigned long at : hold_send_times(step.ms, period_ms)) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(at));
    // The first failed write ends the hold, and run_press then prints errno, so nothing that could
    // change errno belongs between the two.
    if (!sim_write_word(fd, step.code)) return false;
  }
  return true;
}

// Returns 2 for a bad word or when no repeat period can be found, 1 when the remote cannot be
// opened or written, and 0 when every step was sent.
int run_press(const std::string &root, int argc, char **argv) {
  if (argc == 0) return usage_error("press needs at least one key");
  std::vector<press_step> steps;
  bool needs_delay = false;
  // All words are parsed before the remote is opened, so a mistake in the last one still means
  // that nothing is pressed: "POWER power" sends no POWER.
  for (int i = 0; i < argc; ++i) {
    press_step step;
    std::string problem;
    if (!parse_press_word(argv[i], step, problem)) {
      std::fprintf(stderr, "irsim: '%s': %s; nothing pressed\n", argv[i], problem.c_str());
      return 2;
    }
    // A period of 0 marks a hold given without one. It cannot clash with a typed value, because
    // the parser refuses KEY:MS/0.
    needs_delay = needs_delay || (step.kind == press_step::HOLD && step.period_ms == 0);
    steps.push_back(step);
  }
  std::string message;
  // Opened before the delay is looked up: the open fails while nobody reads the remote, so once
  // past it a daemon that is just starting has had the time to log its delay.
  unique_fd fd(sim_open_remote(root, message));
  if (!fd.valid()) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    return 1;
  }
  // A held key repeats like the driver does, at the delay the daemon gave it,
  // which the daemon has logged by the time it reads the remote.
  unsigned long delay_ms = 0;
  if (needs_delay) {
    long delay = daemon_delay(root);
    // A delay of 0 gives no period to repeat at, and refusing negative values here keeps the cast
    // below from turning them into huge unsigned ones.
    if (delay <= 0) {
      std::fprintf(stderr, "irsim: no IR delay above 0 in %s; give the repeat period (KEY:MS/PERIOD)\n",
                   requests_path(root).c_str());
      return 2;
    }
    delay_ms = static_cast<unsigned long>(delay);
  }
  for (const press_step &step : steps) {
    bool sent = true;
    if (step.kind == press_step::PAUSE) usleep(static_cast<useconds_t>(step.ms) * 1000);
    else if (step.kind == press_step::KEY) sent = sim_write_word(fd.get(), step.code);
    else sent = send_hold(fd.get(), step, step.period_ms != 0 ? step.period_ms : delay_ms);
    // Stops at the first failure. Steps sent before it stay sent, so a status of 1 from here can
    // follow a partly played sequence.
    if (!sent) {
      std::fprintf(stderr, "irsim: cannot write to %s/dev/ir.native: %s\n", root.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

int run_received(const std::string &root, int argc, char **) {
  if (argc != 0) return usage_error("received takes no arguments");
  std::vector<uint32_t> words;
  std::string message;
  // The result and the message are separate: a message with a true result is a warning, as for a
  // file that ends in part of a word, and the whole words are still listed with status 0.
  bool read = sim_read_received(root + "/dev/ir", words, message);
  if (!message.empty()) std::fprintf(stderr, "irsim: %s\n", message.c_str());
  if (!read) return 1;
  // Ten columns hold the largest 32-bit code, 4294967295, so the names line up.
  for (uint32_t word : words) std::printf("%10lu %s\n", static_cast<unsigned long>(word), wdtvcode_to_str(word));
  return 0;
}

int run_keys(const std::string &, int argc, char **) {
  if (argc != 0) return usage_error("keys takes no arguments");
  for (int i = 0; i < ir_key_count; ++i) {
    std::printf("%-9s %10lu 0x%08lX\n", ir_keys[i].name, static_cast<unsigned long>(ir_keys[i].code),
                static_cast<unsigned long>(ir_keys[i].code));
  }
  return 0;
}

int run_remote_command(const std::string &root, int argc, char **) {
  if (argc != 0) return usage_error("remote takes no arguments");
  return run_remote(root);
}

int run_watch_command(const std::string &root, int argc, char **) {
  if (argc != 0) return usage_error("watch takes no arguments");
  return run_watch(root);
}

int run_try_command(const std::string &, int argc, char **argv) { return run_try(argc, argv, "irsim"); }

int run_check_command(const std::string &, int argc, char **argv) {
  // The flag counts only when a second argument follows it. A single argument is taken as FILE
  // whatever it says, and two arguments without a leading -v are a usage error.
  bool verbose = argc == 2 && std::strcmp(argv[0], "-v") == 0;
  if (argc != (verbose ? 2 : 1)) return usage_error("check needs one FILE, optionally after -v");
  return run_check(argv[argc - 1], verbose);
}

// With needs_root set, main refuses an empty root before calling run, so such a handler need not
// check for one. Its argc and argv leave out the command name.
struct command {
  const char *name;
  bool needs_root;
  int (*run)(const std::string &root, int argc, char **argv);
};

const command COMMANDS[] = {
    {"init", true, run_init},
    {"press", true, run_press},
    {"received", true, run_received},
    {"keys", false, run_keys},
    {"remote", true, run_remote_command},
    {"watch", true, run_watch_command},
    {"check", false, run_check_command},
    {"try", false, run_try_command},
};

} // namespace

int main(int argc, char **argv) {
  // A daemon that goes away shows as a failed write, not as a silent death.
  signal(SIGPIPE, SIG_IGN);
  int at = 1;
  std::string root;
  // Comes before the root and the command are looked at, so help works without either.
  if (at < argc && (std::strcmp(argv[at], "-h") == 0 || std::strcmp(argv[at], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (at < argc && std::strcmp(argv[at], "-r") == 0) {
    if (at + 1 >= argc) return usage_error("-r needs a directory");
    root = argv[at + 1];
    at += 2;
  } else if (const char *env = std::getenv("DORV_SIM_ROOT")) {
    // An empty variable leaves root empty, which counts as having no root further down.
    root = env;
  }
  if (at >= argc) return usage_error("no command given");
  for (const command &c : COMMANDS) {
    if (std::strcmp(argv[at], c.name) != 0) continue;
    if (c.needs_root && root.empty()) return usage_error("no simulation root: give -r ROOT or set DORV_SIM_ROOT");
    // For "irsim -r R press HOME", argc is 5 and at is 3, so the handler gets argc 1 and argv[0]
    // is HOME.
    return c.run(root, argc - at - 1, argv + at + 1);
  }
  // The temporary string lives until usage_error has returned, so the pointer into it stays valid
  // for the printing.
  return usage_error((std::string("unknown command '") + argv[at] + "'").c_str());
}
