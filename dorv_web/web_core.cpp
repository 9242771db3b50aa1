// dorv-web's pure decisions: arguments, request checks, command lines, events.
#include "dorv_web/web_core.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cloexec.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Takes digits alone, so a sign or a blank is refused, and leaves port untouched on failure. low
// is 0 for a listening port, where 0 has a meaning, and 1 for the port in a Host header.
bool parse_port(const std::string &text, int low, int &port) {
  // Five digits make at most 99999, so value cannot overflow before the range check.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (value < low || value > 65535) return false;
  port = value;
  return true;
}

bool is_ipv4(const std::string &text) {
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool is_ipv6(const std::string &text) {
  in6_addr address;
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Gives -1 for '=' as well, so padding before the end of the text makes the decoding fail.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes standard base64 with optional padding; false on any other byte.
bool base64_decode(const std::string &text, std::string &out) {
  out.clear();
  unsigned bits = 0;
  int count = 0;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  // The length need not be a multiple of four: "SGk" and "SGk=" both decode to "Hi".
  if (text.size() - end > 2) return false;
  for (size_t i = 0; i < end; ++i) {
    int value = base64_value(text[i]);
    if (value < 0) return false;
    // Old bits may fall off the top, since at most the lowest 12 are still needed. For "SGk", 18
    // and 6 make 1158 with 12 bits waiting; 1158 >> 4 is 72, 'H', and 4 bits stay for the next
    // byte. Bits left over at the end are dropped.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

// Text fit for a JSON string: quotes, backslashes and control bytes escaped.
std::string json_string(const std::string &text) {
  std::string out = "\"";
  // The unsigned type matters: as a negative char, a byte from 0x80 up would pass for a control
  // byte. Such bytes are copied unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

} // namespace

bool parse_listen_address(const std::string &text, listen_address &address, std::string &message) {
  listen_address parsed;
  std::string port = text;
  size_t colon = text.rfind(':');
  // Without a colon the whole text is the port and the default host stays. ":80" is refused for
  // its empty host, and "::1" because the part before its last colon is no IPv4 address.
  if (colon != std::string::npos) {
    parsed.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!is_ipv4(parsed.host)) {
      message = "bad listening address '" + printable(text) + "': ADDR must be an IPv4 address";
      return false;
    }
  }
  if (!parse_port(port, 0, parsed.port)) {
    message = "bad listening address '" + printable(text) + "': PORT must be 0 to 65535";
    return false;
  }
  address = parsed;
  return true;
}

// Options are stored as they are read, so after a failure those before the bad one are already
// set. A repeated option replaces its earlier value, except --allow-host, which adds a name. Help
// does not end the parsing: a bad argument after it still fails.
bool parse_web_arguments(const std::vector<std::string> &args, web_options &options, std::string &message) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &option = args[i];
    if (option == "-h" || option == "--help") {
      options.help = true;
      continue;
    }
    // Checked before a value is looked for, so that an unknown last argument is reported as
    // unknown and not as lacking a value.
    bool takes_value = option == "--listen" || option == "--daemon" || option == "--allow-host" ||
                       option == "--password-file" || option == "--repeat-every" || option == "--mode-file";
    if (!takes_value) {
      message = "unknown argument '" + printable(option) + "'";
      return false;
    }
    if (i + 1 >= args.size()) {
      message = option + " needs a value";
      return false;
    }
    // The next argument is the value whatever it looks like: "--listen --help" tries "--help" as
    // an address.
    const std::string &value = args[++i];
    if (option == "--listen") {
      if (!parse_listen_address(value, options.listen, message)) return false;
    } else if (option == "--daemon") {
      if (!parse_daemon_address(value, options.daemon, message)) return false;
    } else if (option == "--repeat-every") {
      if (!parse_repeat_period(value, options.repeat_ms, message)) return false;
    } else if (option == "--allow-host") {
      std::string name = host_name_of(value);
      // host_name_of() drops a port and a final dot, so comparing with the value refuses
      // "player:80", while "Player" is taken and kept as "player".
      if (name.empty() || name != lower(value)) {
        message = "bad host name '" + printable(value) + "' for --allow-host";
        return false;
      }
      options.allowed_hosts.push_back(name);
    } else if (option == "--mode-file") {
      if (value.empty()) {
        message = "--mode-file needs a file name";
        return false;
      }
      options.mode_file = value;
    } else {
      if (value.empty()) {
        message = "--password-file needs a file name";
        return false;
      }
      options.password_file = value;
    }
  }
  return true;
}

std::string web_usage(const std::string &program) {
  // The program's name is joined on outside format_text(), so a percent sign in it is not read as
  // a format.
  return "usage: " + program +
         format_text(" [--listen [ADDR:]PORT] [--daemon HOST[:PORT]] [--allow-host NAME]... [--password-file FILE]\n"
                     "       [--repeat-every MS] [--mode-file PATH]\n"
                     "Serves the remote of the player to web browsers on ADDR:PORT (default 0.0.0.0:%d)\n"
                     "and passes its keys to dorvd at HOST:PORT (default localhost:%d); a held key is pressed\n"
                     "again every MS ms (%d to %d, default %d). The page shows dorvd's mode as the file\n"
                     "PATH says (default %s).\n",
                     WEB_DEFAULT_PORT, COMMAND_PORT, MIN_REPEAT_MS, MAX_REPEAT_MS, REMOTE_REPEAT_MS, MODE_FILE);
}

std::string host_name_of(const std::string &host_header) {
  std::string host = host_header;
  // An IPv6 address has colons of its own, so it must stand in brackets. In "[::1]:80" the bracket
  // closes at index 4, rest is ":80" and the host is the 3 characters from index 1.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return "";
    std::string rest = host.substr(close + 1);
    int port = 0;
    if (!rest.empty() && (rest[0] != ':' || !parse_port(rest.substr(1), 1, port))) return "";
    host = host.substr(1, close - 1);
    return is_ipv6(host) ? lower(host) : "";
  }
  // The first colon must start a valid port, so an IPv6 address without brackets fails here: "::1"
  // leaves ":1" as its port.
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    int port = 0;
    if (!parse_port(host.substr(colon + 1), 1, port)) return "";
    host = host.substr(0, colon);
  }
  // One dot goes, so "player." equals "player"; a lone "." ends up empty and is refused below.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host.size() > 253) return "";
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return "";
  }
  return lower(host);
}

// Names are compared as host_name_of() gives them: "Player.:14248" becomes "player" and matches
// the machine's name "player". The names in allowed_hosts are compared as they stand, so they must
// already be in that form.
bool host_allowed(const char *host_header, const std::string &own_host_name,
                  const std::vector<std::string> &allowed_hosts) {
  if (host_header == nullptr) return false;
  std::string name = host_name_of(host_header);
  if (name.empty()) return false;
  if (is_ipv4(name) || is_ipv6(name) || name == "localhost") return true;
  if (!own_host_name.empty() && name == host_name_of(own_host_name)) return true;
  for (const std::string &allowed : allowed_hosts)
    if (name == allowed) return true;
  return false;
}

bool origin_allowed(const char *origin_header, const char *host_header) {
  if (origin_header == nullptr) return true;
  if (host_header == nullptr || *host_header == '\0') return false;
  return lower(origin_header) == "http://" + lower(host_header);
}

bool password_matches(const std::string &given, const std::string &expected) {
  // Every byte of the longer text is looked at, whatever the content.
  size_t length = given.size() > expected.size() ? given.size() : expected.size();
  // The shorter text is read as if padded with zero bytes, so one that differs only by NUL bytes
  // at its end would look equal. The differing lengths set a bit here that the loop can only add
  // to.
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

bool basic_auth_password(const char *authorization_header, std::string &password) {
  if (authorization_header == nullptr) return false;
  std::string header = authorization_header;
  // The scheme may be in any case, and more than one space may follow it.
  if (header.size() < 6 || lower(header.substr(0, 6)) != "basic ") return false;
  size_t start = header.find_first_not_of(' ', 6);
  if (start == std::string::npos) return false;
  std::string credentials;
  if (!base64_decode(header.substr(start), credentials)) return false;
  // The first colon ends the user name, so a password may hold colons: "u:a:b" gives "a:b".
  size_t colon = credentials.find(':');
  if (colon == std::string::npos) return false;
  password = credentials.substr(colon + 1);
  return true;
}

bool parse_press_request(const std::string &body, press_request &request, std::string &reason) {
  // Below, a word is passed on as a C string, which a NUL byte would cut short.
  if (body.find('\0') != std::string::npos) {
    reason = "the press holds a NUL byte";
    return false;
  }
  std::vector<std::string> words = words_of(body);
  press_request parsed;
  // The verbs are matched in lower case only. An unknown one empties words, so it gets the same
  // answer as an empty body or one of three words. A single word is taken as a key name, even
  // "hold".
  if (words.size() == 2) {
    const std::string &verb = words[0];
    if (verb == "hold") parsed.verb = press_request::HOLD;
    else if (verb == "keep") parsed.verb = press_request::KEEP;
    else if (verb == "release") parsed.verb = press_request::RELEASE;
    else words.clear();
  }
  if (words.empty() || words.size() > 2) {
    reason = "a press is one key name, or hold, keep or release and a key name";
    return false;
  }
  parsed.key = press_key_name(words.back());
  if (parsed.key == nullptr) {
    command_token_kind kind = parse_command_token(words.back().c_str()).kind;
    // Pauses and raw codes are valid elsewhere, so their reasons name the place that takes them.
    // Those two texts have one %s and leave the list of key names unused.
    const char *why = kind == TOKEN_PAUSE      ? "'%s' is a pause: a press is a key name (/api/send takes pauses)"
                      : kind == TOKEN_RAW_CODE ? "'%s' is a raw code: a press is a key name (/api/send takes raw codes)"
                                               : "'%s' is not a key name; the key names are %s";
    reason = format_text(why, printable(words.back()).c_str(), key_names_text().c_str());
    return false;
  }
  request = parsed;
  return true;
}

// The empty line at the end is what makes a browser deliver the event. The name is escaped as a
// JSON string; the code and the count go as plain numbers.
std::string key_event_text(const key_notification &notification) {
  return "event: key\ndata: {\"code\":" + decimal_text(notification.code) +
         ",\"name\":" + json_string(notification.name) +
         ",\"repeat\":" + decimal_text(notification.repeat_count) + "}\n\n";
}

// The data here is a bare word, not JSON as in the key and mode events.
std::string state_event_text(bool connected) {
  return std::string("event: state\ndata: ") + (connected ? "connected" : "reconnecting") + "\n\n";
}

namespace {

// The null has no quotes, so having no mode stays distinct from a mode named "null".
std::string mode_json(const std::string &mode) { return mode.empty() ? "null" : json_string(mode); }

} // namespace

std::string mode_event_text(const std::string &mode) {
  return "event: mode\ndata: {\"mode\":" + mode_json(mode) + "}\n\n";
}

std::string status_json(bool connected, const std::string &mode) {
  return std::string("{\"connected\":") + (connected ? "true" : "false") + ",\"mode\":" + mode_json(mode) + "}";
}

std::string alone_line_failure_text(const std::string &daemon, const line_result &result) {
  // The text for an outcome that sets no other. The daemon's name and the error text are passed to
  // whichever text is chosen; those with a single %s leave the error out.
  const char *what = "lost the connection to %s: %s";
  switch (result.outcome) {
  case line_outcome::not_connected:
    return result.message;
  case line_outcome::send_failed:
    what = "cannot send to %s: %s";
    break;
  case line_outcome::stopped:
    return "dorv-web is stopping; the rest of the line may not be executed";
  case line_outcome::reset:
    what = "%s reset the connection (it may have too many clients)";
    break;
  case line_outcome::closed_first:
    what = "%s closed the connection before it took the line";
    break;
  case line_outcome::not_closed:
    // Whole seconds, rounded down: a limit of 2500 ms reads as 2 s.
    return format_text("%s did not end the line within %lld s", daemon.c_str(), result.limit_ms / 1000);
  case line_outcome::closed_early:
    what = "%s closed the connection before the line's pauses were over: the line was not executed whole";
    break;
  case line_outcome::executed:
  case line_outcome::lost:
    break;
  }
  return format_text(what, daemon.c_str(), strerror(result.error));
}
