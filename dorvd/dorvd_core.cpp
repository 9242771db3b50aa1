// The decisions of dorvd that need neither a clock nor a device; see dorvd_core.h.
#include "dorvd/dorvd_core.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

event_walk_result walk_events(const ir_event_table *table, wdtvcode code, bool repeat, event_action act,
                              void *context) {
  event_walk_result result{code, true};
  if (table == nullptr) return result;
  for (int32_t i = 0; i < table->count; ++i) {
    const ir_event *event = table->events[i];
    if (event == nullptr || event->type == IR_EVENT_NONE || event->code != result.code) continue;
    if (event->hold_ms != 0) continue;
    if (repeat && event->press_only) {
      result.forward = false;
      continue;
    }
    switch (event->type) {
    case IR_EVENT_ALIAS:
      result.code = event->alias;
      break;
    case IR_EVENT_SEQUENCE:
    case IR_EVENT_SHELL:
      act(*event, context);
      result.forward = false;
      break;
    default:
      break;
    }
  }
  return result;
}

int split_tokens(char *line, char **tokens, int capacity) {
  int count = 0;
  char *at = line;
  for (;;) {
    while (*at == ' ') ++at;
    if (*at == '\0') return count;
    if (count == capacity) return -1;
    tokens[count++] = at;
    while (*at != ' ' && *at != '\0') ++at;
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
  for (const char *method : HTTP_METHODS) {
    if (!starts_with(line, method)) continue;
    const char *target = line + std::strlen(method);
    const char *end = target;
    while (*end != ' ' && *end != '\0') ++end;
    return end != target && *end == ' ' && starts_with(end + 1, "HTTP/");
  }
  return false;
}

} // namespace

bool looks_like_http(const char *line) {
  return is_http_request_line(line) || strncasecmp(line, "Host:", 5) == 0;
}

size_t format_notification(char (&buffer)[NOTIFICATION_SIZE], wdtvcode code, int repeat_count) {
  int length = std::snprintf(buffer, sizeof buffer, "%lu:%s:%d\n", static_cast<unsigned long>(code),
                             wdtvcode_to_str(code), repeat_count);
  if (length < 0) return 0;
  return static_cast<size_t>(length) < sizeof buffer ? static_cast<size_t>(length) : sizeof buffer - 1;
}
