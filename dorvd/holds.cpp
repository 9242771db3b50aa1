// Long and short presses: the state machine of one hold of a key.
#include "dorvd/holds.h"
#include "dorvd/repeats.h"

#include <cmath>
#include <cstdio>

#include "ir_config/event_match.h"

namespace {

// Walks table as a press of key would, with the aliases without "hold"
// translating and nothing acting. Returns the code after those aliases, and
// in shortest the smallest "hold" of the long-press sections met (0: none).
wdtvcode probe_long_press(const ir_event_table *table, wdtvcode key, uint32_t &shortest) {
  shortest = 0;
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{key, false});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    if (match.role != ir_match_role::long_press) continue;
    uint32_t hold = static_cast<uint32_t>(match.event->hold_ms);
    if (shortest == 0 || hold < shortest) shortest = hold;
  }
  return walk.code;
}

// The walk of a long press elapsed ms after the press: aliases without
// "hold" translate, long-press sections whose "hold" has passed since the
// previous walk act (an alias forwards its code), others do nothing.
void walk_long_press(hold_state &state, uint32_t elapsed, const hold_actions &actions) {
  // "hold" values end at HOLD_MS_MAX: past it, everything has acted, even if
  // the elapsed time were to wrap.
  uint32_t up_to = elapsed < static_cast<uint32_t>(HOLD_MS_MAX) ? elapsed : static_cast<uint32_t>(HOLD_MS_MAX);
  if (up_to <= state.acted_ms || state.table == nullptr) return;
  ir_event_walk walk = ir_walk_begin(state.table, ir_key_event{state.key, false});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    if (match.role != ir_match_role::long_press) continue;
    const ir_event &event = *match.event;
    uint32_t hold = static_cast<uint32_t>(event.hold_ms);
    if (hold <= state.acted_ms || hold > up_to) continue;
    if (event.type == IR_EVENT_ALIAS) actions.forward(event.alias, actions.context);
    else actions.act(event, actions.context);
  }
  state.acted_ms = up_to;
}

// The walk of a press or repeat as it always was: what the sections without
// "hold" do, then the forward and the clients' line.
void walk_plain(const ir_event_table *table, wdtvcode code, int repeat_count, bool repeat,
                const hold_actions &actions) {
  event_walk_result walk = walk_events(table, code, repeat, actions.act, actions.context);
  if (walk.forward) actions.forward(walk.code, actions.context);
  actions.notify(walk.code, repeat_count, actions.context);
}

void decide_short(hold_state &state, const hold_actions &actions) {
  char line[DECISION_LINE_SIZE];
  std::snprintf(line, sizeof line, "Short press of %s\n", wdtvcode_to_str(state.key));
  actions.decision(line, actions.context);
  state.phase = hold_phase::none;
  // The clients were told at read time; this is the press acting.
  event_walk_result walk = walk_events(state.table, state.key, false, actions.act, actions.context);
  if (walk.forward) actions.forward(walk.code, actions.context);
}

void decide_long(hold_state &state, uint32_t elapsed, const hold_actions &actions) {
  char line[DECISION_LINE_SIZE];
  std::snprintf(line, sizeof line, "Long press of %s after %lu ms\n", wdtvcode_to_str(state.key),
                static_cast<unsigned long>(elapsed));
  actions.decision(line, actions.context);
  state.phase = hold_phase::long_press;
}

void begin_hold(hold_state &state, const ir_event_table *table, wdtvcode code, int repeat_count, uint32_t now_ms,
                const hold_actions &actions) {
  state.table = table;
  state.key = code;
  state.press_ms = now_ms;
  state.last_ms = now_ms;
  state.acted_ms = 0;
  state.code = probe_long_press(table, code, state.shortest_hold_ms);
  if (state.shortest_hold_ms == 0) {
    state.phase = hold_phase::plain;
    walk_plain(table, code, repeat_count, false, actions);
    return;
  }
  state.phase = hold_phase::held_back;
  actions.notify(state.code, repeat_count, actions.context);
}

} // namespace

void hold_event(hold_state &state, const ir_event_table *table, wdtvcode code, int repeat_count,
                uint32_t now_ms, int delay_ms, const hold_actions &actions) {
  bool repeat = state.phase != hold_phase::none && code == state.key &&
                within_repeat_window(now_ms, state.last_ms, delay_ms);
  if (!repeat) {
    if (state.phase == hold_phase::held_back) decide_short(state, actions);
    begin_hold(state, table, code, repeat_count, now_ms, actions);
    return;
  }
  state.last_ms = now_ms;
  if (state.phase == hold_phase::plain) {
    walk_plain(state.table, code, repeat_count, true, actions);
    return;
  }
  uint32_t elapsed = now_ms - state.press_ms;
  if (state.phase == hold_phase::held_back && elapsed >= state.shortest_hold_ms) decide_long(state, elapsed, actions);
  if (state.phase == hold_phase::long_press) walk_long_press(state, elapsed, actions);
  actions.notify(state.code, repeat_count, actions.context);
}

int hold_wait_ms(const hold_state &state, uint32_t now_ms, int delay_ms) {
  if (state.phase != hold_phase::held_back) return -1;
  if (delay_ms <= 0) return 0;
  // The release is due at the first whole millisecond outside the window.
  double release = std::ceil(static_cast<double>(delay_ms) * 1.2);
  double elapsed = static_cast<double>(now_ms - state.last_ms);
  if (elapsed >= release) return 0;
  double wait = release - elapsed;
  return wait < 2147483647.0 ? static_cast<int>(wait) : 2147483647;
}

void hold_timeout(hold_state &state, uint32_t now_ms, int delay_ms, const hold_actions &actions) {
  if (state.phase != hold_phase::held_back || within_repeat_window(now_ms, state.last_ms, delay_ms)) return;
  decide_short(state, actions);
}

bool hold_uses_table(const hold_state &state, const ir_event_table *table) {
  return state.phase != hold_phase::none && state.table == table;
}
