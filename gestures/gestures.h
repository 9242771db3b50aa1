// Key gestures: one state machine that tells a plain press, a tap, a double
// or triple press and a long press of a key apart, from key events and their
// clock values alone. It reads no clock, touches no device, sleeps never and
// allocates nothing; the caller carries out what it decides.
//
// Terms. The caller hands in each key event: its code after the repeat test,
// whether it repeats the previous event of the same hold, and its clock value
// in ms (uint32, wrapping modulo 2^32: every distance is taken modulo 2^32).
// A hold is a press (an event that does not repeat) and its repeats. It is
// released when 1.2 times the IR delay passes without a further event of it
// (at the first whole ms outside that window), or when an event that does not
// repeat it arrives, of another key or not.
//
// Each key has a profile, supplied by the caller: the hold thresholds that
// matter for it, and the largest press count wanted (1, 2 or 3) with its gap.
// A gesture is the run of presses of one key that the machine decides
// together; it keeps the profile its first press came with to its end (a
// profile handed in later, e.g. after a reload, only counts for the next
// gesture). The rules:
//
//  1. Plain keys (no profile, or no thresholds and 1 press wanted) act at
//     once: every event is an "act at once" decision, repeats as repeats.
//     Nothing waits; this is the key as it always was.
//  2. Any other key is held back: each event of it is a "held event" (tell
//     the clients now, nothing acts), and the press is decided later.
//  3. Long: a press becomes long at its first event at least the shortest
//     threshold after it was pressed. Then every threshold passes, in turn,
//     at the first event at or after it ("long press" decisions, each with
//     the range of thresholds it passes).
//  4. Counting: a press that is released before it becomes long counts. When
//     the count reaches the presses wanted, it is decided at that release
//     (1: short press, 2: double press, 3: triple press). Below it, the key
//     waits up to the gap after the release: a press of the same key that
//     comes less than gap ms after the release counts one more; when the gap
//     passes first, the count so far is decided.
//  5. A press that cannot become anything else is decided at its arrival:
//     the press that makes the count on a key without thresholds. Its
//     repeats are held events.
//  6. Long ends the count: a press that becomes long first decides the
//     presses before it as what they were (one: short press, two: double
//     press), then is a long press itself. Tapping and then holding a key is
//     "short press" then "long press", as the user did it; a long press is
//     never part of a double or triple press.
//  7. Another key, or a press of the same key that the gesture cannot take,
//     first decides the gesture in progress as what it is so far, then it is
//     handled itself: the key pressed next is never held up by it. Only keys
//     that want more than one press wait after a release, for at most their
//     gap.
//
// Every call first catches up with time: a release or the end of a gap that
// fell due before now (the caller was busy and did not call gesture_timeout)
// is decided in that call, before its event. A decision's time is the clock
// value of the call that made it.
//
// Driving it: wait for the next event at most gesture_wait_ms (-1: without a
// limit); when the wait ends without one, call gesture_timeout. For each
// event: the repeat test, then gesture_is_repeat for the repeat flag (false
// for an event without a clock reading), the key's profile now, gesture_key.
// Carry out each call's decisions in their order; keep what a gesture began
// with (from the decision that begins it) while gesture_active says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_io/ir_keys.h"

// The gap between the presses of a double or triple press, in ms.
constexpr uint32_t GESTURE_GAP_DEFAULT_MS = 300;
constexpr uint32_t GESTURE_GAP_MIN_MS = 50;
constexpr uint32_t GESTURE_GAP_MAX_MS = 2000;
constexpr int GESTURE_PRESSES_MAX = 3;
// Hold thresholds a profile lists one by one; longer ones still act, see
// gesture_add_hold.
constexpr int GESTURE_HOLDS_MAX = 8;

// What one key wants. Start from {} and add each threshold with
// gesture_add_hold. Values out of range are taken as the nearest end.
struct gesture_profile {
  uint32_t hold_ms[GESTURE_HOLDS_MAX] = {}; // the smallest thresholds, ascending, distinct, none 0
  int hold_count = 0;                       // how many of hold_ms are in use
  uint32_t longest_hold_ms = 0;             // the longest threshold, listed or not (0: none)
  int presses = 1;                          // the largest press count wanted: 1, 2 or 3
  uint32_t gap_ms = GESTURE_GAP_DEFAULT_MS; // from a release to the next press: 50 to 2000
};

// Adds a hold threshold to profile (0 adds nothing; a value listed already
// nothing more). Past GESTURE_HOLDS_MAX distinct values the smallest stay
// listed and the longest is kept in longest_hold_ms: a long press then
// passes the listed ones one by one, and past the last listed one every
// event of the hold passes the range up to it, so that a caller acting on
// the ranges still acts on every threshold at its time.
void gesture_add_hold(gesture_profile &profile, uint32_t hold_ms);

enum class gesture_kind : uint8_t {
  act_at_once,  // a plain key's event: acts now as a press, or with repeat set as a repeat
  held_event,   // an event of a held-back press: tell the clients now; nothing acts
  short_press,  // one press, released before it became long
  double_press, // two presses
  triple_press, // three presses
  long_press,   // every threshold in (from_ms, to_ms] has passed now
};

struct gesture_decision {
  gesture_kind kind = gesture_kind::act_at_once;
  wdtvcode key = 0;    // the key, as the repeat test left its code
  uint32_t at_ms = 0;  // clock value of the call that decided it
  bool repeat = false; // act_at_once, held_event: the event repeats its hold's previous event
  bool begins = false; // the first decision of a new gesture (a caller that keeps
                       // something per gesture, such as its event table, takes it now)
  // long_press: ms since the press, and the thresholds that pass now: every
  // one in (from_ms, to_ms]; to_ms is the largest threshold listed in the
  // profile that has passed (past the last listed: the time held, capped at
  // the longest). from_ms 0: the press has just become long.
  uint32_t elapsed_ms = 0;
  uint32_t from_ms = 0;
  uint32_t to_ms = 0;
};

// The decisions of one call, in the order they are to be carried out.
constexpr int GESTURE_DECISIONS_MAX = 4;
struct gesture_decisions {
  gesture_decision items[GESTURE_DECISIONS_MAX];
  int count = 0;
};

enum class gesture_phase : uint8_t {
  idle,       // no gesture in progress
  plain,      // a plain key's hold: its repeats act at once
  pressed,    // a press held back until its release or until it becomes long
  released,   // presses counted and released: waiting up to the gap for the next
  long_press, // the press is long: its thresholds pass as it is held
  counted,    // the last press wanted, decided at its arrival: its repeats are only told
};

// The gesture in progress. Owned by the caller; starts as {}.
struct gesture_state {
  gesture_phase phase = gesture_phase::idle;
  wdtvcode key = 0;            // the gesture's key
  gesture_profile profile;     // as its first press brought it
  int presses = 0;             // presses of the gesture so far, the one in progress included
  uint32_t press_ms = 0;       // clock value of the latest press
  uint32_t last_ms = 0;        // clock value of the gesture's latest event
  uint32_t released_ms = 0;    // released: clock value of the release
  uint32_t passed_ms = 0;      // long_press: thresholds up to this have passed
};

// Whether an event of code at now_ms repeats the hold in progress: the hold
// is not yet released, code is its key, and now_ms is less than 1.2 times
// delay_ms after its latest event (a delay of 0 or less never repeats).
// This is dorvd's own rule; a caller whose event has no clock reading passes
// false instead.
bool gesture_is_repeat(const gesture_state &state, wdtvcode code, uint32_t now_ms, int delay_ms);

// Takes one key event: code after the repeat test, whether it repeats the
// previous event of the same hold, its clock value, the IR delay. profile is
// code's profile now (null: none, a plain key); it is read only when the event
// begins a gesture. A repeat that does not continue the hold in progress
// (another code, or a hold already released) is taken as a press.
gesture_decisions gesture_key(gesture_state &state, const gesture_profile *profile, wdtvcode code, bool repeat,
                              uint32_t now_ms, int delay_ms);

// How long the caller may wait for the next event, in ms from now_ms, before
// it calls gesture_timeout: until the release of a held-back press, or until
// the end of the gap of a key waiting for its next press (0: due now). -1 when
// nothing is due: wait for the next event only.
int gesture_wait_ms(const gesture_state &state, uint32_t now_ms, int delay_ms);

// No event came until now_ms: decides what fell due by then (a release, the
// end of a gap). Nothing when nothing is due.
gesture_decisions gesture_timeout(gesture_state &state, uint32_t now_ms, int delay_ms);

// Whether a gesture is in progress: the caller keeps what it began with (its
// event table) until this is false, or until a decision begins another.
bool gesture_active(const gesture_state &state);

// Room for any decision line with its terminating zero.
constexpr size_t GESTURE_LINE_SIZE = 64;

// The console line of a decision, with its line end, into line (size bytes,
// always terminated when size > 0, cut short if it does not fit):
// "Short press of STOP\n", "Double press of ENTER\n", "Triple press of
// ENTER\n", "Long press of STOP after 2004 ms\n" (only as the press becomes
// long). Returns the length written, 0 for a decision without a line.
size_t gesture_decision_line(const gesture_decision &decision, char *line, size_t size);
