// The key path of dorvd: what happens to one key event between its read and
// the player, as one pure unit. The repeat test, the console line, the
// decision of long, short, double and triple presses (gestures/gestures.h),
// the event walk, the forward and the clients' line.
//
// What acts on each decision: a key without long-press or multi-press
// sections acts at once, every event, as it always did. Other keys are held
// back: the clients are told of each event at once (the key after the
// aliases of a single press), and the sections act at the decision. A short
// press acts as a press of the key; a double or triple press acts the
// sections of that count (the aliases of a single press translating on the
// way), the key forwarded unless one took it; when no section of that count
// matches, it acts as that many short presses. A long press acts each
// long-press section as its "hold" passes.
//
// Modes (dorvd/modes.h): every walk of the table is made in the mode in force
// when it acts. A mode section that acts switches the mode (the key is not
// forwarded, as for a sequence); its timeout counts from each key event, and
// the loop's waits end for it too. It reads no clock, touches no device and allocates
// nothing: the event loop (or a simulation of it) hands it events with their
// clock values and the end of each wait it asked for, and carries out the
// actions it calls.
#pragma once

#include <cstdint>

#include "dorvd/modes.h"
#include "dorvd/repeats.h"
#include "gestures/gestures.h"
#include "ir_config/ir_config.h"
#include "ir_io/ir_io.h"

// What the caller carries out for the key path, in the order called.
struct key_path_actions {
  void (*console)(const char *line, void *context);               // the event's console line, with its line end
  void (*act)(const ir_event &event, void *context);               // run a sequence or shell section
  void (*forward)(wdtvcode code, void *context);                   // write a code to the player
  void (*notify)(wdtvcode code, int repeat_count, void *context);  // tell the clients of an event
  void (*decision)(const char *line, void *context);               // print a decision line, with its line end
  void *context;
  void (*mode)(const char *name, void *context) = nullptr;         // the mode became name (may be null)
};

// What the key path carries from one event to the next. Owned by the event
// loop; starts as {}.
struct key_path_state {
  repeat_state repeats;
  gesture_state gesture;
  const ir_event_table *table = nullptr; // the table the gesture in progress began with
  wdtvcode told = 0;  // what the clients are told of a held-back gesture's events: its key after
                      // the aliases of a single press
  uint32_t clock = 0; // the clock value of the latest event or wait that had one
  mode_state mode;    // the mode in force
};

// What a gesture of key asks of the gesture machine, from table (may be
// null), walked as a press of key: the "hold" of every long-press section
// met, the largest "presses" of the sections of double and triple presses
// met, with the largest of their gaps; and in told the code after the
// aliases of a single press. mode: the mode in force (null: the default).
gesture_profile key_path_profile(const ir_event_table *table, wdtvcode key, wdtvcode &told,
                                 const char *mode = nullptr);

// Room for an event's console line with its terminating zero.
constexpr int KEY_PATH_LINE_SIZE = 96;

// Takes one key event: code as read, at clock_ms when timed (the clock could
// be read for it; otherwise the clock of the previous reading stands, the
// event is no repeat by time and its console line says "Error getting time").
// table (may be null) is the table in use now: a press that begins a gesture
// takes it, one in progress keeps its own. Prints the console line
// "4: NAME CODE COUNT", then acts as the event's gesture decides.
void key_path_event(key_path_state &state, const ir_event_table *table, wdtvcode code, uint32_t clock_ms, bool timed,
                    int delay_ms, const key_path_actions &actions);

// Whether the key path waits for a time (a gesture's, or the mode's
// timeout): the loop must then read its clock before the wait and pass it to
// key_path_wait_ms.
bool key_path_waiting(const key_path_state &state);

// How long the loop may wait for the next event, in ms from now_ms, before it
// calls key_path_timeout (0: due now). -1 when nothing is due: the loop waits
// for the next event only.
int key_path_wait_ms(const key_path_state &state, uint32_t now_ms, int delay_ms);

// No event came until now_ms (the clock after the wait): decides what fell
// due by then, and acts on it; a mode whose timeout fell due goes back to the
// default mode.
void key_path_timeout(key_path_state &state, uint32_t now_ms, int delay_ms, const key_path_actions &actions);

// Whether the gesture in progress still works with table, so that a table
// that a reload replaced must be kept until it does not.
bool key_path_uses_table(const key_path_state &state, const ir_event_table *table);

// A reload made table (may be null) the table in use: the mode stays if the
// table still names it, and goes back to the default otherwise (mode_reload).
void key_path_reloaded(key_path_state &state, const ir_event_table *table, const key_path_actions &actions);
