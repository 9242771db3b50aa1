// The pure decisions of dorvd: repeat test, line assembling, client list.
#include "dorvd/dorvd_core.h"
#include "dorvd/event_table_builder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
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

// ---- Line assembling ----

struct assembled {
  std::vector<std::string> lines; // each as the buffer's string, newline included
  int too_long = 0;
};

// Feeds segments to one assembler, as a connection receives them.
assembled assemble(const std::vector<std::string> &segments, line_assembler &assembler) {
  assembled result;
  for (const std::string &segment : segments) {
    for (char byte : segment) {
      switch (line_assembler_push(assembler, byte)) {
      case line_status::complete:
        result.lines.emplace_back(assembler.buffer);
        line_assembler_clear(assembler);
        break;
      case line_status::too_long:
        ++result.too_long;
        break;
      case line_status::incomplete:
        break;
      }
    }
  }
  return result;
}

assembled assemble(const std::vector<std::string> &segments) {
  unique_line_assembler assembler(line_assembler_create());
  if (assembler == nullptr) {
    ADD_FAILURE() << "no memory for a line assembler";
    return {};
  }
  return assemble(segments, *assembler);
}

TEST(LineAssembler, CutsTheStreamAtNewlines) {
  struct {
    const char *what;
    std::vector<std::string> segments;
    std::vector<std::string> lines;
  } cases[] = {
      {"one line", {"PLAY\n"}, {"PLAY\n"}},
      {"two lines in one segment", {"UP\nDOWN\n"}, {"UP\n", "DOWN\n"}},
      {"line split over segments", {"U", "P DO", "WN", "\n"}, {"UP DOWN\n"}},
      {"empty line", {"\n"}, {"\n"}},
      {"carriage return kept", {"UP\r\n"}, {"UP\r\n"}},
      {"zero byte ends the text", {std::string("UP\0DOWN\nHOME\n", 13)}, {"UP", "HOME\n"}},
      {"no newline: nothing yet", {"UP"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    assembled result = assemble(c.segments);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.too_long, 0);
  }
}

TEST(LineAssembler, KeepsTheBufferZeroBeyondTheFill) {
  unique_line_assembler assembler(line_assembler_create());
  ASSERT_NE(assembler, nullptr);
  assemble({"LONGER LINE\n"}, *assembler);
  assembled result = assemble({"UP\n"}, *assembler);
  EXPECT_EQ(result.lines, std::vector<std::string>{"UP\n"});
  EXPECT_EQ(assembler->fill, 0u);
  for (size_t i = 0; i < LINE_BUFFER_SIZE; ++i) ASSERT_EQ(assembler->buffer[i], '\0') << i;
}

TEST(LineAssembler, LongestLineFitsAndALongerOneIsDroppedWhole) {
  std::string longest(LINE_BUFFER_SIZE - 2, 'x');
  assembled result = assemble({longest + "\n"});
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0], longest + "\n");
  EXPECT_EQ(result.too_long, 0);

  // One character more: dropped up to its newline, the next line goes through,
  // also when the overlong line comes in pieces.
  std::string over(LINE_BUFFER_SIZE - 1, 'y');
  result = assemble({"UP\n", over.substr(0, 100), over.substr(100) + "zzz", "zz\nDOWN\n"});
  EXPECT_EQ(result.lines, (std::vector<std::string>{"UP\n", "DOWN\n"}));
  EXPECT_EQ(result.too_long, 1);

  // Far longer than the buffer: still reported once.
  result = assemble({std::string(5 * LINE_BUFFER_SIZE, 'w') + "\nHOME\n"});
  EXPECT_EQ(result.lines, std::vector<std::string>{"HOME\n"});
  EXPECT_EQ(result.too_long, 1);
}

// ---- Client list ----

TEST(ClientList, AppendsAtTheEndAndRemovesAnyRecord) {
  server_cl a{nullptr, 1, nullptr}, b{nullptr, 2, nullptr}, c{nullptr, 3, nullptr};
  server_cl *head = nullptr;
  auto socks = [&head] {
    std::vector<int> result;
    for (server_cl *r = head; r != nullptr; r = r->next) result.push_back(r->sock);
    return result;
  };
  server_cls_append(head, &a);
  server_cls_append(head, &b);
  server_cls_append(head, &c);
  EXPECT_EQ(socks(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(server_cls_remove(head, &b));
  EXPECT_EQ(socks(), (std::vector<int>{1, 3}));
  EXPECT_FALSE(server_cls_remove(head, &b));
  EXPECT_TRUE(server_cls_remove(head, &c)); // the last one, as after a failed thread start
  EXPECT_EQ(socks(), std::vector<int>{1});
  EXPECT_TRUE(server_cls_remove(head, &a)); // the only one
  EXPECT_EQ(head, nullptr);
  server_cls_append(head, &b);
  EXPECT_EQ(socks(), std::vector<int>{2});
}

// ---- Connection cap ----

TEST(ConnectionCap, LeavesTwoDescriptorsPerConnectionAndAReserve) {
  for (rlim_t limit = 0; limit <= 2048; ++limit) {
    int cap = connection_cap(limit);
    ASSERT_GE(cap, 1) << limit;
    ASSERT_LE(cap, MAX_CONNECTIONS) << limit;
    if (limit >= 18) {
      ASSERT_LE(2 * static_cast<rlim_t>(cap) + 16, limit) << limit;
    }
  }
  // The player's limit, and limits that do not fit an int.
  for (rlim_t limit : {rlim_t{1024}, rlim_t{1} << 40, static_cast<rlim_t>(RLIM_INFINITY)}) {
    EXPECT_EQ(connection_cap(limit), 256) << limit;
  }
}

// ---- Recurring failures ----

TEST(ReportLimit, FirstReportThenOnePerInterval) {
  report_limit limit;
  struct {
    int64_t now_ms;
    bool allowed;
  } steps[] = {{0, true}, {1, false}, {999, false}, {1000, true}, {1500, false}, {5000, true}, {5999, false}};
  for (const auto &step : steps) EXPECT_EQ(report_allowed(limit, step.now_ms, 1000), step.allowed) << step.now_ms;
  report_limit late; // the first report comes whatever the clock says
  EXPECT_TRUE(report_allowed(late, -7, 1000));
}

// ---- Failing device ----

TEST(ReadRetryDelay, FirstFailureIsFreeThenGrowsToACap) {
  EXPECT_EQ(read_retry_delay_ms(0), 0);
  EXPECT_EQ(read_retry_delay_ms(1), 0);
  EXPECT_EQ(read_retry_delay_ms(2), 10);
  EXPECT_EQ(read_retry_delay_ms(3), 20);
  EXPECT_EQ(read_retry_delay_ms(8), 640);
  EXPECT_EQ(read_retry_delay_ms(9), 1280);
  EXPECT_EQ(read_retry_delay_ms(10), 2000);
  EXPECT_EQ(read_retry_delay_ms(1000000), 2000);
}

} // namespace
