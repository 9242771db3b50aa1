// The event walk of one key event.
#include "dorvd/event_walk.h"

#include "ir_config/event_match.h"

event_walk_result walk_events(const ir_event_table *table, wdtvcode code, bool repeat, event_action act,
                              void *context, int presses, const char *mode) {
  // Forwarding is the default: a key that meets no match, or only aliases, leaves with forward
  // still true.
  event_walk_result result{code, true};
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{code, repeat, presses, mode});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    switch (match.role) {
    case ir_match_role::alias:
      if (match.event->presses > 1) result.counted = true;
      break; // the walk has taken the new code
    case ir_match_role::action:
      if (match.event->presses > 1) result.counted = true;
      // Runs during the walk, before later matches are looked up, so one key can call act several
      // times.
      act(*match.event, context);
      result.forward = false;
      break;
    // Withholds the key as an action does, but without calling act.
    case ir_match_role::takes_repeat:
      result.forward = false;
      break;
    // These leave forward and counted as they are, even when the event's presses is above 1.
    case ir_match_role::long_press:
    case ir_match_role::other_count:
      break;
    }
  }
  result.code = walk.code;
  return result;
}
