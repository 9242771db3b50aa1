// The matcher of the event table: which sections act for a key event, with
// which role, in which order.
#include "ir_config/event_match.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_support/event_table_builder.h"

namespace {

// Checks which sections of a hand-built event table a walk yields for one key event, in which role
// and order, and which code the walk ends with. The tests build records directly, without the INI
// loader, and place them in a table in the order the walk is to meet them. One helper drives the
// walk to its end and turns the matches into text. Case tables then compare whole lists, so a
// missing, extra or reordered match fails.
constexpr wdtvcode UP = 0xFA057984u, DOWN = 0xFF007984u, HOME = 0xF9067984u, PLAY = 0xF50A7984u;

ir_event section(const char *name, int32_t type, wdtvcode code, wdtvcode alias = 0, int32_t hold_ms = 0,
                 int32_t press_only = 0) {
  // Value-initialization zeroes the fields not set below: presses 0 means a single press, and a
  // null in_mode means every mode.
  ir_event event{};
  event.type = type;
  // The record borrows the name, so the text must outlive it; string literals do. The cast only
  // fits the field's type, and nothing may write through it.
  event.name = const_cast<char *>(name);
  event.code = code;
  event.alias = alias;
  event.hold_ms = hold_ms;
  event.press_only = press_only;
  return event;
}

const char *role_name(ir_match_role role) {
  // Without a default case, a compiler that warns about unhandled enumerators can point out a role
  // added later; a value outside the list falls through to "?".
  switch (role) {
  case ir_match_role::alias: return "alias";
  case ir_match_role::action: return "action";
  case ir_match_role::takes_repeat: return "takes repeat";
  case ir_match_role::long_press: return "long press";
  case ir_match_role::other_count: return "other count";
  }
  return "?";
}

// Every match of a walk as "name role", and the code the walk ends with.
std::vector<std::string> matches_of(const ir_event_table *table, ir_key_event event, wdtvcode &end_code,
                                    int32_t first = 0) {
  std::vector<std::string> seen;
  ir_event_walk walk = ir_walk_begin(table, event, first);
  ir_match match;
  while (ir_walk_next(walk, match)) {
    // The index and the pointer of a match must name the same entry. A mismatch fails the test but
    // lets the walk go on, so the full list is still compared.
    EXPECT_EQ(match.event, table->events[match.index]);
    seen.push_back(std::string(match.event->name) + " " + role_name(match.role));
  }
  // Read only after the loop, because aliases change the code along the way: a press of UP in the
  // first test goes through DOWN and ends as HOME.
  end_code = walk.code;
  return seen;
}

// A press of UP meets entry 0, then entry 1 turns the code into DOWN and entry 6 turns it into
// HOME, so "UP again" at the end no longer matches. The long-press alias to PLAY is reported but
// leaves the code alone. A repeat changes only the role of the press_only section.
TEST(EventMatch, SectionsActInFileOrderWithAliasesApplied) {
  table_builder table({
      section("shell on UP", IR_EVENT_SHELL, UP),
      section("UP is DOWN", IR_EVENT_ALIAS, UP, DOWN),
      section("disabled DOWN", IR_EVENT_NONE, DOWN),
      section("once on DOWN", IR_EVENT_SEQUENCE, DOWN, 0, 0, 1),
      section("long DOWN", IR_EVENT_SHELL, DOWN, 0, 800),
      section("long DOWN is PLAY", IR_EVENT_ALIAS, DOWN, PLAY, 2000),
      section("DOWN is HOME", IR_EVENT_ALIAS, DOWN, HOME),
      section("shell on HOME", IR_EVENT_SHELL, HOME),
      section("UP again", IR_EVENT_SHELL, UP),
  });
  struct {
    const char *what;
    ir_key_event event;
    // Entry index at which the walk starts: 5 skips "once on DOWN" and "long DOWN", which would
    // match the same code.
    int32_t first;
    std::vector<std::string> matches;
    wdtvcode end_code;
  } cases[] = {
      {"a press of UP", {UP, false}, 0,
       {"shell on UP action", "UP is DOWN alias", "once on DOWN action", "long DOWN long press",
        "long DOWN is PLAY long press", "DOWN is HOME alias", "shell on HOME action"},
       HOME},
      {"a repeat of UP", {UP, true}, 0,
       {"shell on UP action", "UP is DOWN alias", "once on DOWN takes repeat", "long DOWN long press",
        "long DOWN is PLAY long press", "DOWN is HOME alias", "shell on HOME action"},
       HOME},
      {"a press of DOWN", {DOWN, false}, 0,
       {"once on DOWN action", "long DOWN long press", "long DOWN is PLAY long press", "DOWN is HOME alias",
        "shell on HOME action"},
       HOME},
      {"sections above an alias are not visited again", {HOME, false}, 0, {"shell on HOME action"}, HOME},
      {"from an entry on", {DOWN, false}, 5, {"long DOWN is PLAY long press", "DOWN is HOME alias", "shell on HOME action"}, HOME},
      {"no match", {PLAY, false}, 0, {}, PLAY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    wdtvcode end_code = 0;
    // Must run before the next check, since this call fills end_code.
    EXPECT_EQ(matches_of(&table.table, c.event, end_code, c.first), c.matches);
    EXPECT_EQ(end_code, c.end_code);
  }
}

// Takes and returns the record by value, so it can wrap section() inside a table's list.
ir_event counted(ir_event event, int32_t presses) {
  event.presses = presses;
  return event;
}

// An alias of the pressed count ends the matter for UP: on a double press entry 1 makes the code
// PLAY, and none of the five sections below has that code. On a triple press the alias without a
// count still translates, while the shell section without one reports "other count". A long-press
// section keeps its role for each count tried.
TEST(EventMatch, SectionsOfAPressCountActOnlyForThatCount) {
  table_builder table({
      counted(section("double UP", IR_EVENT_SHELL, UP), 2),
      counted(section("double UP is PLAY", IR_EVENT_ALIAS, UP, PLAY), 2),
      section("single UP", IR_EVENT_SHELL, UP),
      counted(section("single UP, said so", IR_EVENT_SEQUENCE, UP), 1),
      section("UP is DOWN", IR_EVENT_ALIAS, UP, DOWN),
      counted(section("triple DOWN", IR_EVENT_SHELL, DOWN), 3),
      section("long DOWN", IR_EVENT_SHELL, DOWN, 0, 800),
  });
  struct {
    const char *what;
    ir_key_event event;
    std::vector<std::string> matches;
    wdtvcode end_code;
  } cases[] = {
      {"a single press", {UP, false},
       {"double UP other count", "double UP is PLAY other count", "single UP action", "single UP, said so action",
        "UP is DOWN alias", "triple DOWN other count", "long DOWN long press"},
       DOWN},
      {"a double press: the alias of its count translates, so the single one meets PLAY", {UP, false, 2},
       {"double UP action", "double UP is PLAY alias"},
       PLAY},
      {"a triple press: the alias of a single press translates", {UP, false, 3},
       {"double UP other count", "double UP is PLAY other count", "single UP other count",
        "single UP, said so other count", "UP is DOWN alias", "triple DOWN action", "long DOWN long press"},
       DOWN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    wdtvcode end_code = 0;
    EXPECT_EQ(matches_of(&table.table, c.event, end_code), c.matches);
    EXPECT_EQ(end_code, c.end_code);
  }
}

// Borrows the mode's text just as section() borrows the name.
ir_event in_mode(ir_event event, const char *mode) {
  event.in_mode = const_cast<char *>(mode);
  return event;
}

// Whether a mode takes a code over depends on the whole table, not on the entries already passed:
// in "music", DOWN skips "DOWN everywhere" at entry 2 because of the long-press section at entry
// 10. The question is asked anew for the code after an alias, so HOME in "music" becomes DOWN
// through a shared section and then meets only that mode's section.
TEST(EventMatch, AModeTakesOverTheCodesItHasSectionsFor) {
  table_builder table({
      section("UP everywhere", IR_EVENT_SHELL, UP),
      in_mode(section("music UP", IR_EVENT_SHELL, UP), "music"),
      section("DOWN everywhere", IR_EVENT_SHELL, DOWN),
      in_mode(section("music UP is DOWN", IR_EVENT_ALIAS, UP, DOWN), "music"),
      in_mode(section("video HOME is PLAY", IR_EVENT_ALIAS, HOME, PLAY), "video"),
      section("HOME is DOWN", IR_EVENT_ALIAS, HOME, DOWN),
      in_mode(section("disabled video DOWN", IR_EVENT_NONE, DOWN), "video"),
      in_mode(section("default PLAY", IR_EVENT_SHELL, PLAY), "default"),
      section("PLAY everywhere", IR_EVENT_SHELL, PLAY),
      in_mode(section("video DOWN", IR_EVENT_SHELL, DOWN), "video"),
      in_mode(section("music long DOWN", IR_EVENT_SHELL, DOWN, 0, 800), "music"),
  });
  struct {
    const char *what;
    // The fourth value is the current mode; null and "default" both stand for the default mode.
    ir_key_event event;
    std::vector<std::string> matches;
    wdtvcode end_code;
  } cases[] = {
      {"the default mode: the sections without in, none of a mode", {UP, false, 1, nullptr}, {"UP everywhere action"},
       UP},
      {"'default' names the default mode", {PLAY, false, 1, "default"}, {"default PLAY action"}, PLAY},
      {"a section of the default mode takes its code over", {PLAY, false, 1, nullptr}, {"default PLAY action"}, PLAY},
      {"a mode takes over UP, and its alias leads to DOWN, which it takes over too",
       {UP, false, 1, "music"}, {"music UP action", "music UP is DOWN alias", "music long DOWN long press"}, DOWN},
      {"a section of the mode above the walk still takes the code over", {DOWN, false, 1, "music"},
       {"music long DOWN long press"}, DOWN},
      {"a mode without sections for a code leaves it to the others", {UP, false, 1, "video"},
       {"UP everywhere action"}, UP},
      {"along a chain: the mode's alias to a code it does not take over", {HOME, false, 1, "video"},
       {"video HOME is PLAY alias", "PLAY everywhere action"}, PLAY},
      {"along a chain: a shared alias to a code the mode takes over", {HOME, false, 1, "music"},
       {"HOME is DOWN alias", "music long DOWN long press"}, DOWN},
      {"a disabled section of a mode takes nothing over, an enabled one further down does", {DOWN, false, 1, "video"},
       {"video DOWN action"}, DOWN},
      {"an unknown mode is a mode without sections", {DOWN, false, 1, "Music"}, {"DOWN everywhere action"}, DOWN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    wdtvcode end_code = 0;
    EXPECT_EQ(matches_of(&table.table, c.event, end_code), c.matches);
    EXPECT_EQ(end_code, c.end_code);
  }
}

TEST(EventMatch, ModeSectionsTakeTheKeyAsActions) {
  // The mode field stays null: the match is expected from type and code alone.
  ir_event to_music = section("MUSIC", IR_EVENT_MODE, PLAY);
  ir_event *entries[] = {&to_music};
  // This table points at local records, so it must not go to free_event_table.
  ir_event_table table{entries, 1};
  wdtvcode end_code = 0;
  EXPECT_EQ(matches_of(&table, ir_key_event{PLAY, false}, end_code), std::vector<std::string>{"MUSIC action"});
}

TEST(EventMatch, NoTableAndNullEntriesMatchNothing) {
  ir_event_walk walk = ir_walk_begin(nullptr, ir_key_event{UP, false});
  ir_match match;
  EXPECT_FALSE(ir_walk_next(walk, match));
  // Without a table the walk still carries the code it began with.
  EXPECT_EQ(walk.code, UP);
  ir_event shell = section("s", IR_EVENT_SHELL, 0);
  // The null entry comes first, so the walk has to step over it to reach the match at index 1.
  ir_event *entries[] = {nullptr, &shell};
  ir_event_table table{entries, 2};
  wdtvcode end_code = 1;
  EXPECT_EQ(matches_of(&table, ir_key_event{0, false}, end_code), std::vector<std::string>{"s action"})
      << "code 0 matches a section without code";
}

} // namespace
