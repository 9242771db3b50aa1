// The key path of dorvd; see key_path.h.
#include "dorvd/key_path.h"

#include "dorvd/event_walk.h"
#include "ir_config/event_match.h"
#include "platform/format_text.h"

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
  format_text(line, sizeof line, "%d: %s%10s %14lu %d\n", static_cast<int>(sizeof code),
              timed ? "" : "Error getting time\n", wdtvcode_to_str(code), static_cast<unsigned long>(code),
              state.repeats.repeat_count);
  actions.console(line, actions.context);
  return code;
}

void report_mode(const key_path_state &state, const key_path_actions &actions) {
  if (actions.mode != nullptr) actions.mode(mode_of(state.mode), actions.context);
}

// What a section that acts does: a mode section switches the mode here, the
// others are the loop's to run.
struct section_runner {
  key_path_state &state;
  const key_path_actions &actions;
};

void run_section(const ir_event &event, void *context) {
  const section_runner &runner = *static_cast<const section_runner *>(context);
  if (event.type != IR_EVENT_MODE) {
    runner.actions.act(event, runner.actions.context);
    return;
  }
  const char *mode = event.mode != nullptr ? event.mode : DEFAULT_MODE;
  if (mode_switch(runner.state.mode, mode, event.timeout_ms, runner.state.clock))
    report_mode(runner.state, runner.actions);
}

// The walk of one key event in the mode in force, its sections run.
event_walk_result walk_in_mode(key_path_state &state, wdtvcode key, bool repeat, const key_path_actions &actions,
                               int presses) {
  section_runner runner{state, actions};
  return walk_events(state.table, key, repeat, run_section, &runner, presses, mode_of(state.mode));
}

// A press of key as it always acted: its sections, then the forward unless
// one took it.
void act_press(key_path_state &state, wdtvcode key, bool repeat, const key_path_actions &actions, int presses = 1) {
  event_walk_result walk = walk_in_mode(state, key, repeat, actions, presses);
  if (walk.forward) actions.forward(walk.code, actions.context);
}

// A double or triple press: the sections of its count; without one, as many
// short presses.
void act_count(key_path_state &state, wdtvcode key, int presses, const key_path_actions &actions) {
  event_walk_result walk = walk_in_mode(state, key, false, actions, presses);
  if (walk.counted) {
    if (walk.forward) actions.forward(walk.code, actions.context);
    return;
  }
  for (int i = 0; i < presses; ++i) act_press(state, key, false, actions);
}

// The long-press sections whose "hold" passes now, in (from_ms, to_ms], in
// table order: an alias forwards its code, the others run.
void act_long_press(key_path_state &state, const gesture_decision &d, const key_path_actions &actions) {
  const ir_event_table *table = state.table;
  section_runner runner{state, actions};
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{d.key, false, 1, mode_of(state.mode)});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    if (match.role != ir_match_role::long_press) continue;
    const ir_event &event = *match.event;
    uint32_t hold = static_cast<uint32_t>(event.hold_ms);
    if (hold <= d.from_ms || hold > d.to_ms) continue;
    if (event.type == IR_EVENT_ALIAS) actions.forward(event.alias, actions.context);
    else run_section(event, &runner);
  }
}

void carry_out(key_path_state &state, const gesture_decision &d, int repeat_count, const key_path_actions &actions) {
  char line[GESTURE_LINE_SIZE];
  if (gesture_decision_line(d, line, sizeof line) > 0) actions.decision(line, actions.context);
  switch (d.kind) {
  case gesture_kind::act_at_once: {
    event_walk_result walk = walk_in_mode(state, d.key, d.repeat, actions, 1);
    if (walk.forward) actions.forward(walk.code, actions.context);
    actions.notify(walk.code, repeat_count, actions.context);
    break;
  }
  case gesture_kind::held_event:
    actions.notify(state.told, repeat_count, actions.context);
    break;
  case gesture_kind::short_press:
    // The clients were told at read time; this is the press acting.
    act_press(state, d.key, false, actions);
    break;
  case gesture_kind::double_press:
    act_count(state, d.key, 2, actions);
    break;
  case gesture_kind::triple_press:
    act_count(state, d.key, 3, actions);
    break;
  case gesture_kind::long_press:
    act_long_press(state, d, actions);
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

gesture_profile key_path_profile(const ir_event_table *table, wdtvcode key, wdtvcode &told, const char *mode) {
  gesture_profile profile;
  uint32_t gap = 0;
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{key, false, 1, mode});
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
  // A timeout that fell due before this key ends the mode first; then the
  // key restarts the count.
  if (mode_timeout(state.mode, state.clock)) report_mode(state, actions);
  mode_key(state.mode, state.clock);
  code = begin_event(state, code, delay_ms, timed, actions);
  // An event without a clock reading is no repeat, for the gestures too.
  bool repeat = timed && gesture_is_repeat(state.gesture, code, state.clock, delay_ms);
  wdtvcode told = code;
  gesture_profile profile = key_path_profile(table, code, told, mode_of(state.mode));
  gesture_decisions made = gesture_key(state.gesture, &profile, code, repeat, state.clock, delay_ms);
  carry_out_all(state, made, table, told, state.repeats.repeat_count, actions);
}

bool key_path_waiting(const key_path_state &state) {
  return state.gesture.phase == gesture_phase::pressed || state.gesture.phase == gesture_phase::released ||
         state.mode.timeout_ms != 0;
}

int key_path_wait_ms(const key_path_state &state, uint32_t now_ms, int delay_ms) {
  int gesture = gesture_wait_ms(state.gesture, now_ms, delay_ms);
  int mode = mode_wait_ms(state.mode, now_ms);
  if (gesture < 0) return mode;
  return mode < 0 || gesture < mode ? gesture : mode;
}

void key_path_timeout(key_path_state &state, uint32_t now_ms, int delay_ms, const key_path_actions &actions) {
  state.clock = now_ms;
  carry_out_all(state, gesture_timeout(state.gesture, now_ms, delay_ms), nullptr, 0, 0, actions);
  if (mode_timeout(state.mode, now_ms)) report_mode(state, actions);
}

void key_path_reloaded(key_path_state &state, const ir_event_table *table, const key_path_actions &actions) {
  if (mode_reload(state.mode, table)) report_mode(state, actions);
}

bool key_path_uses_table(const key_path_state &state, const ir_event_table *table) {
  return gesture_active(state.gesture) && state.table == table;
}
