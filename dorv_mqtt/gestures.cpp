// Gestures: their names for Home Assistant, and the notifications they come
// from, through the shared gesture machine.
#include "dorv_mqtt/gestures.h"

#include <cstring>

#include "ir_io/ir_keys.h"

namespace {

// Whether code is a key of the table: only those have triggers and event
// types, each under the first name of its code (PLAY, not PAUSE).
bool in_table(wdtvcode code) { return std::strcmp(wdtvcode_to_str(code), "UNKNOWN") != 0; }

// Appends the gestures among the machine's decisions: the counted presses,
// and a long press as it becomes long (the one threshold passes once).
void take_decisions(const gesture_decisions &decisions, std::vector<key_gesture> &gestures) {
  for (int i = 0; i < decisions.count; ++i) {
    const gesture_decision &decision = decisions.items[i];
    press_gesture gesture;
    switch (decision.kind) {
    case gesture_kind::short_press:
      gesture = press_gesture::short_press;
      break;
    case gesture_kind::double_press:
      gesture = press_gesture::double_press;
      break;
    case gesture_kind::long_press:
      if (decision.from_ms != 0) continue;
      gesture = press_gesture::long_press;
      break;
    case gesture_kind::triple_press: // not asked for: the profile wants two presses at most
    case gesture_kind::act_at_once:
    case gesture_kind::held_event:
    default:
      continue;
    }
    if (in_table(decision.key)) gestures.push_back({wdtvcode_to_str(decision.key), gesture});
  }
}

} // namespace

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

gesture_reader make_gesture_reader(int long_ms, int gap_ms, int delay_ms) {
  gesture_reader reader;
  gesture_add_hold(reader.profile, long_ms > 0 ? static_cast<uint32_t>(long_ms) : 0);
  reader.profile.presses = 2;
  reader.profile.gap_ms = gap_ms > 0 ? static_cast<uint32_t>(gap_ms) : 0;
  reader.delay_ms = delay_ms;
  return reader;
}

void gestures_of_notification(gesture_reader &reader, const key_notification &notification, uint32_t now_ms,
                              std::vector<key_gesture> &gestures) {
  wdtvcode code = notification.code;
  bool repeat =
      notification.repeat_count > 0 && gesture_is_repeat(reader.state, code, now_ms, reader.delay_ms);
  const gesture_profile *profile = in_table(code) ? &reader.profile : nullptr;
  take_decisions(gesture_key(reader.state, profile, code, repeat, now_ms, reader.delay_ms), gestures);
}

int gesture_reader_wait_ms(const gesture_reader &reader, uint32_t now_ms) {
  return gesture_wait_ms(reader.state, now_ms, reader.delay_ms);
}

void gestures_of_time(gesture_reader &reader, uint32_t now_ms, std::vector<key_gesture> &gestures) {
  take_decisions(gesture_timeout(reader.state, now_ms, reader.delay_ms), gestures);
}
