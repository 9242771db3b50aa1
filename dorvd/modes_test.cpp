// dorvd's modes: timelines of keys, mode events, timeouts and reloads.
#include "dorvd/modes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One step of a timeline and what it must give.
struct step {
  // Selects the function that the step calls; the fields below marked with other kinds keep their
  // defaults.
  enum { key, to, timeout, reload } what;
  uint32_t at_ms;
  const char *mode = nullptr; // to: the mode event's mode
  int32_t timeout_ms = 0;     // to: its timeout
  bool changed = false;       // to, timeout, reload: whether the mode changed
  const char *now_in = "";    // the mode after the step
  // Measured at at_ms itself, so a key step shows the full timeout again, while a timeout step
  // that comes too early shows what is left.
  int wait_ms = -1;           // mode_wait_ms right after the step
};

// Builds just the fields that names_mode reads, the rest zeroed. The casts drop const from string
// literals, so these events must never be written to or freed; mode_reload merely reads them.
ir_event section(int32_t type, const char *in_mode, const char *mode) {
  ir_event event{};
  event.type = type;
  event.name = const_cast<char *>("s");
  event.in_mode = const_cast<char *>(in_mode);
  event.mode = const_cast<char *>(mode);
  return event;
}

// Each case is a timeline on one state. In the last-key case, music starts at 1000 with 5000 ms,
// and the key at 4000 moves the due time from 6000 to 9000: at 8999 one ms is left, at 9000 the
// mode falls back.
TEST(Modes, TimelinesOfKeysModeEventsAndTimeouts) {
  // A key at WRAP + 200 comes 56 ms before the wrap, so a timeout of 1000 ms falls due at 1000 -
  // 56 = 944 on the wrapped clock.
  constexpr uint32_t WRAP = 0xFFFFFF00u; // 256 ms before the clock wraps
  struct {
    const char *what;
    std::vector<step> steps;
  } cases[] = {
      {"starts in the default mode, where keys and timeouts change nothing",
       {{step::key, 5, nullptr, 0, false, "default", -1}, {step::timeout, 100000, nullptr, 0, false, "default", -1}}},
      {"a switch without a timeout stays until the next mode event",
       {{step::to, 10, "music", 0, true, "music", -1},
        {step::timeout, 999999, nullptr, 0, false, "music", -1},
        {step::to, 1000000, "default", 0, true, "default", -1}}},
      {"the timeout counts from the last key",
       {{step::to, 1000, "music", 5000, true, "music", 5000},
        {step::key, 4000, nullptr, 0, false, "music", 5000},
        {step::timeout, 8999, nullptr, 0, false, "music", 1},
        {step::timeout, 9000, nullptr, 0, true, "default", -1},
        {step::timeout, 20000, nullptr, 0, false, "default", -1}}},
      {"a switch to the mode in force changes nothing but its timeout",
       {{step::to, 0, "music", 5000, true, "music", 5000},
        {step::to, 2000, "music", 0, false, "music", -1},
        {step::timeout, 100000, nullptr, 0, false, "music", -1}}},
      {"a switch to another mode takes that one's timeout",
       {{step::to, 0, "music", 5000, true, "music", 5000},
        {step::to, 100, "video", 300, true, "video", 300},
        {step::timeout, 400, nullptr, 0, true, "default", -1}}},
      {"the default mode has no timeout", {{step::to, 0, "default", 5000, false, "default", -1}}},
      {"the timeout across the clock's wrap",
       {{step::to, WRAP, "music", 1000, true, "music", 1000},
        {step::key, WRAP + 200, nullptr, 0, false, "music", 1000},
        {step::timeout, 943, nullptr, 0, false, "music", 1},
        {step::timeout, 944, nullptr, 0, true, "default", -1}}},
      {"a due timeout before a key falls back first",
       {{step::to, 0, "music", 50, true, "music", 50}, {step::timeout, 60, nullptr, 0, true, "default", -1},
        {step::key, 60, nullptr, 0, false, "default", -1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, then shared by its steps: a step's expectations rest on all the steps
    // before it.
    mode_state state;
    for (const step &s : c.steps) {
      SCOPED_TRACE(s.at_ms);
      // Stays false for a key step, since mode_key reports no change.
      bool changed = false;
      switch (s.what) {
      case step::key: mode_key(state, s.at_ms); break;
      case step::to: changed = mode_switch(state, s.mode, s.timeout_ms, s.at_ms); break;
      case step::timeout: changed = mode_timeout(state, s.at_ms); break;
      // A step carries no event table to reload from; the test below covers reloads.
      case step::reload: break;
      }
      EXPECT_EQ(changed, s.changed);
      EXPECT_STREQ(mode_of(state), s.now_in);
      // mode_wait_ms takes the state as const, so asking here does not disturb the next step.
      EXPECT_EQ(mode_wait_ms(state, s.at_ms), s.wait_ms);
    }
  }
}

// Each case enters music, reloads once, and checks both the mode and its timeout afterwards.
TEST(Modes, AReloadKeepsAModeThatTheNewTableStillNames) {
  ir_event in_music = section(IR_EVENT_SHELL, "music", nullptr);
  ir_event to_music = section(IR_EVENT_MODE, nullptr, "music");
  // Its in_mode still says music, so the type alone must keep it from counting.
  ir_event disabled_in_music = section(IR_EVENT_NONE, "music", nullptr);
  ir_event in_video = section(IR_EVENT_SHELL, "video", nullptr);
  // Its in_mode is another mode, so the match has to come from the mode it switches to.
  ir_event to_music_in_video = section(IR_EVENT_MODE, "video", "music");
  struct {
    const char *what;
    std::vector<ir_event *> events; // {nullptr}: a null entry; empty: no table at all
    bool table;
    bool changed;
    const char *now_in;
  } cases[] = {
      {"a section in the mode", {&in_video, &in_music}, true, false, "music"},
      {"a mode event to it, in another mode", {&to_music_in_video}, true, false, "music"},
      {"a mode event to it", {&to_music}, true, false, "music"},
      {"only a disabled section in it", {&disabled_in_music, &in_video}, true, true, "default"},
      {"null entries and another mode", {nullptr, &in_video}, true, true, "default"},
      {"no table", {}, false, true, "default"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    mode_state state;
    // Entered at 0 with 1000 ms, so a kept mode has 600 ms left at 400. A reload that restarted or
    // cleared the timeout would give a different wait.
    ASSERT_TRUE(mode_switch(state, "music", 1000, 0));
    // Points into the case's own vector, which outlives the call. It is built for the case without
    // a table too, where null is passed in its place.
    ir_event_table table{c.events.data(), static_cast<int32_t>(c.events.size())};
    EXPECT_EQ(mode_reload(state, c.table ? &table : nullptr), c.changed);
    EXPECT_STREQ(mode_of(state), c.now_in);
    // A kept mode keeps its timeout running; the default has none.
    EXPECT_EQ(mode_wait_ms(state, 400), c.changed ? -1 : 600);
  }
  mode_state in_default;
  // The null events pointer is never followed: mode_reload returns for the default mode before it
  // looks at the table.
  ir_event_table empty{nullptr, 0};
  EXPECT_FALSE(mode_reload(in_default, &empty)) << "the default mode is in every table";
}

}  // namespace
