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

// The findings for the file at path, given the table that parse_config
// built from it. Reads the raw values through the INI reader; never fails.
std::vector<config_warning> find_config_mistakes(const char *path, const ir_event_table &table);

// Runs dorvd's loader, parse_config, on path, with what it prints kept in
// loader_text instead of going to the standard streams. Returns the loader's
// table (the caller frees it with free_event_table), or null when it gives none.
ir_event_table *load_config_quietly(const char *path, std::string &loader_text);

// The whole command: prints the table and the findings on standard output
// (with verbose, also what the loader prints while loading) and problems that
// stop the check on standard error. Returns 0 without findings, 1 with
// findings, 2 when the file cannot be read or the loader gives no table.
// Messages on standard error start with the program's name.
int run_check(const char *path, bool verbose, const char *program = "irsim");
