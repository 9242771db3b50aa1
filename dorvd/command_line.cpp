// Running one line of key commands, and pressing the keys of a press line;
// see command_line.h.
#include "dorvd/command_line.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/time.h>
#include <unistd.h>

#include "dorvd/console.h"
#include "dorvd/event_wait.h"
#include "dorvd/monotonic_clock.h"
#include "dorvd/repeats.h"
#include "protocol/protocol.h"
#include "ir_io/ir_io.h"
#include "platform/allocation.h"
#include "platform/mutex_guard.h"
#include "platform/platform.h"

namespace {

press_queue presses;
// Held from the reading of a press's clock to its place in the queue, so that
// the queue's order is that of the clock values, whichever thread comes first.
pthread_mutex_t stamp_lock = PTHREAD_MUTEX_INITIALIZER;

// Splits a copy of line into tokens and hands them to work. Reports, and
// calls nothing, when memory is short or the line has too many tokens.
template <typename Work> void with_tokens(const char *line, Work work) {
  size_t length = std::strlen(line);
  std::unique_ptr<char[]> copy(new (no_throw) char[length + 1]);
  std::unique_ptr<char *[]> tokens(new (no_throw) char *[MAX_LINE_TOKENS]);
  if (copy == nullptr || tokens == nullptr) {
    console_err("Could not execute command line: %s\n", std::strerror(ENOMEM));
    return;
  }
  std::memcpy(copy.get(), line, length + 1);
  int count = split_tokens(copy.get(), tokens.get(), MAX_LINE_TOKENS);
  if (count < 0) {
    console_err("Command line of more than %d tokens, line not executed\n", MAX_LINE_TOKENS);
    return;
  }
  work(count, tokens.get());
}

// Queues one key for the event loop, stamped with the clock of the repeat
// test, and wakes the loop.
void press(wdtvcode code) {
  queued_press entry;
  entry.code = code;
  push_result result;
  {
    mutex_guard guard(stamp_lock);
    timeval now;
    entry.timed = platform_time_of_day(&now) == 0;
    if (entry.timed) entry.arrival_ms = clock_ms(now.tv_sec, now.tv_usec);
    result = press_queue_push(presses, entry, monotonic_ms());
  }
  switch (result) {
  case push_result::queued:
    wake_event_loop();
    break;
  case push_result::dropped_reported:
    console_err("Dropped a press from a client: too many waiting\n");
    break;
  case push_result::dropped:
    break;
  }
}

} // namespace

void process_buffer(const char *line) {
  with_tokens(line, [](int count, char **tokens) { send_commands(count, tokens); });
}

bool is_press_line(const char *line) {
  while (*line == TOKEN_SEPARATOR) ++line;
  size_t length = sizeof REMOTE_KEYWORD - 1;
  return std::strncmp(line, REMOTE_KEYWORD, length) == 0 &&
         (line[length] == TOKEN_SEPARATOR || line[length] == '\0');
}

void press_keys(const char *line) {
  with_tokens(line, [](int count, char **tokens) {
    for (int i = 1; i < count; ++i) {
      command_token token = parse_command_token(tokens[i]);
      switch (token.kind) {
      case TOKEN_PAUSE:
        usleep(static_cast<useconds_t>(token.value) * 1000);
        break;
      case TOKEN_RAW_CODE:
      case TOKEN_KEY_NAME:
        press(token.value);
        break;
      case TOKEN_UNKNOWN:
        console_err("Unknown command: %s", tokens[i]);
        break;
      }
    }
  });
}

press_queue &client_presses() { return presses; }
