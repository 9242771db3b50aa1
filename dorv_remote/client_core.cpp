// The client decisions: address, command line, notification lines.
#include "dorv_remote/client_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/number_text.h"

namespace {

// Turns what a user types into what goes to the daemon, and what the daemon sends into lines to
// show. Addresses, command lines and press schedules are parsed from text, with refusals worded
// through format_text and printable so that odd bytes stay readable. The two builders work on a
// local result and hand it over only when no problem was found, so the caller's output stays as it
// was on failure. In the other direction take_lines cuts received bytes into lines, and watch_line
// lays out one of them. No state is kept between calls.
bool all_digits(const std::string &text) {
  return !text.empty() && is_numeric(text.c_str()) == 1;
}

// A port of 1 to 65535 in decimal; false for anything else.
bool parse_port(const std::string &text, int &port) {
  // The limit of five characters keeps the value at 99999 or less, so strtol cannot overflow.
  // Leading zeros count towards it: "0080" is port 80, but "000080" is refused.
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
    // After the closing bracket there may be nothing or a colon with the port, so "[::1]x" is
    // refused here. "[::1]:" passes, and fails later because its port is empty.
    if (close == std::string::npos || (!rest.empty() && rest[0] != ':')) {
      message = format_text("'%s' is no [IPV6] or [IPV6]:PORT", printable(text).c_str());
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
  // Covers both forms: ":14247" and "[]:80" each leave an empty host.
  if (host.empty()) {
    message = format_text("'%s' names no host", printable(text).c_str());
    return false;
  }
  // The address is written before the port is checked, so after a refusal for a bad port it
  // already holds the new host and COMMAND_PORT. Callers must not use it when false is returned.
  address.host = host;
  address.port = COMMAND_PORT;
  if (has_port && !parse_port(port_text, address.port)) {
    message = format_text("'%s' has no port of 1 to 65535 after the colon", printable(text).c_str());
    return false;
  }
  return true;
}

std::string address_label(const daemon_address &address) {
  std::string port = decimal_text(address.port);
  // Without the brackets the port would read as one more group of an IPv6 address; with them
  // parse_daemon_address can read the label back.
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
    // The final '\0' in breaks only ends the list for find_first_of and is not searched for; a NUL
    // in the token is handled below.
    if (token.find_first_of(breaks) != std::string::npos) {
      // This does not set unknown_token, because the parts may well be known names. A token with
      // both a space and a line break is reported for the line break.
      problems.push_back(format_text("'%s' holds a %s; give each token as an argument of its own",
                                     printable(token).c_str(),
                                     token.find(LINE_END) != std::string::npos ? "line break" : "space"));
      continue;
    }
    // A NUL byte would end the token early, for the classifier here and for
    // the daemon: the token is known only if it is known whole.
    command_token parsed = token.find('\0') == std::string::npos ? parse_command_token(token.c_str())
                                                                  : command_token{TOKEN_UNKNOWN, 0};
    if (parsed.kind == TOKEN_UNKNOWN) {
      problems.push_back(format_text("'%s' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)",
                                     printable(token).c_str()));
      unknown_token = true;
      continue;
    }
    // The pause counts by its value while the text keeps its spelling: "0500" adds 500 ms and is
    // sent as "0500".
    if (parsed.kind == TOKEN_PAUSE) built.pause_ms += parsed.value;
    if (!built.text.empty()) built.text += TOKEN_SEPARATOR;
    built.text += token;
  }
  // The length is judged only when every token was accepted, since skipped tokens are not in
  // built.text. The final newline is added later and does not count towards the limit.
  if (problems.empty() && built.text.size() > MAX_LINE_CHARACTERS) {
    problems.push_back(format_text("the line would be %lu characters long; dorvd executes lines of at most %lu",
                                   static_cast<unsigned long>(built.text.size()),
                                   static_cast<unsigned long>(MAX_LINE_CHARACTERS)));
  }
  // A line that is too long is not checked for its number of tokens as well, so at most one of the
  // two limits is reported.
  if (problems.empty() && tokens.size() > static_cast<size_t>(MAX_LINE_TOKENS)) {
    problems.push_back(format_text("the line would hold %lu tokens; dorvd executes lines of at most %d",
                                   static_cast<unsigned long>(tokens.size()), MAX_LINE_TOKENS));
  }
  if (!problems.empty()) return false;
  built.text += LINE_END;
  line = built;
  return true;
}

std::string format_text(const char *format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf writes at most 511 characters and the closing NUL, and returns the length the full
  // text would have had. A longer text is therefore cut, and only a negative result, an error,
  // gives an empty string.
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return length < 0 ? std::string() : std::string(text);
}

bool parse_repeat_period(const std::string &text, int &period_ms, std::string &message) {
  // Malformed text becomes -1, which is below MIN_REPEAT_MS, so one range check refuses it along
  // with numbers out of range. Four digits are enough for MAX_REPEAT_MS.
  long value = all_digits(text) && text.size() <= 4 ? std::strtol(text.c_str(), nullptr, 10) : -1;
  if (value < MIN_REPEAT_MS || value > MAX_REPEAT_MS) {
    message = format_text("the repeat period '%s' is not %d to %d ms", printable(text).c_str(), MIN_REPEAT_MS,
                          MAX_REPEAT_MS);
    return false;
  }
  period_ms = static_cast<int>(value);
  return true;
}

namespace {

// Why word, which names no key, is not something to press.
std::string not_a_press(const std::string &word, bool &unknown_key) {
  command_token token = word.find('\0') == std::string::npos ? parse_command_token(word.c_str())
                                                             : command_token{TOKEN_UNKNOWN, 0};
  // Each text assigned to why serves as the format below and must hold exactly one %s. unknown_key
  // is only ever set here, never cleared, so one unknown word among several keeps it set.
  const char *why = "'%s' is not a key name";
  if (token.kind == TOKEN_PAUSE) why = "'%s' is a pause: press takes KEY or KEY:MS (send takes pauses)";
  else if (token.kind == TOKEN_RAW_CODE) why = "'%s' is a raw code: press takes key names (send takes raw codes)";
  else unknown_key = true;
  return format_text(why, printable(word).c_str());
}

// The hold of KEY:MS, 0 to MAX_PRESS_HOLD_MS; false for anything else.
bool parse_hold(const std::string &text, unsigned long &hold_ms) {
  // Seven digits leave room for one leading zero before 600000 and still fit in an unsigned long.
  // hold_ms is written even when the value turns out to be above the limit.
  if (text.empty() || text.size() > 7 || !all_digits(text)) return false;
  hold_ms = std::strtoul(text.c_str(), nullptr, 10);
  return hold_ms <= MAX_PRESS_HOLD_MS;
}

} // namespace

bool build_press_schedule(const std::vector<std::string> &words, int period_ms, std::vector<timed_line> &lines,
                          std::vector<std::string> &problems, bool &unknown_key) {
  problems.clear();
  unknown_key = false;
  // The loop that repeats a held key advances by this period; with 0 it would never end.
  if (period_ms <= 0) {
    problems.push_back("the repeat period must be above 0 ms");
    return false;
  }
  std::vector<timed_line> built;
  long long at = 0;
  for (const std::string &word : words) {
    size_t colon = word.find(':');
    // Without a colon the position is npos, and substr then takes the whole word as the key.
    std::string key = word.substr(0, colon);
    unsigned long hold_ms = 0;
    timed_line line;
    // The split is at the first colon, so "STOP:10:10" has the hold "10:10", which is refused as
    // no number. A bad hold is reported before the key is looked at, giving one problem per word.
    if (colon != std::string::npos && !parse_hold(word.substr(colon + 1), hold_ms)) {
      problems.push_back(format_text("'%s': the hold after the colon is not 0 to %lu ms", printable(word).c_str(),
                                     MAX_PRESS_HOLD_MS));
    } else if (!build_press_line(key, line.text)) {
      problems.push_back(not_a_press(key, unknown_key));
    } else {
      // The gap runs from the last line actually scheduled, not from the end of the hold. With a
      // period of 40, DOWN:100 is sent at 0, 40 and 80, so the next press starts at 380.
      if (!built.empty()) at = built.back().at_ms + PRESS_GAP_MS;
      // The first pass, with held at 0, is the press itself, so a hold of 0 still gives one line.
      for (unsigned long held = 0; held <= hold_ms; held += static_cast<unsigned long>(period_ms)) {
        line.at_ms = at + static_cast<long long>(held);
        built.push_back(line);
      }
    }
  }
  if (!problems.empty()) return false;
  lines.swap(built);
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
    // A line of exactly MAX_NOTIFICATION_LINE bytes stays whole. One of 1500 bytes gives pieces of
    // 1024 and 476, and the last piece is never empty.
    while (end - start > MAX_NOTIFICATION_LINE) { // a line longer than any notification
      lines.push_back(pending.substr(start, MAX_NOTIFICATION_LINE));
      start += MAX_NOTIFICATION_LINE;
    }
    lines.push_back(pending.substr(start, end - start));
    start = end + 1;
  }
  // The tail without a newline is cut in the same way, so at most MAX_NOTIFICATION_LINE bytes
  // remain in pending after a call.
  while (pending.size() - start > MAX_NOTIFICATION_LINE) {
    lines.push_back(pending.substr(start, MAX_NOTIFICATION_LINE));
    start += MAX_NOTIFICATION_LINE;
  }
  // start has moved past everything handed on, so a single erase at the end is enough, instead of
  // one for each line.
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
  // Only shorter names are resized, because resize would cut a longer one.
  if (name.size() < 8) name.resize(8, ' '); // the longest key names line up
  char numbers[64];
  // The code is set right-aligned in ten columns, so 12345 gets five spaces more in front than a
  // ten-digit code.
  std::snprintf(numbers, sizeof numbers, "  %10lu  repeat %ld", static_cast<unsigned long>(notification.code),
                notification.repeat_count);
  return clock + "  " + name + numbers;
}
