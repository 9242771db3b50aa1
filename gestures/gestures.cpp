// Key gestures: the state machine of taps, double and triple presses and
// long presses of a key.
#include "gestures/gestures.h"

#include <climits>

#include "platform/format_text.h"

namespace {

// The first whole ms outside the repeat window of 1.2 times delay_ms after an
// event: ceil(delay_ms * 6 / 5) in integers (0 for a delay of 0 or less).
// Beyond 2^32 - 1 no distance modulo 2^32 reaches it: the hold never ends
// by time.
uint64_t release_after_ms(int delay_ms) {
  if (delay_ms <= 0) return 0;
  return (static_cast<uint64_t>(delay_ms) * 6u + 4u) / 5u;
}

int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

uint32_t clamp_ms(uint32_t value, uint32_t low, uint32_t high) { return value < low ? low : value > high ? high : value; }

// profile with every value in range, or the plain profile for none.
gesture_profile usable(const gesture_profile *profile) {
  gesture_profile p;
  if (profile == nullptr) return p;
  p = *profile;
  p.presses = clamp_int(p.presses, 1, GESTURE_PRESSES_MAX);
  p.gap_ms = clamp_ms(p.gap_ms, GESTURE_GAP_MIN_MS, GESTURE_GAP_MAX_MS);
  p.hold_count = clamp_int(p.hold_count, 0, GESTURE_HOLDS_MAX);
  if (p.hold_count > 0 && p.longest_hold_ms < p.hold_ms[p.hold_count - 1]) p.longest_hold_ms = p.hold_ms[p.hold_count - 1];
  return p;
}

bool has_holds(const gesture_profile &p) { return p.longest_hold_ms != 0; }

uint32_t shortest_hold(const gesture_profile &p) { return p.hold_count > 0 ? p.hold_ms[0] : p.longest_hold_ms; }

uint32_t last_listed_hold(const gesture_profile &p) { return p.hold_count > 0 ? p.hold_ms[p.hold_count - 1] : 0; }

bool is_plain(const gesture_profile &p) { return !has_holds(p) && p.presses == 1; }

// Whether an event of code belongs to the hold in progress, its release not
// yet decided.
bool hold_in_progress(const gesture_state &state, wdtvcode code) {
  switch (state.phase) {
  case gesture_phase::plain:
  case gesture_phase::pressed:
  case gesture_phase::long_press:
  case gesture_phase::counted:
    return code == state.key;
  case gesture_phase::idle:
  case gesture_phase::released:
    break;
  }
  return false;
}

void add(gesture_decisions &out, const gesture_decision &decision) {
  if (out.count < GESTURE_DECISIONS_MAX) out.items[out.count++] = decision;
}

gesture_decision decision_of(gesture_kind kind, const gesture_state &state, uint32_t now_ms) {
  gesture_decision d;
  d.kind = kind;
  d.key = state.key;
  d.at_ms = now_ms;
  return d;
}

void add_event(gesture_decisions &out, gesture_kind kind, const gesture_state &state, uint32_t now_ms, bool repeat,
               bool begins) {
  gesture_decision d = decision_of(kind, state, now_ms);
  d.repeat = repeat;
  d.begins = begins;
  add(out, d);
}

// Decides presses of the gesture's key (1 to 3) and ends the gesture.
void decide_count(gesture_state &state, int presses, uint32_t now_ms, gesture_decisions &out) {
  gesture_kind kind = presses >= 3 ? gesture_kind::triple_press
                      : presses == 2 ? gesture_kind::double_press
                                     : gesture_kind::short_press;
  add(out, decision_of(kind, state, now_ms));
  state.phase = gesture_phase::idle;
}

// The press in progress was released at release_ms: decided when it is the
// last press wanted, else the key waits for its next press.
void end_press(gesture_state &state, uint32_t release_ms, uint32_t now_ms, gesture_decisions &out) {
  if (state.presses >= state.profile.presses) {
    decide_count(state, state.presses, now_ms, out);
    return;
  }
  state.phase = gesture_phase::released;
  state.released_ms = release_ms;
}

// Decides what fell due by now_ms: the release of a held-back press, then
// the end of the gap after it.
void catch_up(gesture_state &state, uint32_t now_ms, int delay_ms, gesture_decisions &out) {
  if (state.phase == gesture_phase::pressed) {
    uint64_t release = release_after_ms(delay_ms);
    if (static_cast<uint64_t>(now_ms - state.last_ms) >= release) {
      end_press(state, state.last_ms + static_cast<uint32_t>(release), now_ms, out);
    }
  }
  if (state.phase == gesture_phase::released && now_ms - state.released_ms >= state.profile.gap_ms) {
    decide_count(state, state.presses, now_ms, out);
  }
}

// The thresholds a long press held for elapsed ms has passed since the last
// decision: one decision for all of them, none when no threshold lies there.
void pass_thresholds(gesture_state &state, uint32_t elapsed, uint32_t now_ms, gesture_decisions &out) {
  const gesture_profile &p = state.profile;
  uint32_t up_to = elapsed < p.longest_hold_ms ? elapsed : p.longest_hold_ms;
  if (up_to <= state.passed_ms) return;
  uint32_t to = 0;
  if (up_to > last_listed_hold(p)) {
    to = up_to; // unlisted thresholds lie only past the listed ones
  } else {
    for (int i = 0; i < p.hold_count && p.hold_ms[i] <= up_to; ++i) to = p.hold_ms[i];
    if (to <= state.passed_ms) return;
  }
  gesture_decision d = decision_of(gesture_kind::long_press, state, now_ms);
  d.elapsed_ms = elapsed;
  d.from_ms = state.passed_ms;
  d.to_ms = to;
  add(out, d);
  state.passed_ms = to;
}

void on_repeat(gesture_state &state, uint32_t now_ms, gesture_decisions &out) {
  state.last_ms = now_ms;
  uint32_t elapsed = now_ms - state.press_ms;
  switch (state.phase) {
  case gesture_phase::plain:
    add_event(out, gesture_kind::act_at_once, state, now_ms, true, false);
    return;
  case gesture_phase::pressed:
    if (has_holds(state.profile) && elapsed >= shortest_hold(state.profile)) {
      if (state.presses > 1) decide_count(state, state.presses - 1, now_ms, out);
      state.phase = gesture_phase::long_press;
      state.passed_ms = 0;
      pass_thresholds(state, elapsed, now_ms, out);
    }
    break;
  case gesture_phase::long_press:
    pass_thresholds(state, elapsed, now_ms, out);
    break;
  case gesture_phase::counted:
  case gesture_phase::idle:
  case gesture_phase::released:
    break;
  }
  add_event(out, gesture_kind::held_event, state, now_ms, true, false);
}

// One more press of the key waiting for it.
void next_press(gesture_state &state, uint32_t now_ms, gesture_decisions &out) {
  ++state.presses;
  state.press_ms = now_ms;
  state.last_ms = now_ms;
  if (state.presses >= state.profile.presses && !has_holds(state.profile)) {
    decide_count(state, state.presses, now_ms, out);
    state.phase = gesture_phase::counted;
  } else {
    state.phase = gesture_phase::pressed;
  }
  add_event(out, gesture_kind::held_event, state, now_ms, false, false);
}

void begin_gesture(gesture_state &state, const gesture_profile *profile, wdtvcode code, uint32_t now_ms,
                   gesture_decisions &out) {
  state.profile = usable(profile);
  state.key = code;
  state.presses = 1;
  state.press_ms = now_ms;
  state.last_ms = now_ms;
  state.passed_ms = 0;
  if (is_plain(state.profile)) {
    state.phase = gesture_phase::plain;
    add_event(out, gesture_kind::act_at_once, state, now_ms, false, true);
    return;
  }
  state.phase = gesture_phase::pressed;
  add_event(out, gesture_kind::held_event, state, now_ms, false, true);
}

} // namespace

void gesture_add_hold(gesture_profile &profile, uint32_t hold_ms) {
  if (hold_ms == 0) return;
  if (hold_ms > profile.longest_hold_ms) profile.longest_hold_ms = hold_ms;
  int count = clamp_int(profile.hold_count, 0, GESTURE_HOLDS_MAX);
  int at = 0;
  while (at < count && profile.hold_ms[at] < hold_ms) ++at;
  if (at < count && profile.hold_ms[at] == hold_ms) return;
  if (at == GESTURE_HOLDS_MAX) return; // longer than every listed one: longest_hold_ms has it
  if (count == GESTURE_HOLDS_MAX) --count; // the longest listed one drops out of the list
  for (int i = count; i > at; --i) profile.hold_ms[i] = profile.hold_ms[i - 1];
  profile.hold_ms[at] = hold_ms;
  profile.hold_count = count + 1;
}

bool gesture_is_repeat(const gesture_state &state, wdtvcode code, uint32_t now_ms, int delay_ms) {
  return hold_in_progress(state, code) && static_cast<uint64_t>(now_ms - state.last_ms) < release_after_ms(delay_ms);
}

gesture_decisions gesture_key(gesture_state &state, const gesture_profile *profile, wdtvcode code, bool repeat,
                              uint32_t now_ms, int delay_ms) {
  gesture_decisions out;
  if (repeat && hold_in_progress(state, code)) {
    on_repeat(state, now_ms, out);
    return out;
  }
  catch_up(state, now_ms, delay_ms, out);
  // This event releases a press still held back.
  if (state.phase == gesture_phase::pressed) end_press(state, now_ms, now_ms, out);
  if (state.phase == gesture_phase::released) {
    if (code == state.key) {
      next_press(state, now_ms, out);
      return out;
    }
    decide_count(state, state.presses, now_ms, out);
  }
  begin_gesture(state, profile, code, now_ms, out);
  return out;
}

int gesture_wait_ms(const gesture_state &state, uint32_t now_ms, int delay_ms) {
  uint64_t due = 0;
  uint32_t since = 0;
  if (state.phase == gesture_phase::pressed) {
    due = release_after_ms(delay_ms);
    since = state.last_ms;
  } else if (state.phase == gesture_phase::released) {
    due = state.profile.gap_ms;
    since = state.released_ms;
  } else {
    return -1;
  }
  uint64_t elapsed = now_ms - since;
  if (elapsed >= due) return 0;
  uint64_t wait = due - elapsed;
  return wait < static_cast<uint64_t>(INT_MAX) ? static_cast<int>(wait) : INT_MAX;
}

gesture_decisions gesture_timeout(gesture_state &state, uint32_t now_ms, int delay_ms) {
  gesture_decisions out;
  catch_up(state, now_ms, delay_ms, out);
  return out;
}

bool gesture_active(const gesture_state &state) { return state.phase != gesture_phase::idle; }

size_t gesture_decision_line(const gesture_decision &decision, char *line, size_t size) {
  if (size == 0) return 0;
  const char *name = wdtvcode_to_str(decision.key);
  int length = 0;
  switch (decision.kind) {
  case gesture_kind::short_press:
    length = format_text(line, size, "Short press of %s\n", name);
    break;
  case gesture_kind::double_press:
    length = format_text(line, size, "Double press of %s\n", name);
    break;
  case gesture_kind::triple_press:
    length = format_text(line, size, "Triple press of %s\n", name);
    break;
  case gesture_kind::long_press:
    if (decision.from_ms == 0) {
      length = format_text(line, size, "Long press of %s after %lu ms\n", name,
                           static_cast<unsigned long>(decision.elapsed_ms));
    }
    break;
  case gesture_kind::act_at_once:
  case gesture_kind::held_event:
    break;
  }
  if (length <= 0) {
    line[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}
