// Tests of the INI reader: lookups, enumerations, cuts, arguments and errno.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "ini/ini.h"
#include "ini/test_files.h"

namespace {

using ini_test::scratch_path;
using ini_test::write_file;

// Stands for "nothing found" in the lookups made through get(). An empty value comes back as ""
// and a missing entry as this text, so a case can tell the two apart; no file content in these
// tests may hold it as a value.
constexpr char not_found[] = "<default>";

// Gives each call a new name (reader_1.ini, reader_2.ini, ...) from a counter that lives as long
// as the process, so a test can use several files at once without one replacing another. A failed
// write is reported but doesn't stop the test.
std::string file_with(const std::string &content) {
  static int counter = 0;
  std::string path = scratch_path("reader_" + std::to_string(++counter) + ".ini");
  EXPECT_TRUE(write_file(path, content));
  return path;
}

// The buffer starts as all 'z' with no terminator, so the length check relies on ini_gets to write
// one. Hence size must be at least 1 and key not null: for those ini_gets leaves the buffer
// untouched, and strlen would find no end. The default of 512 holds a full 511-byte read plus the
// terminator, so no value is cut.
std::string get(const std::string &path, const char *section, const char *key, int size = 512) {
  std::vector<char> buffer(static_cast<size_t>(size), 'z');
  int length = ini_gets(section, key, not_found, buffer.data(), size, path.c_str());
  EXPECT_EQ(static_cast<size_t>(length), strlen(buffer.data()));
  return buffer.data();
}

// One lookup in a file of its own. A null section asks for the entries before the first header;
// expected is not_found where the lookup must fail.
struct lookup_case {
  const char *what;
  std::string file;
  const char *section;
  const char *key;
  std::string expected;
};

TEST(IniReader, LooksUpValuesByTheSyntaxRules) {
  // With "x=" in front, 509 bytes make exactly 511, one full read, so the text that follows starts
  // the next piece and counts as a line. One byte fewer would pull the "k" of "k=2" into the value
  // of x and leave "=2" as the second piece.
  const std::string long_value(509, 'a');
  // Some literals are split, as in "\xe4" "b", because a hex escape takes every hex digit that
  // follows: "\xe4b" would be a single escape too large for a char. Keep the split wherever a
  // letter from a to f or a digit comes after such a byte. Several rows use the same content in
  // pairs, one for what is found and one for what must not be.
  const std::vector<lookup_case> cases = {
      {"blanks inside the brackets belong to the name", "[ Remote ]\nk=1\n", "Remote", "k", not_found},
      {"blanks inside the brackets, asked for with them", "[ Remote ]\nk=1\n", " Remote ", "k", "1"},
      {"the rest of a header line is ignored", "[Power] ; main switch\nk=1\n", "Power", "k", "1"},
      {"text behind the bracket is no entry", "[s]x=1\nk=2\n", "s", "x", not_found},
      {"section names ignore case", "[power]\nCODE = 1\n", "POWER", "code", "1"},
      {"the first of two equal headers is searched", "[Power]\na=1\n[POWER]\na=2\nb=3\n", "power", "a", "1"},
      {"the second of two equal headers is never searched", "[Power]\na=1\n[POWER]\nb=3\n", "power", "b",
       not_found},
      {"the first of two equal keys wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
      {"a broken header ends the section", "[s]\nk=1\n[abc\nm=2\n[t]\n", "s", "m", not_found},
      {"entries after a broken header are unreachable", "[abc\nm=2\n", nullptr, "m", not_found},
      {"= takes precedence over an earlier :", "[s]\nshell: echo a=b\n", "s", "shell: echo a", "b"},
      {"no key before the colon when there is an =", "[s]\nshell: echo a=b\n", "s", "shell", not_found},
      {"a colon separates when there is no =", "[s]\nk: v\n", "s", "k", "v"},
      {"no inline comments", "[s]\nkey = value ; note\n", "s", "key", "value ; note"},
      {"a value may start with #", "[s]\nk=#x\n", "s", "k", "#x"},
      {"comment lines are skipped", "[s]\n;k=1\n#k=2\n  ; k=3\nk=4\n", "s", "k", "4"},
      {"lines without separator are skipped", "[s]\njust text\nk=5\n", "s", "k", "5"},
      {"leading blanks before header and key", "  [s]\n\t k = v\n", "s", "k", "v"},
      {"inner blanks of a value stay", "[s]\nk =  a  b  \n", "s", "k", "a  b"},
      {"quotes keep their blanks", "[s]\nk = \"  a b  \"\n", "s", "k", "  a b  "},
      {"one lone quote is empty", "[s]\nk = \"\n", "s", "k", ""},
      {"two quotes are empty", "[s]\nk = \"\"\n", "s", "k", ""},
      {"a quote at the start only stays", "[s]\nk = \"abc\n", "s", "k", "\"abc"},
      {"a quote at the end only stays", "[s]\nk = abc\"\n", "s", "k", "abc\""},
      {"only one pair of quotes goes", "[s]\nk = \"\"x\"\"\n", "s", "k", "\"x\""},
      {"an empty value is found, not the default", "[s]\ncode =\n", "s", "code", ""},
      {"CR LF line ends", "[s]\r\nk = v \r\nj=w\r\n", "s", "j", "w"},
      // Bytes 0x80-0xFF are text, UTF-8 (\xc3\xa4 is a-umlaut) and Latin-1 (\xe4) alike.
      {"UTF-8 at the end of a value", "[s]\nshell = notify-send Tsch\xc3\xbc\xc3\x9f\n", "s", "shell",
       "notify-send Tsch\xc3\xbc\xc3\x9f"},
      {"Latin-1 at the end of a value", "[s]\nk = v\xff\xa0\n", "s", "k", "v\xff\xa0"},
      {"UTF-8 at the start of a value", "[s]\nk =\xc3\x84rger\n", "s", "k", "\xc3\x84rger"},
      {"Latin-1 alone as a value", "[s]\nk=\xe4\n", "s", "k", "\xe4"},
      {"bytes 0x80-0xFF inside a value stay", "[s]\nk = a\xe4" "b\n", "s", "k", "a\xe4" "b"},
      {"UTF-8 at the start of a key", "[s]\n\xc3\x84rger=3\n", "s", "\xc3\x84rger", "3"},
      {"UTF-8 at the end of a key", "[s]\nk\xc3\xa4 = v\n", "s", "k\xc3\xa4", "v"},
      {"a key ending in UTF-8 is not its ASCII front", "[s]\nk\xc3\xa4 = v\n", "s", "k", not_found},
      {"Latin-1 alone as a key", "[s]\n\xe4 = v\n", "s", "\xe4", "v"},
      {"UTF-8 at both ends of a section name", "[\xc3\x9c" "ber\xc3\xa4]\nk=1\n", "\xc3\x9c" "ber\xc3\xa4", "k", "1"},
      {"Latin-1 alone as a section name", "[\xe4]\nk=1\n", "\xe4", "k", "1"},
      {"a line starting with Latin-1 is no header", "\xa0[s]\nk=v\n", "s", "k", not_found},
      {"so the entries after it come before any header", "\xa0[s]\nk=v\n", nullptr, "k", "v"},
      {"a line starting with UTF-8 is no comment", "[s]\n\xc2\xa0;k=v\n", "s", "\xc2\xa0;k", "v"},
      {"a byte-order mark before the first header", "\xef\xbb\xbf[s]\nk=v\n", "s", "k", "v"},
      {"a byte-order mark before the first entry", "\xef\xbb\xbfk=v\n", nullptr, "k", "v"},
      {"a line of UTF-8 alone is no entry", "[s]\n\xe6\x97\xa5\xe6\x9c\xac\nk=v\n", "s", "k", "v"},
      {"a long line's first piece holds a long value", "[s]\nx=" + long_value + "k=2\n", "s", "x", long_value},
      {"a long line's second piece is a line of its own", "[s]\nx=" + long_value + "k=2\n", "s", "k", "2"},
      {"a header in a long line's second piece", "x=" + long_value + "[t]\nk=3\n", "t", "k", "3"},
      {"entries before the first header, no section", "k=0\n[s]\nk=1\n", nullptr, "k", "0"},
      {"entries before the first header, empty section", "k=0\n[s]\nk=1\n", "", "k", "0"},
      {"entries before the first header end at it", "[s]\nk=1\n", nullptr, "k", not_found},
      {"the section's own entry", "k=0\n[s]\nk=1\n", "s", "k", "1"},
      {"a section name never finds entries before any header", "k=0\n", "k", "k", not_found},
      {"a missing key", "[s]\nk=1\n", "s", "j", not_found},
      {"a missing section", "[s]\nk=1\n", "t", "k", not_found},
      {"the key must match over its whole length", "[s]\nkey=1\n", "s", "ke", not_found},
      {"the section must match over its whole length", "[sec]\nk=1\n", "se", "k", not_found},
      {"an empty key is found by the empty name", "[s]\n=v\n", "s", "", "v"},
      {"a last line without line end", "[s]\nk=1", "s", "k", "1"},
      {"an empty file", "", "s", "k", not_found},
  };
  for (const lookup_case &c : cases) {
    // All rows share one EXPECT_EQ, so without the trace a failure would not say which row it came
    // from.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(get(file_with(c.file), c.section, c.key), c.expected);
  }
}

TEST(IniReader, CutsValuesToTheBuffer) {
  std::string path = file_with("[section]\nkey=abcdef\n");
  // Four bytes leave room for three characters and the terminator, so "abcdef" becomes "abc" and
  // the default "default" becomes "def". The returned 3 is the length after the cut, not that of
  // the full text.
  char buffer[4] = "zz";
  EXPECT_EQ(ini_gets("section", "key", "", buffer, sizeof buffer, path.c_str()), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(ini_gets("section", "none", "default", buffer, sizeof buffer, path.c_str()), 3);
  EXPECT_STREQ(buffer, "def");
  // A size of 1 is the smallest accepted. It returns 0 like a refused call, but here the
  // terminator is written over the 'z'.
  char one[1] = {'z'};
  EXPECT_EQ(ini_gets("section", "key", "", one, 1, path.c_str()), 0);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(ini_getsection(0, buffer, sizeof buffer, path.c_str()), 3);
  EXPECT_STREQ(buffer, "sec");
  // Passes 3 although the array has 4 bytes: the limit must come from the argument, so "key" is
  // cut to "ke".
  EXPECT_EQ(ini_getkey("section", 0, buffer, 3, path.c_str()), 2);
  EXPECT_STREQ(buffer, "ke");
}

// A return of 0 alone doesn't show a refusal, since an empty result gives it too. The calls that
// get the buffer share one "zzz", and the comparison after them shows that none wrote to it.
TEST(IniReader, RefusesBadArgumentsWithoutTouchingTheBuffer) {
  std::string path = file_with("[s]\nk=1\n");
  char buffer[8] = "zzz";
  EXPECT_EQ(ini_gets("s", "k", "d", nullptr, 8, path.c_str()), 0);
  EXPECT_EQ(ini_gets("s", "k", "d", buffer, 0, path.c_str()), 0);
  EXPECT_EQ(ini_gets("s", "k", "d", buffer, -1, path.c_str()), 0);
  EXPECT_EQ(ini_gets("s", nullptr, "d", buffer, 8, path.c_str()), 0);
  EXPECT_EQ(ini_getsection(-1, buffer, 8, path.c_str()), 0);
  EXPECT_EQ(ini_getsection(0, buffer, 0, path.c_str()), 0);
  EXPECT_EQ(ini_getsection(0, nullptr, 8, path.c_str()), 0);
  EXPECT_EQ(ini_getkey("s", -1, buffer, 8, path.c_str()), 0);
  EXPECT_EQ(ini_getkey("s", 0, buffer, 0, path.c_str()), 0);
  EXPECT_EQ(ini_getkey("s", 0, nullptr, 8, path.c_str()), 0);
  EXPECT_STREQ(buffer, "zzz");
  // A null key counts as missing here, so the caller's default comes back and not the 0 that
  // ini_gets returns.
  EXPECT_EQ(ini_getl("s", nullptr, 42, path.c_str()), 42);
}

// The module's preconditions hold in release builds too: a broken one stops
// the program with a message naming the module's source, before any bad
// pointer is used.
TEST(IniDeathTest, StopsOnABrokenPrecondition) {
  std::string path = file_with("[s]\nk=1\n");
  char buffer[8];
  // EXPECT_DEATH runs the call in a child process, so the abort doesn't end the test run, and
  // matches the pattern against the child's stderr. The line number is left open so that edits to
  // the module don't break the test. The key is absent on purpose: that is when the null default
  // would be needed.
  EXPECT_DEATH(ini_gets("s", "missing", nullptr, buffer, sizeof buffer, path.c_str()),
               "ini/ini\\.cpp:[0-9]+: .*Assertion .*failed");
  EXPECT_DEATH(ini_puts("s", "k", "2", nullptr), "ini/ini\\.cpp:[0-9]+: .*Assertion .*failed");
}

// Asks for the indexes 0 to count - 1 and doesn't stop at an empty name, so a caller passes a
// count beyond the last section to see the end as "". The "zzz" put in before each call would show
// up in the result if the call left the buffer alone.
std::vector<std::string> sections_of(const std::string &path, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char buffer[64] = "zzz";
    int length = ini_getsection(i, buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(static_cast<size_t>(length), strlen(buffer));
    names.push_back(buffer);
  }
  return names;
}

// Works as sections_of does, for the keys of one section; a null or empty section lists the
// entries before the first header.
std::vector<std::string> keys_of(const std::string &path, const char *section, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char buffer[64] = "zzz";
    int length = ini_getkey(section, i, buffer, sizeof buffer, path.c_str());
    EXPECT_EQ(static_cast<size_t>(length), strlen(buffer));
    names.push_back(buffer);
  }
  return names;
}

using names = std::vector<std::string>;

TEST(IniReader, EnumeratesSectionsInFileOrder) {
  // Equal names are listed separately, [Power] and [POWER] both, although a lookup searches only
  // the first. The fifth index is past the end.
  EXPECT_EQ(sections_of(file_with("[a]\nk=1\n[ Remote ]\n[Power]\n[POWER]\n"), 5),
            (names{"a", " Remote ", "Power", "POWER", ""}));
  // Neither the unclosed "[abc" nor the commented "[c]" takes an index, so b is number 1.
  EXPECT_EQ(sections_of(file_with("k=0\n[a]\n[abc\n; [c]\n[b] x\n"), 3), (names{"a", "b", ""}));
  // Index 2 is "" although [b] is there: the empty name at index 1 ends the enumeration.
  EXPECT_EQ(sections_of(file_with("[a]\n[]\n[b]\n"), 3), (names{"a", "", ""}));
  EXPECT_EQ(sections_of(file_with("[]\n[b]\n"), 2), (names{"", ""}));
  EXPECT_EQ(sections_of(file_with("[\xc3\x9c" "ber]\n\xa0[x]\n[\xe4]\n"), 3), (names{"\xc3\x9c" "ber", "\xe4", ""}));
  char buffer[16];
  // The 8 counts the six letters of "Remote" and the blank on either side.
  EXPECT_EQ(ini_getsection(1, buffer, sizeof buffer, file_with("[a]\n[ Remote ]\n").c_str()), 8);
}

TEST(IniReader, EnumeratesKeysOfASection) {
  // Comment lines and the line "text" have no index, so a, B and c are 0, 1 and 2. Entries before
  // [s] and after [t] must not appear.
  std::string path = file_with("top=1\n;c=0\nnext : 2\n[s]\na = 1\n;c=1\n#d=2\ntext\nB:2\nc=3\n[t]\nx=1\n");
  EXPECT_EQ(keys_of(path, "s", 4), (names{"a", "B", "c", ""}));
  EXPECT_EQ(keys_of(path, "S", 1), (names{"a"}));
  EXPECT_EQ(keys_of(path, nullptr, 3), (names{"top", "next", ""}));
  EXPECT_EQ(keys_of(path, "", 1), (names{"top"}));
  EXPECT_EQ(keys_of(path, "missing", 1), (names{""}));
  // Both k entries count, unlike in a lookup, where the first wins. The empty key at index 2 ends
  // the enumeration, so index 3 is "" and j is not reached.
  EXPECT_EQ(keys_of(file_with("[s]\nk=1\nk=2\n=v\nj=3\n"), "s", 4), (names{"k", "k", "", ""}));
  EXPECT_EQ(keys_of(file_with("[s]\nk=1\n:v\nj=3\n"), "s", 2), (names{"k", ""}));
  // The broken header closes the section, so j doesn't belong to s.
  EXPECT_EQ(keys_of(file_with("[s]\nk=1\n[abc\nj=3\n"), "s", 2), (names{"k", ""}));
  EXPECT_EQ(keys_of(file_with("[s]\n\xc3\x84rger=1\n\xe6\x97\xa5\nk\xe4 : 2\n"), "s", 3),
            (names{"\xc3\x84rger", "k\xe4", ""}));
}

struct number_case {
  std::string value;
  int32_t expected;
};

TEST(IniReader, ConvertsValuesToIntegers) {
  // Text without a number gives 0, and only an empty value gives the default 99. Base 10 makes
  // "0x10" stop at the x. In the row of 62 zeros and "12", 64 characters lose the last one, the 2,
  // which leaves the number 1.
  const std::vector<number_case> cases = {
      {"12abc", 12},
      {"abc", 0},
      {"-7", -7},
      {"+5", 5},
      {"0x10", 0},
      {"-", 0},
      {"", 99},  // empty: the default
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {"-99999999999999999999999", INT32_MIN},
      {std::string(62, '0') + "12", 1},  // cut to 63 bytes first
      {"\"42\"", 42},
  };
  for (const number_case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ini_getl("s", "n", 99, file_with("[s]\nn=" + c.value + "\n").c_str()), c.expected);
  }
  EXPECT_EQ(ini_getl("s", "missing", -3, file_with("[s]\nn=1\n").c_str()), -3);
}

TEST(IniReader, MissingFileReadsAsEmpty) {
  std::string path = scratch_path("does_not_exist.ini");
  char buffer[16] = "zzz";
  EXPECT_EQ(ini_gets("s", "k", "default", buffer, sizeof buffer, path.c_str()), 7);
  EXPECT_STREQ(buffer, "default");
  // Fills the buffer again before each enumeration call. Otherwise the "" left by one call would
  // let the next pass without writing anything.
  strcpy(buffer, "zzz");
  EXPECT_EQ(ini_getsection(0, buffer, sizeof buffer, path.c_str()), 0);
  EXPECT_STREQ(buffer, "");
  strcpy(buffer, "zzz");
  EXPECT_EQ(ini_getkey("s", 0, buffer, sizeof buffer, path.c_str()), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ini_getl("s", "k", -12, path.c_str()), -12);
}

TEST(IniReader, LeavesErrnoAsTheFailedOpenLeftIt) {
  std::string path = scratch_path("also_missing.ini");
  char buffer[16];
  // Library calls don't reset errno on success, so it is cleared before each call; the ENOENT
  // found afterwards then belongs to that call.
  errno = 0;
  ini_gets("s", "k", "default", buffer, sizeof buffer, path.c_str());
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  ini_getsection(0, buffer, sizeof buffer, path.c_str());
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  ini_getkey("s", 0, buffer, sizeof buffer, path.c_str());
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  ini_getl("s", "k", 1, path.c_str());
  EXPECT_EQ(errno, ENOENT);
}

TEST(IniReader, LeavesErrnoAsTheFailedReadLeftIt) {
  // A directory opens for reading, and the first read fails.
  std::string path = scratch_path("a_directory.ini");
  // An ASSERT, because without the directory the open itself would fail and the read error would
  // not be tested.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  char buffer[16] = "zzz";
  errno = 0;
  EXPECT_EQ(ini_gets("s", "k", "default", buffer, sizeof buffer, path.c_str()), 7);
  EXPECT_STREQ(buffer, "default");
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  EXPECT_EQ(ini_getsection(0, buffer, sizeof buffer, path.c_str()), 0);
  EXPECT_EQ(errno, EISDIR);
  // Removes the directory, since mkdir fails on a path that exists and a further run with the same
  // path would stop there.
  rmdir(path.c_str());
}

TEST(IniReader, NeitherClearsNorSetsErrnoOnSuccess) {
  std::string path = file_with("[s]\nk=1\n");
  char buffer[16];
  // A nonzero marker shows both faults at once: a call that clears errno and one that sets another
  // code.
  errno = EINTR;
  EXPECT_EQ(ini_gets("s", "k", "d", buffer, sizeof buffer, path.c_str()), 1);
  EXPECT_EQ(errno, EINTR);
  // The 1 is the length of the default "d", not a success flag. A missing key, like an index past
  // the last key below, is no error and leaves errno alone.
  EXPECT_EQ(ini_gets("s", "missing", "d", buffer, sizeof buffer, path.c_str()), 1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(ini_getkey("s", 5, buffer, sizeof buffer, path.c_str()), 0);
  EXPECT_EQ(errno, EINTR);
}

}  // namespace
