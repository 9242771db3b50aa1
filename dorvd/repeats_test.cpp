// The repeat test: clock values, the window, and timelines of key events
// with the codes and repeat counts they give.
#include "dorvd/repeats.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr wdtvcode UP = 0xFA057984u, DOWN = 0xFF007984u, PLAY = 0xF50A7984u;

TEST(ClockMs, WrapsModulo2To32) {
  EXPECT_EQ(clock_ms(0, 0), 0u);
  EXPECT_EQ(clock_ms(12, 345999), 12345u);
  // 4294967.296 s is 2^32 ms: one millisecond later the clock reads 1.
  EXPECT_EQ(clock_ms(4294967, 297000), 1u);
  EXPECT_EQ(clock_ms(4294967, 295999), 4294967295u);
  EXPECT_EQ(clock_ms(1700000000, 123456), static_cast<uint32_t>(1700000000000ull + 123));
}

TEST(RepeatWindow, IsStrictlyBelowOnePointTwoTimesTheDelay) {
  struct {
    uint32_t now, last;
    int delay;
    bool repeat;
  } cases[] = {
      {1179, 1000, 150, true},
      {1180, 1000, 150, false},
      {1000, 1000, 150, true},
      {10, 4294967290u, 150, true},   // wrapped: 16 ms apart
      {200, 4294967290u, 150, false}, // wrapped: 206 ms apart
      {1000, 1000, 0, false},
      {1001, 1000, -150, false},
      {1000, 1000, -1, false},
      {1000 + 1199, 1000, 1000, true},
      {1000 + 1200, 1000, 1000, false},
      {0, 1, 2000000000, false}, // 2^32 - 1 ms apart: beyond every window
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.now << " after " << c.last << ", delay " << c.delay);
    EXPECT_EQ(within_repeat_window(c.now, c.last, c.delay), c.repeat);
  }
}

struct key_event {
  wdtvcode read;
  uint32_t at_ms;
  wdtvcode code;
  int count;
};

void run_events(int delay, const std::vector<key_event> &events) {
  repeat_state state;
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "event " << i);
    EXPECT_EQ(repeat_test(state, events[i].read, events[i].at_ms, delay), events[i].code);
    EXPECT_EQ(state.repeat_count, events[i].count);
    EXPECT_EQ(state.last_event_time, events[i].at_ms);
  }
}

TEST(RepeatTest, KeyWithinTheWindowTakesThePreviousCode) {
  run_events(150, {{UP, 10000, UP, 0}, {DOWN, 10100, UP, 1}, {DOWN, 10279, UP, 2}, {DOWN, 10459, DOWN, 0}});
}

TEST(RepeatTest, CountIsResetByADifferentCodeOnly) {
  run_events(150, {{PLAY, 10000, PLAY, 0}, {PLAY, 12000, PLAY, 1}, {PLAY, 15000, PLAY, 2}, {UP, 20000, UP, 0}});
}

TEST(RepeatTest, DelayOfZeroOrLessNeverRepeatsByTime) {
  for (int delay : {0, -100}) {
    SCOPED_TRACE(delay);
    run_events(delay, {{UP, 5000, UP, 0}, {DOWN, 5000, DOWN, 0}, {DOWN, 5001, DOWN, 1}, {UP, 5001, UP, 0}});
  }
}

TEST(RepeatTest, FirstEventIsTestedAgainstTimeZeroAndCodeZero) {
  // A first code of 0 equals the initial previous code.
  run_events(0, {{0, 50000, 0, 1}});
  // A first event within the window of clock value 0 becomes code 0.
  run_events(150, {{UP, 100, 0, 1}, {DOWN, 1000, DOWN, 0}});
}

TEST(RepeatTest, RepeatAcrossTheClockWrap) {
  run_events(150, {{UP, 4294967200u, UP, 0}, {DOWN, 50, UP, 1}, {DOWN, 500, DOWN, 0}});
}

TEST(RepeatTest, EventWithoutAClockReadingIsNoRepeatAndKeepsTheLastTime) {
  repeat_state state;
  EXPECT_EQ(repeat_test(state, UP, 10000, 150), UP);
  // Within the window of the last time, and of the initial time 0: still
  // the code that was read.
  for (wdtvcode code : {DOWN, UP, UP}) {
    EXPECT_EQ(repeat_test_without_clock(state, code), code);
    EXPECT_EQ(state.last_event_time, 10000u);
  }
  EXPECT_EQ(state.repeat_count, 1); // the second UP in a row
  EXPECT_EQ(repeat_test(state, DOWN, 10100, 150), UP) << "the clock works again";
  EXPECT_EQ(state.repeat_count, 2);

  repeat_state fresh;
  EXPECT_EQ(repeat_test_without_clock(fresh, PLAY), PLAY);
  EXPECT_EQ(fresh.repeat_count, 0);
  EXPECT_EQ(fresh.last_event_time, 0u);
}

} // namespace
