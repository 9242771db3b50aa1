// dorvd's modes: which mode is in force, when its timeout falls due, and what
// a key, a mode event, a timeout and a reload of the event table do to it.
// Pure: the clock is an input, and nothing is printed or written here; the
// event loop prints "Mode NAME" and writes the mode file when a call says the
// mode changed.
#pragma once

#include <cstdint>

#include "ir_config/ir_config.h"

// The mode in force. Owned by the event loop; starts as {} in the default mode.
struct mode_state {
  char name[MODE_NAME_MAX + 1] = "default"; // a mode name; DEFAULT_MODE for the default mode
  uint32_t timeout_ms = 0;                  // back to the default mode this long after the last key; 0: never
  uint32_t last_key_ms = 0;                 // clock value of the last key, in ms (wrapping modulo 2^32)
};

// The mode for the event table's matcher: the mode's name ("default" in the
// default mode). Valid until the state changes.
inline const char *mode_of(const mode_state &state) { return state.name; }

// A key at now_ms: the timeout counts from it. Call for every event, its
// repeats included, before the event walk.
void mode_key(mode_state &state, uint32_t now_ms);

// A mode event acts at now_ms: the mode becomes name (a mode name, as the
// loader gives it), with timeout_ms (0: none; never for the default mode),
// counted from now_ms. Returns whether the mode changed; a switch to the mode
// in force only sets the timeout anew.
bool mode_switch(mode_state &state, const char *name, int32_t timeout_ms, uint32_t now_ms);

// How long the loop may wait, in ms from now_ms, before it calls mode_timeout:
// -1 without a timeout, 0 when it is due.
int mode_wait_ms(const mode_state &state, uint32_t now_ms);

// No key came until now_ms: when the timeout is due, back to the default mode.
// Returns whether the mode changed.
bool mode_timeout(mode_state &state, uint32_t now_ms);

// A reload made table (may be null: no events) the one in use: the mode stays
// when an enabled section of the table still names it ("in = NAME", or a mode
// event's "mode = NAME"), and is the default mode otherwise. Returns whether
// the mode changed.
bool mode_reload(mode_state &state, const ir_event_table *table);
