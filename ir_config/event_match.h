// Which sections of the event table act for a key event, and how: the one
// reading of the table that dorvd's event walk, its long presses, irsim watch
// and the checker share. Pure: no allocation, no output.
//
// The sections are visited once each, in file order. A section matches when
// it is enabled and its code equals the current code when it is visited; an
// alias that matches makes its target the current code for the sections after
// it (sections before it are not visited again).
#pragma once

#include <cstdint>

#include "ir_config/ir_config.h"

// A key event as the table sees it. What a future key of a section asks of
// the event (a mode, a number of presses) is added here and tested in the
// matcher alone.
struct ir_key_event {
  wdtvcode code;       // the code after the repeat test
  bool repeat;         // an event of a hold after its press
  int32_t presses = 1; // how many times the key was pressed in a row: 1, or 2 or 3 for a
                       // double or triple press decided as such
};

// What a matching section does for the event.
enum class ir_match_role {
  alias,         // an alias without "hold": replaces the current code by its alias
  action,        // a sequence or shell without "hold": runs, and the key is not forwarded
  takes_repeat,  // a "repeat = no" section on a repeat: runs nothing, and the key is not forwarded
  long_press,    // a section with "hold" (any type): acts only once a hold of the key lasts that long
  other_count,   // a section of another number of presses than the event's: does nothing for it
                 // (an alias of a single press still translates, as the alias role)
};

struct ir_match {
  const ir_event *event;
  int32_t index;       // the section's entry in the table
  ir_match_role role;
  wdtvcode code;       // the code the section matched, before its own alias
};

// A walk over the table for one key event: a position and the current code.
// Plain data; copying it forks the walk.
struct ir_event_walk {
  const ir_event_table *table;  // may be null: nothing matches
  int32_t next;                 // the entry looked at next
  ir_key_event key;             // the event as it came
  wdtvcode code;                // the current code
};

// A walk for event from the table's entry first on (0: the whole table).
inline ir_event_walk ir_walk_begin(const ir_event_table *table, ir_key_event event, int32_t first = 0) {
  return ir_event_walk{table, first > 0 ? first : 0, event, event.code};
}

// Finds the next section that matches, fills match and returns true; an alias
// has already changed the walk's current code when it is returned. Returns
// false at the end of the table. Null entries are passed over.
bool ir_walk_next(ir_event_walk &walk, ir_match &match);
