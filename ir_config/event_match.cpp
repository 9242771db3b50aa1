// The sections of the event table that act for a key event.
#include "ir_config/event_match.h"

#include <cstring>

namespace {

bool enabled_for(const ir_event *event, wdtvcode code) {
  return event != nullptr && event->type != IR_EVENT_NONE && event->code == code;
}

// Whether the walk's mode takes over its current code; looked up once per
// code, so that a walk scans the table at most once more per alias it meets.
bool mode_takes_current_code(ir_event_walk &walk) {
  if (!walk.looked_up || walk.taken_code != walk.code) {
    walk.taken = ir_mode_takes_code(walk.table, walk.key.mode, walk.code);
    walk.taken_code = walk.code;
    walk.looked_up = true;
  }
  return walk.taken;
}

// Whether event acts at all where the walk stands. The one place where a
// section's keys decide whether it matches.
bool section_matches(const ir_event *event, ir_event_walk &walk) {
  if (!enabled_for(event, walk.code)) return false;
  if (event->in_mode != nullptr) return ir_section_in_mode(event->in_mode, walk.key.mode);
  return !mode_takes_current_code(walk);
}

// How many presses in a row a section asks for.
int32_t presses_of(const ir_event &event) { return event.presses > 1 ? event.presses : 1; }

// What a matching section does for the walk's key event. The aliases of a
// single press translate for every press count, as they do for long presses.
ir_match_role role_of(const ir_event &event, const ir_event_walk &walk) {
  if (event.hold_ms != 0) return ir_match_role::long_press;
  int32_t presses = presses_of(event);
  if (presses != walk.key.presses && !(presses == 1 && event.type == IR_EVENT_ALIAS)) {
    return ir_match_role::other_count;
  }
  if (walk.key.repeat && event.press_only) return ir_match_role::takes_repeat;
  return event.type == IR_EVENT_ALIAS ? ir_match_role::alias : ir_match_role::action;
}

}  // namespace

bool ir_section_in_mode(const char *in_mode, const char *mode) {
  return in_mode != nullptr && std::strcmp(in_mode, mode != nullptr ? mode : DEFAULT_MODE) == 0;
}

bool ir_mode_takes_code(const ir_event_table *table, const char *mode, wdtvcode code) {
  if (table == nullptr) return false;
  for (int32_t i = 0; i < table->count; ++i) {
    const ir_event *event = table->events[i];
    if (enabled_for(event, code) && ir_section_in_mode(event->in_mode, mode)) return true;
  }
  return false;
}

bool ir_walk_next(ir_event_walk &walk, ir_match &match) {
  if (walk.table == nullptr) return false;
  while (walk.next < walk.table->count) {
    int32_t index = walk.next++;
    const ir_event *event = walk.table->events[index];
    if (!section_matches(event, walk)) continue;
    match = ir_match{event, index, role_of(*event, walk), walk.code};
    if (match.role == ir_match_role::alias) walk.code = event->alias;
    return true;
  }
  return false;
}
