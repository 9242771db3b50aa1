// The held key's timelines: what is pressed when, for taps, holds kept and
// let go, holds whose holder vanished, a terminal's own key repeat, and a
// caller that wakes late.
#include "dorv_remote/key_hold.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int PERIOD = 100;

// One thing the holder does at a moment.
struct step {
  long long at;
  enum { START, KEEP, RELEASE, WAKE } what;
  const char *key;
  int lease = 0;        // START and KEEP
  bool result = true;   // what START, KEEP and RELEASE return
};

// Plays steps against a caller that wakes exactly when hold_next_due asks
// (and also at each WAKE step, to show a late one), until end. Returns what
// happened, "at:press KEY", "at:repeat KEY" and "at:let go KEY", in order.
std::vector<std::string> play(const std::vector<step> &steps, long long end) {
  key_hold hold;
  std::vector<std::string> seen;
  auto wake = [&](long long now) {
    std::string key = hold.key != nullptr ? hold.key : "";
    switch (hold_due(hold, now, PERIOD)) {
    case hold_step::nothing: break;
    case hold_step::repeat: seen.push_back(std::to_string(now) + ":repeat " + key); break;
    case hold_step::let_go: seen.push_back(std::to_string(now) + ":let go " + key); break;
    }
  };
  auto run_until = [&](long long until, bool exact_wakes) {
    for (long long due; exact_wakes && (due = hold_next_due(hold)) >= 0 && due < until;) {
      wake(due);
      if (hold_next_due(hold) == due) { // a wake at the time asked for must change something
        ADD_FAILURE() << "nothing done at " << due << ", the time hold_next_due gave";
        return;
      }
    }
  };
  bool exact_wakes = true;
  for (const step &s : steps) {
    // From the first WAKE on, the caller wakes only when told.
    if (s.what == step::WAKE) exact_wakes = false;
    run_until(s.at, exact_wakes);
    bool result = true;
    switch (s.what) {
    case step::START:
      result = hold_start(hold, s.key, s.at, PERIOD, s.lease);
      if (result) seen.push_back(std::to_string(s.at) + ":press " + std::string(s.key));
      break;
    case step::KEEP: result = hold_keep(hold, s.key, s.at, s.lease); break;
    case step::RELEASE: result = hold_release(hold, s.key); break;
    case step::WAKE:
      wake(s.at);
      break;
    }
    EXPECT_EQ(result, s.result) << "step at " << s.at;
  }
  run_until(end, exact_wakes);
  return seen;
}

using lines = std::vector<std::string>;

TEST(KeyHold, TapIsOnePressHoldRepeatsUntilLetGo) {
  // A page's tap: held, let go before the first repeat.
  EXPECT_EQ(play({{0, step::START, "UP", 500}, {30, step::RELEASE, "UP"}}, 2000), lines{"0:press UP"});
  // A hold of a second, kept every 150 ms: a repeat every period, none after
  // the release.
  std::vector<step> held{{0, step::START, "STOP", 500}};
  for (long long at = 150; at < 1000; at += 150) held.push_back({at, step::KEEP, "STOP", 500});
  held.push_back({1000, step::RELEASE, "STOP"});
  lines expected{"0:press STOP"};
  for (long long at = 100; at < 1000; at += 100) expected.push_back(std::to_string(at) + ":repeat STOP");
  EXPECT_EQ(play(held, 3000), expected);
  // Let go again once released: nothing to release, nothing to keep.
  EXPECT_EQ(play({{0, step::START, "UP", 500},
                  {50, step::RELEASE, "UP"},
                  {60, step::RELEASE, "UP", 0, false},
                  {70, step::KEEP, "UP", 500, false}},
                 2000),
            lines{"0:press UP"});
}

// A holder that vanished without letting go (a page whose release was
// lost) holds the key no longer than its last lease.
TEST(KeyHold, AHoldNobodyKeepsEndsWithItsLease) {
  EXPECT_EQ(play({{0, step::START, "UP", 500}, {150, step::KEEP, "UP", 500}, {300, step::KEEP, "UP", 500}}, 5000),
            (lines{"0:press UP", "100:repeat UP", "200:repeat UP", "300:repeat UP", "400:repeat UP",
                   "500:repeat UP", "600:repeat UP", "700:repeat UP", "800:let go UP"}));
  // A keep after the lease ended does not bring the key back: it would be a
  // new press.
  EXPECT_EQ(play({{0, step::START, "UP", 250}, {400, step::KEEP, "UP", 500, false}}, 2000),
            (lines{"0:press UP", "100:repeat UP", "200:repeat UP", "250:let go UP"}));
  // Nor one at the very moment it ends, before the caller woke.
  key_hold hold;
  ASSERT_TRUE(hold_start(hold, "UP", 0, PERIOD, 250));
  EXPECT_FALSE(hold_keep(hold, "UP", 250, 500));
  // A shorter lease never cuts a longer one short.
  ASSERT_TRUE(hold_start(hold, "DOWN", 1000, PERIOD, 500));
  ASSERT_TRUE(hold_keep(hold, "DOWN", 1100, 100));
  EXPECT_EQ(hold.lease_end_ms, 1500);
}

TEST(KeyHold, OneKeyIsHeldAtATime) {
  // Another key lets the first go and is pressed at once; the first can no
  // longer be kept or released.
  EXPECT_EQ(play({{0, step::START, "UP", 500},
                  {250, step::START, "DOWN", 500},
                  {260, step::KEEP, "UP", 500, false},
                  {270, step::RELEASE, "UP", 0, false},
                  {420, step::RELEASE, "DOWN"}},
                 2000),
            (lines{"0:press UP", "100:repeat UP", "200:repeat UP", "250:press DOWN", "350:repeat DOWN"}));
  // The same key held twice at once is one hold: no second press, the lease
  // renewed, the repeats on their first rhythm.
  EXPECT_EQ(play({{0, step::START, "UP", 300},
                  {250, step::START, "UP", 300, false},
                  {600, step::RELEASE, "UP", 0, false}},
                 2000),
            (lines{"0:press UP", "100:repeat UP", "200:repeat UP", "300:repeat UP", "400:repeat UP",
                   "500:repeat UP", "550:let go UP"}));
}

// A terminal sends no release and starts repeating a key by itself after
// its delay: the first key is held until its first repeat would be due, each
// byte of the terminal's repeat keeps it a little longer.
TEST(KeyHold, FollowsATerminalsOwnKeyRepeat) {
  const int first = PERIOD, keep = 120;
  auto typed = [&](std::vector<long long> bytes) {
    std::vector<step> steps;
    key_hold shadow; // what the terminal remote knows when the byte comes
    for (long long at : bytes) {
      bool kept = hold_keep(shadow, "UP", at, keep);
      if (!kept) hold_start(shadow, "UP", at, PERIOD, first);
      steps.push_back(kept ? step{at, step::KEEP, "UP", keep} : step{at, step::START, "UP", first});
      // The shadow is not woken: a lapsed hold is found lapsed by its lease.
    }
    return steps;
  };
  // One key typed: one press.
  EXPECT_EQ(play(typed({0}), 2000), (lines{"0:press UP", "100:let go UP"}));
  // Held: the terminal repeats after 500 ms, every 33 ms. The hold starts
  // again with the terminal's repeat, and ends 120 ms after its last byte.
  std::vector<long long> bytes{0};
  for (long long at = 500; at <= 800; at += 33) bytes.push_back(at);
  EXPECT_EQ(play(typed(bytes), 2000),
            (lines{"0:press UP", "100:let go UP", "500:press UP", "600:repeat UP", "700:repeat UP",
                   "800:repeat UP", "900:repeat UP", "917:let go UP"}));
}

TEST(KeyHold, ACallerThatWakesLateGetsOneRepeatAndKeepsTheRhythmAfter) {
  EXPECT_EQ(play({{0, step::START, "UP", 5000},
                  {350, step::WAKE, ""},
                  {360, step::WAKE, ""},
                  {449, step::WAKE, ""},
                  {450, step::WAKE, ""},
                  {560, step::WAKE, ""},
                  {600, step::RELEASE, "UP"}},
                 2000),
            (lines{"0:press UP", "350:repeat UP", "450:repeat UP", "560:repeat UP"}));
  // One that wakes after the lease ended lets go, and sends no repeat that
  // was due before.
  EXPECT_EQ(play({{0, step::START, "UP", 150}, {400, step::WAKE, ""}, {401, step::WAKE, ""}}, 2000),
            (lines{"0:press UP", "400:let go UP"}));
  key_hold none;
  EXPECT_EQ(hold_next_due(none), -1);
  EXPECT_EQ(hold_due(none, 1000, PERIOD), hold_step::nothing);
}

} // namespace
