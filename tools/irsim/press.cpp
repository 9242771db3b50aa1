// irsim press: its words and the timing of a held key, shared with irsim try
// and dorv-check --try.
#include "tools/irsim/press.h"

#include <cstdlib>
#include <cstring>

#include "ir_io/ir_keys.h"
#include "platform/number_text.h"

namespace {

// A decimal number of 1 to 7 digits in [min, max]; false otherwise.
bool read_number(const std::string &text, unsigned long min, unsigned long max, unsigned long &value) {
  // At most 7 digits keeps the number at 9999999 or below, still above the largest limit, 600000.
  // The value is written even when it is out of range, so callers must go by the result.
  if (text.empty() || text.size() > 7 || !is_numeric(text.c_str())) return false;
  value = saturating_decimal(text.c_str());
  return value >= min && value <= max;
}

} // namespace

bool parse_press_word(const char *word, press_step &step, std::string &problem) {
  // Clears whatever a reused step held, so period_ms stays 0 unless this word gives a period.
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
  // "HOME:1500/100" splits into the key "HOME" and the rest "1500/100", which the slash then parts
  // into hold and period.
  std::string key(word, colon), rest(colon + 1);
  command_token token = parse_command_token(key.c_str());
  if (token.kind != TOKEN_KEY_NAME && token.kind != TOKEN_RAW_CODE) {
    problem = "'" + key + "' is not a key name or raw code";
    return false;
  }
  step.kind = press_step::HOLD;
  step.code = token.value;
  size_t slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes the whole rest as the hold.
  std::string hold = rest.substr(0, slash);
  if (!read_number(hold, 0, PRESS_HOLD_MAX_MS, step.ms)) {
    problem = "the hold '" + hold + "' is not 0 to " + decimal_text(PRESS_HOLD_MAX_MS) + " ms";
    return false;
  }
  // A slash with nothing after it is refused, as an empty number never passes; a period of 0 is
  // refused too, which leaves 0 free to mean that none was given.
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
  // A step of 0 would never get past hold_ms, and the loop would not end.
  if (period_ms == 0) return times;
  // A hold of 250 with period 100 gives 0, 100, 200; a hold of 0 still gives the press at 0.
  for (unsigned long at = 0; at <= hold_ms; at += period_ms) times.push_back(at);
  return times;
}
