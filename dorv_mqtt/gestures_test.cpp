// Gestures: their names for Home Assistant, and which notifications make them
// over time, driven the way the bridge's loop drives the reader.
#include "dorv_mqtt/gestures.h"

#include <gtest/gtest.h>
#include <utility>

#include "dorv_mqtt/mqtt_test_support.h"
#include "ir_io/ir_keys.h"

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

struct timed_notification {
  uint32_t at_ms;
  key_notification notification;
};

using timed_gesture = std::pair<uint32_t, std::string>; // when, its event type

// Runs the notifications through a reader as the bridge's loop does: it waits
// at most gesture_reader_wait_ms for the next notification and, when that
// wait ends first, asks for what fell due; after the last notification it
// waits until nothing is left. Returns each gesture with its time.
std::vector<timed_gesture> run(const std::vector<timed_notification> &timeline, int long_ms = 800, int gap_ms = 300,
                               int delay_ms = 150) {
  gesture_reader reader = make_gesture_reader(long_ms, gap_ms, delay_ms);
  std::vector<timed_gesture> out;
  auto take = [&out](uint32_t now, const std::vector<key_gesture> &gestures) {
    for (const key_gesture &g : gestures) out.emplace_back(now, event_type(g.key, g.gesture));
  };
  uint32_t now = timeline.empty() ? 0 : timeline.front().at_ms;
  for (size_t i = 0;; ++i) {
    bool more = i < timeline.size();
    // Each wait ends in a release or the end of a gap: a few per gesture.
    for (int wait, waits = 0; (wait = gesture_reader_wait_ms(reader, now)) >= 0; ++waits) {
      // A notification that comes first ends the wait.
      if (more && static_cast<uint32_t>(timeline[i].at_ms - now) < static_cast<uint32_t>(wait)) break;
      if (waits == 10) {
        ADD_FAILURE() << "the reader keeps asking for waits at " << now;
        break;
      }
      now += static_cast<uint32_t>(wait);
      std::vector<key_gesture> gestures;
      gestures_of_time(reader, now, gestures);
      take(now, gestures);
    }
    if (!more) break;
    now = timeline[i].at_ms;
    std::vector<key_gesture> gestures;
    gestures_of_notification(reader, timeline[i].notification, now, gestures);
    take(now, gestures);
  }
  return out;
}

const wdtvcode PLAY = str_to_wdtvcode("PLAY"), HOME = str_to_wdtvcode("HOME");

// A key held from at_ms: its press, then a repeat every interval_ms until
// until_ms, with dorvd's repeat counts going on from first_count.
std::vector<timed_notification> held(wdtvcode code, uint32_t at_ms, uint32_t until_ms, uint32_t interval_ms = 100,
                                     int first_count = 0) {
  std::vector<timed_notification> events;
  int count = first_count;
  for (uint32_t t = at_ms; static_cast<int32_t>(until_ms - t) >= 0; t += interval_ms)
    events.push_back({t, {code, wdtvcode_to_str(code), count++}});
  return events;
}

std::vector<timed_notification> joined_timeline(std::initializer_list<std::vector<timed_notification>> parts) {
  std::vector<timed_notification> all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// With --long-ms 800, --gap-ms 300 and --delay-ms 150: a key is let go 180 ms
// after its last notification; a tap is a short press once the gap after
// that has passed with no second press.
TEST(Gestures, EachGestureIsDecidedOnceAtItsTime) {
  struct {
    const char *what;
    std::vector<timed_notification> timeline;
    std::vector<timed_gesture> expected;
  } cases[] = {
      {"a tap", {{1000, {PLAY, "PLAY", 0}}}, {{1480, "play"}}},
      {"a held key: one long press as it passes 800 ms, nothing at its release", held(PLAY, 1000, 2600),
       {{1800, "play_long"}}},
      {"a key held with repeats 170 ms apart is still held", held(PLAY, 1000, 2200, 170), {{1850, "play_long"}}},
      {"a double press", {{1000, {PLAY, "PLAY", 0}}, {1250, {PLAY, "PLAY", 1}}}, {{1430, "play_double"}}},
      {"a second tap just after the release window is a second press",
       {{1000, {PLAY, "PLAY", 0}}, {1180, {PLAY, "PLAY", 1}}},
       {{1360, "play_double"}}},
      // dorvd counts the same key pressed again as a repeat whatever the
      // pause; the bridge's own window says it is a new press.
      {"dorvd's repeat count after a pause is a new press",
       {{1000, {PLAY, "PLAY", 4}}, {3000, {PLAY, "PLAY", 5}}},
       {{1480, "play"}, {3480, "play"}}},
      {"another key ends the gesture at once", {{1000, {PLAY, "PLAY", 0}}, {1100, {HOME, "HOME", 0}}},
       {{1100, "play"}, {1580, "home"}}},
      {"a code outside the table gives nothing and ends the gesture",
       {{1000, {PLAY, "PLAY", 0}}, {1050, {0x12345678u, "UNKNOWN", 0}}},
       {{1050, "play"}}},
      {"the table's first name of the code", {{1000, {PLAY, "PAUSE", 0}}}, {{1480, "play"}}},
      {"a tap, then the key held: a short press, then a long one",
       joined_timeline({{{1000, {PLAY, "PLAY", 0}}}, held(PLAY, 1250, 2400, 100, 1)}),
       {{2050, "play"}, {2050, "play_long"}}},
      {"the clock wraps during the hold", held(PLAY, 4294967000u, 1000), {{504, "play_long"}}},
  };
  for (const auto &c : cases) EXPECT_EQ(run(c.timeline), c.expected) << c.what;
}

TEST(Gestures, TheOptionsSetTheThresholds) {
  // --delay-ms 300: repeats 300 ms apart are one hold (window 360 ms).
  EXPECT_EQ(run(held(HOME, 0, 1500, 300), 800, 300, 300), (std::vector<timed_gesture>{{900, "home_long"}}));
  // --delay-ms 100: the same repeats are presses of their own, taken in twos.
  EXPECT_EQ(run(held(HOME, 0, 900, 300), 800, 300, 100),
            (std::vector<timed_gesture>{{420, "home_double"}, {1020, "home_double"}}));
  // --long-ms 2000 and --gap-ms 100.
  EXPECT_EQ(run(held(HOME, 0, 1900), 2000, 100, 150), (std::vector<timed_gesture>{{2180, "home"}}));
  EXPECT_EQ(run({{0, {HOME, "HOME", 0}}, {300, {HOME, "HOME", 1}}}, 800, 100, 150),
            (std::vector<timed_gesture>{{280, "home"}, {580, "home"}}));
}

} // namespace
