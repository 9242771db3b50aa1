// A held key's presses, repeats and release, over time given by the caller.
#include "dorv_remote/key_hold.h"

#include <cstring>

namespace {

bool holds(const key_hold &hold, const char *key) { return hold.key != nullptr && std::strcmp(hold.key, key) == 0; }

} // namespace

bool hold_start(key_hold &hold, const char *key, long long now_ms, int period_ms, int lease_ms) {
  if (hold_keep(hold, key, now_ms, lease_ms)) return false;
  hold.key = key;
  hold.next_press_ms = now_ms + period_ms;
  hold.lease_end_ms = now_ms + lease_ms;
  hold.repeats = 0;
  return true;
}

bool hold_keep(key_hold &hold, const char *key, long long now_ms, int lease_ms) {
  if (!holds(hold, key) || now_ms >= hold.lease_end_ms) return false;
  if (now_ms + lease_ms > hold.lease_end_ms) hold.lease_end_ms = now_ms + lease_ms;
  return true;
}

bool hold_release(key_hold &hold, const char *key) {
  if (!holds(hold, key)) return false;
  hold = key_hold();
  return true;
}

hold_step hold_due(key_hold &hold, long long now_ms, int period_ms) {
  if (hold.key == nullptr) return hold_step::nothing;
  // A lease that ends with a repeat's moment ends before it: a key kept for
  // a period or less is pressed once. A repeat due before the lease ended
  // and not sent by then is not sent late.
  if (now_ms >= hold.lease_end_ms) {
    hold = key_hold();
    return hold_step::let_go;
  }
  if (now_ms < hold.next_press_ms) return hold_step::nothing;
  hold.next_press_ms += period_ms;
  if (hold.next_press_ms <= now_ms) hold.next_press_ms = now_ms + period_ms;
  ++hold.repeats;
  return hold_step::repeat;
}

long long hold_next_due(const key_hold &hold) {
  if (hold.key == nullptr) return -1;
  return hold.next_press_ms < hold.lease_end_ms ? hold.next_press_ms : hold.lease_end_ms;
}
