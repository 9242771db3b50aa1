// The key path of dorvd; see key_path.h.
#include "dorvd/key_path.h"

#include <cstdio>

namespace {

// The hold machine's actions, carried out through the key path's.
hold_actions hold_actions_of(const key_path_actions &actions) {
  return hold_actions{actions.act, actions.forward, actions.notify, actions.decision, actions.context};
}

// Applies the repeat test and prints the event's console line. A clock that
// could not be read is reported inside the line, after the "%d: " of the
// bytes read, all in one message. Returns the current code.
wdtvcode begin_event(key_path_state &state, wdtvcode code, int delay_ms, bool timed,
                     const key_path_actions &actions) {
  // Without a reading the event cannot be timed: it is taken as no repeat,
  // rather than as one of an old or initial time.
  code = timed ? repeat_test(state.repeats, code, state.clock, delay_ms)
               : repeat_test_without_clock(state.repeats, code);
  char line[KEY_PATH_LINE_SIZE];
  std::snprintf(line, sizeof line, "%d: %s%10s %14lu %d\n", static_cast<int>(sizeof code),
                timed ? "" : "Error getting time\n", wdtvcode_to_str(code), static_cast<unsigned long>(code),
                state.repeats.repeat_count);
  actions.console(line, actions.context);
  return code;
}

} // namespace

void key_path_event(key_path_state &state, const ir_event_table *table, wdtvcode code, uint32_t clock_ms, bool timed,
                    int delay_ms, const key_path_actions &actions) {
  if (timed) state.clock = clock_ms;
  code = begin_event(state, code, delay_ms, timed, actions);
  // An event without a clock reading is no repeat, for the holds too: a
  // delay of 0 makes it a press.
  hold_event(state.hold, table, code, state.repeats.repeat_count, state.clock, timed ? delay_ms : 0,
             hold_actions_of(actions));
}

bool key_path_waiting(const key_path_state &state) { return state.hold.phase == hold_phase::held_back; }

int key_path_wait_ms(const key_path_state &state, uint32_t now_ms, int delay_ms) {
  return hold_wait_ms(state.hold, now_ms, delay_ms);
}

void key_path_timeout(key_path_state &state, uint32_t now_ms, int delay_ms, const key_path_actions &actions) {
  state.clock = now_ms;
  hold_timeout(state.hold, now_ms, delay_ms, hold_actions_of(actions));
}

bool key_path_uses_table(const key_path_state &state, const ir_event_table *table) {
  return hold_uses_table(state.hold, table);
}
