// printable: what a message shows of any bytes.
#include <gtest/gtest.h>

#include "platform/printable_text.h"

namespace {

TEST(Printable, ShowsEveryByteAndReadsBackToOneMeaning) {
  struct printable_case {
    std::string text, shown;
  } cases[] = {
      {"HOME 200:x~", "HOME 200:x~"},
      // What a terminal could take as control.
      {"a\nb\tc\r", "a\\nb\\tc\\r"},
      {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {std::string("a\0b", 3), "a\\x00b"},
      // Bytes beyond ASCII, such as UTF-8 text: a no-break space pasted after
      // a key name does not show as a space.
      {"HOME\xc2\xa0", "HOME\\xC2\\xA0"},
      {"\xc3\xa9\x9b\xff", "\\xC3\\xA9\\x9B\\xFF"},
      // A backslash of the text is doubled, so that no escape of it is taken
      // for an escaped byte.
      {"\\xC2\\xA0", "\\\\xC2\\\\xA0"},
      {"a\\", "a\\\\"},
      {"\\\n", "\\\\\\n"},
      {"", ""},
  };
  for (const printable_case &c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

} // namespace
