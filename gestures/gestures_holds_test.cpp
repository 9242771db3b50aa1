// Key gestures against dorvd's long and short presses as they were decided
// before (dorvd/holds, kept as the reference): for keys without double or
// triple presses the gesture machine, driven as dorvd would drive it, and
// dorvd's key path itself make the same decisions at the same times, on
// seeded random event tables and timelines.
#include "gestures/gestures.h"

#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dorvd/event_walk.h"
#include "dorvd/repeats.h"
#include "dorvd/holds.h"
#include "dorvd/key_path.h"

namespace {

const wdtvcode HOME = str_to_wdtvcode("HOME"), UP = str_to_wdtvcode("UP"), SEARCH = str_to_wdtvcode("SEARCH"),
               PLAY = str_to_wdtvcode("PLAY"), POWER = str_to_wdtvcode("POWER");
const wdtvcode CODES[] = {HOME, UP, SEARCH, PLAY, POWER};

// Everything carried out, as "clock what" lines, in the format of dorvd's
// own hold tests.
struct recorder {
  uint32_t now = 0;
  std::vector<std::string> lines;
  void add(const std::string &what) { lines.push_back(std::to_string(now) + " " + what); }
};

void record_act(const ir_event &event, void *context) {
  static_cast<recorder *>(context)->add(std::string("act ") + event.name);
}
void record_forward(recorder &r, wdtvcode code) { r.add(std::string("player ") + wdtvcode_to_str(code)); }
void record_notify(recorder &r, wdtvcode code, int count) {
  r.add(std::string("client ") + wdtvcode_to_str(code) + ":" + std::to_string(count));
}

hold_actions recording(recorder &r) {
  hold_actions actions;
  actions.act = record_act;
  actions.forward = [](wdtvcode code, void *c) { record_forward(*static_cast<recorder *>(c), code); };
  actions.notify = [](wdtvcode code, int count, void *c) { record_notify(*static_cast<recorder *>(c), code, count); };
  actions.decision = [](const char *line, void *c) {
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<recorder *>(c)->add("line " + text);
  };
  actions.context = &r;
  return actions;
}

bool matches(const ir_event *event, wdtvcode code) {
  return event != nullptr && event->type != IR_EVENT_NONE && event->code == code;
}

// ---- dorvd over the gesture machine, as the event loop would drive it ----

// What dorvd derives from its table for a press of key: the profile (every
// "hold" met on the way, the aliases without "hold" translating) and the
// code the clients are told while the press is held back.
struct key_profile {
  gesture_profile profile;
  wdtvcode told = 0;
};

key_profile profile_of(const ir_event_table *table, wdtvcode key) {
  key_profile found;
  found.told = key;
  for (int32_t i = 0; table != nullptr && i < table->count; ++i) {
    const ir_event *event = table->events[i];
    if (!matches(event, found.told)) continue;
    if (event->hold_ms != 0) gesture_add_hold(found.profile, static_cast<uint32_t>(event->hold_ms));
    else if (event->type == IR_EVENT_ALIAS) found.told = event->alias;
  }
  return found;
}

// Carries out the decisions of the machine. A gesture works with the table in
// use when it began, as a hold does.
struct gesture_driver {
  recorder &r;
  const ir_event_table *table = nullptr; // the gesture's

  void carry_out(const gesture_decisions &made, const ir_event_table *in_use, int repeat_count) {
    for (int i = 0; i < made.count; ++i) carry_out(made.items[i], in_use, repeat_count);
  }

  void carry_out(const gesture_decision &d, const ir_event_table *in_use, int repeat_count) {
    EXPECT_EQ(d.at_ms, r.now);
    if (d.begins) table = in_use;
    char line[GESTURE_LINE_SIZE];
    size_t length = gesture_decision_line(d, line, sizeof line);
    if (length > 0) r.add("line " + std::string(line, length - 1));
    switch (d.kind) {
    case gesture_kind::act_at_once: {
      event_walk_result walk = walk_events(table, d.key, d.repeat, record_act, &r);
      if (walk.forward) record_forward(r, walk.code);
      record_notify(r, walk.code, repeat_count);
      break;
    }
    case gesture_kind::held_event:
      record_notify(r, profile_of(table, d.key).told, repeat_count);
      break;
    case gesture_kind::short_press: {
      event_walk_result walk = walk_events(table, d.key, false, record_act, &r);
      if (walk.forward) record_forward(r, walk.code);
      break;
    }
    case gesture_kind::long_press:
      act_long_press(d);
      break;
    case gesture_kind::double_press:
    case gesture_kind::triple_press:
      ADD_FAILURE() << "no profile here wants more than one press";
      break;
    }
  }

  // The long-press sections whose "hold" is in (from_ms, to_ms], in table
  // order, the aliases without "hold" translating on the way.
  void act_long_press(const gesture_decision &d) {
    wdtvcode code = d.key;
    for (int32_t i = 0; table != nullptr && i < table->count; ++i) {
      const ir_event *event = table->events[i];
      if (!matches(event, code)) continue;
      uint32_t hold = static_cast<uint32_t>(event->hold_ms);
      if (hold == 0) {
        if (event->type == IR_EVENT_ALIAS) code = event->alias;
        continue;
      }
      if (hold <= d.from_ms || hold > d.to_ms) continue;
      if (event->type == IR_EVENT_ALIAS) record_forward(r, event->alias);
      else record_act(*event, &r);
    }
  }
};

// dorvd's key path, recording what it carries out (its console lines apart).
key_path_actions key_path_recording(recorder &r) {
  hold_actions held = recording(r);
  return key_path_actions{[](const char *, void *) {}, held.act, held.forward, held.notify, held.decision, &r};
}

// ---- Timelines ----

// One moment of a timeline: a code read at a clock value, or (idle) the loop
// waiting without an event until then. A busy event comes after the loop did
// not wait; an untimed one is read when the clock cannot be read, so it gets
// the clock value read before.
enum class step_kind { key, idle, busy, untimed };
struct step {
  uint32_t at;
  wdtvcode code;
  step_kind kind;
};

struct timeline {
  std::vector<step> steps;
  size_t reload_at; // from this step on the second table is in use
};

// Runs both machines in step on one timeline, as dorvd's event loop runs
// one: wait as long as the machine says, time out, read, repeat test, event.
std::vector<std::string> run_both(int delay_ms, const ir_event_table *first, const ir_event_table *second, const timeline &t) {
  recorder held_r, gesture_r, path_r;
  hold_actions actions = recording(held_r);
  key_path_actions path_actions = key_path_recording(path_r);
  key_path_state path;
  hold_state hold;
  gesture_state gesture;
  gesture_driver driver{gesture_r};
  repeat_state repeats_h, repeats_g;
  uint32_t now = 0;
  auto set_now = [&](uint32_t at) {
    now = at;
    held_r.now = at;
    gesture_r.now = at;
    path_r.now = at;
  };
  bool started = false;
  for (size_t i = 0; i < t.steps.size(); ++i) {
    const step &s = t.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at));
    if (started && s.kind != step_kind::busy) {
      for (;;) {
        int wait = hold_wait_ms(hold, now, delay_ms);
        EXPECT_EQ(gesture_wait_ms(gesture, now, delay_ms), wait) << "at " << now;
        EXPECT_EQ(key_path_waiting(path), wait >= 0) << "at " << now;
        EXPECT_EQ(key_path_wait_ms(path, now, delay_ms), wait) << "at " << now;
        bool event_first = s.kind != step_kind::idle && s.at - now == 0;
        if (wait < 0 || s.at - now < static_cast<uint32_t>(wait) || event_first) break;
        set_now(now + static_cast<uint32_t>(wait));
        hold_timeout(hold, now, delay_ms, actions);
        driver.carry_out(gesture_timeout(gesture, now, delay_ms), nullptr, 0);
        key_path_timeout(path, now, delay_ms, path_actions);
        if (hold_wait_ms(hold, now, delay_ms) == 0) {
          ADD_FAILURE() << "a wait of 0 that decides nothing";
          return held_r.lines;
        }
      }
    }
    started = true;
    if (s.kind == step_kind::idle) {
      set_now(s.at);
      continue;
    }
    const ir_event_table *in_use = i >= t.reload_at ? second : first;
    if (s.kind == step_kind::untimed) {
      // The clock keeps its last reading; the event is no repeat by time.
      wdtvcode code_h = repeat_test_without_clock(repeats_h, s.code);
      hold_event(hold, in_use, code_h, repeats_h.repeat_count, now, 0, actions);
      wdtvcode code = repeat_test_without_clock(repeats_g, s.code);
      key_profile p = profile_of(in_use, code);
      driver.carry_out(gesture_key(gesture, &p.profile, code, false, now, delay_ms), in_use, repeats_g.repeat_count);
      path.clock = now; // the loop's last reading
      key_path_event(path, in_use, s.code, 0, false, delay_ms, path_actions);
    } else {
      set_now(s.at);
      wdtvcode code_h = repeat_test(repeats_h, s.code, now, delay_ms);
      hold_event(hold, in_use, code_h, repeats_h.repeat_count, now, delay_ms, actions);
      wdtvcode code = repeat_test(repeats_g, s.code, now, delay_ms);
      bool repeat = gesture_is_repeat(gesture, code, now, delay_ms);
      key_profile p = profile_of(in_use, code);
      driver.carry_out(gesture_key(gesture, &p.profile, code, repeat, now, delay_ms), in_use, repeats_g.repeat_count);
      key_path_event(path, in_use, s.code, now, true, delay_ms, path_actions);
    }
    for (const ir_event_table *table : {first, second}) {
      EXPECT_EQ(hold_uses_table(hold, table), gesture_active(gesture) && driver.table == table)
          << "whether the gesture still needs a table";
      EXPECT_EQ(hold_uses_table(hold, table), key_path_uses_table(path, table)) << "whether the key path needs a table";
    }
  }
  EXPECT_EQ(gesture_r.lines, held_r.lines);
  EXPECT_EQ(path_r.lines, held_r.lines) << "dorvd's key path";
  return held_r.lines;
}

// ---- Random event tables and timelines ----

const char *const NAMES[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                             "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15"};

// An event table that owns its records.
struct owned_table {
  std::vector<ir_event> events;
  std::vector<ir_event *> pointers;
  ir_event_table table{};

  void add(int32_t type, wdtvcode code, int32_t hold_ms, bool press_only = false, wdtvcode alias = 0) {
    ir_event event{};
    event.type = type;
    event.name = const_cast<char *>(NAMES[events.size() % (sizeof NAMES / sizeof NAMES[0])]);
    event.code = code;
    event.alias = alias;
    event.hold_ms = hold_ms;
    event.press_only = press_only ? 1 : 0;
    events.push_back(event);
  }
  // Makes table point at the records; none may be added afterwards.
  const ir_event_table *seal() {
    pointers.clear();
    for (ir_event &event : events) pointers.push_back(&event);
    table.events = pointers.data();
    table.count = static_cast<int32_t>(pointers.size());
    return &table;
  }
};

template <typename T, size_t N> T pick(std::mt19937 &rng, const T (&values)[N]) { return values[rng() % N]; }

uint32_t between(std::mt19937 &rng, uint32_t low, uint32_t high) { return low + rng() % (high - low + 1); }

std::unique_ptr<owned_table> random_table(std::mt19937 &rng) {
  static const int32_t HOLDS[] = {1, 100, 250, 800, 801, 2000, 60000};
  auto owned = std::make_unique<owned_table>();
  uint32_t sections = between(rng, 0, 10);
  for (uint32_t i = 0; i < sections; ++i) {
    uint32_t type = rng() % 10;
    int32_t hold = rng() % 2 == 0 ? 0 : pick(rng, HOLDS);
    bool press_only = rng() % 4 == 0;
    wdtvcode code = pick(rng, CODES);
    if (type == 0) owned->add(IR_EVENT_NONE, code, hold);
    else if (type <= 3) owned->add(IR_EVENT_ALIAS, code, hold, press_only, pick(rng, CODES));
    else if (type <= 6) owned->add(IR_EVENT_SEQUENCE, code, hold, press_only);
    else owned->add(IR_EVENT_SHELL, code, hold, press_only);
  }
  owned->seal();
  return owned;
}

// HOME with more "hold" values than a profile lists, in no order, and an
// alias with one on the way from SEARCH.
std::unique_ptr<owned_table> many_holds_table() {
  auto owned = std::make_unique<owned_table>();
  for (int32_t hold : {1000, 100, 900, 200, 800, 300, 700, 400, 600, 500, 1500, 50})
    owned->add(IR_EVENT_SHELL, HOME, hold);
  owned->add(IR_EVENT_SEQUENCE, HOME, 0);
  owned->add(IR_EVENT_ALIAS, SEARCH, 0, false, HOME);
  owned->add(IR_EVENT_ALIAS, HOME, 1200, false, POWER);
  owned->seal();
  return owned;
}

uint32_t window_of(int delay_ms) { return delay_ms > 0 ? static_cast<uint32_t>((delay_ms * 6LL + 4) / 5) : 0; }

// Taps, holds with repeats at various periods, keys read without a wait or
// without a clock, pauses; the times between them often at the edges of the
// repeat window. Sometimes near the wrap of the clock, sometimes a reload.
timeline random_timeline(std::mt19937 &rng, int delay_ms) {
  static const uint32_t STARTS[] = {1000u, 4294960000u, 4294966500u};
  uint32_t window = window_of(delay_ms);
  timeline t;
  uint32_t at = pick(rng, STARTS);
  for (int action = 0; action < 30; ++action) {
    uint32_t choices[] = {0, 1, window > 0 ? window - 1 : 0, window, window + 1, between(rng, 2, 400),
                          between(rng, 400, 3000)};
    at += pick(rng, choices);
    wdtvcode code = pick(rng, CODES);
    uint32_t kind = rng() % 10;
    if (kind <= 3) {
      t.steps.push_back({at, code, step_kind::key});
    } else if (kind <= 6) {
      uint32_t periods[] = {50, 100, 110, window > 1 ? window - 1 : 1, between(rng, 1, 300)};
      uint32_t every = pick(rng, periods);
      uint32_t until = at + between(rng, 0, std::min(2600u, every * 60)); // at most 61 events
      for (;; at += every) {
        t.steps.push_back({at, code, step_kind::key});
        if (until - at < every) break;
      }
    } else if (kind == 7) {
      t.steps.push_back({at, code, step_kind::busy});
    } else if (kind == 8) {
      t.steps.push_back({at, code, step_kind::untimed});
    } else {
      t.steps.push_back({at, 0, step_kind::idle});
    }
  }
  t.steps.push_back({at + 100000, 0, step_kind::idle});
  t.reload_at = rng() % 2 == 0 ? between(rng, 0, static_cast<uint32_t>(t.steps.size())) : t.steps.size();
  return t;
}

size_t count_with(const std::vector<std::string> &lines, const std::string &part) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string &line) { return line.find(part) != std::string::npos; }));
}

TEST(GesturesAgainstHolds, SameDecisionsAtTheSameTimesOnRandomTimelines) {
  static const int DELAYS[] = {100, 150, 7, 1, 0, -5, 1000, 2000};
  size_t longs = 0, shorts = 0, later_holds = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    std::unique_ptr<owned_table> first = seed % 5 == 0 ? many_holds_table() : random_table(rng);
    std::unique_ptr<owned_table> second = random_table(rng);
    for (int delay : DELAYS) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", delay " + std::to_string(delay));
      timeline t = random_timeline(rng, delay);
      std::vector<std::string> lines = run_both(delay, &first->table, &second->table, t);
      if (HasFailure()) return; // the first timeline that differs is enough to read
      longs += count_with(lines, "line Long press");
      shorts += count_with(lines, "line Short press");
      if (seed % 5 == 0) later_holds += count_with(lines, "act s10"); // the 1500 ms one, past the listed
    }
  }
  // The timelines reach what they are for.
  EXPECT_GT(longs, 100u);
  EXPECT_GT(shorts, 100u);
  EXPECT_GT(later_holds, 0u);
}

TEST(GesturesAgainstHolds, ReleaseComesAtTheFirstMsOutsideTheRepeatWindow) {
  owned_table owned;
  owned.add(IR_EVENT_SHELL, HOME, 800);
  const ir_event_table *table = owned.seal();
  gesture_profile profile;
  gesture_add_hold(profile, 800);
  recorder r;
  hold_actions actions = recording(r);
  std::vector<int> delays;
  for (int delay = -3; delay <= 20000; ++delay) delays.push_back(delay);
  for (int delay : {100003, 1000001, 1789569706, 1789569707, INT_MAX}) delays.push_back(delay);
  for (int delay : delays) {
    SCOPED_TRACE(delay);
    hold_state hold;
    hold_event(hold, table, HOME, 0, 5000, delay, actions);
    gesture_state gesture;
    gesture_key(gesture, &profile, HOME, false, 5000, delay);
    int wait = gesture_wait_ms(gesture, 5000, delay);
    uint32_t due = 5000u + static_cast<uint32_t>(wait);
    for (uint32_t at : {5000u, due - 1, due, due + 1}) {
      if (wait == 0 && at == due - 1) continue;
      ASSERT_EQ(gesture_wait_ms(gesture, at, delay), hold_wait_ms(hold, at, delay)) << "at " << at;
      ASSERT_EQ(gesture_is_repeat(gesture, HOME, at, delay), within_repeat_window(at, 5000, delay)) << "at " << at;
    }
  }
}

} // namespace
