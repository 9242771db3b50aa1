// The event walk of one key event: what the sections of the event table that
// act at once do to it (aliases, sequences, shell commands), in table order.
#pragma once

#include "ir_config/ir_config.h"

// Called for each matching sequence or shell event, in table order.
typedef void (*event_action)(const ir_event &event, void *context);

struct event_walk_result {
  wdtvcode code;        // the code after every matching alias
  bool forward;         // false when a sequence or shell event took the key
  bool counted = false; // a section of the event's press count (2 or 3) matched
};

// Visits each event of table (may be null) once, in order, through the event
// table's matcher: an alias replaces the current code, a sequence or shell
// event is passed to act and clears the forward flag. On a repeat (an event of
// a hold after its press) an event with "repeat = no" only clears the forward
// flag. Long-press events (with "hold") never act here. presses is the press
// count of the event (2 or 3 for a double or triple press): the sections of
// that count act, those of another count do not. mode is the mode dorvd is in
// (null: the default mode), which the matcher applies. Allocates nothing.
event_walk_result walk_events(const ir_event_table *table, wdtvcode code, bool repeat, event_action act,
                              void *context, int presses = 1, const char *mode = nullptr);
