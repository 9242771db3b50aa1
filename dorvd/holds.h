// Long and short presses as dorvd decided them before the gesture machine
// (gestures/) took over its key path: linked into no program, kept as the
// reference that the key path is tested against for configurations without
// double or triple presses. What acts, and when, for the events of one hold of
// a key. A state machine with the time as an input: the event loop hands it
// each event with its clock value, and the end of each wait it asked for; it
// answers with actions. It reads no clock and touches no device.
//
// A hold is a press (an event that does not repeat the one before it) and
// its repeats; it ends at its release, when 1.2 times the IR delay passes
// without a further event, or when an event of another code arrives. A press
// of a key for which no long-press section ("hold = MS") would match is
// handled at once, as always. Otherwise nothing acts until the hold is
// decided: a long press at the first event at least the shortest matching
// "hold" after the press, a short press at a release that comes before that.
#pragma once

#include <cstdint>

#include "dorvd/event_walk.h"
#include "ir_config/ir_config.h"
#include "ir_io/ir_io.h"

// What the event loop carries out for the state machine, in the order called.
struct hold_actions {
  void (*act)(const ir_event &event, void *context);              // run a sequence or shell section
  void (*forward)(wdtvcode code, void *context);                   // write a code to "/dev/ir"
  void (*notify)(wdtvcode code, int repeat_count, void *context);  // tell the clients of an event
  void (*decision)(const char *line, void *context);               // print a decision line
  void *context;
};

enum class hold_phase {
  none,       // no hold yet, or the last one was decided short at its release
  plain,      // no long-press section matched at the press: every event acts at once
  held_back,  // the press waits for the decision
  long_press, // decided long: only long-press sections whose time comes act
};

// The hold in progress. Owned by the event loop; starts as {}.
struct hold_state {
  hold_phase phase = hold_phase::none;
  const ir_event_table *table = nullptr; // the table the hold began with
  wdtvcode key = 0;              // the code of the hold, after the repeat test
  wdtvcode code = 0;             // key after the aliases without "hold": what clients are told
  uint32_t press_ms = 0;         // clock value of the press
  uint32_t last_ms = 0;          // clock value of the hold's latest event
  uint32_t shortest_hold_ms = 0; // the shortest "hold" that matched at the press
  uint32_t acted_ms = 0;         // long-press sections with a "hold" up to this have acted
};

// Room for one decision line with its terminating zero.
constexpr int DECISION_LINE_SIZE = 64;

// Takes one event: code as the repeat test left it, its repeat count and its
// clock value in ms (wrapping modulo 2^32). table (may be null) is the one in
// use now: a new hold takes it, a hold in progress keeps its own. A press
// that ends a held-back hold first decides that one as a short press.
//  - plain: the sections act as they always did (a "repeat = no" section only
//    takes the key on a repeat), the code is forwarded unless taken, and the
//    clients are told the code after aliases;
//  - held back or long: the clients are told at once (the code after the
//    aliases without "hold"); at the first event at least the shortest
//    matching "hold" after the press the hold is decided long, and from then
//    on every long-press section whose "hold" has passed acts once.
void hold_event(hold_state &state, const ir_event_table *table, wdtvcode code, int repeat_count,
                uint32_t now_ms, int delay_ms, const hold_actions &actions);

// How long the loop may wait for the next event, in ms from now_ms, before it
// calls hold_timeout: until the release of a held-back press (0 when it is
// due). -1 when nothing is held back: the loop waits for the next event only.
int hold_wait_ms(const hold_state &state, uint32_t now_ms, int delay_ms);

// No event came until now_ms: a held-back press whose release is due is
// decided short. It acts as a press of its key at that moment: the sections
// without "hold" act, and the code is forwarded unless taken.
void hold_timeout(hold_state &state, uint32_t now_ms, int delay_ms, const hold_actions &actions);

// Whether the hold in progress still works with table, so that a table that a
// reload replaced must be kept until it does not.
bool hold_uses_table(const hold_state &state, const ir_event_table *table);
