// Gestures: their names for Home Assistant, and the notifications they come from.
#include "dorv_mqtt/gestures.h"

#include <cstring>

#include "ir_io/ir_io.h"

const char *trigger_type(press_gesture gesture) {
  switch (gesture) {
  case press_gesture::long_press:
    return "button_long_press";
  case press_gesture::double_press:
    return "button_double_press";
  case press_gesture::short_press:
    break;
  }
  return "button_short_press";
}

std::string event_type(const std::string &key, press_gesture gesture) {
  std::string type = key;
  for (char &c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (gesture == press_gesture::long_press) type += "_long";
  if (gesture == press_gesture::double_press) type += "_double";
  return type;
}

std::string gesture_payload(const key_gesture &gesture) {
  // Event types are made of key names: letters and '_' only, nothing to escape.
  return std::string("{\"event_type\":\"").append(event_type(gesture.key, gesture.gesture)).append("\"}");
}

void gestures_of_notification(const key_notification &notification, std::vector<key_gesture> &gestures) {
  if (notification.repeat_count != 0) return;
  // Only the table's keys have triggers and event types, each under the
  // first name of its code (PLAY, not PAUSE), as the discovery lists them.
  if (std::strcmp(wdtvcode_to_str(notification.code), "UNKNOWN") == 0) return;
  gestures.push_back({wdtvcode_to_str(notification.code), press_gesture::short_press});
}
