// What the event loader reports while it loads: each section, what it read,
// what it refused and why. The loader prints nothing; it hands each note to a
// sink that its caller supplies, and ir_config_note_text gives the line that
// dorvd prints for a note.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ir_note_kind {
  // Progress, which dorvd prints on standard output:
  section,        // "Parsing section %s\n" (name): a section is loaded
  code_used,      // "Using ir code %lu\n" (number): value as read, number the code, unknown_name
  alias_used,     // "Using alias code %lu\n" (number): as code_used
  sequence_used,  // "Using sequence %s\n" (value)
  shell_used,     // "Using shell command %s\n" (value)
  repeat_used,    // "Using repeat %s\n" (value: "yes" or "no")
  hold_used,      // "Using hold %ld ms\n" (number)
  presses_used,   // "Using presses %ld\n" (number)
  gap_used,       // "Using gap %ld ms\n" (number)
  mode_used,      // "Using mode %s\n" (value: the mode a mode event switches to, "default" for none)
  timeout_used,   // "Using timeout %ld ms\n" (number)
  in_used,        // "Using in %s\n" (value: the mode the section acts in)
  // Refusals and failures, which dorvd prints on standard error:
  key_missing,    // "%s does not contain %s attribute, skipping\n" (name, key): section disabled
  unknown_value,  // "Unknown %s %s, skipping\n" (key: type, repeat, hold, presses, gap, mode, timeout or
                  // in; value): section disabled
  presses_with_hold, // "%s has both hold and presses, skipping\n" (name; value: the presses): section disabled
  read_error,     // "Error reading from event file %s: %s\n" (name of the file, value: the error text,
                  // number: errno): the load is abandoned
  file_refused,   // "Refusing event file %s: %s\n" (name of the file, value: why): no table
  out_of_memory,  // "Out of memory while loading the event file\n": the process ends with status 1
  // Facts that dorvd does not print:
  value_read,       // the section holds key = value (the first entry of that key); read for its settings
  section_repeats,  // the section's name is that of the earlier section number `number` (value: its
                    // name as written there), whose settings it takes; its own entries are not read
  list_ends,        // a "[]" header at line `number` ends the list of sections: nothing after it is loaded
};

// One note. The texts are valid only during the sink's call.
struct ir_config_note {
  ir_note_kind kind = ir_note_kind::section;
  int32_t section = -1;       // the section's entry in the table; -1 for a note about the whole file
  const char *name = "";      // the section's name; for read_error and file_refused the file's name
  const char *key = "";       // the key concerned
  const char *value = "";     // the value as read, or the reason, or the error text
  uint32_t number = 0;        // a code, hold, errno, line number or section number, as the kind says
  bool unknown_name = false;  // code_used, alias_used: the value is neither a number nor a key name,
                              // and gives the code 0
};

// Where a loader's notes go: note is called for each, in the order the loader
// makes them, with context.
struct ir_config_sink {
  void (*note)(const ir_config_note &note, void *context);
  void *context;
};

// A sink that drops every note.
extern const ir_config_sink IR_CONFIG_QUIET;

// The stream dorvd prints a note on, or none for the facts it does not print.
enum class ir_note_stream { none, out, err };
ir_note_stream ir_config_note_stream(ir_note_kind kind);

// Formats the line that dorvd prints for note into buffer, cut as snprintf
// cuts at size bytes. Returns the length of the whole line (more than size - 1
// when it was cut), or 0 for a note of stream none (buffer then empty when
// size > 0).
int ir_config_note_text(const ir_config_note &note, char *buffer, size_t size);
