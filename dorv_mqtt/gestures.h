// The gestures that dorv-mqtt publishes, and where dorvd's key notifications
// become gestures: through the gesture machine that dorvd shares
// (gestures/gestures.h), with the bridge's own thresholds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dorv_remote/client_core.h"
#include "gestures/gestures.h"

enum class press_gesture { short_press, long_press, double_press };

// Every gesture, in the order the discovery messages list them.
inline constexpr press_gesture ALL_GESTURES[] = {press_gesture::short_press, press_gesture::long_press,
                                                 press_gesture::double_press};

// One gesture of one key of the table.
struct key_gesture {
  std::string key; // the key name, as in the key table ("PLAY")
  press_gesture gesture = press_gesture::short_press;
};

// Home Assistant's device trigger type of a gesture: "button_short_press",
// "button_long_press", "button_double_press".
const char *trigger_type(press_gesture gesture);

// The event type of a gesture of a key, also the object id of its trigger:
// the key name in lower case, then "_long" or "_double" ("play",
// "play_long").
std::string event_type(const std::string &key, press_gesture gesture);

// The message of one gesture on the remote topic: {"event_type":"play_long"}.
std::string gesture_payload(const key_gesture &gesture);

// The gestures of the notifications of one dorvd connection, decided over
// time. Every key of the table has the same profile: one hold threshold
// (long_ms) and double presses (gap_ms); other codes are plain keys that
// give no gesture but end the one in progress. Clock values are ms of a
// monotonic clock, wrapping modulo 2^32.
//
// dorvd's repeat count grows for every equal code, also after a pause, so it
// does not say on its own whether a key was held: a notification repeats the
// hold in progress only when its count is above 0 and it comes within the
// release window of 1.2 times delay_ms after the hold's previous
// notification (gesture_is_repeat, dorvd's own rule with the delay the
// bridge is given). A hold is let go at the end of that window.
struct gesture_reader {
  gesture_state state;
  gesture_profile profile; // of every key of the table
  int delay_ms = 0;
};

// A reader with the thresholds given (values out of range are taken as the
// nearest end, as gesture_profile says).
gesture_reader make_gesture_reader(int long_ms, int gap_ms, int delay_ms);

// Takes one notification that arrived at now_ms and appends the gestures it
// decides, in order: those that fell due before it, the one it ends, and a
// long press that it makes. Each gesture is appended exactly once.
void gestures_of_notification(gesture_reader &reader, const key_notification &notification, uint32_t now_ms,
                              std::vector<key_gesture> &gestures);

// How long the caller may wait from now_ms before it calls
// gestures_of_time: 0 when something is due now, -1 when nothing waits.
int gesture_reader_wait_ms(const gesture_reader &reader, uint32_t now_ms);

// No notification came until now_ms: appends the gestures that fell due by
// then (a press let go and not followed by another within the gap).
void gestures_of_time(gesture_reader &reader, uint32_t now_ms, std::vector<key_gesture> &gestures);
