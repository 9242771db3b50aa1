// The command port's protocol: token splitting, the HTTP test, and the key
// notification line as the daemon writes it and the clients read it.
#include "protocol/protocol.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr wdtvcode UP = 0xFA057984u, PLAY = 0xF50A7984u;

// ---- Command lines ----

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

// ---- Press lines ----

TEST(PressLine, IsRemoteAndAKeyNameOfTheTable) {
  struct {
    std::string key;
    std::string line; // "" when refused
  } cases[] = {
      {"PLAY", "REMOTE PLAY\n"},
      {"EJECT", "REMOTE EJECT\n"},
      {"PAUSE", "REMOTE PAUSE\n"}, // a name of the table, though it shares PLAY's code
      {"PLAYY", ""},
      {"play", ""},          // names are compared exactly
      {"500", ""},           // a pause is no press
      {"4111104388", ""},    // nor a raw code
      {"REMOTE", ""},
      {"", ""},
      {"HOME DOWN", ""},     // a space would make two tokens of one
      {"HOME\n", ""},        // a line break would end the line
      {std::string("PLAY\0HOME", 9), ""}, // known only up to its NUL
      {std::string("PLAY\0", 5), ""},
  };
  for (const auto &c : cases) {
    std::string line = "untouched";
    EXPECT_EQ(build_press_line(c.key, line), !c.line.empty()) << testing::PrintToString(c.key);
    EXPECT_EQ(line, c.line.empty() ? "untouched" : c.line) << testing::PrintToString(c.key);
    const char *name = press_key_name(c.key);
    if (c.line.empty()) {
      EXPECT_EQ(name, nullptr) << testing::PrintToString(c.key);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name, c.key);
    }
  }
  // Every key of the table, and as the table's own text.
  for (int i = 0; i < ir_key_count; ++i) EXPECT_EQ(press_key_name(ir_keys[i].name), ir_keys[i].name);
}

// An older daemon takes a press line as a command line: REMOTE is then an
// unknown token, skipped, and the key after it still goes to the player.
TEST(PressLine, OlderDaemonsSkipTheKeywordAndSendTheKey) {
  std::string line;
  ASSERT_TRUE(build_press_line("HOME", line));
  line.pop_back();
  std::vector<std::string> tokens = split(line);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], REMOTE_KEYWORD);
  EXPECT_EQ(parse_command_token(tokens[0].c_str()).kind, TOKEN_UNKNOWN);
  EXPECT_EQ(parse_command_token(tokens[1].c_str()).kind, TOKEN_KEY_NAME);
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

TEST(ParseNotification, AcceptsTheDaemonsLinesAndNothingElse) {
  struct notification_case {
    const char *line;
    bool valid;
    wdtvcode code;
    const char *name;
    long count;
  } cases[] = {
      {"4111104388:PLAY:0", true, 4111104388u, "PLAY", 0},
      {"12345:UNKNOWN:7", true, 12345, "UNKNOWN", 7},
      {"0:UNKNOWN:0", true, 0, "UNKNOWN", 0},
      {"4294967295:UNKNOWN:2147483647", true, 4294967295u, "UNKNOWN", 2147483647},
      {"1:X:-1", true, 1, "X", -1},
      {"4294967296:UNKNOWN:0", false, 0, "", 0},  // above 32 bits
      {"00004294967295:PLAY:0", false, 0, "", 0}, // more than 10 digits
      {"1:PLAY:2147483648", false, 0, "", 0},
      {"PLAY:0", false, 0, "", 0},
      {"1::0", false, 0, "", 0},
      {"1:PL AY:0", false, 0, "", 0},
      {"1:a:b:0", false, 0, "", 0},
      {"1:PLAY:", false, 0, "", 0},
      {"1:PLAY:x", false, 0, "", 0},
      {"-1:PLAY:0", false, 0, "", 0},
      {"1:PLAY:0\r", false, 0, "", 0},
      {"1:\x1b[2J:0", false, 0, "", 0},
      {"", false, 0, "", 0},
  };
  for (const notification_case &c : cases) {
    key_notification notification;
    ASSERT_EQ(parse_notification(c.line, notification), c.valid) << testing::PrintToString(c.line);
    if (!c.valid) continue;
    EXPECT_EQ(notification.code, c.code) << c.line;
    EXPECT_EQ(notification.name, c.name) << c.line;
    EXPECT_EQ(notification.repeat_count, c.count) << c.line;
  }
}

// Every line the daemon can write is read back by the clients as it was
// meant, up to the extremes of the code and the count.
TEST(Notification, ClientsReadBackWhatTheDaemonWrites) {
  std::vector<wdtvcode> codes{0, 1, 12345, 0xFFFFFFFFu};
  for (int i = 0; i < ir_key_count; ++i) codes.push_back(ir_keys[i].code);
  for (wdtvcode code : codes) {
    for (int count : {0, 1, 2147483647}) {
      char buffer[NOTIFICATION_SIZE];
      size_t length = format_notification(buffer, code, count);
      ASSERT_GT(length, 0u);
      ASSERT_EQ(buffer[length - 1], LINE_END) << code;
      key_notification notification;
      ASSERT_TRUE(parse_notification(std::string(buffer, length - 1), notification)) << buffer;
      EXPECT_EQ(notification.code, code);
      EXPECT_STREQ(notification.name.c_str(), wdtvcode_to_str(code));
      EXPECT_EQ(notification.repeat_count, count);
    }
  }
}

} // namespace
