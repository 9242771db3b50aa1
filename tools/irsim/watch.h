// irsim watch: what happens on a running simulated player, one timed line per
// event: the keys dorvd reads, the events they fire, the keys the player
// receives and the lines dorvd tells its clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir_config/ir_config.h"

// A key line of dorvd's console, "4:       PLAY     4111104388 0": the code
// and the repeat count. False for every other line.
bool parse_key_line(const std::string &line, wdtvcode &code, int &repeat_count);

// What the sections of table (may be null) that act at once do to a key
// event that dorvd read as code: a press, or with repeat a repeat of a hold.
// One text per matching section in the order dorvd applies them, e.g.
// "[Search is Home] alias: SEARCH (4027545988) becomes HOME (4177951108)".
// On a repeat a "repeat = no" section says that it takes the repeat. Empty
// when no section matches. Long-press sections are left out: dorvd prints
// its decision when they act. presses: the count of a double or triple press
// (only the sections of that count act, the aliases of a single press
// translating). mode: the mode dorvd is in (null: the default mode); every
// describe_ function takes it so.
std::vector<std::string> describe_events(const ir_event_table *table, wdtvcode code, bool repeat = false,
                                         int presses = 1, const char *mode = nullptr);

// The sections of double and triple presses that a press of code waits for,
// one text each, e.g. "[Twice] on a double press, shell: runs x"; empty when
// there are none.
std::vector<std::string> describe_counted_presses(const ir_event_table *table, wdtvcode code,
                                                  const char *mode = nullptr);

// What a double (presses 2) or triple press of code does, as dorvd acts it:
// the sections of that count, or, without one, that many single presses
// (a press that no section takes says that the key goes to the player).
std::vector<std::string> describe_count(const ir_event_table *table, wdtvcode code, int presses,
                                       const char *mode = nullptr);

// The long-press sections that a press of code waits for, one text each, e.g.
// "[Lock] after 800 ms held, shell: runs lock"; empty when a press of code
// acts at once.
std::vector<std::string> describe_long_presses(const ir_event_table *table, wdtvcode code, const char *mode = nullptr);

// What irsim watch follows of dorvd's holds, to tell what each key did.
struct watch_state {
  const ir_event_table *table = nullptr;
  int delay_ms = -1;                     // dorvd's IR delay; -1 while it is not known
  bool any_key = false;                  // a key line has been read
  wdtvcode key = 0;                      // the code of the last key line
  uint64_t key_ms = 0;                   // when that line was read, on the watch's clock
  bool held_back = false;                // the last key's press waits for its decision (long, short, double, triple)
  std::vector<wdtvcode> undecided;       // held-back presses whose decision dorvd has not printed yet
  std::string mode = "default";          // the mode of dorvd's last "Mode NAME" line
};

// The texts for a key line of dorvd's console: code and repeat count as
// printed, read at now_ms. The event is a repeat when it repeats the last
// key within 1.2 times the IR delay, as dorvd decides (without a known delay,
// when its repeat count says so). A press for which long-press or
// multi-press sections wait is held back: the texts say so, and what its
// sections do follows dorvd's decision. A repeat of a held-back or long press gives no texts.
std::vector<std::string> watch_key_line(watch_state &state, wdtvcode code, int repeat_count, uint64_t now_ms);

// The texts for another console line: for dorvd's "Short press of NAME",
// "Double press of NAME" and "Triple press of NAME", what the presses of
// that held-back key do now. Empty for every other line; a "Mode NAME" line
// sets the mode that the next keys are described in.
std::vector<std::string> watch_other_line(watch_state &state, const std::string &line);

// The whole command. Loads root/tmp/dorv.conf with dorvd's loader, connects
// to the daemon's command port as a client (waiting for the daemon up to
// ten seconds), prints a header line a moment later, when the daemon has
// taken it among its clients, and then a line for each event as it comes,
// with the seconds since the header: dorvd's console lines (read from standard
// input unless that is a terminal), the events each key fires, the words
// appended to root/dev/ir and the lines the daemon sends. Returns 0 when the
// console input and the connection have ended, 1 when the daemon cannot be
// reached or the root cannot be read.
int run_watch(const std::string &root);
