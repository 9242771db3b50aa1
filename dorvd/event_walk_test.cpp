// The event walk of one key event: which sections act, in table order.
#include "dorvd/event_walk.h"
#include "test_support/event_table_builder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The codes are distinct and nonzero, so a section built for one key cannot match another by
// accident, and code 0 stays free for the cases about events without a code.
constexpr wdtvcode UP = 0xFA057984u, DOWN = 0xFF007984u, PLAY = 0xF50A7984u, HOME = 0xF9067984u,
                   SEARCH = 0xF00F7984u;

// Collects the names in the order of the calls, so comparing the whole vector checks order and
// number of calls as well as which sections acted.
struct recorded_actions {
  std::vector<std::string> names;
};

// Has the signature of event_action. The cast is unchecked: context must point to a
// recorded_actions, which is why each walk here passes the address of one.
void record_action(const ir_event &event, void *context) {
  static_cast<recorded_actions *>(context)->names.push_back(event.name);
}

// The initializer is positional, so a change to the field order of ir_event must be carried into
// all four builders. The const_casts point at string literals: nothing may write through these
// pointers or free them.
ir_event alias(const char *name, wdtvcode code, wdtvcode to) {
  return {IR_EVENT_ALIAS, const_cast<char *>(name), code, to, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, 0};
}
ir_event sequence(const char *name, wdtvcode code) {
  return {IR_EVENT_SEQUENCE, const_cast<char *>(name), code, 0, const_cast<char *>("UP"), nullptr, 0, 0, 0, 0,
          nullptr, nullptr, 0};
}
// The command never runs here, because record_action only notes the event's name.
ir_event shell(const char *name, wdtvcode code) {
  return {IR_EVENT_SHELL, const_cast<char *>(name), code, 0, nullptr, const_cast<char *>("true"), 0, 0, 0, 0,
          nullptr, nullptr, 0};
}
// Carries a code that would match the pressed key, so that only the type can keep it from acting.
ir_event disabled(const char *name, wdtvcode code) {
  return {IR_EVENT_NONE, const_cast<char *>(name), code, 0, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr, 0};
}

TEST(EventWalk, MatchingEventsActInTableOrder) {
  // In "alias chain", UP becomes DOWN at a and HOME at b; c wants UP, which is no longer the
  // current code, so the result is HOME. In "sequence then alias", q is compared while the code is
  // still SEARCH, and the later change to HOME does not bring it back.
  struct {
    const char *what;
    table_builder table;
    wdtvcode pressed;
    wdtvcode code;
    bool forward;
    std::vector<std::string> actions;
  } cases[] = {
      {"empty table", {}, PLAY, PLAY, true, {}},
      {"no match", {alias("a", UP, DOWN), shell("s", HOME)}, PLAY, PLAY, true, {}},
      {"alias then sequence", {alias("a", SEARCH, HOME), sequence("q", HOME)}, SEARCH, HOME, false, {"q"}},
      {"sequence then alias", {sequence("q", HOME), alias("a", SEARCH, HOME)}, SEARCH, HOME, true, {}},
      {"two shells", {shell("s1", PLAY), shell("s2", PLAY)}, PLAY, PLAY, false, {"s1", "s2"}},
      {"alias chain", {alias("a", UP, DOWN), alias("b", DOWN, HOME), alias("c", UP, PLAY)}, UP, HOME, true, {}},
      {"earlier events not revisited", {alias("b", DOWN, HOME), alias("a", UP, DOWN)}, UP, DOWN, true, {}},
      {"disabled event never acts", {disabled("n", PLAY), disabled("z", 0)}, PLAY, PLAY, true, {}},
      {"shell, alias, shell on the new code", {shell("s1", UP), alias("a", UP, DOWN), shell("s2", DOWN)},
       UP, DOWN, false, {"s1", "s2"}},
      {"code 0 matches an event without code", {shell("s", 0)}, 0, 0, false, {"s"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so names from one row cannot leak into the next.
    recorded_actions actions;
    event_walk_result result = walk_events(&c.table.table, c.pressed, false, record_action, &actions);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.forward, c.forward);
    EXPECT_EQ(actions.names, c.actions);
  }
}

TEST(EventWalk, NoTableForwardsUnchangedAndNullEntriesAreSkipped) {
  // Shared by both walks: the final comparison with exactly one name also proves that the walk
  // without a table called nothing.
  recorded_actions actions;
  event_walk_result result = walk_events(nullptr, UP, false, record_action, &actions);
  EXPECT_EQ(result.code, UP);
  EXPECT_TRUE(result.forward);

  ir_event shell_event = shell("s", UP);
  // The null entry comes first, so the shell event is reached only if the walk steps over it
  // rather than stopping.
  ir_event *entries[] = {nullptr, &shell_event};
  ir_event_table table{entries, 2};
  result = walk_events(&table, UP, false, record_action, &actions);
  EXPECT_FALSE(result.forward);
  EXPECT_EQ(actions.names, std::vector<std::string>{"s"});
}


// On a repeat, a "repeat = no" section takes the key without acting, and an
// alias with "repeat = no" no longer translates; sections with "hold" never
// act in the walk.
TEST(EventWalk, RepeatsAndLongPressSections) {
  ir_event press_only_shell = shell("once", PLAY);
  press_only_shell.press_only = 1;
  ir_event press_only_alias = alias("a", UP, DOWN);
  press_only_alias.press_only = 1;
  ir_event long_shell = shell("long", PLAY);
  // A nonzero hold_ms is what turns the section into a long-press one.
  long_shell.hold_ms = 800;
  ir_event long_alias = alias("l", UP, HOME);
  long_alias.hold_ms = 800;
  // For the "repeat = no" alias, the press turns UP into DOWN and d acts. On the repeat the code
  // stays UP, so d is not reached, yet forward is false because the alias itself took the key.
  struct {
    const char *what;
    table_builder table;
    wdtvcode pressed;
    bool repeat;
    wdtvcode code;
    bool forward;
    std::vector<std::string> actions;
  } cases[] = {
      {"repeat = no acts on the press", {press_only_shell}, PLAY, false, PLAY, false, {"once"}},
      {"repeat = no takes the repeat", {press_only_shell}, PLAY, true, PLAY, false, {}},
      {"a plain shell acts on every repeat", {shell("s", PLAY)}, PLAY, true, PLAY, false, {"s"}},
      {"alias with repeat = no on the press", {press_only_alias, shell("d", DOWN)}, UP, false, DOWN, false, {"d"}},
      {"alias with repeat = no on a repeat", {press_only_alias, shell("d", DOWN)}, UP, true, UP, false, {}},
      {"long-press sections never act here", {long_shell, long_alias}, PLAY, false, PLAY, true, {}},
      {"a long-press alias does not translate", {long_alias, shell("h", HOME)}, UP, false, UP, true, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    recorded_actions actions;
    // The press count and mode keep their defaults, a single press in the default mode.
    event_walk_result result = walk_events(&c.table.table, c.pressed, c.repeat, record_action, &actions);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.forward, c.forward);
    EXPECT_EQ(actions.names, c.actions);
  }
}

} // namespace
