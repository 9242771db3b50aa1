// Long and short presses: timelines of key events, waits and releases, and
// what acts, what the player receives, what the clients are told and which
// decision lines are printed, each at its clock value.
#include "dorvd/holds.h"
#include "test_support/event_table_builder.h"
#include "dorvd/repeats.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/timeline.h"

namespace {

constexpr wdtvcode UP = 0xFA057984u, PLAY = 0xF50A7984u, HOME = 0xF9067984u, SEARCH = 0xF00F7984u,
                   POWER = 0xED127984u, DOWN = 0xFF007984u;

ir_event section(const char *name, int32_t type, wdtvcode code, int32_t hold_ms = 0, bool press_only = false,
                 wdtvcode alias = 0) {
  ir_event event{};
  event.type = type;
  event.name = const_cast<char *>(name);
  event.code = code;
  event.alias = alias;
  event.hold_ms = hold_ms;
  event.press_only = press_only ? 1 : 0;
  return event;
}
ir_event shell(const char *name, wdtvcode code, int32_t hold_ms = 0, bool press_only = false) {
  return section(name, IR_EVENT_SHELL, code, hold_ms, press_only);
}
ir_event sequence(const char *name, wdtvcode code, int32_t hold_ms = 0, bool press_only = false) {
  return section(name, IR_EVENT_SEQUENCE, code, hold_ms, press_only);
}
ir_event alias(const char *name, wdtvcode code, wdtvcode to, int32_t hold_ms = 0, bool press_only = false) {
  return section(name, IR_EVENT_ALIAS, code, hold_ms, press_only, to);
}

// Everything the state machine asks for, as "clock what" lines.
struct recorder {
  uint32_t now = 0;
  std::vector<std::string> lines;
  void add(const std::string &what) { lines.push_back(std::to_string(now) + " " + what); }
};

hold_actions recording(recorder &r) {
  hold_actions actions;
  actions.act = [](const ir_event &event, void *c) { static_cast<recorder *>(c)->add(std::string("act ") + event.name); };
  actions.forward = [](wdtvcode code, void *c) {
    static_cast<recorder *>(c)->add(std::string("player ") + wdtvcode_to_str(code));
  };
  actions.notify = [](wdtvcode code, int count, void *c) {
    static_cast<recorder *>(c)->add(std::string("client ") + wdtvcode_to_str(code) + ":" + std::to_string(count));
  };
  actions.decision = [](const char *line, void *c) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<recorder *>(c)->add("line " + text);
  };
  actions.context = &r;
  return actions;
}

using namespace timeline;

// Runs the steps as the event loop does: it waits as hold_wait_ms says,
// calling hold_timeout at the end of each wait that comes before the next
// event, then applies the repeat test and hands the event over.
std::vector<std::string> run(int delay_ms, const ir_event_table *table, const std::vector<step> &steps,
                             hold_state *state_out = nullptr, const ir_event_table *later_table = nullptr,
                             size_t later_from = 0) {
  recorder r;
  hold_actions actions = recording(r);
  hold_state state;
  repeat_state repeats;
  bool started = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const step &s = steps[i];
    if (started && !s.busy) {
      for (;;) {
        int wait = hold_wait_ms(state, r.now, delay_ms);
        if (wait < 0 || s.at - r.now < static_cast<uint32_t>(wait) || (!s.idle && s.at - r.now == 0)) break;
        r.now += static_cast<uint32_t>(wait);
        hold_timeout(state, r.now, delay_ms, actions);
        if (hold_wait_ms(state, r.now, delay_ms) == 0) ADD_FAILURE() << "a wait of 0 that decides nothing";
      }
    }
    started = true;
    r.now = s.at;
    if (s.idle) continue;
    const ir_event_table *in_use = later_table != nullptr && i >= later_from ? later_table : table;
    wdtvcode code = repeat_test(repeats, s.code, s.at, delay_ms);
    hold_event(state, in_use, code, repeats.repeat_count, s.at, delay_ms, actions);
  }
  if (state_out != nullptr) *state_out = state;
  return r.lines;
}

using lines = std::vector<std::string>;

// The lines without the clients' ones.
lines without_clients(const lines &all) {
  lines kept;
  for (const std::string &line : all) {
    if (line.find(" client ") == std::string::npos) kept.push_back(line);
  }
  return kept;
}

TEST(Holds, KeysWithoutLongPressSectionsActAtOnceAsAlways) {
  table_builder table{alias("a", SEARCH, HOME), sequence("s", HOME), shell("p", PLAY)};
  // Every event acts at once, repeats included, and nothing waits.
  EXPECT_EQ(run(150, &table.table, held(SEARCH, 1000, 200, 100) + std::vector<step>{key(UP, 2000), idle_until(3000)}),
            (lines{"1000 act s", "1000 client HOME:0", "1100 act s", "1100 client HOME:1", "1200 act s",
                   "1200 client HOME:2", "2000 player UP", "2000 client UP:0"}));
  EXPECT_EQ(run(150, nullptr, {key(UP, 1000), key(UP, 1100), idle_until(2000)}),
            (lines{"1000 player UP", "1000 client UP:0", "1100 player UP", "1100 client UP:1"}));
}

TEST(Holds, ShortAndLongPressOfOneKey) {
  table_builder table{shell("Lock", HOME, 800), sequence("Menu", HOME)};
  struct {
    const char *what;
    std::vector<step> steps;
    lines expected;
    bool with_clients = false;
  } cases[] = {
      {"tap: decided at the release, 1.2 delays after the press",
       {key(HOME, 1000), idle_until(3000)},
       {"1000 client HOME:0", "1120 line Short press of HOME", "1120 act Menu"}, true},
      {"short hold: one press, whatever repeats came",
       held(HOME, 1000, 300, 100) + std::vector<step>{idle_until(3000)},
       {"1000 client HOME:0", "1100 client HOME:1", "1200 client HOME:2", "1300 client HOME:3",
        "1420 line Short press of HOME", "1420 act Menu"}, true},
      {"just short of the hold",
       held(HOME, 1000, 790, 10) + std::vector<step>{idle_until(3000)},
       {"1910 line Short press of HOME", "1910 act Menu"}},
      {"long hold: at the first event 800 ms after the press, once",
       held(HOME, 1000, 1000, 100) + std::vector<step>{idle_until(4000)},
       {"1800 line Long press of HOME after 800 ms", "1800 act Lock"}},
      {"long hold whose events come late: the time of the first one past 800 ms",
       held(HOME, 1000, 1100, 110) + std::vector<step>{idle_until(4000)},
       {"1880 line Long press of HOME after 880 ms", "1880 act Lock"}},
      {"after a long press the next press of the key is a press again, though its count goes on",
       held(HOME, 1000, 900, 100) + std::vector<step>{key(HOME, 5000), idle_until(6000)},
       {"1800 line Long press of HOME after 800 ms", "1800 act Lock", "5120 line Short press of HOME",
        "5120 act Menu"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    lines got = run(100, &table.table, c.steps);
    EXPECT_EQ(c.with_clients ? got : without_clients(got), c.expected);
  }
  // Clients are told of every event once, at read time, the decision aside.
  lines got = run(100, &table.table, held(HOME, 1000, 900, 100) + std::vector<step>{key(HOME, 5000), idle_until(6000)});
  lines clients;
  for (const std::string &line : got) {
    if (line.find(" client ") != std::string::npos) clients.push_back(line);
  }
  EXPECT_EQ(clients, (lines{"1000 client HOME:0", "1100 client HOME:1", "1200 client HOME:2", "1300 client HOME:3",
                            "1400 client HOME:4", "1500 client HOME:5", "1600 client HOME:6", "1700 client HOME:7",
                            "1800 client HOME:8", "1900 client HOME:9", "5000 client HOME:10"}));
}

TEST(Holds, TwoHoldValuesOnOneKeyActEachWhenItsTimeComes) {
  table_builder table{shell("A", HOME, 800), shell("B", HOME, 2000), shell("Plain", HOME)};
  EXPECT_EQ(without_clients(run(100, &table.table, held(HOME, 1000, 2500, 100) + std::vector<step>{idle_until(9000)})),
            (lines{"1800 line Long press of HOME after 800 ms", "1800 act A", "3000 act B"}));
  // Released between the two: only the shorter acted.
  EXPECT_EQ(without_clients(run(100, &table.table, held(HOME, 1000, 1500, 100) + std::vector<step>{idle_until(9000)})),
            (lines{"1800 line Long press of HOME after 800 ms", "1800 act A"}));
  // Events far apart: both are due at the first event, and act in table order.
  table_builder reversed{shell("B", HOME, 2000), shell("A", HOME, 800)};
  EXPECT_EQ(without_clients(run(2000, &reversed.table, {key(HOME, 11000), key(HOME, 13000), key(HOME, 13500),
                                                        idle_until(9000)})),
            (lines{"13000 line Long press of HOME after 2000 ms", "13000 act B", "13000 act A"}));
}

TEST(Holds, AliasesOnTheWayToALongPressSection) {
  table_builder table{alias("Find", SEARCH, HOME), shell("Lock", HOME, 800)};
  // The clients are told the code after the alias; a tap forwards it.
  EXPECT_EQ(run(100, &table.table, {key(SEARCH, 1000), idle_until(2000)}),
            (lines{"1000 client HOME:0", "1120 line Short press of SEARCH", "1120 player HOME"}));
  EXPECT_EQ(without_clients(run(100, &table.table, held(SEARCH, 1000, 900, 100) + std::vector<step>{idle_until(3000)})),
            (lines{"1800 line Long press of SEARCH after 800 ms", "1800 act Lock"}));
  // A long-press alias forwards its code once.
  table_builder off{alias("Off", HOME, POWER, 1000)};
  EXPECT_EQ(without_clients(run(100, &off.table, held(HOME, 1000, 1500, 100) + std::vector<step>{idle_until(4000)})),
            (lines{"2000 line Long press of HOME after 1000 ms", "2000 player POWER"}));
  EXPECT_EQ(without_clients(run(100, &off.table, {key(HOME, 1000), idle_until(2000)})),
            (lines{"1120 line Short press of HOME", "1120 player HOME"}));
  // An alias that moves the key away before its long-press section.
  table_builder away{alias("Away", HOME, UP), shell("Lock", HOME, 800)};
  EXPECT_EQ(run(100, &away.table, held(HOME, 1000, 200, 100)),
            (lines{"1000 player UP", "1000 client UP:0", "1100 player UP", "1100 client UP:1", "1200 player UP",
                   "1200 client UP:2"}));
}

TEST(Holds, AnotherKeyDuringAHeldBackPress) {
  table_builder table{shell("Lock", HOME, 800)};
  // Within the window it is a repeat of the held key, as the repeat test has always made it.
  EXPECT_EQ(run(100, &table.table, {key(HOME, 1000), key(UP, 1050), idle_until(3000)}),
            (lines{"1000 client HOME:0", "1050 client HOME:1", "1170 line Short press of HOME", "1170 player HOME"}));
  // Read after the window, with no wait between (the loop was busy): the
  // held key is released first, as a short press.
  EXPECT_EQ(run(100, &table.table, {key(HOME, 1000), busy_key(UP, 1500), idle_until(3000)}),
            (lines{"1000 client HOME:0", "1500 line Short press of HOME", "1500 player HOME", "1500 player UP",
                   "1500 client UP:0"}));
}

TEST(Holds, ReleaseAtTheEdgeOfTheWindow) {
  table_builder table{shell("Lock", HOME, 800)};
  // Delay 150: the window is 180 ms. 179 ms on is a repeat.
  EXPECT_EQ(run(150, &table.table, {key(HOME, 1000), key(HOME, 1179), idle_until(3000)}),
            (lines{"1000 client HOME:0", "1179 client HOME:1", "1359 line Short press of HOME", "1359 player HOME"}));
  // 180 ms on is a release, whether the wait ends first or the event comes first.
  lines released = {"1000 client HOME:0", "1180 line Short press of HOME", "1180 player HOME", "1180 client HOME:1",
                    "1360 line Short press of HOME", "1360 player HOME"};
  EXPECT_EQ(run(150, &table.table, {key(HOME, 1000), key(HOME, 1180), idle_until(3000)}), released);
  EXPECT_EQ(run(150, &table.table, {key(HOME, 1000), busy_key(HOME, 1180), idle_until(3000)}), released);
  // A delay of 0 repeats nothing: every event is a press, released at once.
  EXPECT_EQ(run(0, &table.table, {key(HOME, 1000), key(HOME, 1100), idle_until(3000)}),
            (lines{"1000 client HOME:0", "1000 line Short press of HOME", "1000 player HOME", "1100 client HOME:1",
                   "1100 line Short press of HOME", "1100 player HOME"}));
}

TEST(Holds, ClockWrapDuringAHold) {
  table_builder table{shell("Lock", HOME, 800)};
  // 2^32 ms after 0 the clock reads 0 again: 4294967200 + 800 is 704.
  EXPECT_EQ(without_clients(run(100, &table.table, held(HOME, 4294967200u, 1000, 100) + std::vector<step>{idle_until(5000)})),
            (lines{"704 line Long press of HOME after 800 ms", "704 act Lock"}));
  EXPECT_EQ(run(100, &table.table, {key(HOME, 4294967250u), idle_until(1000)}),
            (lines{"4294967250 client HOME:0", "74 line Short press of HOME", "74 player HOME"}));
}

TEST(Holds, RepeatNoActsOnThePressOnly) {
  table_builder table{sequence("Menu", HOME, 0, true), shell("Run", PLAY, 0, true), alias("Find", SEARCH, UP, 0, true),
                      shell("Every", DOWN)};
  lines got = run(100, &table.table,
                  held(HOME, 1000, 200, 100) + held(PLAY, 2000, 100, 100) + held(SEARCH, 3000, 200, 100) +
                      std::vector<step>{key(SEARCH, 3600)} + held(DOWN, 4000, 100, 100) +
                      std::vector<step>{idle_until(7000)});
  EXPECT_EQ(got, (lines{"1000 act Menu", "1000 client HOME:0", "1100 client HOME:1", "1200 client HOME:2",
                        "2000 act Run", "2000 client PLAY:0", "2100 client PLAY:1",
                        // The alias sends its code once; the repeats keep their own code.
                        "3000 player UP", "3000 client UP:0", "3100 client SEARCH:1", "3200 client SEARCH:2",
                        // A new press after the release acts again, though the count goes on.
                        "3600 player UP", "3600 client UP:3",
                        "4000 act Every", "4000 client DOWN:0", "4100 act Every", "4100 client DOWN:1"}));
}

TEST(Holds, HoldIsDecidedWithTheTableItBeganWith) {
  table_builder before{shell("Lock", HOME, 800), sequence("Menu", HOME)};
  table_builder after{shell("New", HOME)};
  // The table changes at the fourth event of a long hold, then HOME is pressed again.
  hold_state state;
  std::vector<step> steps = held(HOME, 1000, 1000, 100) + std::vector<step>{key(HOME, 5000), idle_until(6000)};
  EXPECT_EQ(without_clients(run(100, &before.table, steps, &state, &after.table, 3)),
            (lines{"1800 line Long press of HOME after 800 ms", "1800 act Lock", "5000 act New"}));
  EXPECT_FALSE(hold_uses_table(state, &before.table));
  EXPECT_TRUE(hold_uses_table(state, &after.table));
  // A tap whose release comes after the change.
  EXPECT_EQ(without_clients(run(100, &before.table, {key(HOME, 1000), key(HOME, 1050), idle_until(3000)}, &state,
                                &after.table, 1)),
            (lines{"1170 line Short press of HOME", "1170 act Menu"}));
  EXPECT_FALSE(hold_uses_table(state, &before.table));
  // While a press is held back, the hold needs its table.
  run(100, &before.table, {key(HOME, 1000)}, &state);
  EXPECT_TRUE(hold_uses_table(state, &before.table));
  EXPECT_EQ(hold_wait_ms(state, 1000, 100), 120);
  EXPECT_EQ(hold_wait_ms(state, 1119, 100), 1);
  EXPECT_EQ(hold_wait_ms(state, 1120, 100), 0);
}

// ---- Configurations without the new keys behave as before ----

// The event loop as it was before long presses: repeat test, one walk in
// which aliases replace the code and sequence and shell events act and take
// the key, the forward unless taken, the clients' line.
std::vector<std::string> run_as_before(int delay_ms, const ir_event_table *table, const std::vector<step> &steps) {
  std::vector<std::string> out;
  repeat_state repeats;
  for (const step &s : steps) {
    if (s.idle) continue;
    std::string at = std::to_string(s.at) + " ";
    wdtvcode code = repeat_test(repeats, s.code, s.at, delay_ms);
    bool forward = true;
    for (int32_t i = 0; table != nullptr && i < table->count; ++i) {
      const ir_event &event = *table->events[i];
      if (event.type == IR_EVENT_NONE || event.code != code) continue;
      if (event.type == IR_EVENT_ALIAS) {
        code = event.alias;
      } else {
        out.push_back(at + "act " + event.name);
        forward = false;
      }
    }
    if (forward) out.push_back(at + "player " + wdtvcode_to_str(code));
    out.push_back(at + "client " + wdtvcode_to_str(code) + ":" + std::to_string(repeats.repeat_count));
  }
  return out;
}

struct table_deleter {
  void operator()(ir_event_table *table) const { free_event_table(table); }
};

// The configurations of the daemon's black-box tests, and the sample.
const char *const EXISTING_CONFIGURATIONS[] = {
    "[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n"
    "[Movies]\ncode = HOME\ntype = sequence\nsequence = UP 20  DOWN\n"
    "[One]\ncode = PLAY\ntype = shell\nshell = echo one\n"
    "[Two]\ncode = PLAY\ntype = shell\nshell = echo two; exit 1\n"
    "[Back]\ncode = OPTION\ntype = sequence\nsequence = LEFT\n"
    "[Opt]\ncode = EJECT\ntype = alias\nalias = OPTION\n"
    "[Off]\ncode = STOP\ntype = macro\n",
    "[Fds]\ncode = BACK\ntype = shell\nshell = ls -l /proc/$$/fd\n",
    "[Seq]\ncode = RIGHT\ntype = sequence\nsequence = UP DOWN LEFT\n",
    "[Up]\ncode = UP\ntype = shell\nshell = true\n",
    "[Right]\ncode = RIGHT\ntype = alias\nalias = DOWN\n[Home]\ncode = 61455\ntype = shell\nshell = true\n",
    "[Zap]\ncode = RIGHT\ntype = alias\nalias = LEFT\n[A]\n[B]\n[C]\ncode = 1\n",
    "[Search is Home]\ncode = SEARCH\ntype = alias\nalias = HOME\n[Eject]\ncode = EJECT\ntype = shell\nshell = echo\n",
    "[Search goes home]\ncode = SEARCH\ntype = alias\nalias = HOME\n"
    "[Menu shortcut]\ncode = OPTION\ntype = sequence\nsequence = HOME 500 DOWN DOWN ENTER\n"
    "[Eject note]\ncode = EJECT\ntype = shell\nshell = date >> /tmp/eject-pressed.log\n",
    "",
};

// Every key, tapped, held, and with another key inside its window, far apart
// and close together.
std::vector<step> every_key_timeline() {
  std::vector<wdtvcode> codes{0u, 1u, 61455u, 0x12345u};
  for (int i = 0; i < ir_key_count; ++i) codes.push_back(ir_keys[i].code);
  std::vector<step> steps;
  uint32_t t = 100000;
  for (size_t i = 0; i < codes.size(); ++i) {
    wdtvcode next = codes[(i + 1) % codes.size()];
    steps.push_back(key(codes[i], t));
    steps.push_back(key(codes[i], t + 100));
    steps.push_back(key(next, t + 170));
    steps.push_back(key(codes[i], t + 1000));
    steps.push_back(key(next, t + 1100));
    t += 3000;
  }
  steps.push_back(idle_until(t + 10000));
  return steps;
}

TEST(Holds, ConfigurationsWithoutTheNewKeysActExactlyAsBefore) {
  std::vector<step> timeline = every_key_timeline();
  temp_dir dir;
  std::string path = dir.file("dorv.conf");
  for (const char *text : EXISTING_CONFIGURATIONS) {
    SCOPED_TRACE(text);
    write_file(path, text);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    std::unique_ptr<ir_event_table, table_deleter> table(parse_config(path.c_str(), IR_CONFIG_QUIET));
    ASSERT_NE(table, nullptr);
    for (int delay : {150, 0, 1000, -5}) {
      SCOPED_TRACE(delay);
      hold_state state;
      std::vector<std::string> now = run(delay, table.get(), timeline, &state);
      EXPECT_EQ(now, run_as_before(delay, table.get(), timeline));
      // Nothing was ever held back, so the loop never waited with a limit.
      EXPECT_EQ(hold_wait_ms(state, 0, delay), -1);
    }
  }
  // No table at all.
  EXPECT_EQ(run(150, nullptr, timeline), run_as_before(150, nullptr, timeline));
}

} // namespace
