// dorv-remote's decisions: addresses, command lines, notification lines.
#include <cstdlib>
#include <gtest/gtest.h>

#include "dorv_remote/client_core.h"

namespace {

// Pins down the client decisions with tables of input and expected result, a loop running every
// row through the function under test. Refusals are compared by their exact messages in most
// tables, so a change of wording in client_core.cpp shows up here. Output variables often start
// with a marker value or the opposite flag, which proves that a refused call leaves them alone or
// that a call really sets them. The limits are tried on both sides, for lines, tokens, periods and
// holds.
TEST(ParseDaemonAddress, TakesHostAndPortOrTheDaemonsPort) {
  struct address_case {
    const char *text;
    const char *host;
    int port;
    const char *label;
  } cases[] = {
      {"wdtv", "wdtv", 14247, "wdtv:14247"},
      {"wdtv:2000", "wdtv", 2000, "wdtv:2000"},
      {"192.168.1.5:0080", "192.168.1.5", 80, "192.168.1.5:80"},
      {"[::1]:65535", "::1", 65535, "[::1]:65535"},
      {"[fe80::1]", "fe80::1", 14247, "[fe80::1]:14247"},
      {"::1", "::1", 14247, "[::1]:14247"}, // two colons: an IPv6 address without port
  };
  for (const address_case &c : cases) {
    daemon_address address;
    std::string message;
    ASSERT_TRUE(parse_daemon_address(c.text, address, message)) << c.text << ": " << message;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
    EXPECT_EQ(address_label(address), c.label) << c.text;
  }
}

TEST(ParseDaemonAddress, RefusesAddressesWithoutHostOrWithABadPort) {
  // The ports cover an empty one, both ends just out of range, six digits, and signs that strtol
  // alone would accept. The bracketed forms lack the closing bracket, have text after it, have an
  // empty port, or have no host.
  for (const char *text : {"", ":14247", "wdtv:", "wdtv:0", "wdtv:65536", "wdtv:123456", "wdtv:12a", "wdtv:+80",
                           "wdtv:-1", "[::1", "[::1]x", "[::1]:", "[]:80"}) {
    daemon_address address;
    std::string message;
    EXPECT_FALSE(parse_daemon_address(text, address, message)) << text;
    EXPECT_NE(message, "") << text;
    // The message is promised as one line, so it must hold no newline.
    EXPECT_EQ(message.find('\n'), std::string::npos) << text;
  }
}

TEST(BuildCommandLine, JoinsKnownTokensAndAddsTheirPauses) {
  // Five digits or more make a raw code, so "00001" adds no pause, and PAUSE is a key name. The
  // second row therefore sums 500, 9999 and 0 to 10499 ms.
  struct line_case {
    std::vector<std::string> tokens;
    std::string text;
    unsigned long pause_ms;
  } cases[] = {
      {{"HOME", "200", "DOWN"}, "HOME 200 DOWN\n", 200},
      {{"PAUSE", "0500", "00001", "3977410948", "9999", "0"}, "PAUSE 0500 00001 3977410948 9999 0\n", 10499},
      {{"99999999999"}, "99999999999\n", 0}, // a raw code, whatever its value
  };
  for (const line_case &c : cases) {
    command_line line;
    std::vector<std::string> problems;
    // Starting from true shows that a successful call clears the flag.
    bool unknown = true;
    ASSERT_TRUE(build_command_line(c.tokens, line, problems, unknown)) << testing::PrintToString(problems);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.pause_ms, c.pause_ms);
    EXPECT_FALSE(unknown);
  }
}

TEST(BuildCommandLine, ReportsEveryBadTokenAndBuildsNothing) {
  // The flag is about unknown tokens only: "POWER HOME" is refused with unknown false, while the
  // row with "UP\nDOWN" has it true because of its second token.
  struct refusal_case {
    std::vector<std::string> tokens;
    std::vector<std::string> problems;
    bool unknown;
  } cases[] = {
      {{"HOME", "PLAYY"}, {"'PLAYY' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)"}, true},
      {{"home", "UP\t", "", "1.5"},
       {"'home' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)",
        "'UP\\t' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)",
        "'' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)",
        "'1.5' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)"},
       true},
      // Split by the daemon, these would arrive as two tokens or two lines.
      {{"POWER HOME"}, {"'POWER HOME' holds a space; give each token as an argument of its own"}, false},
      // A request body may hold a NUL, which would end the token early.
      {{std::string("HOME\0DOWN", 9)},
       {"'HOME\\x00DOWN' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)"},
       true},
      {{"UP\nDOWN", "\x1b[2J"},
       {"'UP\\nDOWN' holds a line break; give each token as an argument of its own",
        "'\\x1B[2J' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)"},
       true},
  };
  for (const refusal_case &c : cases) {
    command_line line;
    // The marker text must survive the refusal, even where good tokens such as HOME came before
    // the bad one.
    line.text = "untouched";
    std::vector<std::string> problems;
    bool unknown = false;
    EXPECT_FALSE(build_command_line(c.tokens, line, problems, unknown));
    // Comparing the whole list checks that each bad token is reported, in the order given, and
    // that building does not stop at the first.
    EXPECT_EQ(problems, c.problems);
    EXPECT_EQ(unknown, c.unknown) << testing::PrintToString(c.tokens);
    EXPECT_EQ(line.text, "untouched");
  }
}

TEST(ParseRepeatPeriod, TakesTenToAThousandMilliseconds) {
  // "0108" must be read as decimal 108 in spite of its leading zero.
  for (const char *text : {"10", "100", "0108", "1000"}) {
    int period = 0;
    std::string message;
    EXPECT_TRUE(parse_repeat_period(text, period, message)) << text;
    EXPECT_EQ(period, std::atoi(text));
  }
  // "00001000" would be 1000 by value but has more than four digits. "-100" and " 100" would get
  // past strtol alone, so the check for digits has to stop them.
  for (const char *text : {"", "9", "1001", "00001000", "-100", "1e2", "100ms", " 100"}) {
    int period = 7;
    std::string message;
    EXPECT_FALSE(parse_repeat_period(text, period, message)) << text;
    EXPECT_EQ(message, "the repeat period '" + std::string(text) + "' is not 10 to 1000 ms");
    EXPECT_EQ(period, 7);
  }
}

// The schedule as "at:line" items, the newline left out.
std::vector<std::string> schedule_text(const std::vector<timed_line> &lines) {
  // Time and line are joined into one string so that a whole schedule can be compared, and printed
  // on failure, as a plain list.
  std::vector<std::string> text;
  for (const timed_line &line : lines) {
    // The newline is checked here because the next line drops it, and the expected items could not
    // show that it was missing.
    EXPECT_EQ(line.text.back(), '\n');
    text.push_back(std::to_string(line.at_ms) + ":" + line.text.substr(0, line.text.size() - 1));
  }
  return text;
}

TEST(BuildPressSchedule, PressesEachKeyHoldsItAndLeavesAGapBetween) {
  // In the last row DOWN is sent at 0, 40 and 80, since 120 is past its hold of 100. HOME follows
  // 300 ms after 80, at 380, and PAUSE at 680, 720 and 760, where 120 is again past its hold of
  // 90.
  struct schedule_case {
    std::vector<std::string> words;
    int period_ms;
    std::vector<std::string> lines;
  } cases[] = {
      {{"HOME"}, 100, {"0:REMOTE HOME"}},
      {{"UP", "UP", "ENTER"}, 100, {"0:REMOTE UP", "300:REMOTE UP", "600:REMOTE ENTER"}},
      // Held: pressed again every period, up to and including the hold.
      {{"STOP:250"}, 100, {"0:REMOTE STOP", "100:REMOTE STOP", "200:REMOTE STOP"}},
      {{"STOP:200"}, 100, {"0:REMOTE STOP", "100:REMOTE STOP", "200:REMOTE STOP"}},
      {{"EJECT:0"}, 100, {"0:REMOTE EJECT"}},
      {{"DOWN:100", "HOME", "PAUSE:90"}, 40,
       {"0:REMOTE DOWN", "40:REMOTE DOWN", "80:REMOTE DOWN", "380:REMOTE HOME", "680:REMOTE PAUSE",
        "720:REMOTE PAUSE", "760:REMOTE PAUSE"}},
  };
  for (const schedule_case &c : cases) {
    std::vector<timed_line> lines;
    std::vector<std::string> problems;
    bool unknown = true;
    ASSERT_TRUE(build_press_schedule(c.words, c.period_ms, lines, problems, unknown))
        << testing::PrintToString(problems);
    EXPECT_EQ(schedule_text(lines), c.lines) << testing::PrintToString(c.words);
    EXPECT_FALSE(unknown);
  }
  // The longest hold, at the shortest period dorv-remote takes.
  std::vector<timed_line> lines;
  std::vector<std::string> problems;
  bool unknown = false;
  ASSERT_TRUE(build_press_schedule({"UP:600000"}, 10, lines, problems, unknown));
  // 600000 ms at a period of 10 ms gives 60000 repeats, plus the press itself at 0.
  EXPECT_EQ(lines.size(), 60001u);
  EXPECT_EQ(lines.back().at_ms, 600000);
}

TEST(BuildPressSchedule, TakesKeyNamesOnlyAndSaysWhyNot) {
  // "4111104388:100" has a valid hold, so its key is what gets refused. ":100" has an empty key,
  // and "STOP:" an empty hold, which is not the same as a missing one. REMOTE begins each press
  // line but is no key name itself.
  struct refusal_case {
    std::vector<std::string> words;
    std::vector<std::string> problems;
    bool unknown;
  } cases[] = {
      {{"HOME", "PLAYY"}, {"'PLAYY' is not a key name"}, true},
      {{"500"}, {"'500' is a pause: press takes KEY or KEY:MS (send takes pauses)"}, false},
      {{"4111104388:100"}, {"'4111104388' is a raw code: press takes key names (send takes raw codes)"}, false},
      {{"REMOTE"}, {"'REMOTE' is not a key name"}, true},
      {{"STOP:", "STOP:1.5", "STOP:600001", "STOP:-1", "STOP:10:10"},
       {"'STOP:': the hold after the colon is not 0 to 600000 ms",
        "'STOP:1.5': the hold after the colon is not 0 to 600000 ms",
        "'STOP:600001': the hold after the colon is not 0 to 600000 ms",
        "'STOP:-1': the hold after the colon is not 0 to 600000 ms",
        "'STOP:10:10': the hold after the colon is not 0 to 600000 ms"},
       false},
      {{":100", "home"}, {"'' is not a key name", "'home' is not a key name"}, true},
      // Each would reach the daemon as other tokens or lines than given.
      {{"HOME DOWN", "UP\nDOWN", std::string("PLAY\0HOME", 9)},
       {"'HOME DOWN' is not a key name", "'UP\\nDOWN' is not a key name", "'PLAY\\x00HOME' is not a key name"},
       true},
  };
  for (const refusal_case &c : cases) {
    std::vector<timed_line> lines{{0, "untouched"}};
    std::vector<std::string> problems;
    // The flag starts as the opposite of what is expected, so each row proves that the call sets
    // or clears it.
    bool unknown = !c.unknown;
    EXPECT_FALSE(build_press_schedule(c.words, 100, lines, problems, unknown));
    EXPECT_EQ(problems, c.problems);
    EXPECT_EQ(unknown, c.unknown) << testing::PrintToString(c.words);
    // The marker entry must still be the only one, with nothing added or swapped in. This has to
    // be an assertion because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "untouched");
  }
}

TEST(BuildCommandLine, KeepsWithinTheDaemonsLineLimits) {
  // dorvd drops longer lines without a word, so the client must keep to its
  // limits.
  // 2730 raw codes of 5 digits and spaces make 16379 characters; a longer
  // last code brings the line to the limit or just over it.
  std::vector<std::string> tokens(2730, "00000");
  // Three digits more than the usual five bring 16379 to 16382, which is accepted; a fourth makes
  // 16383. With 2730 tokens the limit on their number plays no part.
  struct limit_case {
    const char *last;
    size_t length;
    bool accepted;
  } cases[] = {{"00000000", 16382, true}, {"000000000", 16383, false}};
  for (const limit_case &c : cases) {
    tokens.back() = c.last;
    command_line line;
    std::vector<std::string> problems;
    bool unknown = false;
    EXPECT_EQ(build_command_line(tokens, line, problems, unknown), c.accepted) << c.length;
    if (c.accepted) {
      // The extra character is the final newline, which is not counted against the limit.
      EXPECT_EQ(line.text.size(), c.length + 1);
    } else {
      EXPECT_EQ(problems, std::vector<std::string>{"the line would be 16383 characters long; dorvd executes "
                                                   "lines of at most 16382"});
    }
  }

  // 4097 tokens of one digit make a line of only 8193 characters, so here the number of tokens
  // alone decides.
  for (size_t count : {size_t{4096}, size_t{4097}}) {
    std::vector<std::string> pauses(count, "0");
    command_line line;
    std::vector<std::string> problems;
    bool unknown = false;
    EXPECT_EQ(build_command_line(pauses, line, problems, unknown), count == 4096) << count;
    if (count == 4097) {
      EXPECT_EQ(problems,
                std::vector<std::string>{"the line would hold 4097 tokens; dorvd executes lines of at most 4096"});
    }
  }
}

TEST(TakeLines, CutsAtNewlinesAndBoundsLinesWithoutOne) {
  // Two newlines give two empty lines, which are kept. The 2058 bytes without a newline give two
  // pieces of 1024, and the last 10 wait in pending.
  struct lines_case {
    std::string pending;
    std::vector<std::string> lines;
    std::string left;
  } cases[] = {
      {"4111104388:PLAY:0\n12345:UNKNOWN:0\n4111", {"4111104388:PLAY:0", "12345:UNKNOWN:0"}, "4111"},
      {"\n\n", {"", ""}, ""},
      {"no newline yet", {}, "no newline yet"},
      {std::string(1500, 'x') + "\n", {std::string(1024, 'x'), std::string(476, 'x')}, ""},
      {std::string(2058, 'y'), {std::string(1024, 'y'), std::string(1024, 'y')}, std::string(10, 'y')},
  };
  // The row is taken by non-const reference because take_lines shortens its pending text in place.
  for (lines_case &c : cases) {
    std::vector<std::string> lines;
    take_lines(c.pending, lines);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(c.pending, c.left);
  }

  // A notification may arrive split over two reads. The first call finds no newline and must keep
  // the bytes, so that the second can complete the line.
  std::string pending = "4111104388:PL";
  std::vector<std::string> lines;
  take_lines(pending, lines);
  pending += "AY:1\n";
  take_lines(pending, lines);
  EXPECT_EQ(lines, std::vector<std::string>{"4111104388:PLAY:1"});
}

TEST(WatchLine, ShowsClockKeyCodeAndRepeatInColumns) {
  // Only the hour, minute and second are used by clock_text, so the other fields can stay zero.
  std::tm time{};
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;
  EXPECT_EQ(clock_text(time, 3), "09:05:07.003");
  time.tm_hour = 21;
  EXPECT_EQ(clock_text(time, 120), "21:05:07.120");

  // PLAY is padded to the eight characters of PREVIOUS, and 12345 to ten digits, so codes end and
  // repeats start in the same column. The last row shows the escape byte as visible text, so it
  // cannot act on the terminal.
  struct watch_case {
    const char *line;
    const char *shown;
  } cases[] = {
      {"4111104388:PLAY:1", "21:04:05.120  PLAY      4111104388  repeat 1"},
      {"12345:UNKNOWN:0", "21:04:05.120  UNKNOWN        12345  repeat 0"},
      {"4244797828:PREVIOUS:12", "21:04:05.120  PREVIOUS  4244797828  repeat 12"},
      {"hello\x1b[2J", "21:04:05.120  hello\\x1B[2J"}, // not a notification: shown as it came
  };
  for (const watch_case &c : cases) EXPECT_EQ(watch_line("21:04:05.120", c.line), c.shown);
}

} // namespace
