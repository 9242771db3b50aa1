// Which sections of the event table act for a key event, and how: the one
// reading of the table that dorvd's event walk, its long presses, irsim watch
// and the checker share. Pure: no allocation, no output.
//
// The sections are visited once each, in file order. A section matches when
// it is enabled, its code equals the current code when it is visited, and it
// may act in the event's mode; an alias that matches makes its target the
// current code for the sections after it (sections before it are not visited
// again).
//
// Modes: a section with "in = NAME" may act only in mode NAME. A section
// without "in" may act in every mode, except for a code that the mode takes
// over: in mode M, a code C is taken over when the table holds an enabled
// section with "in = M" and "code = C", wherever it stands in the file. The
// sections without "in" are then passed over for C, and only those of M act
// for it. Along a chain of aliases each code is looked at on its own: an alias
// of M may lead to a code that M does not take over, whose sections without
// "in" act as usual, and the other way round.
#pragma once

#include <cstdint>

#include "ir_config/ir_config.h"

// A key event as the table sees it. What a future key of a section asks of
// the event (a mode, a number of presses) is added here and tested in the
// matcher alone.
struct ir_key_event {
  wdtvcode code;              // the code after the repeat test
  bool repeat;                // an event of a hold after its press
  int32_t presses = 1;        // how many times the key was pressed in a row: 1, or 2 or 3 for a
                              // double or triple press decided as such
  const char *mode = nullptr; // the mode dorvd is in (a mode name); null: the default mode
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
  // Whether the event's mode takes over taken_code, once looked up (looked_up).
  bool looked_up;
  bool taken;
  wdtvcode taken_code;
};

// A walk for event from the table's entry first on (0: the whole table).
inline ir_event_walk ir_walk_begin(const ir_event_table *table, ir_key_event event, int32_t first = 0) {
  return ir_event_walk{table, first > 0 ? first : 0, event, event.code, false, false, 0};
}

// Whether, in mode (null: the default mode), the table's sections without
// "in" are passed over for code, as the mode has sections of its own for it.
bool ir_mode_takes_code(const ir_event_table *table, const char *mode, wdtvcode code);

// Whether a section with in_mode (null: none) belongs to mode (null: the
// default mode).
bool ir_section_in_mode(const char *in_mode, const char *mode);

// Finds the next section that matches, fills match and returns true; an alias
// has already changed the walk's current code when it is returned. Returns
// false at the end of the table. Null entries are passed over.
bool ir_walk_next(ir_event_walk &walk, ir_match &match);
