// irsim try and dorv-check --try; see try.h.
#include "tools/irsim/try.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dorvd/key_path.h"
#include "ir_config/event_file.h"
#include "platform/number_text.h"
#include "platform/printable_text.h"
#include "protocol/protocol.h"
#include "tools/irsim/check.h"
#include "tools/irsim/press.h"

namespace {

// The words of the tokens, split at spaces.
std::vector<std::string> words_of(const std::vector<std::string> &tokens) {
  std::vector<std::string> words;
  for (const std::string &token : tokens) {
    size_t start = 0;
    while (start < token.size()) {
      size_t end = token.find(' ', start);
      if (end == std::string::npos) end = token.size();
      // Spaces in a row, or at either end, make empty pieces, which are skipped: "ENTER  HOME"
      // gives two words.
      if (end > start) words.push_back(token.substr(start, end - start));
      start = end + 1;
    }
  }
  return words;
}

// The clock value of the start: far enough from 0 that the first key is no
// repeat of the repeat test's initial state.
constexpr uint32_t CLOCK_START_MS = 1000000;

// 1.2 times the delay in whole numbers, rounded up: 150 gives 904 / 5 = 180, and 151 gives 910 / 5
// = 182 for 181.2. A delay of 0 or less gives 0.
unsigned long window_ms(int delay_ms) {
  return delay_ms > 0 ? (static_cast<unsigned long>(delay_ms) * 6 + 4) / 5 : 0;
}

// What the key path does, as lines, at the simulated clock.
struct player {
  // Must be set before the first event is played, as the console action reads through it
  // unchecked.
  const key_path_state *state = nullptr; // for the key and count that the repeat test left
  unsigned long now_ms = 0;
  std::vector<std::string> lines;

  void add(const char *who, const std::string &what) {
    char head[32];
    std::snprintf(head, sizeof head, "%6lu ms  %-8s ", now_ms, who);
    lines.push_back(head + printable(what));
  }
};

std::string key_text(wdtvcode code) {
  char text[48];
  std::snprintf(text, sizeof text, "%s (%lu)", wdtvcode_to_str(code), static_cast<unsigned long>(code));
  return text;
}

// Takes off one line end, since add makes each text an entry of its own and run_try prints the
// line end.
std::string without_line_end(const char *line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The actions keep a pointer to p as their context, and each lambda casts it back. So p must stay
// in place for as long as the actions are used; try_play holds both as locals.
key_path_actions playing(player &p) {
  key_path_actions actions;
  // The key as its console line gives it ("4: NAME CODE COUNT"), from the
  // repeat test that the line was made of.
  actions.console = [](const char *, void *c) {
    auto &p = *static_cast<player *>(c);
    const repeat_state &repeats = p.state->repeats;
    p.add("key", key_text(repeats.previous_code) + " repeat " + decimal_text(repeats.repeat_count));
  };
  actions.act = [](const ir_event &event, void *c) {
    std::string what = std::string("[") + event.name + "] ";
    // A null sequence or command becomes empty text, because a std::string must not be built from
    // a null pointer.
    if (event.type == IR_EVENT_SEQUENCE) what += std::string("would send ") + (event.sequence ? event.sequence : "");
    else what += std::string("would run ") + (event.shell ? event.shell : "");
    static_cast<player *>(c)->add("acts", what);
  };
  actions.forward = [](wdtvcode code, void *c) { static_cast<player *>(c)->add("player", key_text(code)); };
  actions.notify = [](wdtvcode code, int count, void *c) {
    char line[NOTIFICATION_SIZE];
    format_notification(line, code, count);
    static_cast<player *>(c)->add("client", without_line_end(line));
  };
  actions.decision = [](const char *line, void *c) { static_cast<player *>(c)->add("decides", without_line_end(line)); };
  actions.context = &p;
  actions.mode = [](const char *name, void *c) { static_cast<player *>(c)->add("mode", name); };
  return actions;
}

// Runs the timeouts that fall due up to until_ms (all of them with all):
// an event at the very end of a wait comes after the wait's timeout.
void run_timeouts(key_path_state &state, player &p, unsigned long until_ms, bool all, int delay_ms,
                  const key_path_actions &actions) {
  while (key_path_waiting(state)) {
    int wait = key_path_wait_ms(state, CLOCK_START_MS + static_cast<uint32_t>(p.now_ms), delay_ms);
    // A negative wait means that no timeout is coming; going on would move the clock backwards.
    if (wait < 0) return;
    unsigned long due = p.now_ms + static_cast<unsigned long>(wait);
    // With a wait of 180 begun at 0, an event at 180 comes after the timeout. If the clock already
    // stands at 180 and the wait is 0, the event goes first instead. With all set, until_ms plays
    // no part.
    if (!all && (due > until_ms || (wait == 0 && due == until_ms))) return;
    // The clock moves before the timeout runs, so that the lines it adds carry the time at which
    // it fell due.
    p.now_ms = due;
    key_path_timeout(state, CLOCK_START_MS + static_cast<uint32_t>(due), delay_ms, actions);
  }
}

} // namespace

bool try_timeline(const std::vector<std::string> &tokens, int delay_ms, std::vector<try_event> &events,
                  std::string &problem) {
  // Starts from an empty list; after a refused word the list still holds the events of the words
  // before it, so callers must not use it then.
  events.clear();
  unsigned long next_ms = 0; // when the next key may come
  for (const std::string &word : words_of(tokens)) {
    press_step step;
    std::string why;
    if (!parse_press_word(word.c_str(), step, why)) {
      problem = "'" + word + "': " + why;
      return false;
    }
    if (step.kind == press_step::PAUSE) {
      // Pauses add up, and one before the first key moves that key away from 0.
      next_ms += step.ms;
      continue;
    }
    unsigned long period = step.period_ms != 0 ? step.period_ms : static_cast<unsigned long>(delay_ms);
    // A tap is one event at 0, and so is a hold when neither the word nor delay_ms gives a period.
    std::vector<unsigned long> times{0};
    if (step.kind == press_step::HOLD && period > 0) times = hold_send_times(step.ms, period);
    for (unsigned long at : times) events.push_back({next_ms + at, step.code});
    // Counts from the last event sent, not from the hold's length. "ENTER:300 HOME" at a delay of
    // 150 sends ENTER at 0, 150 and 300, then HOME at 300 + 180 + 100 = 580. The list is not empty
    // here, as times holds at least the 0.
    next_ms = events.back().at_ms + window_ms(delay_ms) + TRY_TOKEN_GAP_MS;
  }
  return true;
}

std::vector<std::string> try_play(const ir_event_table *table, const std::vector<try_event> &events, int delay_ms) {
  key_path_state state;
  player p;
  p.state = &state;
  key_path_actions actions = playing(p);
  for (const try_event &event : events) {
    // Timeouts due before this event must run first, or the key path would see the new key while
    // an older wait was still open.
    run_timeouts(state, p, event.at_ms, false, delay_ms, actions);
    p.now_ms = event.at_ms;
    key_path_event(state, table, event.code, CLOCK_START_MS + static_cast<uint32_t>(event.at_ms), true, delay_ms,
                   actions);
  }
  // No event follows, so each remaining wait runs to its end and the 0 is not looked at.
  run_timeouts(state, p, 0, true, delay_ms, actions);
  return p.lines;
}

int run_try(int argc, char **argv, const char *program) {
  int at = 0;
  int delay_ms = TRY_DELAY_MS;
  if (at < argc && std::strcmp(argv[at], "--delay") == 0) {
    const char *text = at + 1 < argc ? argv[at + 1] : "";
    // A missing or non-numeric value becomes 0, which the range check below refuses with the same
    // message.
    uint32_t delay = is_numeric(text) ? saturating_decimal(text) : 0;
    if (delay < 1 || delay > 10000) {
      std::fprintf(stderr, "%s: --delay needs an IR delay of 1 to 10000 ms\n", program);
      return 2;
    }
    delay_ms = static_cast<int>(delay);
    at += 2;
  }
  if (argc - at < 2) {
    std::fprintf(stderr, "%s: try needs a FILE and the presses to play, e.g. 'ENTER ENTER STOP:1500 HOME'\n", program);
    return 2;
  }
  const char *path = argv[at];
  std::vector<std::string> tokens(argv + at + 1, argv + argc);
  std::vector<try_event> events;
  std::string problem;
  // The presses are read before the file is opened, so a bad word is reported whatever the state
  // of the file.
  if (!try_timeline(tokens, delay_ms, events, problem)) {
    std::fprintf(stderr, "%s: %s\n", program, printable(problem).c_str());
    return 2;
  }
  checked_event_file file;
  event_file_refusal refusal;
  // Only a missing file is reported here; other refusals are left to load_config below, whose text
  // gives the reason.
  if (open_event_file(path, nullptr, file, refusal) == event_file_status::missing) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", program, printable(path).c_str(), std::strerror(ENOENT));
    return 2;
  }
  loaded_config loaded = load_config(path);
  if (loaded.table == nullptr) {
    // The loader's last line says why.
    std::string why = loaded.text;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    // Line ends at the end are gone by now, so this keeps the last line: "a\nb\n" gives "b". For a
    // single line rfind gives npos, and npos + 1 is 0, which keeps it whole.
    why = why.substr(why.rfind('\n') + 1);
    std::fprintf(stderr, "%s: dorvd's loader gives no table for %s: %s\n", program, printable(path).c_str(),
                 printable(why).c_str());
    return 2;
  }
  for (const std::string &line : try_play(loaded.table, events, delay_ms)) std::printf("%s\n", line.c_str());
  // The table is freed only after the playing is over, as the key path works on its sections until
  // then; the printed lines are strings of their own.
  free_event_table(loaded.table);
  return 0;
}
