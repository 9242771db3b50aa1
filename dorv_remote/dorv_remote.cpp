// dorv-remote: watches and presses the player's keys over dorvd's TCP port,
// from a shell, a script or the terminal.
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
#include "dorv_remote/send_line.h"
#include "dorv_remote/terminal_remote.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

const char PROGRAM[] = "dorv-remote";

std::string usage_text() {
  return "usage: dorv-remote HOST[:PORT] [watch [--raw] | send TOKEN...]\n"
         "Talks to dorvd on HOST, port " +
         decimal_text(COMMAND_PORT) +
         " unless PORT is given.\n"
         "  watch          print each key press as it happens: time, key, code, repeat\n"
         "                 count; --raw prints the daemon's lines as they come\n"
         "  send TOKEN...  send key names, raw codes (5 or more digits) and pauses\n"
         "                 (1 to 4 digits, in ms) as one line; nothing is sent unless\n"
         "                 every token is one of these\n"
         "  (no command)   the terminal as the remote: arrow keys, Enter, Backspace\n"
         "                 (BACK), Space (PLAY) and letters press keys; the key presses\n"
         "                 that dorvd reports show as they arrive; q quits\n"
         "Exit status: 0 done, 1 refused (nothing sent), 2 connection failed or lost.\n";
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
std::string line_failure_text(const daemon_address &address, const command_line &line, const line_result &result) {
  std::string daemon = printable(address_label(address));
  switch (result.outcome) {
  case line_outcome::not_connected:
    return result.message;
  case line_outcome::reset:
    return daemon + " reset the connection: the line may not have been executed (dorvd resets connections "
                    "beyond its client limit)";
  case line_outcome::closed_first:
    return daemon + " closed the connection before it took the line";
  case line_outcome::not_closed:
    return daemon + " did not close the connection within " + decimal_text(result.limit_ms / 1000) +
           " s of the line; it may not have executed it";
  case line_outcome::closed_early:
    return daemon + " closed the connection after " + decimal_text(result.took_ms) + " ms, before the line's " +
           decimal_text(line.pause_ms) + " ms of pauses were over: the line was not executed whole";
  case line_outcome::executed:
  case line_outcome::stopped: // send asks for no stop
  case line_outcome::send_failed:
  case line_outcome::lost:
    break;
  }
  return lost_connection(address, result.error);
}

int run_send(const daemon_address &address, const std::vector<std::string> &tokens) {
  if (tokens.empty()) return usage_error("send needs at least one token");
  command_line line;
  std::vector<std::string> problems;
  bool unknown_token = false;
  if (!build_command_line(tokens, line, problems, unknown_token)) {
    for (const std::string &problem : problems) fail(problem, 0);
    if (unknown_token) fail("key names: " + key_names_text(), 0);
    return fail("nothing sent", REFUSED);
  }
  // Returns once dorvd has executed the line, so that scripts can chain sends.
  line_send_options options;
  options.connect_timeout_ms = CONNECT_TIMEOUT_MS;
  options.send_stall_ms = SEND_STALL_MS;
  line_result result = send_line_and_wait(address, line, options);
  if (result.outcome == line_outcome::executed) return 0;
  return fail(line_failure_text(address, line, result), CONNECTION_FAILED);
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

int run_interactive(const daemon_address &address) {
  if (!remote_terminal_available(PROGRAM)) return REFUSED;
  unique_fd fd(connect_or_report(address));
  if (!fd.valid()) return CONNECTION_FAILED;
  probe_idle_connection(fd.get());
  std::string pending;
  remote_target target;
  target.wake_fd = fd.get();
  target.press = [&](const remote_action &action) {
    std::string text = std::string(action.key_name) + "\n";
    if (!send_within(fd.get(), text.data(), text.size(), SEND_STALL_MS)) {
      return fail(lost_connection(address, errno), CONNECTION_FAILED);
    }
    show_remote_key("pressed", action.key_name, action.code);
    return -1;
  };
  target.show_news = [&] { return show_notifications(fd.get(), address, pending); };
  std::string title = "Remote of " + printable(address_label(address)) +
                      ": the key presses that dorvd reports show as they arrive.";
  int status = run_terminal_remote(PROGRAM, title, target, REFUSED);
  discard_unread(fd.get());
  return status;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage_error("needs the HOST that runs dorvd");
  std::string first = argv[1];
  if (first == "-h" || first == "--help") {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (first[0] == '-') return usage_error("unknown option " + printable(first));
  daemon_address address;
  std::string message;
  if (!parse_daemon_address(first, address, message)) return usage_error(message);
  if (argc == 2) return run_interactive(address);
  std::string command = argv[2];
  if (command == "watch") {
    bool raw = argc == 4 && std::strcmp(argv[3], "--raw") == 0;
    if (argc != (raw ? 4 : 3)) return usage_error("watch takes no argument but --raw");
    return run_watch(address, raw);
  }
  if (command == "send") return run_send(address, std::vector<std::string>(argv + 3, argv + argc));
  return usage_error("unknown command " + printable(command));
}
