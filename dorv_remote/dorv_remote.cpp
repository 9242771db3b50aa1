// dorv-remote: watches and presses the player's keys over dorvd's TCP port,
// from a shell, a script or the terminal: command lines straight to the
// player, presses through the daemon's events.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <vector>

#include "dorv_remote/client_core.h"
#include "dorv_remote/connection.h"
#include "dorv_remote/key_hold.h"
#include "dorv_remote/send_line.h"
#include "dorv_remote/terminal_remote.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

const char PROGRAM[] = "dorv-remote";

std::string usage_text() {
  return format_text(
      "usage: dorv-remote [--repeat-every MS] HOST[:PORT] [watch [--raw] | send TOKEN... | press KEY[:MS]...]\n"
      "Talks to dorvd on HOST, port %d unless PORT is given.\n"
      "  watch          print each key press as it happens: time, key, code, repeat\n"
      "                 count; --raw prints the daemon's lines as they come\n"
      "  send TOKEN...  send key names, raw codes (5 or more digits) and pauses\n"
      "                 (1 to 4 digits, in ms) as one line, straight to the player;\n"
      "                 nothing is sent unless every token is one of these\n"
      "  press KEY[:MS]...\n"
      "                 press keys as the remote does, through dorvd's events, %lld ms\n"
      "                 apart; KEY:MS holds the key for MS ms, repeating it\n"
      "  (no command)   the terminal as the remote, through dorvd's events: arrow\n"
      "                 keys, Enter, Backspace (BACK), Space (PLAY) and letters press\n"
      "                 keys; the key presses that dorvd reports show as they\n"
      "                 arrive; q quits\n"
      "  --repeat-every MS  how often a held key is sent again (%d to %d, default %d)\n"
      "Exit status: 0 done, 1 refused (nothing sent), 2 connection failed or lost.\n",
      COMMAND_PORT, PRESS_GAP_MS, MIN_REPEAT_MS, MAX_REPEAT_MS, REMOTE_REPEAT_MS);
}

// Exit statuses.
constexpr int REFUSED = 1;
constexpr int CONNECTION_FAILED = 2;

// How long a connection attempt and a send that makes no progress may take.
constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr int SEND_STALL_MS = 10000;

int usage_error(const std::string &message) {
  std::fprintf(stderr, "%s: %s\n%s", PROGRAM, message.c_str(), usage_text().c_str());
  return REFUSED;
}

int fail(const std::string &message, int status) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
  return status;
}

std::string lost_connection(const daemon_address &address, int error) {
  return "lost the connection to " + printable(address_label(address)) + ": " + std::strerror(error);
}

std::string closed_connection(const daemon_address &address) {
  return printable(address_label(address)) + " closed the connection";
}

// How long the terminal remote keeps a key held after the terminal's last
// byte of it: longer than the time between two bytes of the terminal's own
// key repeat (about 30 to 100 ms), so that a held key stays held.
constexpr int TERMINAL_KEEP_MS = 120;

// Connects, or says why not. Returns the socket or -1.
int connect_or_report(const daemon_address &address) {
  std::string message;
  int fd = connect_daemon(address, CONNECT_TIMEOUT_MS, message);
  if (fd < 0) fail(message, 0);
  return fd;
}

std::string clock_now() {
  timeval now;
  gettimeofday(&now, nullptr);
  std::tm local;
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  return clock_text(local, static_cast<int>(now.tv_usec / 1000));
}

bool flush_output() {
  if (std::fflush(stdout) == 0) return true;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", PROGRAM, std::strerror(errno));
  return false;
}

int run_watch(const daemon_address &address, bool raw) {
  unique_fd fd(connect_or_report(address));
  if (!fd.valid()) return CONNECTION_FAILED;
  probe_idle_connection(fd.get());
  std::fprintf(stderr, "%s: connected to %s\n", PROGRAM, printable(address_label(address)).c_str());
  std::string pending;
  std::vector<std::string> lines;
  char buffer[4096];
  for (;;) {
    ssize_t got = receive_within(fd.get(), buffer, sizeof buffer, -1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return fail(lost_connection(address, errno), CONNECTION_FAILED);
    if (got == 0) break;
    if (raw) {
      std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
    } else {
      pending.append(buffer, static_cast<size_t>(got));
      lines.clear();
      take_lines(pending, lines);
      std::string clock = clock_now();
      for (const std::string &line : lines) std::printf("%s\n", watch_line(clock, line).c_str());
    }
    if (!flush_output()) return REFUSED;
  }
  if (!pending.empty()) std::printf("%s\n", watch_line(clock_now(), pending).c_str());
  if (!flush_output()) return REFUSED;
  return fail(closed_connection(address), 0);
}

// Why a line sent alone did not run whole, as send says it.
std::string line_failure_text(const daemon_address &address, unsigned long pause_ms, const line_result &result) {
  const char *what = nullptr;
  switch (result.outcome) {
  case line_outcome::not_connected:
    return result.message;
  case line_outcome::reset:
    what = "%s reset the connection: the line may not have been executed (dorvd resets connections beyond its "
           "client limit)";
    break;
  case line_outcome::closed_first:
    what = "%s closed the connection before it took the line";
    break;
  case line_outcome::not_closed:
    what = "%s did not close the connection within %lld s of the line; it may not have executed it";
    break;
  case line_outcome::closed_early:
    what = "%s closed the connection after %lld ms, before the line's %lu ms of pauses were over: the line was not "
           "executed whole";
    break;
  case line_outcome::executed:
  case line_outcome::stopped: // send asks for no stop
  case line_outcome::send_failed:
  case line_outcome::lost:
    return lost_connection(address, result.error);
  }
  long long number = result.outcome == line_outcome::not_closed ? result.limit_ms / 1000 : result.took_ms;
  return format_text(what, printable(address_label(address)).c_str(), number, pause_ms);
}

// Says why a command line or presses are refused. Returns REFUSED.
int refuse(const std::vector<std::string> &problems, bool unknown_token) {
  for (const std::string &problem : problems) fail(problem, 0);
  if (unknown_token) fail("key names: " + key_names_text(), 0);
  return fail("nothing sent", REFUSED);
}

// Sends lines and waits until dorvd has executed them; returns the exit
// status and says why when they did not run whole.
int send_and_wait(const daemon_address &address, const timed_line *lines, size_t count, unsigned long pause_ms) {
  // Returns once dorvd has executed the lines, so that scripts can chain
  // commands.
  line_send_options options;
  options.connect_timeout_ms = CONNECT_TIMEOUT_MS;
  options.send_stall_ms = SEND_STALL_MS;
  line_result result = send_lines_and_wait(address, lines, count, pause_ms, options);
  if (result.outcome == line_outcome::executed) return 0;
  return fail(line_failure_text(address, pause_ms, result), CONNECTION_FAILED);
}

int run_send(const daemon_address &address, const std::vector<std::string> &tokens) {
  if (tokens.empty()) return usage_error("send needs at least one token");
  command_line line;
  std::vector<std::string> problems;
  bool unknown_token = false;
  if (!build_command_line(tokens, line, problems, unknown_token)) return refuse(problems, unknown_token);
  timed_line alone{0, line.text};
  return send_and_wait(address, &alone, 1, line.pause_ms);
}

int run_press(const daemon_address &address, const std::vector<std::string> &words, int period_ms) {
  if (words.empty()) return usage_error("press needs at least one key");
  std::vector<timed_line> lines;
  std::vector<std::string> problems;
  bool unknown_key = false;
  if (!build_press_schedule(words, period_ms, lines, problems, unknown_key)) return refuse(problems, unknown_key);
  return send_and_wait(address, lines.data(), lines.size(), 0);
}

// Shows the daemon's notifications that have arrived. Returns -1 to go on,
// else the exit status.
int show_notifications(int fd, const daemon_address &address, std::string &pending) {
  char buffer[4096];
  std::vector<std::string> lines;
  // A bounded number of reads, so that a flood from the peer cannot keep the
  // terminal's keys waiting.
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0) return fail(closed_connection(address), CONNECTION_FAILED);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
      return fail(lost_connection(address, errno), CONNECTION_FAILED);
    }
    pending.append(buffer, static_cast<size_t>(got));
    lines.clear();
    take_lines(pending, lines);
    for (const std::string &line : lines) {
      key_notification notification;
      if (parse_notification(line, notification)) {
        std::string repeat = "  repeat " + decimal_text(notification.repeat_count);
        show_remote_key("remote", notification.name.c_str(), notification.code, repeat.c_str());
      } else {
        std::printf("%-9s %s\n", "daemon", printable(line).c_str());
      }
    }
  }
  return -1;
}

// Reads what has arrived and not been shown: closing a socket with unread
// data resets the connection, which the daemon would report as an error.
void discard_unread(int fd) {
  char buffer[4096];
  while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

// The terminal remote's presses: each key typed is pressed through dorvd's
// events; a key that the terminal repeats by itself is held, and pressed
// again every period until its bytes stop coming.
class terminal_presses {
 public:
  terminal_presses(int fd, const daemon_address &address, int period_ms)
      : fd_(fd), address_(address), period_ms_(period_ms) {}

  // A key typed. Returns -1 to go on, else the exit status.
  int typed(const remote_action &action) {
    long long now = now_ms();
    if (hold_keep(hold_, action.key_name, now, TERMINAL_KEEP_MS)) return -1;
    // A key typed once is let go when its first repeat would be due, unless
    // the terminal's own repeat has come by then.
    hold_start(hold_, action.key_name, now, period_ms_, period_ms_);
    if (!send_press(action.key_name)) return fail(lost_connection(address_, errno), CONNECTION_FAILED);
    show_remote_key("pressed", action.key_name, action.code);
    return -1;
  }

  // Sends the repeat that is due, or tells that the key was let go. Returns
  // -1 to go on, else the exit status.
  int on_time() {
    const char *key = hold_.key;
    int repeats = hold_.repeats;
    hold_step step = hold_due(hold_, now_ms(), period_ms_);
    if (step == hold_step::repeat && !send_press(key)) return fail(lost_connection(address_, errno), CONNECTION_FAILED);
    char extra[48];
    if (step == hold_step::repeat && repeats == 0) {
      std::snprintf(extra, sizeof extra, "  repeating every %d ms", period_ms_);
      show_remote_key("held", key, str_to_wdtvcode(key), extra);
    } else if (step == hold_step::let_go && repeats > 0) {
      std::snprintf(extra, sizeof extra, "  after %d repeat%s", repeats, repeats == 1 ? "" : "s");
      show_remote_key("let go", key, str_to_wdtvcode(key), extra);
    }
    return -1;
  }

  long long next_due_ms() const { return hold_next_due(hold_); }

 private:
  bool send_press(const char *key) {
    std::string line;
    return build_press_line(key, line) && send_within(fd_, line.data(), line.size(), SEND_STALL_MS);
  }

  int fd_;
  const daemon_address &address_;
  int period_ms_;
  key_hold hold_;
};

int run_interactive(const daemon_address &address, int period_ms) {
  if (!remote_terminal_available(PROGRAM)) return REFUSED;
  unique_fd fd(connect_or_report(address));
  if (!fd.valid()) return CONNECTION_FAILED;
  probe_idle_connection(fd.get());
  std::string pending;
  terminal_presses presses(fd.get(), address, period_ms);
  remote_target target;
  target.wake_fd = fd.get();
  target.press = [&](const remote_action &action) { return presses.typed(action); };
  target.show_news = [&] {
    int status = presses.on_time();
    return status >= 0 ? status : show_notifications(fd.get(), address, pending);
  };
  target.next_news_ms = [&] { return presses.next_due_ms(); };
  std::string title = "Remote of " + printable(address_label(address)) +
                      ": keys go through dorvd's events; the key presses that it reports show as they arrive.";
  int status = run_terminal_remote(PROGRAM, title, target, REFUSED);
  discard_unread(fd.get());
  return status;
}

} // namespace

int main(int argc, char **argv) {
  int at = 1, period_ms = REMOTE_REPEAT_MS;
  if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  for (; at < argc && std::strcmp(argv[at], "--repeat-every") == 0; at += 2) {
    std::string message;
    if (at + 1 >= argc) return usage_error("--repeat-every needs a number of ms");
    if (!parse_repeat_period(argv[at + 1], period_ms, message)) return usage_error(message);
  }
  if (at >= argc) return usage_error("needs the HOST that runs dorvd");
  if (argv[at][0] == '-') return usage_error("unknown option " + printable(argv[at]));
  daemon_address address;
  std::string message;
  if (!parse_daemon_address(argv[at], address, message)) return usage_error(message);
  if (at + 1 == argc) return run_interactive(address, period_ms);
  std::string command = argv[at + 1];
  std::vector<std::string> rest(argv + at + 2, argv + argc);
  if (command == "watch") {
    bool raw = rest.size() == 1 && rest[0] == "--raw";
    if (rest.size() != (raw ? 1u : 0u)) return usage_error("watch takes no argument but --raw");
    return run_watch(address, raw);
  }
  if (command == "send") return run_send(address, rest);
  if (command == "press") return run_press(address, rest, period_ms);
  return usage_error("unknown command " + printable(command));
}
