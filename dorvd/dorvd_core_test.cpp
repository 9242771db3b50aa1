// The pure decisions of dorvd: event walk, token splitting, notification
// text, HTTP detection.
#include "dorvd/dorvd_core.h"
#include "dorvd/event_table_builder.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr wdtvcode UP = 0xFA057984u, DOWN = 0xFF007984u, PLAY = 0xF50A7984u, HOME = 0xF9067984u,
                   SEARCH = 0xF00F7984u;

// ---- Event walk ----

struct recorded_actions {
  std::vector<std::string> names;
};

void record_action(const ir_event &event, void *context) {
  static_cast<recorded_actions *>(context)->names.push_back(event.name);
}

ir_event alias(const char *name, wdtvcode code, wdtvcode to) {
  return {IR_EVENT_ALIAS, const_cast<char *>(name), code, to, nullptr, nullptr, 0, 0};
}
ir_event sequence(const char *name, wdtvcode code) {
  return {IR_EVENT_SEQUENCE, const_cast<char *>(name), code, 0, const_cast<char *>("UP"), nullptr, 0, 0};
}
ir_event shell(const char *name, wdtvcode code) {
  return {IR_EVENT_SHELL, const_cast<char *>(name), code, 0, nullptr, const_cast<char *>("true"), 0, 0};
}
ir_event disabled(const char *name, wdtvcode code) {
  return {IR_EVENT_NONE, const_cast<char *>(name), code, 0, nullptr, nullptr, 0, 0};
}

TEST(EventWalk, MatchingEventsActInTableOrder) {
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
    recorded_actions actions;
    event_walk_result result = walk_events(&c.table.table, c.pressed, false, record_action, &actions);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.forward, c.forward);
    EXPECT_EQ(actions.names, c.actions);
  }
}

TEST(EventWalk, NoTableForwardsUnchangedAndNullEntriesAreSkipped) {
  recorded_actions actions;
  event_walk_result result = walk_events(nullptr, UP, false, record_action, &actions);
  EXPECT_EQ(result.code, UP);
  EXPECT_TRUE(result.forward);

  ir_event shell_event = shell("s", UP);
  ir_event *entries[] = {nullptr, &shell_event};
  ir_event_table table{entries, 2};
  result = walk_events(&table, UP, false, record_action, &actions);
  EXPECT_FALSE(result.forward);
  EXPECT_EQ(actions.names, std::vector<std::string>{"s"});
}

// ---- Tokens ----

std::vector<std::string> split(std::string line, int capacity = MAX_LINE_TOKENS, int *count_out = nullptr) {
  std::vector<char *> tokens(static_cast<size_t>(capacity) + 1, nullptr);
  int count = split_tokens(line.data(), tokens.data(), capacity);
  if (count_out != nullptr) *count_out = count;
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i) result.emplace_back(tokens[static_cast<size_t>(i)]);
  return result;
}

TEST(SplitTokens, SplitsAtRunsOfSpacesOnly) {
  struct {
    std::string line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"PLAY", {"PLAY"}},
      {"  UP   DOWN  ", {"UP", "DOWN"}},
      {"", {}},
      {"     ", {}},
      {"UP\r", {"UP\r"}},
      {"UP\tDOWN", {"UP\tDOWN"}},
      {"HOME 500 DOWN DOWN ENTER", {"HOME", "500", "DOWN", "DOWN", "ENTER"}},
      {" x", {"x"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("line '" + c.line + "'");
    EXPECT_EQ(split(c.line), c.tokens);
  }
}

TEST(SplitTokens, RejectsMoreTokensThanTheArrayHolds) {
  int count = 0;
  EXPECT_EQ(split("a b c", 3, &count).size(), 3u);
  EXPECT_EQ(count, 3);
  split("a b c d", 3, &count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(split("a b c   ", 3, &count).size(), 3u) << "trailing spaces are no token";

  std::string full, over;
  for (int i = 0; i < MAX_LINE_TOKENS; ++i) full += "UP ";
  over = full + "UP";
  split(full, MAX_LINE_TOKENS, &count);
  EXPECT_EQ(count, MAX_LINE_TOKENS);
  split(over, MAX_LINE_TOKENS, &count);
  EXPECT_EQ(count, -1);
}

// ---- Notification ----

TEST(Notification, FormatsCodeNameAndCount) {
  struct {
    wdtvcode code;
    int count;
    std::string text;
  } cases[] = {
      {PLAY, 0, "4111104388:PLAY:0\n"},
      {UP, 12, "4194662788:UP:12\n"},
      {0, 1, "0:UNKNOWN:1\n"},
      {0xFFFFFFFFu, 2147483647, "4294967295:UNKNOWN:2147483647\n"},
  };
  for (const auto &c : cases) {
    char buffer[NOTIFICATION_SIZE];
    size_t length = format_notification(buffer, c.code, c.count);
    EXPECT_EQ(std::string(buffer, length), c.text);
  }
}

// ---- HTTP on the command port ----

TEST(LooksLikeHttp, RequestLinesAndHostHeadersOnly) {
  struct {
    const char *line;
    bool http;
  } cases[] = {
      // What browsers and curl send; the carriage return stays in the line.
      {"POST / HTTP/1.1\r", true},
      {"GET /favicon.ico HTTP/1.1\r", true},
      {"PUT /x HTTP/1.0", true},
      {"HEAD / HTTP/2", true},
      {"OPTIONS * HTTP/1.1\r", true},
      {"DELETE /a?b=c HTTP/1.1", true},
      {"CONNECT player:14247 HTTP/1.1\r", true},
      {"PATCH / HTTP/1.1", true},
      {"TRACE / HTTP/1.1", true},
      {"Host: 192.168.1.20:14247\r", true},
      {"host:player", true},
      {"HOST: player", true},
      // Key command lines, and near misses.
      {"HOME 500 DOWN ENTER", false},
      {"POST", false},
      {"GET / HTTP", false},      // no "HTTP/"
      {"GET  / HTTP/1.1", false}, // two spaces: no target
      {"GET / x HTTP/1.1", false},
      {"get / HTTP/1.1", false}, // methods are upper case
      {"POST/ HTTP/1.1", false},
      {" POST / HTTP/1.1", false},
      {"Hostname: x", false},
      {"Host", false},
      {"", false},
      {"Content-Type: text/plain\r", false},
  };
  for (const auto &c : cases) EXPECT_EQ(looks_like_http(c.line), c.http) << c.line;
}

} // namespace
