// The repeat test; see repeats.h.
#include "dorvd/repeats.h"

#include <climits>

uint32_t clock_ms(int64_t seconds, int64_t microseconds) {
  // Unsigned arithmetic wraps modulo 2^32, as the repeat test expects.
  return static_cast<uint32_t>(seconds) * 1000u + static_cast<uint32_t>(microseconds / 1000);
}

bool within_repeat_window(uint32_t now_ms, uint32_t last_ms, int delay_ms) {
  uint32_t elapsed = now_ms - last_ms;
  double window = static_cast<double>(delay_ms) * 1.2;
  return static_cast<double>(elapsed) < window;
}

namespace {

// Counts an equal code as one more repeat; a different one starts anew.
void count_repeat(repeat_state &state, wdtvcode code) {
  if (code == state.previous_code) {
    // A held key would need years to get here; stop rather than overflow.
    if (state.repeat_count < INT_MAX) ++state.repeat_count;
  } else {
    state.previous_code = code;
    state.repeat_count = 0;
  }
}

} // namespace

wdtvcode repeat_test(repeat_state &state, wdtvcode code, uint32_t now_ms, int delay_ms) {
  if (within_repeat_window(now_ms, state.last_event_time, delay_ms)) code = state.previous_code;
  state.last_event_time = now_ms;
  count_repeat(state, code);
  return code;
}

wdtvcode repeat_test_without_clock(repeat_state &state, wdtvcode code) {
  count_repeat(state, code);
  return code;
}
