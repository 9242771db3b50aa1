// The client decisions: address, command line, notification lines.
#include "dorv_remote/client_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/number_text.h"

namespace {

bool all_digits(const std::string &text) {
  return !text.empty() && is_numeric(text.c_str()) == 1;
}

// A port of 1 to 65535 in decimal; false for anything else.
bool parse_port(const std::string &text, int &port) {
  if (!all_digits(text) || text.size() > 5) return false;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

} // namespace

bool parse_daemon_address(const std::string &text, daemon_address &address, std::string &message) {
  std::string host = text, port_text;
  bool has_port = false;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    std::string rest = close == std::string::npos ? "" : text.substr(close + 1);
    if (close == std::string::npos || (!rest.empty() && rest[0] != ':')) {
      message = "'" + printable(text) + "' is no [IPV6] or [IPV6]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    has_port = !rest.empty();
    if (has_port) port_text = rest.substr(1);
  } else {
    size_t colon = text.find(':');
    // Two colons or more: an IPv6 address on its own.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      host = text.substr(0, colon);
      port_text = text.substr(colon + 1);
      has_port = true;
    }
  }
  if (host.empty()) {
    message = "'" + printable(text) + "' names no host";
    return false;
  }
  address.host = host;
  address.port = COMMAND_PORT;
  if (has_port && !parse_port(port_text, address.port)) {
    message = "'" + printable(text) + "' has no port of 1 to 65535 after the colon";
    return false;
  }
  return true;
}

std::string address_label(const daemon_address &address) {
  std::string port = decimal_text(address.port);
  if (address.host.find(':') != std::string::npos) return "[" + address.host + "]:" + port;
  return address.host + ":" + port;
}

bool build_command_line(const std::vector<std::string> &tokens, command_line &line,
                        std::vector<std::string> &problems, bool &unknown_token) {
  problems.clear();
  unknown_token = false;
  command_line built;
  for (const std::string &token : tokens) {
    // The daemon splits lines at spaces and ends them at newlines, so such a
    // token would arrive as other tokens than the one given.
    const char breaks[] = {TOKEN_SEPARATOR, LINE_END, '\0'};
    if (token.find_first_of(breaks) != std::string::npos) {
      problems.push_back("'" + printable(token) + "' holds a " +
                         (token.find(LINE_END) != std::string::npos ? "line break" : "space") +
                         "; give each token as an argument of its own");
      continue;
    }
    // A NUL byte would end the token early, for the classifier here and for
    // the daemon: the token is known only if it is known whole.
    command_token parsed = token.find('\0') == std::string::npos ? parse_command_token(token.c_str())
                                                                  : command_token{TOKEN_UNKNOWN, 0};
    if (parsed.kind == TOKEN_UNKNOWN) {
      problems.push_back("'" + printable(token) +
                         "' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)");
      unknown_token = true;
      continue;
    }
    if (parsed.kind == TOKEN_PAUSE) built.pause_ms += parsed.value;
    if (!built.text.empty()) built.text += TOKEN_SEPARATOR;
    built.text += token;
  }
  if (problems.empty() && built.text.size() > MAX_LINE_CHARACTERS) {
    problems.push_back("the line would be " + decimal_text(built.text.size()) +
                       " characters long; dorvd executes lines of at most " +
                       decimal_text(MAX_LINE_CHARACTERS));
  }
  if (problems.empty() && tokens.size() > static_cast<size_t>(MAX_LINE_TOKENS)) {
    problems.push_back("the line would hold " + decimal_text(tokens.size()) +
                       " tokens; dorvd executes lines of at most " + decimal_text(MAX_LINE_TOKENS));
  }
  if (!problems.empty()) return false;
  built.text += LINE_END;
  line = built;
  return true;
}

std::string key_names_text() {
  std::string text;
  for (int i = 0; i < ir_key_count; ++i) {
    if (i > 0) text += ' ';
    text += ir_keys[i].name;
  }
  return text;
}

void take_lines(std::string &pending, std::vector<std::string> &lines) {
  size_t start = 0;
  for (;;) {
    size_t end = pending.find('\n', start);
    if (end == std::string::npos) break;
    while (end - start > MAX_NOTIFICATION_LINE) { // a line longer than any notification
      lines.push_back(pending.substr(start, MAX_NOTIFICATION_LINE));
      start += MAX_NOTIFICATION_LINE;
    }
    lines.push_back(pending.substr(start, end - start));
    start = end + 1;
  }
  while (pending.size() - start > MAX_NOTIFICATION_LINE) {
    lines.push_back(pending.substr(start, MAX_NOTIFICATION_LINE));
    start += MAX_NOTIFICATION_LINE;
  }
  pending.erase(0, start);
}

std::string clock_text(const std::tm &local_time, int milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local_time.tm_hour, local_time.tm_min,
                local_time.tm_sec, milliseconds);
  return text;
}

std::string watch_line(const std::string &clock, const std::string &line) {
  key_notification notification;
  if (!parse_notification(line, notification)) return clock + "  " + printable(line);
  std::string name = notification.name;
  if (name.size() < 8) name.resize(8, ' '); // the longest key names line up
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "  %10lu  repeat %ld", static_cast<unsigned long>(notification.code),
                notification.repeat_count);
  return clock + "  " + name + numbers;
}
