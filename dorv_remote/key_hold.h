// A key held down by a client of dorvd: pressed once, pressed again every
// repeat period for as long as its holder keeps it, and let go when the
// holder says so or stops keeping it. The time is an input; the caller sends
// the presses asked for (press lines, protocol/protocol.h) and wakes at
// hold_next_due. For dorv-web's held keys and dorv-remote's terminal remote.
#pragma once

struct key_hold {
  const char *key = nullptr;   // the key name held, static text; null while none is
  long long next_press_ms = 0; // when its next repeat is due
  long long lease_end_ms = 0;  // when it is let go unless kept before
  int repeats = 0;             // repeats asked for so far
};

// Keys are key names as static text (press_key_name, protocol/protocol.h),
// compared by their text.

// Holds key from now_ms, letting any other key go: returns true when the
// caller is to send its press now; its first repeat is due period_ms later,
// and it is let go at now_ms + lease_ms unless kept. When key is held
// already, only renews its lease as hold_keep does and returns false: two
// holds of one key at once are one hold, as the daemon sees them.
bool hold_start(key_hold &hold, const char *key, long long now_ms, int period_ms, int lease_ms);

// Moves the end of key's lease to now_ms + lease_ms, unless it ends later
// already. Returns false, changing nothing, when key is not held or its
// lease ended at now_ms or before (a lapsed hold is not revived).
bool hold_keep(key_hold &hold, const char *key, long long now_ms, int lease_ms);

// Lets key go. Returns false when it was not held.
bool hold_release(key_hold &hold, const char *key);

// What hold_due found to do.
enum class hold_step {
  nothing, // no key held, or its next repeat is not due yet
  repeat,  // send the held key's press now
  let_go,  // its lease ended: the key is no longer held
};

// At now_ms: lets the key go once its lease has ended (a repeat due at that
// very moment, or missed before it, is not sent); otherwise asks for the repeat that is due and schedules the next
// one period_ms after it. A caller that woke late gets one repeat, not those
// it missed, and the next is scheduled from now_ms.
hold_step hold_due(key_hold &hold, long long now_ms, int period_ms);

// When hold_due has something to do next: the earlier of the next repeat and
// the end of the lease; -1 while no key is held.
long long hold_next_due(const key_hold &hold);
