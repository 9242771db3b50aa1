// The event table of dorvd, loaded from its INI configuration file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_config/config_notes.h"
#include "ir_io/ir_keys.h"

enum ir_event_type : int32_t {
  IR_EVENT_NONE = 0,     // disabled: never applied
  IR_EVENT_ALIAS = 1,    // replace the code by alias
  IR_EVENT_SEQUENCE = 2, // send the command tokens of sequence
  IR_EVENT_SHELL = 3,    // run shell with system()
  IR_EVENT_MODE = 4,     // switch dorvd to the mode named by mode
};

// One section of the configuration file.
struct ir_event {
  int32_t type;   // an ir_event_type
  char *name;     // section name, owned
  wdtvcode code;  // the key code that triggers the event; 0 without a code key
  wdtvcode alias; // replacing code of an alias event
  char *sequence; // command line of a sequence event, owned, or null
  char *shell;    // command of a shell event, owned, or null
  // Optional keys, read only when present (0 when absent):
  int32_t press_only; // "repeat = no": acts on the press of a key, takes its repeats
  int32_t hold_ms;    // "hold = MS" (1 to 60000): a long-press section, acts once a
                      // hold of its key has lasted MS
  int32_t presses;    // "presses = N" (1 to 3): acts only when its key is pressed N times
                      // in a row (0 or 1: a single press)
  int32_t gap_ms;     // "gap = MS" (50 to 2000): the most from a release to the next press
                      // of a multi-press section's key (0: the default, 300)
  char *in_mode;      // "in = NAME": acts only in that mode, owned; null: in every mode
  char *mode;         // of a mode event: the mode it switches to, owned ("default" for the default mode)
  int32_t timeout_ms; // of a mode event, "timeout = MS": back to the default mode after MS
                      // without a key; 0: never
};

// The range of a "hold" value, in milliseconds.
inline constexpr int32_t HOLD_MS_MIN = 1;
inline constexpr int32_t HOLD_MS_MAX = 60000;

// The range of a "presses" value, and of a "gap" value in milliseconds.
inline constexpr int32_t PRESSES_MAX = 3;
inline constexpr int32_t GAP_MS_DEFAULT = 300;
inline constexpr int32_t GAP_MS_MIN = 50;
inline constexpr int32_t GAP_MS_MAX = 2000;

// The range of a mode event's "timeout", in milliseconds.
inline constexpr int32_t MODE_TIMEOUT_MS_MIN = 1;
inline constexpr int32_t MODE_TIMEOUT_MS_MAX = 86400000;

// Mode names: 1 to MODE_NAME_MAX bytes, each an ASCII letter, digit, '-', '_'
// or '.', compared exactly (case counts). They are written to a file, shown
// on a web page and sent over MQTT, which all take them as they are.
// "default" names the default mode, the one dorvd starts in.
inline constexpr int MODE_NAME_MAX = 32;
inline constexpr char DEFAULT_MODE[] = "default";

// Whether the size bytes at name make a mode name.
inline bool mode_name_valid(const char *name, size_t size) {
  if (size == 0 || size > static_cast<size_t>(MODE_NAME_MAX)) return false;
  for (size_t i = 0; i < size; ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// The loaded configuration: one record per section, in file order. Not
// changed once built; dorvd releases it when a reload replaces it.
struct ir_event_table {
  ir_event **events;
  int32_t count;
};

// Loads the event table from the INI file at path, reading it once from start
// to end (up to a "[]" header, which ends the list of sections). Reports to
// sink as it goes: each section with the settings it takes, each section that
// it disables and why, and what it read (see config_notes.h); prints nothing
// itself. A missing file gives an empty table without a note. Returns null
// (after a note) when the read fails part-way, or when the file is not safe
// to take commands from: not a regular file, not owned by root or the
// effective user, or writable by group or others. Only the file that passed
// the check is read, even when another file takes its place at path
// meanwhile; where /proc is missing that cannot be ensured, and the file is
// refused.
ir_event_table *parse_config(const char *path, const ir_config_sink &sink);

// parse_config for the file at path, with name in place of path in every
// note (the simulated player keeps "/tmp/dorv.conf" elsewhere).
ir_event_table *parse_config_named(const char *path, const char *name, const ir_config_sink &sink);

// Releases a table and everything it owns (null is ignored).
void free_event_table(ir_event_table *table);
