// The terminal as a remote control: typed keys become remote keys, shown as
// they go, with news from the other side in between. Shared by irsim remote
// (the simulated player) and dorv-remote (a daemon over the network).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ir_io/ir_keys.h"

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

// Prints one key line on standard output: what happened, the key name and the
// code in aligned columns, then extra ("" for nothing) and a newline.
void show_remote_key(const char *what, const char *key_name, wdtvcode code, const char *extra = "");

// Where the presses go and where the news comes from.
struct remote_target {
  // Presses one key. Returns -1 to go on, else the exit status to end with.
  std::function<int(const remote_action &)> press;
  // Shows what has come from the other side since the last call; called
  // after every wake-up, and at least every 50 ms. Returns -1 to go on, else
  // the exit status to end with.
  std::function<int()> show_news;
  // A descriptor whose input wakes the remote at once (-1: none).
  int wake_fd = -1;
  // For a target that sends on its own clock (the repeats of a held key):
  // the moment, on the now_ms() clock of dorv_remote/clock.h, by which
  // show_news is to be called again; -1 for none. Empty: none ever.
  std::function<long long()> next_news_ms;
};

// Whether standard input is a terminal; if not, says so on standard error as
// "<program>: remote needs a terminal on standard input: <error>".
bool remote_terminal_available(const char *program);

// The whole remote: puts the terminal into non-canonical mode without echo,
// prints title and the help text, and presses the keys typed until 'q',
// Ctrl-D or the end of input (status 0) or until target ends it (its
// status). The terminal is restored on every way out; setup_failure_status
// is returned when it cannot be set up. SIGINT, SIGTERM, SIGHUP and SIGQUIT
// end the process by that signal once the terminal is restored. Messages
// start with program.
int run_terminal_remote(const char *program, const std::string &title, const remote_target &target,
                        int setup_failure_status);
