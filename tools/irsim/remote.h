// irsim remote: the terminal as the simulated player's remote control, with
// the keys the player receives shown as they arrive.
#pragma once

#include <string>
#include <vector>

#include "ir_io/ir_io.h"

// One thing the person at the terminal asked for.
struct remote_action {
  bool quit = false;
  wdtvcode code = 0;           // the key to press, unless quit
  const char *key_name = "";   // its name in the key table
};

// Takes the whole key presses from the front of pending (bytes read from the
// terminal) and appends what they ask for to actions. An escape sequence that
// has not arrived whole stays in pending; bytes and sequences without a key
// are dropped.
void decode_terminal_input(std::string &pending, std::vector<remote_action> &actions);

// Which terminal key presses which remote key, for the person at the
// terminal; lines of at most 78 characters, each ending in a newline.
std::string remote_help_text();

// The whole command: standard input must be a terminal, which is put into
// non-canonical mode without echo and restored on every way out (a signal
// included). Presses go to root/dev/ir.native as code words; new words on
// root/dev/ir are shown. Returns 0 after 'q' or the end of input, 1 when a
// device of the root cannot be opened or written, 2 without a terminal.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the process by that signal once the
// terminal is restored.
int run_remote(const std::string &root);
