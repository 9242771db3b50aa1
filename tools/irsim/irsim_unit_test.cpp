// irsim's pure parts: sequence summaries.
#include <gtest/gtest.h>

#include "tools/irsim/check.h"

namespace {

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
    EXPECT_EQ(summary.unknown_tokens, c.unknown) << c.sequence;
    EXPECT_EQ(summary.pause_ms, c.pause_ms) << c.sequence;
  }
}

} // namespace
