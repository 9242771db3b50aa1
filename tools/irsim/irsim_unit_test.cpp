// irsim's pure parts: sequence summaries, the watch's reading of console lines
// and of the event table.
#include <gtest/gtest.h>

#include "tools/irsim/check.h"
#include "tools/irsim/press.h"
#include "tools/irsim/try.h"
#include "tools/irsim/watch.h"

namespace {

// Calls irsim's functions directly with tables of cases; no process or device takes part, and
// times are plain numbers passed in, so nothing waits. Event tables are built in memory with
// make_event and test_table, then read by describe_events or through a watch_state. In the watch
// tests the lines of one case act on one state in turn, so their order is part of the test. The
// remaining tests cover how typed words become steps, send times and timed key events.
TEST(SummarizeSequence, FindsUnknownTokensAndAddsPauses) {
  struct sequence_case {
    const char *sequence;
    std::vector<std::string> unknown;
    unsigned long pause_ms;
  } cases[] = {
      {"HOME 500 DOWN DOWN ENTER", {}, 500},
      {"  UP   9999 0001 00001 3977410948  ", {}, 10000}, // 00001 is a raw code, not a pause
      {"home UP\tDOWN POWER 12a", {"home", "UP\tDOWN", "12a"}, 0},
      {"", {}, 0},
  };
  for (const sequence_case &c : cases) {
    sequence_summary summary = summarize_sequence(c.sequence);
    // Words are split at spaces only: the tab stays inside "UP\tDOWN", which makes that one
    // unknown token.
    EXPECT_EQ(summary.unknown_tokens, c.unknown) << c.sequence;
    // In the second case 9999 and 0001 add up to 10000: with up to four digits a number is a
    // pause, leading zeros included.
    EXPECT_EQ(summary.pause_ms, c.pause_ms) << c.sequence;
  }
}

TEST(ParseKeyLine, TakesOnlyTheDaemonsKeyLines) {
  struct key_line_case {
    std::string line;
    bool is_key;
    wdtvcode code;
    int repeat_count;
  } cases[] = {
      {"4:       PLAY     4111104388 0", true, 4111104388u, 0},
      {"4:    UNKNOWN          12345 3", true, 12345, 3},
      {"4:       HOME     4111104388 0", false, 0, 0}, // the name is not the code's: somebody else's text
      {"4:       PLAY     4111104388 0 and more", false, 0, 0},
      {"Processing: PLAY 4111104388 0", false, 0, 0},
      {"Executed echo 4: PLAY with result 0", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const key_line_case &c : cases) {
    wdtvcode code = 0;
    int repeat_count = 0;
    EXPECT_EQ(parse_key_line(c.line, code, repeat_count), c.is_key) << c.line;
    // For a refused line the test asks nothing of the two outputs, so a caller should not use them
    // after false.
    if (c.is_key) {
      EXPECT_EQ(code, c.code) << c.line;
      EXPECT_EQ(repeat_count, c.repeat_count) << c.line;
    }
  }
}

// An event table of the given records, as the loader builds it.
struct test_table {
  // The three members form a chain: table points into pointers, and pointers into records. A
  // copied test_table would still point into the vectors of the one it was copied from, and adding
  // a record later could move the others and leave the pointers dangling.
  std::vector<ir_event> records;
  std::vector<ir_event *> pointers;
  ir_event_table table{};
  explicit test_table(std::vector<ir_event> events) : records(std::move(events)) {
    // Runs once records has its final size, so the addresses stay good for the life of the object.
    for (ir_event &event : records) pointers.push_back(&event);
    table.events = pointers.data();
    table.count = static_cast<int32_t>(pointers.size());
  }
};

// What action means depends on type: a key name for an alias, the keys to send for a sequence, a
// command for a shell event. For other types it is ignored, and callers pass null. Fields not set
// here start as zero or null, so a test sets hold_ms, presses or in_mode itself afterwards.
ir_event make_event(ir_event_type type, const char *name, const char *code, const char *action) {
  ir_event event{};
  event.type = type;
  // The record's fields are plain char pointers, while the tests pass string literals. Nothing may
  // write to or free these strings.
  event.name = const_cast<char *>(name);
  event.code = str_to_wdtvcode(code);
  if (type == IR_EVENT_ALIAS) event.alias = str_to_wdtvcode(action);
  if (type == IR_EVENT_SEQUENCE) event.sequence = const_cast<char *>(action);
  if (type == IR_EVENT_SHELL) event.shell = const_cast<char *>(action);
  return event;
}

TEST(DescribeEvents, FollowsTheWalkOfTheDaemon) {
  // The order of the records matters, since the walk goes from top to bottom. For SEARCH the first
  // record does not match, the second changes the code to HOME, the third is disabled and gives no
  // text, and the fourth matches the new code.
  test_table config({
      make_event(IR_EVENT_SHELL, "Home above", "HOME", "true"),
      make_event(IR_EVENT_ALIAS, "Search is Home", "SEARCH", "HOME"),
      make_event(IR_EVENT_NONE, "Disabled", "HOME", nullptr),
      make_event(IR_EVENT_SEQUENCE, "Home menu", "HOME", "HOME 300 DOWN"),
  });
  struct walk_case {
    const char *key;
    std::vector<std::string> texts;
  } cases[] = {
      // The alias's new code fires the events below it, not the one above.
      {"SEARCH",
       {"[Search is Home] alias: SEARCH (4027545988) becomes HOME (4177951108)",
        "[Home menu] sequence: sends HOME 300 DOWN instead of the key"}},
      {"HOME",
       {"[Home above] shell: runs true instead of passing the key on",
        "[Home menu] sequence: sends HOME 300 DOWN instead of the key"}},
      {"UP", {}},
  };
  for (const walk_case &c : cases) {
    EXPECT_EQ(describe_events(&config.table, str_to_wdtvcode(c.key)), c.texts) << c.key;
  }
  // Both sections are on PLAY, but the expected list has no text for the one with a hold time:
  // describe_events tells what a plain press does, and a press is not yet 800 ms long.
  ir_event lock = make_event(IR_EVENT_SHELL, "Lock", "PLAY", "lock");
  lock.hold_ms = 800;
  ir_event once = make_event(IR_EVENT_SHELL, "Once", "PLAY", "true");
  once.press_only = 1;
  test_table presses({lock, once});
  EXPECT_EQ(describe_events(&presses.table, str_to_wdtvcode("PLAY")),
            std::vector<std::string>{"[Once] on the press only, shell: runs true instead of passing the key on"});
  // A null table is a valid argument and acts like one without events.
  EXPECT_TRUE(describe_events(nullptr, str_to_wdtvcode("HOME")).empty()) << "no table: no events";
}

// Each key line of dorvd's console says what happened to that event: a
// "repeat = no" section acts on the press and takes the repeats of its hold;
// a press that long-press sections wait for is held back until dorvd prints
// its decision.
TEST(WatchKeyLine, SaysWhatHappenedToEachEvent) {
  ir_event eject = make_event(IR_EVENT_SHELL, "Eject", "EJECT", "date >> /tmp/eject.log");
  eject.press_only = 1;
  ir_event lock = make_event(IR_EVENT_SHELL, "Lock", "HOME", "lock");
  lock.hold_ms = 800;
  // HOME has both a long-press section and an ordinary one, so its press must wait for a decision;
  // EJECT has neither a hold time nor a press count and is decided at once.
  test_table config({eject, lock, make_event(IR_EVENT_SEQUENCE, "Menu", "HOME", "UP")});
  const wdtvcode EJECT = str_to_wdtvcode("EJECT"), HOME = str_to_wdtvcode("HOME");
  const std::string runs = "[Eject] on the press only, shell: runs date >> /tmp/eject.log instead of passing the key on";
  const std::string takes =
      "[Eject] on the press only: takes this repeat of EJECT (4010834308); runs nothing and does not pass the key on";
  const std::string held_home = "the press of HOME (4177951108) is held back until it is long or released";
  struct line {
    // When this is set, the line goes to watch_other_line, which gets the text alone; code and
    // repeat_count are then unused, and at_ms merely labels a failure.
    const char *console; // a line other than a key line, or null
    wdtvcode code;
    int repeat_count;
    uint64_t at_ms;
    std::vector<std::string> texts;
  };
  struct {
    const char *what;
    // The IR delay as the watch knows it: -1 stands for unknown, and 0 for a driver whose events
    // all count as presses.
    int delay_ms;
    std::vector<line> lines;
  } cases[] = {
      {"EJECT held, then pressed again later",
       150,
       {{nullptr, EJECT, 0, 1000, {runs}},
        {nullptr, EJECT, 1, 1150, {takes}},
        {nullptr, EJECT, 2, 1300, {takes}},
        // Same code, so the count goes on, but outside the window: a press.
        {nullptr, EJECT, 3, 3000, {runs}}}},
      {"the delay is not known: the repeat count decides", -1,
       {{nullptr, EJECT, 0, 1000, {runs}}, {nullptr, EJECT, 1, 5000, {takes}}}},
      {"delay 0: every event is a press", 0,
       {{nullptr, EJECT, 0, 1000, {runs}}, {nullptr, EJECT, 1, 1001, {runs}}}},
      {"a held-back press, short", 150,
       {{nullptr, HOME, 0, 1000, {"[Lock] after 800 ms held, shell: runs lock", held_home}},
        {nullptr, HOME, 1, 1150, {}},
        {"Short press of HOME", 0, 0, 1400, {"[Menu] sequence: sends UP instead of the key"}}}},
      {"a held-back press, long", 150,
       {{nullptr, HOME, 0, 1000, {"[Lock] after 800 ms held, shell: runs lock", held_home}},
        {"Long press of HOME after 900 ms", 0, 0, 1900, {}},
        {"Short press of HOME", 0, 0, 2200, {}}}},
      {"another key decides a held-back press", 150,
       {{nullptr, HOME, 0, 1000, {"[Lock] after 800 ms held, shell: runs lock", held_home}},
        {nullptr, EJECT, 0, 1300, {runs}},
        {"Short press of HOME", 0, 0, 1300, {"[Menu] sequence: sends UP instead of the key"}}}},
  };
  // In the first case the events at 1000, 1150 and 1300 lie 150 ms apart and belong to one hold;
  // the one at 3000 comes 1700 ms after the last and is a new press, although its repeat count is
  // 3.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each case, so that no held-back press or earlier key time leaks into the
    // next one.
    watch_state state;
    state.table = &config.table;
    state.delay_ms = c.delay_ms;
    for (const line &l : c.lines) {
      SCOPED_TRACE(l.at_ms);
      // A decision line is described only while its press is held back. After "Long press of HOME"
      // the later "Short press of HOME" finds nothing waiting and gives no text, while a press of
      // EJECT in between leaves HOME waiting.
      if (l.console != nullptr) EXPECT_EQ(watch_other_line(state, l.console), l.texts);
      else EXPECT_EQ(watch_key_line(state, l.code, l.repeat_count, l.at_ms), l.texts);
    }
  }
}

// A key with double or triple presses is held back at each press; dorvd's
// decision line says how many presses acted together.
TEST(WatchKeyLine, FollowsDoubleAndTriplePresses) {
  // Two presses within a gap of 500 ms. The expected text counts the gap from the release of the
  // key, not from its press.
  ir_event twice = make_event(IR_EVENT_SHELL, "Twice", "ENTER", "two");
  twice.presses = 2;
  twice.gap_ms = 500;
  // No gap is set here, so gap_ms stays 0, and the expected text shows that 0 is read as 300 ms.
  ir_event thrice = make_event(IR_EVENT_SHELL, "Thrice", "PLAY", "three");
  thrice.presses = 3;
  // ENTER also has a section for a single press, while PLAY has nothing but the triple one. That
  // lets the last case end in a count, two, for which no section exists, so both presses go to the
  // player as they are.
  test_table config({twice, make_event(IR_EVENT_SEQUENCE, "Once", "ENTER", "UP"), thrice});
  const wdtvcode ENTER = str_to_wdtvcode("ENTER"), PLAY = str_to_wdtvcode("PLAY");
  const std::string held_enter = "the press of ENTER (4144527748) is held back until the next press or 500 ms after "
                                 "its release";
  const std::string held_play = "the press of PLAY (4111104388) is held back until the next press or 300 ms after "
                                "its release";
  struct line {
    const char *console; // a line other than a key line, or null
    wdtvcode code;
    int repeat_count;
    uint64_t at_ms;
    std::vector<std::string> texts;
  };
  struct {
    const char *what;
    std::vector<line> lines;
  } cases[] = {
      {"a double press",
       {{nullptr, ENTER, 0, 1000, {"[Twice] on a double press, shell: runs two", held_enter}},
        {nullptr, ENTER, 1, 1300, {"[Twice] on a double press, shell: runs two", held_enter}},
        {"Double press of ENTER", 0, 0, 1300, {"[Twice] shell: runs two instead of passing the key on"}},
        {"Short press of ENTER", 0, 0, 1400, {}}}},
      {"a single press after the gap",
       {{nullptr, ENTER, 0, 1000, {"[Twice] on a double press, shell: runs two", held_enter}},
        {"Short press of ENTER", 0, 0, 1680, {"[Once] sequence: sends UP instead of the key"}}}},
      {"a count without its section: as many presses",
       {{nullptr, PLAY, 0, 1000, {"[Thrice] on a triple press, shell: runs three", held_play}},
        {nullptr, PLAY, 1, 1300, {"[Thrice] on a triple press, shell: runs three", held_play}},
        {"Double press of PLAY", 0, 0, 1780,
         {"press 1: PLAY (4111104388) goes to the player", "press 2: PLAY (4111104388) goes to the player"}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    watch_state state;
    state.table = &config.table;
    // At this delay, the second key line, 300 ms after the first, is a press of its own although
    // its repeat count is 1. It is therefore held back again and described like the first.
    state.delay_ms = 150;
    for (const line &l : c.lines) {
      SCOPED_TRACE(l.at_ms);
      // The decision line sets the text: "Double press of ENTER" gives the section for two
      // presses, "Short press of ENTER" the ordinary one. Once the double press has been decided,
      // a further "Short press" line gives nothing.
      if (l.console != nullptr) EXPECT_EQ(watch_other_line(state, l.console), l.texts);
      else EXPECT_EQ(watch_key_line(state, l.code, l.repeat_count, l.at_ms), l.texts);
    }
  }
}

// dorvd's "Mode NAME" lines say which mode the next keys are described in.
TEST(WatchKeyLine, FollowsTheModeThatDorvdPrints) {
  ir_event to_music = make_event(IR_EVENT_MODE, "To music", "SEARCH", nullptr);
  to_music.mode = const_cast<char *>("music");
  ir_event next_in_music = make_event(IR_EVENT_SEQUENCE, "Next in music", "NEXT", "FORWARD");
  // Ties the section to one mode. The unbound section for the same key stands below it, and the
  // test expects just one of the two to be described at a time.
  next_in_music.in_mode = const_cast<char *>("music");
  test_table config({to_music, next_in_music, make_event(IR_EVENT_SHELL, "Next", "NEXT", "true")});
  const wdtvcode NEXT = str_to_wdtvcode("NEXT"), SEARCH = str_to_wdtvcode("SEARCH");
  const std::vector<std::string> next = {"[Next] shell: runs true instead of passing the key on"};
  watch_state state;
  state.table = &config.table;
  state.delay_ms = 150;
  // No mode line has been seen yet, so the state starts out in the default mode.
  EXPECT_EQ(watch_key_line(state, NEXT, 0, 1000), next);
  EXPECT_EQ(watch_key_line(state, SEARCH, 0, 2000),
            std::vector<std::string>{"[To music] mode: switches to music instead of passing the key on"});
  // A mode line gives no text of its own; its effect shows in how the next key is described.
  EXPECT_TRUE(watch_other_line(state, "Mode music").empty());
  EXPECT_EQ(watch_key_line(state, NEXT, 0, 3000),
            std::vector<std::string>{"[Next in music] sequence: sends FORWARD instead of the key"});
  // The name default leads back to the starting mode, so NEXT is described as it was at first.
  EXPECT_TRUE(watch_other_line(state, "Mode default").empty());
  EXPECT_EQ(watch_key_line(state, NEXT, 0, 4000), next);
}

} // namespace

namespace {

TEST(PressWord, KeysPausesAndHeldKeys) {
  struct {
    const char *word;
    bool ok;
    press_step::kind_type kind;
    uint32_t code;
    // For a pause, ms holds the length and code the same number. For a hold, period_ms is 0 when
    // the word names no period, which leaves the choice to the caller.
    unsigned long ms, period_ms;
  } cases[] = {
      {"HOME", true, press_step::KEY, 0xF9067984u, 0, 0},
      {"12345", true, press_step::KEY, 12345, 0, 0},
      {"250", true, press_step::PAUSE, 250, 250, 0},
      {"HOME:1500", true, press_step::HOLD, 0xF9067984u, 1500, 0},
      {"HOME:1500/100", true, press_step::HOLD, 0xF9067984u, 1500, 100},
      {"12345:0", true, press_step::HOLD, 12345, 0, 0},
      {"home", false, press_step::KEY, 0, 0, 0},
      {"home:1500", false, press_step::KEY, 0, 0, 0},
      {"500:1500", false, press_step::KEY, 0, 0, 0}, // a pause cannot be held
      {"HOME:", false, press_step::KEY, 0, 0, 0},
      {"HOME:1.5", false, press_step::KEY, 0, 0, 0},
      {"HOME:600001", false, press_step::KEY, 0, 0, 0},
      {"HOME:100/0", false, press_step::KEY, 0, 0, 0},
      {"HOME:100/", false, press_step::KEY, 0, 0, 0},
      {"HOME:100/10001", false, press_step::KEY, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    press_step step;
    std::string problem;
    // The refused words mark the limits: a length of 600001 ms and a period of 10001 ms are too
    // long, and a period of 0 would never advance. A length of 0 is accepted and means a single
    // send.
    ASSERT_EQ(parse_press_word(c.word, step, problem), c.ok);
    // The problem text is filled exactly when the word is refused, so that a caller has something
    // to print.
    EXPECT_EQ(problem.empty(), c.ok) << problem;
    if (!c.ok) continue;
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.code, c.code);
    EXPECT_EQ(step.ms, c.ms);
    EXPECT_EQ(step.period_ms, c.period_ms);
  }
}

TEST(PressWord, HeldKeyRepeatsEveryPeriodUpToItsLength) {
  // The end of the hold counts as a send time when the period meets it: 300 ms at 100 gives four
  // sends, while 250 ms stops at 200.
  EXPECT_EQ(hold_send_times(300, 100), (std::vector<unsigned long>{0, 100, 200, 300}));
  EXPECT_EQ(hold_send_times(250, 100), (std::vector<unsigned long>{0, 100, 200}));
  // Even a hold of no length sends its code once, at 0.
  EXPECT_EQ(hold_send_times(0, 100), (std::vector<unsigned long>{0}));
  EXPECT_EQ(delay_from_requests("IR_IOC_KEY_LIST 4 1 2 3 4\nIR_IOC_DELAY 150\n"), 150);
  EXPECT_EQ(delay_from_requests("IR_IOC_DELAY 150\nIR_IOC_DELAY -3\n"), -3); // the last one counts
  // Without a delay line the answer is -1, which a caller has to tell apart from a delay that was
  // really logged.
  EXPECT_EQ(delay_from_requests("IR_IOC_KEY_LIST 4 1 2 3 4\n"), -1);
  EXPECT_EQ(delay_from_requests(""), -1);
}

} // namespace

namespace {

// The key events of try's tokens: a tap, a held key with its repeats, a
// pause; each key 100 ms after the release of the one before.
TEST(TryTimeline, TokensBecomeTimedKeyEvents) {
  const wdtvcode ENTER = str_to_wdtvcode("ENTER"), STOP = str_to_wdtvcode("STOP");
  struct {
    const char *what;
    std::vector<std::string> tokens;
    // Needed besides the tokens because it sets both the repeat period of a hold that names none
    // and the moment at which a key counts as released.
    int delay_ms;
    std::vector<std::pair<unsigned long, wdtvcode>> events;
  } cases[] = {
      {"taps, in one token or several", {"ENTER ENTER", "STOP"}, 150, {{0, ENTER}, {280, ENTER}, {560, STOP}}},
      {"a pause adds to the gap", {"ENTER 1000 ENTER"}, 150, {{0, ENTER}, {1280, ENTER}}},
      {"held at the IR delay, then a tap", {"STOP:300 ENTER"}, 100,
       {{0, STOP}, {100, STOP}, {200, STOP}, {300, STOP}, {520, ENTER}}},
      {"held with its own period", {"STOP:250/125"}, 150, {{0, STOP}, {125, STOP}, {250, STOP}}},
      {"a leading pause and extra spaces", {" 50  ENTER "}, 150, {{50, ENTER}}},
  };
  // A tap's release is taken 180 ms after its code at a delay of 150, and the next key follows 100
  // ms later, hence 280; a pause of 1000 makes that 1280. At a delay of 100 the release comes
  // after 120 ms, so the hold that last sends at 300 puts ENTER at 520.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<try_event> events;
    std::string problem;
    ASSERT_TRUE(try_timeline(c.tokens, c.delay_ms, events, problem)) << problem;
    std::vector<std::pair<unsigned long, wdtvcode>> got;
    // Reduced to pairs of time and code, which compare and print without any help from try_event.
    for (const try_event &event : events) got.emplace_back(event.at_ms, event.code);
    EXPECT_EQ(got, c.events);
  }
  std::vector<try_event> events;
  std::string problem;
  // One bad token fails the whole timeline, even after a good one, and the message must begin with
  // that token in quotes.
  EXPECT_FALSE(try_timeline({"ENTER", "HOME:-1"}, 150, events, problem));
  EXPECT_EQ(problem.rfind("'HOME:-1': ", 0), 0u) << problem;
}

} // namespace
