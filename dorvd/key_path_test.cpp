// dorvd's key path: timelines of key events as the event loop hands them
// over, and what acts, what the player receives, what the clients are told
// and which decision lines are printed, each at its clock value.
#include "dorvd/key_path.h"
#include "test_support/event_table_builder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_support/timeline.h"

namespace {

// Replays timed key events against the key path through a small model of the event loop, and
// compares everything the path asked for, in order, with the expected lines. Small builders make
// the sections of a table, run() moves a simulated clock from wait to wait and from event to
// event, and the recorder stamps each action with that clock. The lists are compared whole, so an
// extra, missing or reordered action fails a case as much as a wrong time does. Two tests call the
// key path directly instead, with a clock they set by hand.
const wdtvcode ENTER = str_to_wdtvcode("ENTER"), STOP = str_to_wdtvcode("STOP"), HOME = str_to_wdtvcode("HOME"),
               SEARCH = str_to_wdtvcode("SEARCH"), PLAY = str_to_wdtvcode("PLAY");

// The defaults describe a plain press: with presses and hold_ms at 0 a section acts on a single
// press, and with gap_ms at 0 the key path puts GAP_MS_DEFAULT in its place when the section
// counts presses.
ir_event section(const char *name, int32_t type, wdtvcode code, int32_t presses = 0, int32_t hold_ms = 0,
                 wdtvcode alias = 0, int32_t gap_ms = 0) {
  // The empty braces zero the fields not set below, so a section belongs to no mode and has no
  // timeout until in_mode or to_mode gives it one.
  ir_event event{};
  event.type = type;
  // The cast only fits a string literal into a non-const field; nothing may write through this
  // pointer.
  event.name = const_cast<char *>(name);
  event.code = code;
  event.alias = alias;
  event.hold_ms = hold_ms;
  event.presses = presses;
  event.gap_ms = gap_ms;
  return event;
}
ir_event shell(const char *name, wdtvcode code, int32_t presses = 0, int32_t gap_ms = 0) {
  return section(name, IR_EVENT_SHELL, code, presses, 0, 0, gap_ms);
}
ir_event long_shell(const char *name, wdtvcode code, int32_t hold_ms) {
  return section(name, IR_EVENT_SHELL, code, 0, hold_ms);
}
ir_event alias(const char *name, wdtvcode code, wdtvcode to, int32_t presses = 0) {
  return section(name, IR_EVENT_ALIAS, code, presses, 0, to);
}

// Everything the key path asks for, as "clock what" lines; the console lines
// only when asked.
struct recorder {
  // Set by the test or by run(), never by the key path. It only labels the lines, so it can differ
  // from state.clock where a test calls the key path directly.
  uint32_t now = 0;
  bool console = false;
  std::vector<std::string> lines;
  void add(const std::string &what) { lines.push_back(std::to_string(now) + " " + what); }
};

// Only the last line end goes. One inside the text stays, as in the console line of an event whose
// clock could not be read.
std::string without_line_end(const char *line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The actions are plain function pointers, so the lambdas capture nothing and find the recorder
// through context. It is held by address and must outlive the actions returned.
key_path_actions recording(recorder &r) {
  key_path_actions actions;
  actions.console = [](const char *line, void *c) {
    auto &r = *static_cast<recorder *>(c);
    if (r.console) r.add("console " + without_line_end(line));
  };
  actions.act = [](const ir_event &event, void *c) { static_cast<recorder *>(c)->add(std::string("act ") + event.name); };
  actions.forward = [](wdtvcode code, void *c) {
    static_cast<recorder *>(c)->add(std::string("player ") + wdtvcode_to_str(code));
  };
  actions.notify = [](wdtvcode code, int count, void *c) {
    static_cast<recorder *>(c)->add(std::string("client ") + wdtvcode_to_str(code) + ":" + std::to_string(count));
  };
  actions.decision = [](const char *line, void *c) {
    static_cast<recorder *>(c)->add("line " + without_line_end(line));
  };
  actions.mode = [](const char *name, void *c) { static_cast<recorder *>(c)->add(std::string("mode ") + name); };
  actions.context = &r;
  return actions;
}

using namespace timeline;
using lines = std::vector<std::string>;

// Runs the steps as the event loop does: it waits as key_path_wait_ms says,
// calling key_path_timeout at the end of each wait that comes before the next
// event, then hands the event over. From step swap_at on, the table in use
// is later (a reload).
struct run_options {
  // The expected times are worked out for this delay, which puts a release 180 ms after the last
  // event; another value would shift them.
  int delay_ms = 150;
  bool console = false;
  const ir_event_table *later = nullptr;
  size_t swap_at = 0;
  // Receives a copy of the state after step swap_at - 1, the last one to use the first table. With
  // swap_at at 0 nothing is written.
  key_path_state *state_out = nullptr;
};

lines run(const ir_event_table *table, const std::vector<step> &steps, const run_options &options = {}) {
  recorder r;
  r.console = options.console;
  key_path_actions actions = recording(r);
  key_path_state state;
  bool started = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    const step &s = steps[i];
    // Before the first event the state is fresh and the clock has no meaning yet, so no wait is
    // run. A busy step runs none either: its event meets whatever fell due in the meantime.
    if (started && !s.busy) {
      for (;;) {
        int wait = key_path_wait_ms(state, r.now, options.delay_ms);
        // The two answers must agree, since the loop reads its clock before a wait only when
        // key_path_waiting says so.
        EXPECT_EQ(key_path_waiting(state), wait >= 0);
        // A wait that ends exactly at the next event still runs first, because the comparison is
        // strict: from 2000, a hold due at 2100 is decided before the event of 2100 is handed
        // over. Once the clock stands at an event, the event goes ahead of anything else due; an
        // idle step has no event, so it goes on until nothing is due by its time. The unsigned
        // differences stay right when the clock wraps.
        if (wait < 0 || s.at - r.now < static_cast<uint32_t>(wait) || (!s.idle && s.at - r.now == 0)) break;
        r.now += static_cast<uint32_t>(wait);
        key_path_timeout(state, r.now, options.delay_ms, actions);
        // A wait of 0 straight after a timeout would bring the loop back at the same clock value
        // again and again, so it counts as a failure.
        if (key_path_wait_ms(state, r.now, options.delay_ms) == 0) ADD_FAILURE() << "a wait of 0 that decides nothing";
      }
    }
    started = true;
    r.now = s.at;
    // An idle step only lets time pass, so that pending waits run out; without one at the end, a
    // press still waiting would never be decided.
    if (s.idle) continue;
    const ir_event_table *in_use = options.later != nullptr && i >= options.swap_at ? options.later : table;
    key_path_event(state, in_use, s.code, s.at, true, options.delay_ms, actions);
    if (options.state_out != nullptr && i + 1 == options.swap_at) *options.state_out = state;
  }
  return r.lines;
}

// Each time becomes one event. Whether two of them are separate presses depends on their distance:
// 300 ms apart they are, as the release falls after 180 ms.
std::vector<step> taps(wdtvcode code, std::initializer_list<uint32_t> at) {
  std::vector<step> steps;
  for (uint32_t t : at) steps.push_back(key(code, t));
  return steps;
}

// The end time counts as well: a mode timeout due at exactly 9000 is still carried out.
const std::vector<step> then_idle{idle_until(9000)};

// ENTER has a section for each count; the triple one waits longer. SEARCH
// becomes ENTER. PLAY has a triple section only, STOP a long press and a
// double press, HOME nothing that waits.
const table_builder &counting_table() {
  // PLAY's section gives no gap, so its wait after a release is the default 300 ms, against 400 ms
  // for ENTER, whose largest gap comes from the triple section. Being static, the table is built
  // once and its address stays valid for every case.
  static const table_builder table{
      alias("Search is Enter", SEARCH, ENTER), shell("Once", ENTER), shell("Twice", ENTER, 2),
      shell("Thrice", ENTER, 3, 400), shell("Play thrice", PLAY, 3), long_shell("Lock", STOP, 800),
      alias("Stop twice is Home", STOP, HOME, 2), shell("Home", HOME)};
  return table;
}

// The number after a client's key is the repeat count, not the presses of the gesture: it goes on
// rising while the same key comes, even after a gesture has been decided. STOP shows how a hold
// changes the timing: its double press is decided at the release, 1300 + 180 = 1480, and not at
// the second press, which might still become a long one.
TEST(KeyPath, EveryCountOfOneKey) {
  // IR delay 150: a press is released 180 ms after its last event. ENTER
  // waits the largest gap of its sections, 400 ms, after each release.
  struct {
    const char *what;
    std::vector<step> steps;
    lines expected;
  } cases[] = {
      {"single: acts when the gap has passed", taps(ENTER, {1000}) + then_idle,
       {"1000 client ENTER:0", "1580 line Short press of ENTER", "1580 act Once"}},
      {"double", taps(ENTER, {1000, 1300}) + then_idle,
       {"1000 client ENTER:0", "1300 client ENTER:1", "1880 line Double press of ENTER", "1880 act Twice"}},
      {"triple: the last count wanted acts as it comes", taps(ENTER, {1000, 1300, 1600}) + then_idle,
       {"1000 client ENTER:0", "1300 client ENTER:1", "1600 line Triple press of ENTER", "1600 act Thrice",
        "1600 client ENTER:2"}},
      {"four presses: a triple, then a single", taps(ENTER, {1000, 1300, 1600, 1900}) + then_idle,
       {"1000 client ENTER:0", "1300 client ENTER:1", "1600 line Triple press of ENTER", "1600 act Thrice",
        "1600 client ENTER:2", "1900 client ENTER:3", "2480 line Short press of ENTER", "2480 act Once"}},
      {"a press after the gap starts anew", taps(ENTER, {1000, 1581}) + then_idle,
       {"1000 client ENTER:0", "1580 line Short press of ENTER", "1580 act Once", "1581 client ENTER:1",
        "2161 line Short press of ENTER", "2161 act Once"}},
      {"held with repeats: still one press, its repeats only told",
       held(ENTER, 1000, 300, 100) + taps(ENTER, {1700}) + then_idle,
       {"1000 client ENTER:0", "1100 client ENTER:1", "1200 client ENTER:2", "1300 client ENTER:3",
        "1700 client ENTER:4", "2280 line Double press of ENTER", "2280 act Twice"}},
      {"through an alias of a single press: SEARCH counts as ENTER, the clients are told ENTER",
       taps(SEARCH, {1000, 1300}) + then_idle,
       {"1000 client ENTER:0", "1300 client ENTER:1", "1880 line Double press of SEARCH", "1880 act Twice"}},
      {"a count without its section acts as that many presses", taps(PLAY, {1000, 1300}) + then_idle,
       {"1000 client PLAY:0", "1300 client PLAY:1", "1780 line Double press of PLAY", "1780 player PLAY",
        "1780 player PLAY"}},
      {"long press and double press on one key: double", taps(STOP, {1000, 1300}) + then_idle,
       {"1000 client STOP:0", "1300 client STOP:1", "1480 line Double press of STOP", "1480 player HOME"}},
      {"a tap, then held: a short press, then a long one",
       taps(STOP, {1000}) + held(STOP, 1300, 900, 100) + then_idle,
       {"1000 client STOP:0", "1300 client STOP:1", "1400 client STOP:2", "1500 client STOP:3",
        "1600 client STOP:4", "1700 client STOP:5", "1800 client STOP:6", "1900 client STOP:7",
        "2000 client STOP:8", "2100 line Short press of STOP", "2100 player STOP",
        "2100 line Long press of STOP after 800 ms",
        "2100 act Lock", "2100 client STOP:9", "2200 client STOP:10"}},
      {"a key without waiting sections acts at once, repeats too", held(HOME, 1000, 100, 100) + then_idle,
       {"1000 act Home", "1000 client HOME:0", "1100 act Home", "1100 client HOME:1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each run starts from a fresh state, so no gesture, count or mode leaks from one case into
    // the next.
    EXPECT_EQ(run(&counting_table().table, c.steps), c.expected);
  }
}

// ENTER alone would be decided at 1580, but HOME at 1300 ends the wait at once. The lines of the
// old key must come before those of the new one, so that the player and the sections see the keys
// in the order pressed. The repeat count starts again at 0 with each change of key.
TEST(KeyPath, AnotherKeyDecidesTheWaitingOneFirstAndActsAtOnce) {
  struct {
    const char *what;
    std::vector<step> steps;
    lines expected;
  } cases[] = {
      {"in the gap after one press", taps(ENTER, {1000}) + taps(HOME, {1300}) + then_idle,
       {"1000 client ENTER:0", "1300 line Short press of ENTER", "1300 act Once", "1300 act Home",
        "1300 client HOME:0"}},
      {"in the gap after two", taps(ENTER, {1000, 1300}) + taps(HOME, {1600}) + then_idle,
       {"1000 client ENTER:0", "1300 client ENTER:1", "1600 line Double press of ENTER", "1600 act Twice",
        "1600 act Home", "1600 client HOME:0"}},
      {"two waiting keys in turn", taps(ENTER, {1000}) + taps(PLAY, {1300, 1600}) + taps(ENTER, {1900}) + then_idle,
       {"1000 client ENTER:0", "1300 line Short press of ENTER", "1300 act Once", "1300 client PLAY:0",
        "1600 client PLAY:1", "1900 line Double press of PLAY", "1900 player PLAY", "1900 player PLAY",
        "1900 client ENTER:0", "2480 line Short press of ENTER", "2480 act Once"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(&counting_table().table, c.steps), c.expected);
  }
}

TEST(KeyPath, CountsAcrossTheWrapOfTheClock) {
  const uint32_t start = 4294967000u; // 296 ms before the clock wraps
  // The second press is at 4294967000 + 300, which wraps to 4. The double press is then due at 4 +
  // 180 + 400 = 584, so both the waits and the gap must be measured as differences and not by
  // comparing clock values.
  lines got = run(&counting_table().table, taps(ENTER, {start, start + 300u}) + std::vector<step>{idle_until(5000)});
  EXPECT_EQ(got, (lines{"4294967000 client ENTER:0", "4 client ENTER:1", "584 line Double press of ENTER",
                        "584 act Twice"}));
}

// The second press at 1300 arrives when the new table is already in use, yet it finishes the
// gesture begun at 1000 and acts the old table's section. Two is the highest count there and
// nothing is held, so it acts without waiting. The press at 2500 begins a new gesture with the new
// table: 2500 + 180 + 300 = 2980.
TEST(KeyPath, AGestureKeepsTheTableItBeganWithAcrossAReload) {
  table_builder before{shell("Twice before", ENTER, 2)};
  table_builder after{shell("Twice after", ENTER, 2), shell("Once after", ENTER)};
  key_path_state waiting;
  run_options options;
  options.later = &after.table;
  options.swap_at = 1;
  options.state_out = &waiting;
  EXPECT_EQ(run(&before.table, taps(ENTER, {1000, 1300}) + taps(ENTER, {2500}) + then_idle, options),
            (lines{"1000 client ENTER:0", "1300 line Double press of ENTER", "1300 act Twice before",
                   "1300 client ENTER:1", "2500 client ENTER:2", "2980 line Short press of ENTER",
                   "2980 act Once after"}));
  // While this holds, the old table has to be kept alive, because the waiting gesture will still
  // walk it.
  EXPECT_TRUE(key_path_uses_table(waiting, &before.table)) << "while the first press waits";
  EXPECT_FALSE(key_path_uses_table(waiting, &after.table));
}

TEST(KeyPath, ConsoleLineOfEachEventAsDorvdPrintsIt) {
  recorder r;
  // These calls bypass run(), so the recorder's clock stays at 0 and each line starts with 0.
  // Without a table no section takes a key, and each one goes on to the player.
  r.console = true;
  key_path_actions actions = recording(r);
  key_path_state state;
  key_path_event(state, nullptr, HOME, 1000, true, 150, actions);
  key_path_event(state, nullptr, HOME, 1100, true, 150, actions);
  // The clock value 0 passed here must be ignored, as timed is false. The event also starts its
  // repeat count at 0.
  key_path_event(state, nullptr, PLAY, 0, false, 150, actions);
  EXPECT_EQ(r.lines, (lines{"0 console 4:       HOME     4177951108 0", "0 player HOME", "0 client HOME:0",
                            "0 console 4:       HOME     4177951108 1", "0 player HOME", "0 client HOME:1",
                            "0 console 4: Error getting time\n      PLAY     4111104388 0", "0 player PLAY",
                            "0 client PLAY:0"}));
  EXPECT_EQ(state.clock, 1100u) << "an event without a reading keeps the clock";
}

// SEARCH switches to music for 5 s without a key, HOME in music back to the
// default mode. PLAY acts its own section in music; STOP has a long press
// in music only, so only there it waits for its release.
ir_event in_mode(ir_event event, const char *mode) {
  event.in_mode = const_cast<char *>(mode);
  return event;
}
// A timeout_ms of 0 means the mode lasts until another key or a reload ends it.
ir_event to_mode(const char *name, wdtvcode code, const char *mode, int32_t timeout_ms = 0) {
  ir_event event = section(name, IR_EVENT_MODE, code);
  event.mode = const_cast<char *>(mode);
  event.timeout_ms = timeout_ms;
  return event;
}
const table_builder &modes_table() {
  static const table_builder table{
      to_mode("Music", SEARCH, "music", 5000), in_mode(to_mode("Leave music", HOME, "default"), "music"),
      shell("Play", PLAY),                     in_mode(shell("Play in music", PLAY), "music"),
      shell("Stop", STOP),                     in_mode(long_shell("Lock in music", STOP, 800), "music")};
  return table;
}

// The timeout counts from the latest key: SEARCH at 2000 and PLAY at 3000 give 3000 + 5000 = 8000.
// Pressing SEARCH again while in music reports no mode, since the mode does not change, but moves
// the end from 6000 to 9000. In music the plain Stop section does not act, as STOP has a section
// of its own there, so the short press goes to the player at 3000 + 180 = 3180.
TEST(KeyPath, ModesSwitchActAndTimeOut) {
  struct {
    const char *what;
    std::vector<step> steps;
    lines expected;
  } cases[] = {
      {"a mode key switches, the mode's section acts, the timeout falls back",
       taps(PLAY, {1000}) + taps(SEARCH, {2000}) + taps(PLAY, {3000}) + taps(PLAY, {9500}) + then_idle,
       {"1000 act Play", "1000 client PLAY:0", "2000 mode music", "2000 client SEARCH:0", "3000 act Play in music",
        "3000 client PLAY:0", "8000 mode default", "9500 act Play", "9500 client PLAY:1"}},
      {"every key restarts the timeout",
       taps(SEARCH, {1000}) + taps(PLAY, {4000, 8000}) + std::vector<step>{idle_until(20000)},
       {"1000 mode music", "1000 client SEARCH:0", "4000 act Play in music", "4000 client PLAY:0",
        "8000 act Play in music", "8000 client PLAY:1", "13000 mode default"}},
      {"a mode section of the mode leaves it; no timeout is left behind",
       taps(SEARCH, {1000}) + taps(HOME, {2000}) + taps(PLAY, {3000}) + then_idle,
       {"1000 mode music", "1000 client SEARCH:0", "2000 mode default", "2000 client HOME:0", "3000 act Play",
        "3000 client PLAY:0"}},
      {"a mode key in its mode changes nothing but the timeout", taps(SEARCH, {1000, 4000}) + then_idle,
       {"1000 mode music", "1000 client SEARCH:0", "4000 client SEARCH:1", "9000 mode default"}},
      {"the mode's long press holds its key back there only",
       taps(STOP, {1000}) + taps(SEARCH, {2000}) + taps(STOP, {3000}) + then_idle,
       {"1000 act Stop", "1000 client STOP:0", "2000 mode music", "2000 client SEARCH:0",
        "3000 client STOP:0", "3180 line Short press of STOP", "3180 player STOP", "8000 mode default"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(&modes_table().table, c.steps), c.expected);
  }
}

TEST(KeyPath, AReloadKeepsTheModeWhileTheTableNamesIt) {
  recorder r;
  key_path_actions actions = recording(r);
  key_path_state state;
  key_path_event(state, &modes_table().table, SEARCH, 1000, true, 150, actions);
  // This table still names music, so the reload must report nothing; the only line for a change of
  // mode comes from the second reload.
  key_path_reloaded(state, &modes_table().table, actions);
  table_builder without_music{shell("Play", PLAY)};
  r.now = 2000;
  key_path_reloaded(state, &without_music.table, actions);
  EXPECT_EQ(r.lines, (lines{"0 mode music", "0 client SEARCH:0", "2000 mode default"}));
  // Going back to the default mode has to clear the 5000 ms timeout as well, or the loop would
  // keep waking for a mode that has already ended.
  EXPECT_FALSE(key_path_waiting(state)) << "no timeout left in the default mode";
}

} // namespace
