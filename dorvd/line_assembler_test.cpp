// The line assembler: streams cut into lines, the buffer kept zero beyond
// its fill, and lines too long for it dropped whole.
#include "dorvd/line_assembler.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct assembled {
  std::vector<std::string> lines; // each as the buffer's string, newline included
  int too_long = 0;
};

// Feeds segments to one assembler, as a connection receives them.
assembled assemble(const std::vector<std::string> &segments, line_assembler &assembler) {
  assembled result;
  for (const std::string &segment : segments) {
    for (char byte : segment) {
      switch (line_assembler_push(assembler, byte)) {
      case line_status::complete:
        result.lines.emplace_back(assembler.buffer);
        line_assembler_clear(assembler);
        break;
      case line_status::too_long:
        ++result.too_long;
        break;
      case line_status::incomplete:
        break;
      }
    }
  }
  return result;
}

assembled assemble(const std::vector<std::string> &segments) {
  unique_line_assembler assembler(line_assembler_create());
  if (assembler == nullptr) {
    ADD_FAILURE() << "no memory for a line assembler";
    return {};
  }
  return assemble(segments, *assembler);
}

TEST(LineAssembler, CutsTheStreamAtNewlines) {
  struct {
    const char *what;
    std::vector<std::string> segments;
    std::vector<std::string> lines;
  } cases[] = {
      {"one line", {"PLAY\n"}, {"PLAY\n"}},
      {"two lines in one segment", {"UP\nDOWN\n"}, {"UP\n", "DOWN\n"}},
      {"line split over segments", {"U", "P DO", "WN", "\n"}, {"UP DOWN\n"}},
      {"empty line", {"\n"}, {"\n"}},
      {"carriage return kept", {"UP\r\n"}, {"UP\r\n"}},
      {"zero byte ends the text", {std::string("UP\0DOWN\nHOME\n", 13)}, {"UP", "HOME\n"}},
      {"no newline: nothing yet", {"UP"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    assembled result = assemble(c.segments);
    EXPECT_EQ(result.lines, c.lines);
    EXPECT_EQ(result.too_long, 0);
  }
}

TEST(LineAssembler, KeepsTheBufferZeroBeyondTheFill) {
  unique_line_assembler assembler(line_assembler_create());
  ASSERT_NE(assembler, nullptr);
  assemble({"LONGER LINE\n"}, *assembler);
  assembled result = assemble({"UP\n"}, *assembler);
  EXPECT_EQ(result.lines, std::vector<std::string>{"UP\n"});
  EXPECT_EQ(assembler->fill, 0u);
  for (size_t i = 0; i < LINE_BUFFER_SIZE; ++i) ASSERT_EQ(assembler->buffer[i], '\0') << i;
}

TEST(LineAssembler, LongestLineFitsAndALongerOneIsDroppedWhole) {
  std::string longest(LINE_BUFFER_SIZE - 2, 'x');
  assembled result = assemble({longest + "\n"});
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0], longest + "\n");
  EXPECT_EQ(result.too_long, 0);

  // One character more: dropped up to its newline, the next line goes through,
  // also when the overlong line comes in pieces.
  std::string over(LINE_BUFFER_SIZE - 1, 'y');
  result = assemble({"UP\n", over.substr(0, 100), over.substr(100) + "zzz", "zz\nDOWN\n"});
  EXPECT_EQ(result.lines, (std::vector<std::string>{"UP\n", "DOWN\n"}));
  EXPECT_EQ(result.too_long, 1);

  // Far longer than the buffer: still reported once.
  result = assemble({std::string(5 * LINE_BUFFER_SIZE, 'w') + "\nHOME\n"});
  EXPECT_EQ(result.lines, std::vector<std::string>{"HOME\n"});
  EXPECT_EQ(result.too_long, 1);
}

} // namespace
