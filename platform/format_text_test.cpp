// format_text: the same text as the C library's snprintf, cut the same way.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/format_text.h"

namespace {

// Formats with both, whole and into every smaller buffer, and compares the
// texts and the lengths returned.
template <typename... Arguments> void expect_like_snprintf(const char *format, Arguments... arguments) {
  char expected[256], got[256];
  int expected_length = std::snprintf(expected, sizeof expected, format, arguments...);
  ASSERT_GE(expected_length, 0) << format;
  ASSERT_LT(static_cast<size_t>(expected_length), sizeof expected) << format;
  EXPECT_EQ(format_text(nullptr, 0, format, arguments...), expected_length) << format;
  for (size_t size = 1; size <= static_cast<size_t>(expected_length) + 1; ++size) {
    std::snprintf(expected, size, format, arguments...);
    std::memset(got, '#', sizeof got);
    EXPECT_EQ(format_text(got, size, format, arguments...), expected_length) << format << " into " << size;
    EXPECT_STREQ(got, expected) << format << " into " << size;
    EXPECT_EQ(got[size], '#') << format << " wrote past " << size << " bytes";
  }
}

TEST(FormatText, TextsAndCharacters) {
  // An argument that no directive takes is left alone (the compiler refuses
  // a format that is not a literal without arguments).
  expect_like_snprintf("plain text, no directive", 0);
  expect_like_snprintf("", 0);
  expect_like_snprintf("100%% of %s", "keys");
  expect_like_snprintf("%s%s%s", "/tmp", "/", "dorv.conf");
  expect_like_snprintf("[%10s] [%-10s] [%3s]", "HOME", "HOME", "TOOLONG");
  expect_like_snprintf("[%.3s] [%.*s] [%.0s] [%8.2s]", "abcdef", 4, "abcdef", "abc", "abcdef");
  expect_like_snprintf("[%*s] [%-*s] [%*s]", 6, "ab", 6, "ab", -6, "ab");
  expect_like_snprintf("[%.*s]", -1, "a negative precision is none");
  expect_like_snprintf("[%c] [%3c] [%-3c]", 'x', 'y', 'z');
  expect_like_snprintf("Processing: %s\n", std::string(200, 'k').c_str());
}

TEST(FormatText, Numbers) {
  expect_like_snprintf("%d %d %d %i", 0, 7, -7, 42);
  expect_like_snprintf("%d %d", INT_MAX, INT_MIN);
  expect_like_snprintf("%u %u", 0u, UINT_MAX);
  expect_like_snprintf("%ld %lu %ld", LONG_MAX, ULONG_MAX, LONG_MIN);
  expect_like_snprintf("%lld %llu %lld", LLONG_MAX, ULLONG_MAX, LLONG_MIN);
  expect_like_snprintf("%hhd %hhu %hd %hu", 300, 300, 70000, 70000);
  expect_like_snprintf("%zu %zd %jd %ju %td", size_t{12345}, ssize_t{-5}, INTMAX_MIN, UINTMAX_MAX, ptrdiff_t{-9});
  expect_like_snprintf("%x %X %x %02X %08lx %llX", 0xbeefu, 0xbeefu, 0u, 0x7u, 0xabcUL, 0x1234567890abcdefULL);
  // The key lines of dorvd.
  expect_like_snprintf("%d: %s%10s %14lu %d\n", 4, "", "HOME", 4278237439UL, 3);
  expect_like_snprintf("%lu:%s:%d\n", 4278237439UL, "OK", 0);
}

TEST(FormatText, WidthsPrecisionsAndFlags) {
  expect_like_snprintf("[%5d] [%-5d] [%05d] [%-05d]", 42, 42, 42, 42);
  expect_like_snprintf("[%5d] [%05d] [%+d] [%+d] [% d] [% d] [%+05d]", -42, -42, 42, -42, 42, -42, 42);
  expect_like_snprintf("[%.3d] [%.3d] [%6.3d] [%-6.3d] [%06.3d]", 7, -7, 7, -7, 7);
  expect_like_snprintf("[%.0d] [%.0u] [%5.0d] [%.0x] [%.0d]", 0, 0u, 0, 0u, 3);
  expect_like_snprintf("[%*d] [%-*d] [%*d] [%.*d]", 4, 1, 4, 1, -4, 1, 3, 1);
  expect_like_snprintf("[%2d] [%14lu]", 12345, 5UL);
}

TEST(FormatText, OtherDirectivesStandAsWritten) {
  char text[64];
  // Not in the language here (the compiler would refuse them as literals):
  // written as they are, arguments left alone.
  const char *unknown = "%d %q %d", *trailing = "a %";
  EXPECT_EQ(format_text(text, sizeof text, unknown, 1, 2), 6);
  EXPECT_STREQ(text, "1 %q 2");
  EXPECT_EQ(format_text(text, sizeof text, trailing, 0), 3);
  EXPECT_STREQ(text, "a %");
}

TEST(FormatText, ToAStream) {
  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(format_stream(stream, "Unknown command: %s", "FOO"), 20);
  EXPECT_EQ(format_stream(stream, "|%-4d|%s\n", 5, std::string(300, 'x').c_str()), 307);
  std::rewind(stream);
  char read[512] = {};
  size_t length = std::fread(read, 1, sizeof read - 1, stream);
  std::fclose(stream);
  EXPECT_EQ(std::string(read, length), "Unknown command: FOO|5   |" + std::string(300, 'x') + "\n");
}

} // namespace
