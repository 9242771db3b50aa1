// The command port's protocol: token splitting, the HTTP test, the press line,
// and the key notification line written and read.
#include "protocol/protocol.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/format_text.h"

// The tokens point into line, so line must be writable and outlive them. The separator after a
// token becomes its terminating zero: "UP  DOWN" turns into "UP", a zero, a space and "DOWN", with
// pointers to offsets 0 and 4.
int split_tokens(char *line, char **tokens, int capacity) {
  int count = 0;
  char *at = line;
  for (;;) {
    while (*at == TOKEN_SEPARATOR) ++at;
    if (*at == '\0') return count;
    // Tested only once a further token has begun, so with a capacity of 3 "a b c   " still gives
    // 3, while "a b c d" gives -1.
    if (count == capacity) return -1;
    tokens[count++] = at;
    while (*at != TOKEN_SEPARATOR && *at != '\0') ++at;
    // Returns before the step below, which would otherwise move past the end of the text.
    if (*at == '\0') return count;
    *at++ = '\0';
  }
}

namespace {

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The methods of HTTP/1.1, each with the space that follows it.
constexpr const char *HTTP_METHODS[] = {"GET ",    "POST ",   "PUT ",   "HEAD ", "OPTIONS ",
                                        "DELETE ", "CONNECT ", "PATCH ", "TRACE "};

// Whether line is "METHOD TARGET HTTP/...": a method, one space, a target
// without spaces, one space, then the protocol name.
bool is_http_request_line(const char *line) {
  // The space in each entry makes the method match as a whole word, so "POST/ HTTP/1.1" matches
  // none. At most one entry can match, so the first match decides the result.
  for (const char *method : HTTP_METHODS) {
    if (!starts_with(line, method)) continue;
    const char *target = line + std::strlen(method);
    const char *end = target;
    while (*end != ' ' && *end != '\0') ++end;
    // An empty target means two spaces after the method. The test for a space comes before end + 1
    // is read, since end may stand on the terminating zero.
    return end != target && *end == ' ' && starts_with(end + 1, "HTTP/");
  }
  return false;
}

} // namespace

bool looks_like_http(const char *line) {
  // HTTP methods are case-sensitive but header names are not, hence the two kinds of comparison.
  // The colon is among the five characters compared, so "Hostname: x" does not match.
  return is_http_request_line(line) || strncasecmp(line, "Host:", 5) == 0;
}

const char *press_key_name(const std::string &key) {
  if (key.find('\0') != std::string::npos) return nullptr;
  // Looks up by name, not by code, so PAUSE is found as itself although it shares PLAY's code.
  for (int i = 0; i < ir_key_count; ++i)
    if (key == ir_keys[i].name) return ir_keys[i].name;
  return nullptr;
}

bool build_press_line(const std::string &key, std::string &line) {
  // The lookup comes before the first write to line, so a refused key leaves it untouched.
  const char *name = press_key_name(key);
  if (name == nullptr) return false;
  line = REMOTE_KEYWORD;
  line += TOKEN_SEPARATOR;
  line += name;
  line += LINE_END;
  return true;
}

size_t format_notification(char (&buffer)[NOTIFICATION_SIZE], wdtvcode code, int repeat_count) {
  int length = format_text(buffer, sizeof buffer, "%lu:%s:%d\n", static_cast<unsigned long>(code),
                           wdtvcode_to_str(code), repeat_count);
  if (length < 0) return 0;
  // A length that does not fit is taken as that of the untruncated text: 70 is reported as 63, the
  // characters the buffer can hold before its zero.
  return static_cast<size_t>(length) < sizeof buffer ? static_cast<size_t>(length) : sizeof buffer - 1;
}

namespace {

bool all_digits(const std::string &text) { return !text.empty() && is_numeric(text.c_str()) == 1; }

// Bytes beyond ASCII are refused whether char is signed (they are below the space) or unsigned
// (they are above '~').
bool is_printable_word(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~' || c == ':') return false;
  }
  return true;
}

} // namespace

bool parse_notification(const std::string &line, key_notification &notification) {
  // The name is all that lies between the outermost colons, so "1:a:b:0" yields the name "a:b",
  // which is_printable_word then refuses. With a single colon both searches find the same place.
  size_t first = line.find(':'), last = line.rfind(':');
  if (first == std::string::npos || first == last) return false;
  std::string code = line.substr(0, first), name = line.substr(first + 1, last - first - 1),
              count = line.substr(last + 1);
  if (!all_digits(code) || code.size() > 10 || !is_printable_word(name)) return false;
  // The sign is taken off for the digit check only; strtoll below reads count with it. The code
  // gets no such treatment, so "-1:PLAY:0" fails.
  std::string count_digits = !count.empty() && count[0] == '-' ? count.substr(1) : count;
  if (!all_digits(count_digits) || count_digits.size() > 10) return false;
  // At most ten digits got this far, so neither conversion can overflow 64 bits.
  unsigned long long code_value = std::strtoull(code.c_str(), nullptr, 10);
  long long count_value = std::strtoll(count.c_str(), nullptr, 10);
  // Ten digits can still exceed 32 bits: 4294967296 passes the length check and is refused here.
  if (code_value > 0xFFFFFFFFull || count_value < -2147483648LL || count_value > 2147483647LL) return false;
  notification.code = static_cast<wdtvcode>(code_value);
  notification.name = name;
  notification.repeat_count = static_cast<long>(count_value);
  return true;
}
