// Gestures: their names for Home Assistant, and which notifications make them.
#include "dorv_mqtt/gestures.h"

#include <gtest/gtest.h>

#include "dorv_mqtt/mqtt_test_support.h"
#include "ir_io/ir_io.h"

namespace {

TEST(Gestures, NamesForHomeAssistant) {
  struct {
    const char *key;
    press_gesture gesture;
    const char *trigger;
    const char *event;
  } cases[] = {
      {"PLAY", press_gesture::short_press, "button_short_press", "play"},
      {"PLAY", press_gesture::long_press, "button_long_press", "play_long"},
      {"PREVIOUS", press_gesture::double_press, "button_double_press", "previous_double"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(std::string(trigger_type(c.gesture)), c.trigger);
    EXPECT_EQ(event_type(c.key, c.gesture), c.event);
    json_value value;
    std::string error;
    ASSERT_TRUE(parse_json(gesture_payload({c.key, c.gesture}), value, error)) << error;
    ASSERT_EQ(value.members.size(), 1u);
    EXPECT_EQ(value.member("event_type")->text, c.event);
  }
}

// Until the press machine that dorvd will share takes its place, the first
// notification of each press is a short press and nothing else is a gesture.
TEST(Gestures, OnlyTheFirstNotificationOfAPressIsAShortPress) {
  wdtvcode play = str_to_wdtvcode("PLAY"), home = str_to_wdtvcode("HOME");
  struct {
    key_notification notification;
    std::vector<std::string> keys; // short presses expected
  } cases[] = {
      {{play, "PLAY", 0}, {"PLAY"}},
      {{home, "HOME", 0}, {"HOME"}},
      {{play, "PLAY", 1}, {}},
      {{play, "PLAY", 37}, {}},
      {{play, "PLAY", -1}, {}},
      {{12345, "UNKNOWN", 0}, {}},
      // The table's first name of the code, whatever the line said.
      {{play, "PAUSE", 0}, {"PLAY"}},
  };
  for (const auto &c : cases) {
    std::vector<key_gesture> gestures;
    gestures_of_notification(c.notification, gestures);
    std::vector<std::string> keys;
    for (const key_gesture &gesture : gestures) {
      keys.push_back(gesture.key);
      EXPECT_EQ(gesture.gesture, press_gesture::short_press);
    }
    EXPECT_EQ(keys, c.keys) << c.notification.name << ":" << c.notification.repeat_count;
  }
}

} // namespace
