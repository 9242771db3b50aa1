// irsim press: its words and the timing of a held key.
#include "tools/irsim/press.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "ir_io/ir_keys.h"
#include "platform/cloexec.h"
#include "platform/number_text.h"
#include "platform/read_all.h"
#include "platform/unique_fd.h"

namespace {

// A decimal number of 1 to 7 digits in [min, max]; false otherwise.
bool read_number(const std::string &text, unsigned long min, unsigned long max, unsigned long &value) {
  if (text.empty() || text.size() > 7 || !is_numeric(text.c_str())) return false;
  value = std::strtoul(text.c_str(), nullptr, 10);
  return value >= min && value <= max;
}

} // namespace

bool parse_press_word(const char *word, press_step &step, std::string &problem) {
  step = press_step();
  const char *colon = std::strchr(word, ':');
  if (colon == nullptr) {
    command_token token = parse_command_token(word);
    if (token.kind == TOKEN_UNKNOWN) {
      problem = "not a key name, raw code, pause or held key (KEY:MS)";
      return false;
    }
    step.kind = token.kind == TOKEN_PAUSE ? press_step::PAUSE : press_step::KEY;
    step.code = token.value;
    step.ms = token.kind == TOKEN_PAUSE ? token.value : 0;
    return true;
  }
  std::string key(word, colon), rest(colon + 1);
  command_token token = parse_command_token(key.c_str());
  if (token.kind != TOKEN_KEY_NAME && token.kind != TOKEN_RAW_CODE) {
    problem = "'" + key + "' is not a key name or raw code";
    return false;
  }
  step.kind = press_step::HOLD;
  step.code = token.value;
  size_t slash = rest.find('/');
  std::string hold = rest.substr(0, slash);
  if (!read_number(hold, 0, PRESS_HOLD_MAX_MS, step.ms)) {
    problem = "the hold '" + hold + "' is not 0 to " + decimal_text(PRESS_HOLD_MAX_MS) + " ms";
    return false;
  }
  if (slash != std::string::npos &&
      !read_number(rest.substr(slash + 1), PRESS_PERIOD_MIN_MS, PRESS_PERIOD_MAX_MS, step.period_ms)) {
    problem = "the period '" + rest.substr(slash + 1) + "' is not " + decimal_text(PRESS_PERIOD_MIN_MS) + " to " +
              decimal_text(PRESS_PERIOD_MAX_MS) + " ms";
    return false;
  }
  return true;
}

std::vector<unsigned long> hold_send_times(unsigned long hold_ms, unsigned long period_ms) {
  std::vector<unsigned long> times;
  if (period_ms == 0) return times;
  for (unsigned long at = 0; at <= hold_ms; at += period_ms) times.push_back(at);
  return times;
}

long delay_from_requests(const std::string &requests) {
  const std::string prefix = "IR_IOC_DELAY ";
  long delay = -1;
  size_t start = 0;
  while (start < requests.size()) {
    size_t end = requests.find('\n', start);
    if (end == std::string::npos) end = requests.size();
    std::string line = requests.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) delay = std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    start = end + 1;
  }
  return delay;
}

std::string requests_path(const std::string &root) { return root + "/dev/ir.native.requests"; }

long daemon_delay(const std::string &root) {
  // Read without streams: dorv-check, a player program, links this file.
  unique_fd fd(open_cloexec(requests_path(root).c_str(), O_RDONLY));
  std::string text;
  if (fd.valid()) read_all(fd.get(), text);
  return delay_from_requests(text);
}
