// The key path of dorvd; see key_path.h.
#include "dorvd/key_path.h"

#include <cstdio>

#include "dorvd/event_walk.h"
#include "ir_config/event_match.h"

namespace {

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

// A press of key as it always acted: its sections, then the forward unless
// one took it.
void act_press(const ir_event_table *table, wdtvcode key, bool repeat, const key_path_actions &actions,
               int presses = 1) {
  event_walk_result walk = walk_events(table, key, repeat, actions.act, actions.context, presses);
  if (walk.forward) actions.forward(walk.code, actions.context);
}

// A double or triple press: the sections of its count; without one, as many
// short presses.
void act_count(const ir_event_table *table, wdtvcode key, int presses, const key_path_actions &actions) {
  event_walk_result walk = walk_events(table, key, false, actions.act, actions.context, presses);
  if (walk.counted) {
    if (walk.forward) actions.forward(walk.code, actions.context);
    return;
  }
  for (int i = 0; i < presses; ++i) act_press(table, key, false, actions);
}

// The long-press sections whose "hold" passes now, in (from_ms, to_ms], in
// table order: an alias forwards its code, the others run.
void act_long_press(const ir_event_table *table, const gesture_decision &d, const key_path_actions &actions) {
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{d.key, false});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    if (match.role != ir_match_role::long_press) continue;
    const ir_event &event = *match.event;
    uint32_t hold = static_cast<uint32_t>(event.hold_ms);
    if (hold <= d.from_ms || hold > d.to_ms) continue;
    if (event.type == IR_EVENT_ALIAS) actions.forward(event.alias, actions.context);
    else actions.act(event, actions.context);
  }
}

void carry_out(key_path_state &state, const gesture_decision &d, int repeat_count, const key_path_actions &actions) {
  char line[GESTURE_LINE_SIZE];
  if (gesture_decision_line(d, line, sizeof line) > 0) actions.decision(line, actions.context);
  switch (d.kind) {
  case gesture_kind::act_at_once: {
    event_walk_result walk = walk_events(state.table, d.key, d.repeat, actions.act, actions.context);
    if (walk.forward) actions.forward(walk.code, actions.context);
    actions.notify(walk.code, repeat_count, actions.context);
    break;
  }
  case gesture_kind::held_event:
    actions.notify(state.told, repeat_count, actions.context);
    break;
  case gesture_kind::short_press:
    // The clients were told at read time; this is the press acting.
    act_press(state.table, d.key, false, actions);
    break;
  case gesture_kind::double_press:
    act_count(state.table, d.key, 2, actions);
    break;
  case gesture_kind::triple_press:
    act_count(state.table, d.key, 3, actions);
    break;
  case gesture_kind::long_press:
    act_long_press(state.table, d, actions);
    break;
  }
}

// Carries out the decisions of one call in their order. A decision that
// begins a gesture takes table, and told, for the gesture.
void carry_out_all(key_path_state &state, const gesture_decisions &made, const ir_event_table *table, wdtvcode told,
                   int repeat_count, const key_path_actions &actions) {
  for (int i = 0; i < made.count; ++i) {
    if (made.items[i].begins) {
      state.table = table;
      state.told = told;
    }
    carry_out(state, made.items[i], repeat_count, actions);
  }
}

} // namespace

gesture_profile key_path_profile(const ir_event_table *table, wdtvcode key, wdtvcode &told) {
  gesture_profile profile;
  uint32_t gap = 0;
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{key, false});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    const ir_event &event = *match.event;
    if (match.role == ir_match_role::long_press) {
      gesture_add_hold(profile, static_cast<uint32_t>(event.hold_ms));
    } else if (match.role == ir_match_role::other_count && event.presses > 1) {
      if (event.presses > profile.presses) profile.presses = event.presses;
      uint32_t section_gap = static_cast<uint32_t>(event.gap_ms > 0 ? event.gap_ms : GAP_MS_DEFAULT);
      if (section_gap > gap) gap = section_gap;
    }
  }
  if (gap > 0) profile.gap_ms = gap;
  told = walk.code;
  return profile;
}

void key_path_event(key_path_state &state, const ir_event_table *table, wdtvcode code, uint32_t clock_ms, bool timed,
                    int delay_ms, const key_path_actions &actions) {
  if (timed) state.clock = clock_ms;
  code = begin_event(state, code, delay_ms, timed, actions);
  // An event without a clock reading is no repeat, for the gestures too.
  bool repeat = timed && gesture_is_repeat(state.gesture, code, state.clock, delay_ms);
  wdtvcode told = code;
  gesture_profile profile = key_path_profile(table, code, told);
  gesture_decisions made = gesture_key(state.gesture, &profile, code, repeat, state.clock, delay_ms);
  carry_out_all(state, made, table, told, state.repeats.repeat_count, actions);
}

bool key_path_waiting(const key_path_state &state) {
  return state.gesture.phase == gesture_phase::pressed || state.gesture.phase == gesture_phase::released;
}

int key_path_wait_ms(const key_path_state &state, uint32_t now_ms, int delay_ms) {
  return gesture_wait_ms(state.gesture, now_ms, delay_ms);
}

void key_path_timeout(key_path_state &state, uint32_t now_ms, int delay_ms, const key_path_actions &actions) {
  state.clock = now_ms;
  carry_out_all(state, gesture_timeout(state.gesture, now_ms, delay_ms), nullptr, 0, 0, actions);
}

bool key_path_uses_table(const key_path_state &state, const ir_event_table *table) {
  return gesture_active(state.gesture) && state.table == table;
}
