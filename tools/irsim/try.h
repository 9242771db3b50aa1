// irsim try and dorv-check --try: presses played through dorvd's own key
// path (dorvd/key_path.h) on a simulated clock, printing what the daemon
// would decide and do, without a daemon, a device or a shell command run.
#pragma once

#include <string>
#include <vector>

#include "ir_config/ir_config.h"

// The IR delay that try plays with unless told otherwise, and the time from
// the release of one token's key to the next token.
inline constexpr int TRY_DELAY_MS = 150;
inline constexpr unsigned long TRY_TOKEN_GAP_MS = 100;

// One key event of a played timeline: its code at ms after the start.
struct try_event {
  unsigned long at_ms;
  wdtvcode code;
};

// The key events of the press tokens (irsim press words: KEY a tap, KEY:MS
// held for MS ms with repeats every delay_ms, KEY:MS/P every P ms, a number a
// pause), each split further at spaces. The first key comes at 0; each
// token's first key comes TRY_TOKEN_GAP_MS after the release of the key
// before (1.2 times delay_ms after its last event); a pause adds its ms to
// that. Returns false, with problem ("'TOKEN': why"), for a token that is
// none of these.
bool try_timeline(const std::vector<std::string> &tokens, int delay_ms, std::vector<try_event> &events,
                  std::string &problem);

// Plays events through the key path with table (may be null) and delay_ms,
// and returns one line per thing done, each "%6lu ms  WHO  WHAT": the key
// read (its code and repeat count), decisions, sections that act (a shell
// command as "would run"), what the player would receive, what the clients
// are told. After the last event the clock runs on until nothing waits.
std::vector<std::string> try_play(const ir_event_table *table, const std::vector<try_event> &events, int delay_ms);

// The whole command: [--delay MS] FILE PRESSES...; loads FILE with dorvd's
// loader (its notes not shown) and prints try_play's lines. Returns 0, or 2
// after one line on standard error starting with program for a bad
// argument or token, or a file that is missing or that the loader refuses.
int run_try(int argc, char **argv, const char *program);
