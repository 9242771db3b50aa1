// Key gestures: timelines of key events and waits, and the decisions made,
// each at its clock value.
#include "gestures/gestures.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "test_support/timeline.h"

namespace {

const wdtvcode HOME = str_to_wdtvcode("HOME"), ENTER = str_to_wdtvcode("ENTER"), STOP = str_to_wdtvcode("STOP"),
               UP = str_to_wdtvcode("UP"), PLAY = str_to_wdtvcode("PLAY");

gesture_profile profile(int presses, std::initializer_list<uint32_t> holds = {},
                        uint32_t gap_ms = GESTURE_GAP_DEFAULT_MS) {
  gesture_profile p;
  p.presses = presses;
  p.gap_ms = gap_ms;
  for (uint32_t hold : holds) gesture_add_hold(p, hold);
  return p;
}

// The profiles of the keys, as the caller looks them up at each event.
using profiles = std::map<wdtvcode, gesture_profile>;

const gesture_profile *profile_of(const profiles &keys, wdtvcode code) {
  auto found = keys.find(code);
  return found == keys.end() ? nullptr : &found->second;
}

// A decision as one line: the console line where there is one, else what the
// caller is to do. "new" marks the first decision of a gesture.
std::string text(const gesture_decision &d) {
  std::string key = wdtvcode_to_str(d.key);
  std::string mark = std::string(d.repeat ? " repeat" : "") + (d.begins ? " new" : "");
  switch (d.kind) {
  case gesture_kind::act_at_once:
    return "act " + key + mark;
  case gesture_kind::held_event:
    return "held " + key + mark;
  case gesture_kind::long_press:
    return "long " + key + " " + std::to_string(d.elapsed_ms) + " ms (" + std::to_string(d.from_ms) + "," +
           std::to_string(d.to_ms) + "]";
  case gesture_kind::short_press:
  case gesture_kind::double_press:
  case gesture_kind::triple_press:
    break;
  }
  char line[GESTURE_LINE_SIZE];
  std::string printed(line, gesture_decision_line(d, line, sizeof line));
  if (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return printed;
}

using namespace timeline;

using lines = std::vector<std::string>;

struct timeline_result {
  lines decided;
  bool waited = false; // whether the machine ever asked for a limited wait
};

// Runs the steps as dorvd's event loop does: it waits as gesture_wait_ms
// says, calling gesture_timeout at the end of each wait that comes before the
// next event, then hands the event over with dorvd's repeat rule. A profile
// in later, from step later_from on, stands for a reload.
timeline_result run(const profiles &keys, int delay_ms, const std::vector<step> &steps,
                    gesture_state *state_out = nullptr, const profiles *later = nullptr, size_t later_from = 0) {
  timeline_result result;
  gesture_state state;
  uint32_t now = 0;
  auto record = [&](const gesture_decisions &made) {
    for (int i = 0; i < made.count; ++i) {
      EXPECT_EQ(made.items[i].at_ms, now) << "a decision's time is that of its call";
      result.decided.push_back(std::to_string(now) + " " + text(made.items[i]));
    }
  };
  bool started = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const step &s = steps[i];
    if (started && !s.busy) {
      for (;;) {
        int wait = gesture_wait_ms(state, now, delay_ms);
        if (wait >= 0) result.waited = true;
        if (wait < 0 || s.at - now < static_cast<uint32_t>(wait) || (!s.idle && s.at - now == 0)) break;
        now += static_cast<uint32_t>(wait);
        record(gesture_timeout(state, now, delay_ms));
        if (gesture_wait_ms(state, now, delay_ms) == 0) {
          ADD_FAILURE() << "a wait of 0 that decides nothing";
          return result;
        }
      }
    }
    started = true;
    now = s.at;
    if (s.idle) continue;
    const profiles &in_use = later != nullptr && i >= later_from ? *later : keys;
    bool repeat = gesture_is_repeat(state, s.code, now, delay_ms);
    record(gesture_key(state, profile_of(in_use, s.code), s.code, repeat, now, delay_ms));
  }
  if (state_out != nullptr) *state_out = state;
  return result;
}

// The decisions without the held events.
lines without_held(const lines &all) {
  lines kept;
  for (const std::string &line : all) {
    if (line.find(" held ") == std::string::npos) kept.push_back(line);
  }
  return kept;
}

TEST(Gestures, PlainKeysActAtOnceAndNeverWait) {
  // No profile, and a profile that wants nothing but the press.
  for (const profiles &keys : {profiles{}, profiles{{UP, profile(1)}, {PLAY, profile(1)}}}) {
    timeline_result got =
        run(keys, 100, held(UP, 1000, 200, 100) + std::vector<step>{key(PLAY, 1500), busy_key(UP, 1510), key(UP, 3000),
                                                                    idle_until(9000)});
    EXPECT_EQ(got.decided, (lines{"1000 act UP new", "1100 act UP repeat", "1200 act UP repeat", "1500 act PLAY new",
                                  "1510 act UP new", "3000 act UP new"}));
    EXPECT_FALSE(got.waited);
  }
}

struct gesture_case {
  const char *what;
  gesture_profile home;
  std::vector<step> steps;
  lines expected;
  int delay_ms = 100;
};

void check_cases(const std::vector<gesture_case> &cases) {
  for (const gesture_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(without_held(run({{HOME, c.home}}, c.delay_ms, c.steps + std::vector<step>{idle_until(60000)}).decided),
              c.expected);
  }
}

// Delay 100: a press is released 120 ms after its last event. Gap 300.
TEST(Gestures, EveryGestureOfOneKey) {
  const gesture_profile long_only = profile(1, {800}), two = profile(2), three = profile(3),
                        two_or_long = profile(2, {800}), three_or_long = profile(3, {800});
  check_cases({
      // Long and short presses alone, as dorvd always decided them.
      {"long only: a tap is short at its release", long_only, {key(HOME, 1000)}, {"1120 Short press of HOME"}},
      {"long only: long at the first event 800 ms after the press, nothing at the release", long_only,
       held(HOME, 1000, 1000, 100), {"1800 long HOME 800 ms (0,800]"}},
      {"long only: 799 ms is not long", long_only, held(HOME, 1000, 700, 100) + std::vector<step>{key(HOME, 1799)},
       {"1919 Short press of HOME"}},
      // Double presses without long ones.
      {"double: a tap waits out the gap", two, {key(HOME, 1000)}, {"1420 Short press of HOME"}},
      {"double: the second press decides at once", two, {key(HOME, 1000), key(HOME, 1300)},
       {"1300 Double press of HOME"}},
      {"double: the second press in the gap's last ms", two, {key(HOME, 1000), key(HOME, 1419)},
       {"1419 Double press of HOME"}},
      {"double: a second press as the gap ends is too slow: two single presses", two,
       {key(HOME, 1000), key(HOME, 1420)}, {"1420 Short press of HOME", "1840 Short press of HOME"}},
      {"double: a held first press counts as one press", two, held(HOME, 1000, 500, 100) + std::vector<step>{key(HOME, 1800)},
       {"1800 Double press of HOME"}},
      {"double: three presses are a double press and a new tap", two,
       {key(HOME, 1000), key(HOME, 1300), key(HOME, 1600)}, {"1300 Double press of HOME", "2020 Short press of HOME"}},
      // Triple presses.
      {"triple: a tap", three, {key(HOME, 1000)}, {"1420 Short press of HOME"}},
      {"triple: two presses are decided when the gap after the second ends", three,
       {key(HOME, 1000), key(HOME, 1300)}, {"1720 Double press of HOME"}},
      {"triple: the third press decides at once", three, {key(HOME, 1000), key(HOME, 1300), key(HOME, 1600)},
       {"1600 Triple press of HOME"}},
      // Double and long presses on one key.
      {"double or long: a tap", two_or_long, {key(HOME, 1000)}, {"1420 Short press of HOME"}},
      {"double or long: a long press", two_or_long, held(HOME, 1000, 1000, 100), {"1800 long HOME 800 ms (0,800]"}},
      {"double or long: the second press could still turn long, so it is decided at its release", two_or_long,
       {key(HOME, 1000), key(HOME, 1300)}, {"1420 Double press of HOME"}},
      {"double or long: a tap, then the second press held long: a short press, then a long one", two_or_long,
       std::vector<step>{key(HOME, 1000)} + held(HOME, 1300, 1000, 100),
       {"2100 Short press of HOME", "2100 long HOME 800 ms (0,800]"}},
      {"double or long: a long press, then a tap", two_or_long,
       held(HOME, 1000, 1000, 100) + std::vector<step>{key(HOME, 2500)},
       {"1800 long HOME 800 ms (0,800]", "2920 Short press of HOME"}},
      {"double or long: a second press too slow", two_or_long, {key(HOME, 1000), key(HOME, 1500)},
       {"1420 Short press of HOME", "1920 Short press of HOME"}},
      // Triple and long presses on one key.
      {"triple or long: two taps, then the third press held long", three_or_long,
       std::vector<step>{key(HOME, 1000), key(HOME, 1300)} + held(HOME, 1600, 900, 100),
       {"2400 Double press of HOME", "2400 long HOME 800 ms (0,800]"}},
      {"triple or long: a tap, then the second press held long", three_or_long,
       std::vector<step>{key(HOME, 1000)} + held(HOME, 1300, 900, 100),
       {"2100 Short press of HOME", "2100 long HOME 800 ms (0,800]"}},
      {"triple or long: the third press is decided at its release", three_or_long,
       {key(HOME, 1000), key(HOME, 1300), key(HOME, 1600)}, {"1720 Triple press of HOME"}},
  });
}

TEST(Gestures, HeldEventsAreToldAtOnceAndActNothing) {
  // Every event of a key with a profile is a held event at its time; the
  // first of a gesture begins it; the second press of a double continues it.
  EXPECT_EQ(run({{HOME, profile(2)}}, 100,
                std::vector<step>{key(HOME, 1000)} + held(HOME, 1300, 200, 100) +
                    std::vector<step>{key(HOME, 2000), idle_until(9000)})
                .decided,
            (lines{"1000 held HOME new", "1300 Double press of HOME", "1300 held HOME", "1400 held HOME repeat",
                   "1500 held HOME repeat", "2000 held HOME new", "2420 Short press of HOME"}));
  EXPECT_EQ(run({{HOME, profile(1, {300})}}, 100, held(HOME, 1000, 400, 100)).decided,
            (lines{"1000 held HOME new", "1100 held HOME repeat", "1200 held HOME repeat",
                   "1300 long HOME 300 ms (0,300]", "1300 held HOME repeat", "1400 held HOME repeat"}));
}

TEST(Gestures, SeveralHoldThresholdsPassOneByOne) {
  const gesture_profile two_holds = profile(1, {800, 2000}), double_or_two_holds = profile(2, {2000, 800});
  check_cases({
      {"held past both", two_holds, held(HOME, 1000, 2500, 100),
       {"1800 long HOME 800 ms (0,800]", "3000 long HOME 2000 ms (800,2000]"}},
      {"released between them", two_holds, held(HOME, 1000, 1500, 100), {"1800 long HOME 800 ms (0,800]"}},
      {"events far apart: both pass at one event", two_holds, {key(HOME, 11000), key(HOME, 13000), key(HOME, 13500)},
       {"13000 long HOME 2000 ms (0,2000]"}, 2000},
      {"a tap, then held past both", double_or_two_holds, std::vector<step>{key(HOME, 1000)} + held(HOME, 1300, 2500, 100),
       {"2100 Short press of HOME", "2100 long HOME 800 ms (0,800]", "3300 long HOME 2000 ms (800,2000]"}},
  });
}

TEST(Gestures, AnotherKeyDecidesTheWaitingGestureFirst) {
  profiles keys{{HOME, profile(2)}, {ENTER, profile(2)}, {STOP, profile(1, {800})}, {PLAY, profile(3)}};
  struct {
    const char *what;
    std::vector<step> steps;
    lines expected;
  } cases[] = {
      {"a plain key in the gap: the tap is decided, then the key acts", {key(HOME, 1000), key(UP, 1200)},
       {"1200 Short press of HOME", "1200 act UP new"}},
      {"two presses so far of a triple: a double press", {key(PLAY, 1000), key(PLAY, 1300), key(UP, 1500)},
       {"1500 Double press of PLAY", "1500 act UP new"}},
      {"another waiting key", {key(HOME, 1000), key(ENTER, 1200), key(ENTER, 1500)},
       {"1200 Short press of HOME", "1500 Double press of ENTER"}},
      {"a key with a long press in the gap", std::vector<step>{key(HOME, 1000)} + held(STOP, 1200, 900, 100),
       {"1200 Short press of HOME", "2000 long STOP 800 ms (0,800]"}},
      {"read while the press was still held (no wait before): the event releases it",
       {key(HOME, 1000), busy_key(UP, 1050)}, {"1050 Short press of HOME", "1050 act UP new"}},
      {"read after the gap ended (no wait before): decided at the event, before it",
       {key(HOME, 1000), busy_key(UP, 2000)}, {"2000 Short press of HOME", "2000 act UP new"}},
      {"a long press in progress needs nothing more", held(STOP, 1000, 900, 100) + std::vector<step>{key(UP, 2000)},
       {"1800 long STOP 800 ms (0,800]", "2000 act UP new"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(without_held(run(keys, 100, c.steps + std::vector<step>{idle_until(60000)}).decided), c.expected);
  }
}

TEST(Gestures, ClockWrap) {
  // 2^32 ms after 0 the clock reads 0 again.
  check_cases({
      {"a double press across the wrap", profile(2), {key(HOME, 4294967200u), key(HOME, 204)},
       {"204 Double press of HOME"}},
      {"a gap that ends after the wrap", profile(2), {key(HOME, 4294967100u)}, {"224 Short press of HOME"}},
      {"a release that falls after the wrap", profile(1, {800}), {key(HOME, 4294967250u)}, {"74 Short press of HOME"}},
      {"a long press across the wrap", profile(1, {800}), held(HOME, 4294967200u, 1000, 100),
       {"704 long HOME 800 ms (0,800]"}},
      {"a tap, then a long press across the wrap", profile(2, {800}),
       std::vector<step>{key(HOME, 4294966700u)} + held(HOME, 4294967000u, 1000, 100),
       {"504 Short press of HOME", "504 long HOME 800 ms (0,800]"}},
  });
}

TEST(Gestures, BoundariesOfTheRepeatWindow) {
  check_cases({
      // Delay 150: the window is 180 ms. 179 ms on is the same press.
      {"179 ms on: one press", profile(2), {key(HOME, 1000), key(HOME, 1179)}, {"1659 Short press of HOME"}, 150},
      {"180 ms on: a second press", profile(2), {key(HOME, 1000), key(HOME, 1180)}, {"1180 Double press of HOME"}, 150},
      {"180 ms on, read without a wait before", profile(2), {key(HOME, 1000), busy_key(HOME, 1180)},
       {"1180 Double press of HOME"}, 150},
      // Delay 7: the window is 8.4 ms, so the release comes at 9 ms.
      {"8 ms on: one press", profile(2), {key(HOME, 1000), key(HOME, 1008)}, {"1317 Short press of HOME"}, 7},
      {"9 ms on: a second press", profile(2), {key(HOME, 1000), key(HOME, 1009)}, {"1009 Double press of HOME"}, 7},
      // A delay of 0 repeats nothing: every event is a press, released at once.
      {"delay 0: a double press", profile(2), {key(HOME, 1000), key(HOME, 1100)}, {"1100 Double press of HOME"}, 0},
      {"delay 0: a press with a long press", profile(1, {800}), {key(HOME, 1000), key(HOME, 1900)},
       {"1000 Short press of HOME", "1900 Short press of HOME"}, 0},
  });
}

TEST(Gestures, WaitsUntilTheReleaseThenUntilTheGapEnds) {
  gesture_state state;
  gesture_profile two = profile(2);
  EXPECT_EQ(gesture_wait_ms(state, 1000, 100), -1);
  gesture_key(state, &two, HOME, false, 1000, 100);
  EXPECT_EQ(gesture_wait_ms(state, 1000, 100), 120);
  EXPECT_EQ(gesture_wait_ms(state, 1119, 100), 1);
  EXPECT_EQ(gesture_wait_ms(state, 1120, 100), 0);
  EXPECT_EQ(gesture_timeout(state, 1119, 100).count, 0);
  EXPECT_EQ(gesture_timeout(state, 1120, 100).count, 0); // released: the gap begins
  EXPECT_EQ(gesture_wait_ms(state, 1120, 100), 300);
  EXPECT_EQ(gesture_wait_ms(state, 1419, 100), 1);
  EXPECT_TRUE(gesture_active(state));
  gesture_decisions decided = gesture_timeout(state, 1420, 100);
  ASSERT_EQ(decided.count, 1);
  EXPECT_EQ(decided.items[0].kind, gesture_kind::short_press);
  EXPECT_EQ(gesture_wait_ms(state, 1420, 100), -1);
  EXPECT_FALSE(gesture_active(state));
  // A delay whose window passes 2^31 ms: the wait is as long as an int goes.
  gesture_key(state, &two, HOME, false, 1000, INT_MAX);
  EXPECT_EQ(gesture_wait_ms(state, 1000, INT_MAX), INT_MAX);
  EXPECT_EQ(gesture_timeout(state, 1000u + 2147483648u, INT_MAX).count, 0);
  EXPECT_EQ(state.phase, gesture_phase::pressed);
}

TEST(Gestures, AGestureKeepsTheProfileItBeganWith) {
  // The profiles change (a reload) after the first press: the press in
  // progress is decided as a double press; the next one takes the new profile.
  profiles before{{HOME, profile(2)}}, after{};
  EXPECT_EQ(run(before, 100, {key(HOME, 1000), key(HOME, 1300), key(HOME, 2000), idle_until(9000)}, nullptr, &after, 1)
                .decided,
            (lines{"1000 held HOME new", "1300 Double press of HOME", "1300 held HOME", "2000 act HOME new"}));
  // And the other way round: a plain key's hold keeps acting at once.
  profiles plain{}, now_long{{HOME, profile(1, {300})}};
  gesture_state state;
  EXPECT_EQ(run(plain, 100, held(HOME, 1000, 500, 100), &state, &now_long, 2).decided,
            (lines{"1000 act HOME new", "1100 act HOME repeat", "1200 act HOME repeat", "1300 act HOME repeat",
                   "1400 act HOME repeat", "1500 act HOME repeat"}));
  EXPECT_TRUE(gesture_active(state));
}

TEST(Gestures, ValuesOutOfRangeTakeTheNearestEnd) {
  check_cases({
      {"7 presses wanted: 3", profile(7), {key(HOME, 1000), key(HOME, 1300), key(HOME, 1600)},
       {"1600 Triple press of HOME"}},
      {"0 presses wanted: 1, a plain key", profile(0), {key(HOME, 1000)}, {"1000 act HOME new"}},
      {"a gap of 10: 50, last ms", profile(2, {}, 10), {key(HOME, 1000), key(HOME, 1169)},
       {"1169 Double press of HOME"}},
      {"a gap of 10: 50, too late", profile(2, {}, 10), {key(HOME, 1000), key(HOME, 1170)},
       {"1170 Short press of HOME", "1340 Short press of HOME"}},
      {"a gap of 5000: 2000", profile(2, {}, 5000), {key(HOME, 1000), key(HOME, 3120)},
       {"3120 Short press of HOME", "5240 Short press of HOME"}},
  });
}

TEST(Gestures, ProfileListsTheSmallestThresholdsAndKeepsTheLongest) {
  gesture_profile p;
  for (uint32_t hold : {2000u, 0u, 800u, 2000u, 300u}) gesture_add_hold(p, hold);
  EXPECT_EQ(std::vector<uint32_t>(p.hold_ms, p.hold_ms + p.hold_count), (std::vector<uint32_t>{300, 800, 2000}));
  EXPECT_EQ(p.longest_hold_ms, 2000u);
  // Ten values, in no order: the eight smallest listed, the longest kept.
  gesture_profile many;
  for (uint32_t hold : {1000u, 100u, 900u, 200u, 800u, 300u, 700u, 400u, 600u, 500u}) gesture_add_hold(many, hold);
  EXPECT_EQ(std::vector<uint32_t>(many.hold_ms, many.hold_ms + many.hold_count),
            (std::vector<uint32_t>{100, 200, 300, 400, 500, 600, 700, 800}));
  EXPECT_EQ(many.longest_hold_ms, 1000u);
  gesture_profile longer = many;
  gesture_add_hold(longer, 1500);
  EXPECT_EQ(std::vector<uint32_t>(longer.hold_ms, longer.hold_ms + longer.hold_count),
            (std::vector<uint32_t>{100, 200, 300, 400, 500, 600, 700, 800}));
  EXPECT_EQ(longer.longest_hold_ms, 1500u);
  // Held with events every 50 ms: each listed threshold passes at its time;
  // past the last listed, every event passes the range up to it, so 900 and
  // 1000 pass at their times too; past the longest, nothing more.
  EXPECT_EQ(without_held(run({{HOME, many}}, 100, held(HOME, 1000, 1200, 50)).decided),
            (lines{"1100 long HOME 100 ms (0,100]", "1200 long HOME 200 ms (100,200]",
                   "1300 long HOME 300 ms (200,300]", "1400 long HOME 400 ms (300,400]",
                   "1500 long HOME 500 ms (400,500]", "1600 long HOME 600 ms (500,600]",
                   "1700 long HOME 700 ms (600,700]", "1800 long HOME 800 ms (700,800]",
                   "1850 long HOME 850 ms (800,850]", "1900 long HOME 900 ms (850,900]",
                   "1950 long HOME 950 ms (900,950]", "2000 long HOME 1000 ms (950,1000]"}));
  // A profile filled by hand with the longest only in its list works alike.
  gesture_profile by_hand;
  by_hand.hold_ms[0] = 300;
  by_hand.hold_count = 1;
  EXPECT_EQ(without_held(run({{HOME, by_hand}}, 100, held(HOME, 1000, 500, 100)).decided),
            (lines{"1300 long HOME 300 ms (0,300]"}));
}

TEST(Gestures, DecisionLines) {
  auto decision = [](gesture_kind kind, wdtvcode code, uint32_t elapsed = 0, uint32_t from = 0) {
    gesture_decision d;
    d.kind = kind;
    d.key = code;
    d.elapsed_ms = elapsed;
    d.from_ms = from;
    d.to_ms = elapsed;
    return d;
  };
  struct {
    gesture_decision decision;
    const char *line;
  } cases[] = {
      {decision(gesture_kind::short_press, STOP), "Short press of STOP\n"},
      {decision(gesture_kind::double_press, ENTER), "Double press of ENTER\n"},
      {decision(gesture_kind::triple_press, ENTER), "Triple press of ENTER\n"},
      {decision(gesture_kind::long_press, STOP, 2004), "Long press of STOP after 2004 ms\n"},
      {decision(gesture_kind::long_press, 0x12345u, 4294967295u), "Long press of UNKNOWN after 4294967295 ms\n"},
      // A later threshold of a long press, and the events: no line.
      {decision(gesture_kind::long_press, STOP, 3000, 800), ""},
      {decision(gesture_kind::act_at_once, STOP), ""},
      {decision(gesture_kind::held_event, STOP), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    char line[GESTURE_LINE_SIZE];
    std::memset(line, 'x', sizeof line);
    EXPECT_EQ(gesture_decision_line(c.decision, line, sizeof line), std::strlen(c.line));
    EXPECT_STREQ(line, c.line);
  }
  // Cut short to the room given, always terminated.
  char small[8];
  EXPECT_EQ(gesture_decision_line(decision(gesture_kind::double_press, ENTER), small, sizeof small), 7u);
  EXPECT_STREQ(small, "Double ");
  char none[1] = {'x'};
  EXPECT_EQ(gesture_decision_line(decision(gesture_kind::double_press, ENTER), none, 0), 0u);
  EXPECT_EQ(none[0], 'x');
}

} // namespace
