// irsim try and dorv-check --try: the lines of a small configuration played
// through dorvd's key path, and the errors that stop it.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"

namespace {

// Runs the built irsim and dorv-check programs on configurations written to a temporary directory
// and compares their exit status and output. Two tests check whole timelines character for
// character, so a change in a time, a column width or the order of lines fails them. The last one
// feeds in bad arguments and files and checks the error text. The times are simulated, so the
// expected numbers follow from the IR delay, the holds and the pauses alone. The helper sets the
// file mode with chmod, which the umask does not alter, because the loader refuses a file that
// others may write.
std::string write_config(const temp_dir &dir, const std::string &content, mode_t mode = 0644) {
  std::string path = dir.file("dorv.conf");
  write_file(path, content);
  chmod(path.c_str(), mode);
  return path;
}

// Twice and Once share the code ENTER, so a single ENTER cannot act until a second press is ruled
// out. The hold of 300 is two repeats at the default delay of 150, which puts the long press of
// STOP exactly on a repeat.
const char SMALL[] = "[Twice]\ncode = ENTER\ntype = shell\nshell = echo two\npresses = 2\n"
                     "[Once]\ncode = ENTER\ntype = sequence\nsequence = UP\n"
                     "[Lock]\ncode = STOP\ntype = shell\nshell = echo locked\nhold = 300\n";

// At the IR delay of 150 ms a key is released 180 ms after its last event;
// the next token comes 100 ms later.
TEST(IrsimTry, PlaysThePressesThroughTheKeyPath) {
  temp_dir dir;
  std::string path = write_config(dir, SMALL);
  // The third ENTER starts a new count after the double press. Released at 560 + 180 = 740, it
  // could wait for its gap of 300 until 1040, but STOP at 840 decides it as a short press first.
  // ENTER and STOP have no player line because their sections take them; HOME has no section and
  // goes through.
  const std::string expected = "     0 ms  key      ENTER (4144527748) repeat 0\n"
                               "     0 ms  client   4144527748:ENTER:0\n"
                               "   280 ms  key      ENTER (4144527748) repeat 1\n"
                               "   280 ms  decides  Double press of ENTER\n"
                               "   280 ms  acts     [Twice] would run echo two\n"
                               "   280 ms  client   4144527748:ENTER:1\n"
                               "   560 ms  key      ENTER (4144527748) repeat 2\n"
                               "   560 ms  client   4144527748:ENTER:2\n"
                               "   840 ms  key      STOP (4211374468) repeat 0\n"
                               "   840 ms  decides  Short press of ENTER\n"
                               "   840 ms  acts     [Once] would send UP\n"
                               "   840 ms  client   4211374468:STOP:0\n"
                               "   990 ms  key      STOP (4211374468) repeat 1\n"
                               "   990 ms  client   4211374468:STOP:1\n"
                               "  1140 ms  key      STOP (4211374468) repeat 2\n"
                               "  1140 ms  decides  Long press of STOP after 300 ms\n"
                               "  1140 ms  acts     [Lock] would run echo locked\n"
                               "  1140 ms  client   4211374468:STOP:2\n"
                               "  1290 ms  key      STOP (4211374468) repeat 3\n"
                               "  1290 ms  client   4211374468:STOP:3\n"
                               "  2070 ms  key      HOME (4177951108) repeat 0\n"
                               "  2070 ms  player   HOME (4177951108)\n"
                               "  2070 ms  client   4177951108:HOME:0\n";
  // STOP:450 gives the press and three repeats, 840 to 1290. The bare 500 is a pause added to the
  // usual spacing: 1290 + 180 + 100 + 500 = 2070 for HOME.
  program_result irsim = run_program(IRSIM_PATH, {"try", path, "ENTER ENTER ENTER", "STOP:450 500 HOME"});
  EXPECT_EQ(irsim.exit_status, 0) << irsim.err;
  EXPECT_EQ(irsim.out, expected);
  // The same presses as one argument: splitting them over several, as above, must make no
  // difference.
  program_result alone = run_program(DORV_CHECK_PATH, {"--try", path, "ENTER ENTER ENTER STOP:450 500 HOME"});
  EXPECT_EQ(alone.exit_status, 0) << alone.err;
  EXPECT_EQ(alone.out, expected);
  // With an IR delay of 500 a key is released 600 ms after its last event:
  // the next token comes at 700, still within the gap of 300 after it.
  program_result slow = run_program(IRSIM_PATH, {"try", "--delay", "500", path, "ENTER ENTER"});
  EXPECT_EQ(slow.out, "     0 ms  key      ENTER (4144527748) repeat 0\n"
                      "     0 ms  client   4144527748:ENTER:0\n"
                      "   700 ms  key      ENTER (4144527748) repeat 1\n"
                      "   700 ms  decides  Double press of ENTER\n"
                      "   700 ms  acts     [Twice] would run echo two\n"
                      "   700 ms  client   4144527748:ENTER:1\n");
}

// A mode section switches the mode, a key of the mode acts in it, and the
// mode's timeout brings the default back on the simulated clock.
TEST(IrsimTry, ShowsTheModesItSwitches) {
  temp_dir dir;
  // Next applies in the mode music alone, so the same key gives different results before, during
  // and after that mode.
  std::string path = write_config(dir, "[Music]\ncode = SEARCH\ntype = mode\nmode = music\ntimeout = 1000\n"
                                       "[Next]\ncode = NEXT\ntype = alias\nalias = FORWARD\nin = music\n");
  program_result irsim = run_program(IRSIM_PATH, {"try", path, "NEXT SEARCH NEXT 1500 NEXT"});
  EXPECT_EQ(irsim.exit_status, 0) << irsim.err;
  // The timeout counts from the last key in the mode, not from the switch: NEXT at 560 moves the
  // end to 1560, where SEARCH at 280 would have given 1280. The last NEXT comes at 560 + 180 + 100
  // + 1500 = 2340, in the default mode again, and its repeat count still goes up because no other
  // key came between.
  EXPECT_EQ(irsim.out, "     0 ms  key      NEXT (4261509508) repeat 0\n"
                       "     0 ms  player   NEXT (4261509508)\n"
                       "     0 ms  client   4261509508:NEXT:0\n"
                       "   280 ms  key      SEARCH (4027545988) repeat 0\n"
                       "   280 ms  mode     music\n"
                       "   280 ms  client   4027545988:SEARCH:0\n"
                       "   560 ms  key      NEXT (4261509508) repeat 0\n"
                       "   560 ms  player   FORWARD (3776870788)\n"
                       "   560 ms  client   3776870788:FORWARD:0\n"
                       "  1560 ms  mode     default\n"
                       "  2340 ms  key      NEXT (4261509508) repeat 1\n"
                       "  2340 ms  player   NEXT (4261509508)\n"
                       "  2340 ms  client   4261509508:NEXT:1\n");
}

TEST(IrsimTry, StopsWithOneLineAndStatusTwo) {
  temp_dir dir;
  std::string good = write_config(dir, SMALL);
  // Same text as the good file, so the refusal comes from the mode 0666 and not from the content.
  std::string writable = dir.file("writable.conf");
  write_file(writable, SMALL);
  chmod(writable.c_str(), 0666);
  struct {
    const char *what;
    // What follows the word try, which the loop puts in front.
    std::vector<std::string> args;
    // Just the start of the message, as the rest may hold a path that changes with each run.
    const char *err_start;
  } cases[] = {
      {"a bad token", {good, "ENTER BOGUS"}, "irsim: 'BOGUS': not a key name"},
      {"a bad hold", {good, "ENTER:x"}, "irsim: 'ENTER:x': the hold 'x' is not"},
      {"a missing file", {dir.file("missing.conf"), "ENTER"}, "irsim: cannot read "},
      {"a file the loader refuses", {writable, "ENTER"}, "irsim: dorvd's loader gives no table for "},
      {"no presses", {good}, "irsim: try needs a FILE and the presses"},
      {"a bad delay", {"--delay", "0", good, "ENTER"}, "irsim: --delay needs"},
  };
  for (const auto &c : cases) {
    // Names the case in a failure, since the EXPECT checks let the loop go on to the next one.
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"try"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    program_result result = run_program(IRSIM_PATH, args);
    EXPECT_EQ(result.exit_status, 2);
    // Holds for ENTER BOGUS too: the good first token must not leave part of a timeline behind.
    EXPECT_EQ(result.out, "");
    // rfind from position 0 can match at the very start only, which makes this a prefix test.
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

} // namespace
