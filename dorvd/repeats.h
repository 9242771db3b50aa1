// The repeat test: whether a key read from the remote repeats the one before
// it, judged by the time between the two, and the repeat count that follows.
#pragma once

#include <cstdint>

#include "ir_io/ir_io.h"

// What the event loop remembers between two events.
struct repeat_state {
  wdtvcode previous_code = 0;   // current code of the previous event, before aliases
  int repeat_count = 0;         // 0 for a new code, one more for each equal code
  uint32_t last_event_time = 0; // clock value of the previous event, in ms
};

// The clock value of a time of day: seconds * 1000 + microseconds / 1000,
// wrapping modulo 2^32.
uint32_t clock_ms(int64_t seconds, int64_t microseconds);

// Whether an event at now_ms follows the previous one (at last_ms) within
// 1.2 times delay_ms. The distance is taken modulo 2^32, so a clock that
// wrapped still gives the true distance. A delay of 0 or less never repeats.
bool within_repeat_window(uint32_t now_ms, uint32_t last_ms, int delay_ms);

// Applies the repeat test to a code read at now_ms and updates state: within
// the window the code becomes the previous code; an equal code raises the
// repeat count, a different one resets it to 0. Returns the current code.
wdtvcode repeat_test(repeat_state &state, wdtvcode code, uint32_t now_ms, int delay_ms);

// The repeat test of an event whose clock could not be read: it is no repeat
// by time, and the last event time stays; an equal code still raises the
// count. Returns code.
wdtvcode repeat_test_without_clock(repeat_state &state, wdtvcode code);
