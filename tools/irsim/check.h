// irsim check: loads a configuration file with dorvd's own loader, prints the
// event table as the daemon applies it, and warns about likely mistakes.
#pragma once

#include <string>
#include <vector>

#include "ir_config/ir_config.h"

// Pauses of one sequence that add up to more than this hold the event loop
// long enough to be noticed: no other key is handled meanwhile.
inline constexpr unsigned long LONG_SEQUENCE_MS = 3000;

// The IR delay most remotes are run with, and its repeat window (1.2 times
// it): a "hold" within it is reached by a key's first repeat.
inline constexpr int USUAL_IR_DELAY_MS = 150;
inline constexpr int USUAL_REPEAT_WINDOW_MS = USUAL_IR_DELAY_MS * 6 / 5;

// One finding: the section it is about ("" for the whole file) and what is
// wrong.
struct config_warning {
  std::string section;
  std::string text;
};

// What a sequence line holds: the tokens that are no command tokens (in
// order) and the sum of its pauses in milliseconds. Splits at spaces like
// the daemon does; every other byte belongs to a token.
struct sequence_summary {
  std::vector<std::string> unknown_tokens;
  unsigned long pause_ms = 0;
};
sequence_summary summarize_sequence(const char *sequence);

// One note of dorvd's loader, kept (see ir_config/config_notes.h).
struct config_note {
  ir_note_kind kind;
  int32_t section;
  std::string name, key, value;
  uint32_t number;
  bool unknown_name;
};

// What dorvd's loader made of a file.
struct loaded_config {
  ir_event_table *table = nullptr;  // null when it gives none; the caller frees it with free_event_table
  std::vector<config_note> notes;   // in the order the loader made them
  std::string text;                 // the lines dorvd prints for them, in that order
};

// Runs dorvd's loader, parse_config, on path, keeping what it reports instead
// of printing it.
loaded_config load_config(const char *path);

// The findings for the file at path, from what the loader made of it: its
// table and its notes (what it read, refused and found), and the file's
// lines as the INI reader cuts them. Never fails.
std::vector<config_warning> find_config_mistakes(const char *path, const loaded_config &loaded);

// The whole command: prints the table and the findings on standard output
// (with verbose, also what dorvd prints while it loads the file) and problems that
// stop the check on standard error. Returns 0 without findings, 1 with
// findings, 2 when the file cannot be read or the loader gives no table.
// Messages on standard error start with the program's name.
int run_check(const char *path, bool verbose, const char *program = "irsim");
