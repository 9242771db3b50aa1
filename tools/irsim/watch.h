// irsim watch: what happens on a running simulated player, one timed line per
// event: the keys dorvd reads, the events they fire, the keys the player
// receives and the lines dorvd tells its clients.
#pragma once

#include <string>
#include <vector>

#include "ir_config/ir_config.h"

// A key line of dorvd's console, "4:       PLAY     4111104388 0": the code
// and the repeat count. False for every other line.
bool parse_key_line(const std::string &line, wdtvcode &code, int &repeat_count);

// What the events of table (may be null) do to a key that dorvd read as
// code, one text per matching event in the order dorvd applies them, e.g.
// "[Search is Home] alias: SEARCH (4027545988) becomes HOME (4177951108)". Empty when no
// event matches. Long-press sections are left out: dorvd prints its decision
// when they act.
std::vector<std::string> describe_events(const ir_event_table *table, wdtvcode code);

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
