// The gestures that dorv-mqtt publishes, and where dorvd's key notifications
// become gestures.
#pragma once

#include <string>
#include <vector>

#include "dorv_remote/client_core.h"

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

// Appends to gestures the gestures that one notification of dorvd completes.
//
// Every notification goes through here, and only here, so that the press
// machine which dorvd will share for long and double presses can take this
// function's place. Until then it recognises only short presses: the first
// notification of a press (repeat count 0) of a key of the table is one short
// press; repeats, codes outside the table, long and double presses give
// nothing.
void gestures_of_notification(const key_notification &notification, std::vector<key_gesture> &gestures);
