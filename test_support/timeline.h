// Timelines of key events for the tests of the machines that decide over
// time (long and short presses, gestures): what the loop hands them, step by
// step, with the clock values.
#pragma once

#include <cstdint>
#include <vector>

namespace timeline {

// One moment of a timeline: a key event (its code as the repeat test left
// it) at a clock value, or (idle) the loop waiting without an event until
// then. A busy event comes after the loop did not wait (it was running a
// sequence or a shell command), so nothing fell due before it unless the
// event itself finds it.
struct step {
  uint32_t at;
  uint32_t code = 0;
  bool idle = false;
  bool busy = false;
};
inline step key(uint32_t code, uint32_t at) { return {at, code, false, false}; }
inline step idle_until(uint32_t at) { return {at, 0, true, false}; }
inline step busy_key(uint32_t code, uint32_t at) { return {at, code, false, true}; }

// A key held down from `from` for `for_ms`, its repeats every `every` ms.
inline std::vector<step> held(uint32_t code, uint32_t from, uint32_t for_ms, uint32_t every) {
  std::vector<step> steps;
  for (uint32_t t = 0; t <= for_ms; t += every) steps.push_back(key(code, from + t));
  return steps;
}

inline std::vector<step> operator+(std::vector<step> a, const std::vector<step> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

} // namespace timeline
