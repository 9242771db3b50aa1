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

// Runs dorvd's loader, parse_config_named, on path, keeping what it reports
// instead of printing it; its notes name the file name (null: path).
loaded_config load_config(const char *path, const char *name = nullptr);

// The findings for a file, from what the loader made of it: its table and its
// notes (what it read, refused and found), and the file's lines as the INI
// reader cuts them, read from the start of fd, a descriptor of the file (-1:
// none, no findings of the lines). Section names and values are kept as they
// are; the texts quote them made printable (platform/printable_text.h). Never
// fails.
std::vector<config_warning> find_config_mistakes(int fd, const loaded_config &loaded);

// The whole command: prints the table and the findings on standard output
// (with verbose, also what dorvd prints while it loads the file) and problems that
// stop the check on standard error. Every name and value it shows, and the
// loader's lines, are made printable: a byte that does not show, or a
// control byte, is written as an escape. Where dorvd runs the shell commands
// that it lists follows the build (platform_simulated). Returns 0 without
// findings, 1 with findings, 2 when the file is missing (as the loader tells
// a missing file: open_event_file) or the loader gives no table. Messages on
// standard error start with the program's name. The messages name the file
// name, and so do the loader's lines (null: path), as dorvd names the
// player's path on a simulated player.
int run_check(const char *path, bool verbose, const char *program = "irsim", const char *name = nullptr);
