// Tests of the INI writer: the layout of rewritten files, and that a rewrite
// never loses or corrupts the file.
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <cstring>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ini/ini.h"
#include "ini/ini_testing.h"
#include "ini/test_files.h"

namespace {

using ini_test::exists;
using ini_test::read_file;
using ini_test::scratch_path;
using ini_test::write_file;

constexpr char missing[] = "<missing>";

// A fresh, empty directory for one test.
std::string fresh_directory(const std::string &name) {
  std::string path = scratch_path(name);
  EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  return path;
}

std::set<std::string> entries_of(const std::string &directory) {
  std::set<std::string> names;
  DIR *dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

// Writes the file (or leaves it missing), makes the call, returns the result.
int put(const std::string &path, const std::string &before, const char *section, const char *key,
        const char *value) {
  if (before != missing) {
    EXPECT_TRUE(write_file(path, before));
  }
  return ini_puts(section, key, value, path.c_str());
}

constexpr char absent[] = "<absent>";

// A lookup after the call, and the value the reader must give (absent when the
// key is not found).
struct read_back {
  const char *section;
  const char *key;
  std::string value;
};

struct rewrite_case {
  std::string before;
  const char *section;
  const char *key;
  const char *value;
  std::string after;
  std::vector<read_back> reads = {};
};

std::string get(const std::string &path, const char *section, const char *key) {
  std::vector<char> buffer(1024);
  ini_gets(section, key, absent, buffer.data(), static_cast<int>(buffer.size()), path.c_str());
  return buffer.data();
}

// Checks a table of calls: the result, the exact file after, the values read
// back, and that a set repeated changes nothing.
void expect_rewrites(const std::string &directory_name, const std::vector<rewrite_case> &cases) {
  std::string directory = fresh_directory(directory_name);
  int number = 0;
  for (const rewrite_case &c : cases) {
    std::string path = directory + "/case" + std::to_string(++number) + ".ini";
    SCOPED_TRACE(path + ": " + c.before);
    EXPECT_EQ(put(path, c.before, c.section, c.key, c.value), 1);
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_FALSE(exists(path.substr(0, path.size() - 1) + "~"));
    for (const read_back &r : c.reads) {
      EXPECT_EQ(get(path, r.section, r.key), r.value) << (r.section ? r.section : "(none)") << "." << r.key;
    }
    if (c.key != nullptr && c.value != nullptr) {
      EXPECT_EQ(ini_puts(c.section, c.key, c.value, path.c_str()), 1);
      EXPECT_EQ(read_file(path), c.after);
    }
  }
}

TEST(IniWriter, RewritesFilesByTheLayoutRules) {
  const std::vector<rewrite_case> cases = {
      {missing, "net", "port", "80", "[net]\nport=80\n"},
      {missing, "", "port", "80", "port=80\n"},
      {missing, "net", "port", nullptr, missing},
      {"", "net", "port", "80", "\n[net]\nport=80\n"},
      {"[a]\nx=1\n", "b", "y", "2", "[a]\nx=1\n\n[b]\ny=2\n"},
      {"[a]\nx=1\n[b]\ny=2\n", "a", "z", "3", "[a]\nx=1\nz=3\n\n[b]\ny=2\n"},
      {"[a]\nx=1\n", "a", "z", "3", "[a]\nx=1\n\nz=3\n"},
      {"[a]\nx=1", "a", "z", "3", "[a]\nx=1\nz=3\n"},
      {"[a]\n  x = 1\n\n[b]\ny=2\n", "a", "X", "5", "[a]\nX=5\n\n[b]\ny=2\n"},
      {"[a]\nx: 1\n", "a", "x", "2", "[a]\nx=2\n"},
      {"[a]\nx=1\nz=3\n[b]\ny=2\n", "a", "x", nullptr, "[a]\nz=3\n\n[b]\ny=2\n"},
      {"[a]\nx=1\n[b]\ny=2\n", "a", "q", nullptr, "[a]\nx=1\n[b]\ny=2\n"},
      {"[a]\nx=1\n[b]\ny=2\n[c]\nw=4\n", "b", nullptr, nullptr, "[a]\nx=1\n[c]\nw=4\n"},
      {"x=1\n[a]\ny=2\n", nullptr, "z", "3", "x=1\nz=3\n\n[a]\ny=2\n"},
      {"\n\n[a]\n\n   x=1\n\n\n[b]\n\ny=2\n", "a", "x", "9", "[a]\nx=9\n\n[b]\ny=2\n"},
  };
  expect_rewrites("layout", cases);
}

// Lines of more than 511 bytes are read in pieces of 511, and the reader takes
// each piece for a line of its own. A rewrite changes such a line only where
// the change lies inside it, and never leaves a piece without its line end.
TEST(IniWriter, RewritesAroundThePiecesOfLongLines) {
  const std::string v506(506, 'v');
  const std::string v509(509, 'v');
  const std::string long_entry = "long=" + v506;  // exactly one piece of 511 bytes
  const std::string w100(100, 'w');
  const std::string w508(508, 'w');
  const std::vector<rewrite_case> cases = {
      // A later piece ends the section: the entry goes in front of the whole line.
      {"[a]\n" + long_entry + "[x]" + w100 + "\nx=1\n", "a", "x", "2",
       "[a]\nx=2\n" + long_entry + "[x]" + w100 + "\nx=1\n",
       {{"a", "x", "2"}, {"x", "x", "1"}, {"a", "long", v506}}},
      {"[a]\n" + long_entry + "[x" + w100 + "\nx=1\n", "a", "x", "2",
       "[a]\nx=2\n" + long_entry + "[x" + w100 + "\nx=1\n", {{"a", "x", "2"}, {"a", "long", v506}}},
      {"[a]\n" + long_entry + " \t [x]" + w100 + "\nx=1\n", "a", "x", "2",
       "[a]\nx=2\n" + long_entry + " \t [x]" + w100 + "\nx=1\n", {{"a", "x", "2"}, {"x", "x", "1"}}},
      {long_entry + "[x]" + w100 + "\nx=1\n", nullptr, "x", "2", "x=2\n" + long_entry + "[x]" + w100 + "\nx=1\n",
       {{nullptr, "x", "2"}, {"x", "x", "1"}, {nullptr, "long", v506}}},
      // The section lies within one line: the entry can only go in there.
      {"z=" + v509 + "[a]" + w508 + "[b]\ny=1\n", "a", "k", "1", "z=" + v509 + "[a]" + w508 + "k=1\n\n[b]\ny=1\n",
       {{"a", "k", "1"}, {"b", "y", "1"}, {nullptr, "z", v509}}},
      // The entry is a later piece: it is replaced or dropped there.
      {"[a]\n" + long_entry + "x=1\nz=3\n", "a", "x", "2", "[a]\n" + long_entry + "x=2\nz=3\n",
       {{"a", "x", "2"}, {"a", "z", "3"}, {"a", "long", v506}}},
      {"[a]\n" + long_entry + "x=1\nz=3\n[b]\n", "a", "x", nullptr, "[a]\n" + long_entry + "\nz=3\n\n[b]\n",
       {{"a", "x", absent}, {"a", "z", "3"}, {"a", "long", v506}}},
      // The header of a deleted section is a later piece.
      {"[a]\n" + long_entry + "[x]" + w100 + "\nx=1\n[c]\nc=1\n", "x", nullptr, nullptr,
       "[a]\n" + long_entry + "\n[c]\nc=1\n", {{"a", "long", v506}, {"x", "x", absent}, {"c", "c", "1"}}},
      {"[a]\n" + long_entry + "[x]" + w100 + "\nx=1\n", "x", nullptr, nullptr, "[a]\n" + long_entry + "\n",
       {{"a", "long", v506}, {"x", "x", absent}}},
      // A deleted section's long header line holds the next header.
      {"[a]\nk=1\n[x]" + w508 + "[c]\nc=1\n", "x", nullptr, nullptr, "[a]\nk=1\n[c]\nc=1\n",
       {{"a", "k", "1"}, {"c", "c", "1"}}},
      // A replaced or deleted entry goes with the rest of its line...
      {"[a]\nk=" + std::string(600, 'v') + "\nz=1\n", "a", "k", "new", "[a]\nk=new\nz=1\n",
       {{"a", "k", "new"}, {"a", "z", "1"}}},
      {"[a]\nk=" + std::string(600, 'v') + "\nz=1\n", "a", "k", nullptr, "[a]\nz=1\n",
       {{"a", "k", absent}, {"a", "z", "1"}}},
      {"[a]\nk=" + v509 + "\nz=1\n", "a", "k", "new", "[a]\nk=new\nz=1\n", {{"a", "k", "new"}}},
      // ...up to a piece that the reader sees as an entry or a header.
      {"[a]\nk=" + v509 + std::string(511, 'v') + "z=3\n[b]\ny=2\n", "a", "k", "new",
       "[a]\nk=new\nz=3\n\n[b]\ny=2\n", {{"a", "k", "new"}, {"a", "z", "3"}, {"b", "y", "2"}}},
      {"[a]\nk=" + v509 + "[b]\ny=2\n", "a", "k", nullptr, "[a]\n[b]\ny=2\n", {{"a", "k", absent}, {"b", "y", "2"}}},
  };
  expect_rewrites("long_lines", cases);
}

// A set of the value that the file holds already, as the reader gives it back,
// changes nothing: the file stays as it is, byte for byte, and no temporary
// file is made. That holds for every value the reader can give, also one that
// a set could not write as it stands (blanks at its ends, quotes, a carriage
// return inside it) and under a key that a set would refuse.
TEST(IniWriter, LeavesTheFileAloneWhenTheValueIsStored) {
  struct {
    std::string file;
    const char *key;
    const char *value;
  } cases[] = {
      {"[a]\nx = 1\n", "x", "1"},
      {"[a]\nx=\"1\"\n", "x", "1"},
      {"[A]\n  X :  1  \r\n[b]\n", "x", "1"},
      {"[a]\nk = \" x \"\n", "k", " x "},
      {"[a]\nk=\"\"quoted\"\"\n", "k", "\"quoted\""},
      {"[a]\nk = \"\t\"  \n[b]\n", "k", "\t"},
      {"[a]\nk = 1\r2\n", "k", "1\r2"},
      {"[a]\nk:y = v\n", "k:y", "v"},
  };
  std::string directory = fresh_directory("unchanged");
  std::string path = directory + "/settings.ini";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(write_file(path, c.file));
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);  // any writing would show in the mode
    errno = 0;
    EXPECT_EQ(ini_puts("a", c.key, c.value, path.c_str()), 1) << strerror(errno);
    EXPECT_EQ(read_file(path), c.file);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0400u);
    EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST(IniWriter, MatchesNamesWithoutCaseAndKeepsTheHeader) {
  std::string path = scratch_path("case.ini");
  EXPECT_EQ(put(path, "[Net]\nPORT=1\n", "NET", "port", "2"), 1);
  EXPECT_EQ(read_file(path), "[Net]\nport=2\n");
}

TEST(IniWriter, StoresIntegersAsDecimalText) {
  std::string path = scratch_path("numbers.ini");
  EXPECT_EQ(put(path, missing, "n", "zero", nullptr), 1);
  EXPECT_EQ(ini_putl("n", "zero", 0, path.c_str()), 1);
  EXPECT_EQ(ini_putl("n", "minus", -5, path.c_str()), 1);
  EXPECT_EQ(ini_putl("n", "min", INT32_MIN, path.c_str()), 1);
  EXPECT_EQ(ini_putl("n", "max", INT32_MAX, path.c_str()), 1);
  EXPECT_EQ(ini_putl("n", "ten", 10, path.c_str()), 1);
  EXPECT_EQ(read_file(path), "[n]\nzero=0\nminus=-5\nmin=-2147483648\nmax=2147483647\n\nten=10\n");
  EXPECT_EQ(ini_getl("n", "min", 0, path.c_str()), INT32_MIN);
}

TEST(IniWriter, DeletesNothingFromAMissingFile) {
  std::string directory = fresh_directory("delete_missing");
  EXPECT_EQ(ini_puts("a", "x", nullptr, (directory + "/f.ini").c_str()), 1);
  EXPECT_EQ(ini_puts("a", nullptr, nullptr, (directory + "/f.ini").c_str()), 1);
  EXPECT_TRUE(entries_of(directory).empty());
  // A path through a plain file names no file either.
  ASSERT_TRUE(write_file(directory + "/plain", "[a]\nx=1\n"));
  EXPECT_EQ(ini_puts("a", "x", nullptr, (directory + "/plain/f.ini").c_str()), 1);
  EXPECT_EQ(ini_puts("a", nullptr, nullptr, (directory + "/plain/f.ini").c_str()), 1);
  EXPECT_EQ(read_file(directory + "/plain"), "[a]\nx=1\n");
  EXPECT_EQ(entries_of(directory), std::set<std::string>{"plain"});
}

// Bytes 0x80-0xFF are text: UTF-8 (\xc3\x84 is A-umlaut, \xe6\x97\xa5 a CJK
// sign) and Latin-1 (\xe4, \xa0) keep every byte, at the start and the end of
// a line, of a name or of a value, and alone on a line. ASCII blanks go as ever.
TEST(IniWriter, KeepsBytes0x80To0xFFAsText) {
  const std::string cjk_line = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\xa1\xe3\x83\xa2";
  const std::vector<rewrite_case> cases = {
      {"[a]\nx=1\n\xc3\x84rger=3\n" + cjk_line + "\n[b]\ny=2\n", "b", "y", "5",
       "[a]\nx=1\n\xc3\x84rger=3\n" + cjk_line + "\n\n[b]\ny=5\n", {{"a", "\xc3\x84rger", "3"}, {"b", "y", "5"}}},
      {"[a]\n\xe4=1\n\xff\n  \xa0x=2\t\xe4\n\xa0\nz=3\n", "a", "z", "4", "[a]\n\xe4=1\n\xff\n\xa0x=2\t\xe4\n\xa0\nz=4\n",
       {{"a", "\xe4", "1"}, {"a", "\xa0x", "2\t\xe4"}, {"a", "z", "4"}}},
      {"[a]\n" + cjk_line + "\nx=1\n\xe4\n", "a", "x", nullptr, "[a]\n" + cjk_line + "\n\xe4\n", {{"a", "x", absent}}},
      {"\xa0[b]\ny=1\n[a]\nx=1\n", "b", nullptr, nullptr, "\xa0[b]\ny=1\n\n[a]\nx=1\n", {{nullptr, "y", "1"}}},
      {missing, "s", "shell", "notify-send Tsch\xc3\xbc\xc3\x9f", "[s]\nshell=notify-send Tsch\xc3\xbc\xc3\x9f\n",
       {{"s", "shell", "notify-send Tsch\xc3\xbc\xc3\x9f"}}},
      {"[\xc3\x9c" "ber\xc3\xa4]\n\xe4k\xe4=1\n", "\xc3\x9c" "ber\xc3\xa4", "\xe4k\xe4", "\xa0v\xa0",
       "[\xc3\x9c" "ber\xc3\xa4]\n\xe4k\xe4=\xa0v\xa0\n", {{"\xc3\x9c" "ber\xc3\xa4", "\xe4k\xe4", "\xa0v\xa0"}}},
      {"[\xe4]\nk=1\n", "\xe4", "k", "\xe4", "[\xe4]\nk=\xe4\n", {{"\xe4", "k", "\xe4"}}},
      // A file saved with a byte-order mark keeps it, and its first header is found.
      {"\xef\xbb\xbf[a]\nx=1\n", "a", "x", "2", "\xef\xbb\xbf[a]\nx=2\n", {{"a", "x", "2"}}},
      // A mark behind blanks is the start of a key: the blanks stay, or the
      // reader would pass over the mark and find an empty key.
      {"[a]\n  \xef\xbb\xbfk=1\nx=1\n", "a", "x", "2", "[a]\n  \xef\xbb\xbfk=1\nx=2\n",
       {{"a", "\xef\xbb\xbfk", "1"}, {"a", "x", "2"}}},
  };
  expect_rewrites("non_ascii", cases);
}

struct refused_call {
  const char *what;
  std::string section;
  std::string key;
  std::string value;
};

// A set whose section, key or value the reader would not give back under the
// same names is refused: 0, errno EINVAL, the file untouched, no temporary
// file; a missing file stays missing.
TEST(IniWriter, RefusesWhatTheReaderWouldNotGiveBack) {
  const std::vector<refused_call> calls = {
      {"a line feed in a value", "a", "shell", "1\n[evil]\nshell=rm -rf /"},
      {"a carriage return in a value", "a", "x", "1\r2"},
      {"a carriage return ending a value", "a", "x", "1\r"},
      {"a line feed in a key", "a", "x\ny", "1"},
      {"a carriage return in a key", "a", "x\ry", "1"},
      {"a line feed in a section", "a\nb", "x", "1"},
      {"a carriage return in a section", "a\rb", "x", "1"},
      {"] in a section", "a]b", "x", "1"},
      {"] ending a section", "a]", "x", "1"},
      {"= in a key", "a", "x=y", "1"},
      {": in a key", "a", "x:y", "1"},
      {"a key starting with [", "a", "[x", "1"},
      {"a key starting with ;", "a", ";x", "1"},
      {"a key starting with #", "a", "#x", "1"},
      {"an empty key", "a", "", "1"},
      {"a blank before a key", "a", " x", "1"},
      {"a key that is a byte-order mark", "a", "\xef\xbb\xbf", "1"},
      {"a key starting with a byte-order mark", "a", "\xef\xbb\xbfx", "1"},
      {"a tab after a key", "a", "x\t", "1"},
      {"a section line of 512 bytes", std::string(509, 's'), "x", "1"},
      {"a key of 600 bytes", "a", std::string(600, 'k'), "1"},
      {"an entry line of 512 bytes", "a", std::string(300, 'k'), std::string(210, 'v')},
      {"an entry line of 512 bytes, value only", "a", "k", std::string(509, 'v')},
      {"an entry line of 512 bytes with the quotes a value needs", "a", "k", std::string(506, 'v') + " "},
      {"a carriage return inside a value that needs quotes", "a", "x", " 1\r2 "},
  };
  const std::string before = "[a]\nx=1\n[b]\n";
  std::string directory = fresh_directory("refused");
  std::string path = directory + "/settings.ini";
  std::string missing_path = directory + "/missing.ini";
  ASSERT_TRUE(write_file(path, before));
  for (const refused_call &c : calls) {
    SCOPED_TRACE(c.what);
    for (const std::string &file : {path, missing_path}) {
      errno = 0;
      EXPECT_EQ(ini_puts(c.section.c_str(), c.key.c_str(), c.value.c_str(), file.c_str()), 0);
      EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
  }
  errno = 0;
  EXPECT_EQ(ini_putl("a", "x=y", 5, path.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_file(path), before);
}

// What the reader gives back is written, up to lines of 511 bytes with their
// line end: the longest line a reader takes whole.
TEST(IniWriter, WritesWhatTheReaderGivesBack) {
  const std::string s508(508, 's');
  const std::string k254(254, 'k');
  const std::string v255(255, 'v');
  const std::string k509(509, 'k');
  const std::string v505_tab = std::string(505, 'v') + "\t";
  const std::string v507_quote = std::string(507, 'v') + "\"";
  const std::vector<rewrite_case> cases = {
      {missing, s508.c_str(), "k", "1", "[" + s508 + "]\nk=1\n", {{s508.c_str(), "k", "1"}}},
      {"[a]\nx=1\n", "a", k254.c_str(), v255.c_str(), "[a]\nx=1\n\n" + k254 + "=" + v255 + "\n",
       {{"a", k254.c_str(), v255}}},
      {"[a]\nx=1\n[b]\n", "a", k509.c_str(), "", "[a]\nx=1\n" + k509 + "=\n\n[b]\n", {{"a", k509.c_str(), ""}}},
      {"[a]\nx=1\n", "a", "x", "", "[a]\nx=\n", {{"a", "x", ""}}},
      {"[a]\n", "a", "a b];c", "x = \"y\" ; z", "[a]\n\na b];c=x = \"y\" ; z\n", {{"a", "a b];c", "x = \"y\" ; z"}}},
      {"[a]\n", "a", "k", "\"v", "[a]\n\nk=\"v\n", {{"a", "k", "\"v"}}},
      {"[a]\n", "a", "k", "v\"", "[a]\n\nk=v\"\n", {{"a", "k", "v\""}}},
      {missing, " [x; ", "k", "v", "[ [x; ]\nk=v\n", {{" [x; ", "k", "v"}}},
      // A value that the reader would cut or unquote goes inside a pair of
      // double quotes of its own, which the reader removes; only such a value.
      {missing, "a", "k", " x ", "[a]\nk=\" x \"\n", {{"a", "k", " x "}}},
      {"[a]\nk=1\n[b]\n", "a", "k", "\"quoted\"", "[a]\nk=\"\"quoted\"\"\n\n[b]\n", {{"a", "k", "\"quoted\""}}},
      {"[a]\nx=1\n[b]\n", "a", "k", "\"", "[a]\nx=1\nk=\"\"\"\n\n[b]\n", {{"a", "k", "\""}, {"b", "k", absent}}},
      {"[a]\nx=1\n", "a", "k", "\t", "[a]\nx=1\n\nk=\"\t\"\n", {{"a", "k", "\t"}}},
      {"[a]\n", "b", "k", "  ", "[a]\n\n[b]\nk=\"  \"\n", {{"b", "k", "  "}}},
      {missing, "a", "k", "\"v", "[a]\nk=\"v\n", {{"a", "k", "\"v"}}},
      {missing, "a", "k", "a \"b\" c", "[a]\nk=a \"b\" c\n", {{"a", "k", "a \"b\" c"}}},
      // The longest lines: quotes and all, 510 bytes and the line end.
      {missing, "a", "k", v505_tab.c_str(), "[a]\nk=\"" + v505_tab + "\"\n", {{"a", "k", v505_tab}}},
      {missing, "a", "k", v507_quote.c_str(), "[a]\nk=" + v507_quote + "\n", {{"a", "k", v507_quote}}},
  };
  expect_rewrites("written", cases);
}

// Whatever a set stores, the reader gives back as it was given: every value
// without a line end whose entry line fits, wherever the entry goes (a new
// file, a replaced entry, in front of the next section, at the end of a
// section or of the file, a new section).
TEST(IniWriter, EveryValueReadsBackAsWritten) {
  const std::vector<std::string> values = {
      "", " ", "   ", "\t", " x ", "x ", " x", "\tx", "x\t", "\x01", "x\x1f", "\x7f",
      "\"", "\"\"", "\"\"\"", "\"quoted\"", "\" x \"", " \"x\" ", "\"v", "v\"", "\"a\" \"b\"",
      "=", " = ", "a=b", ":", ";c", "#c", "[x]", " [x] ", "\xa0v\xa0", " \xc3\xa4 ",
      std::string(508, 'v'), std::string(505, 'v') + " ", " " + std::string(504, 'v') + " ",
      "\"" + std::string(504, 'v') + "\"",
  };
  const std::vector<std::string> files = {
      missing, "[a]\nk=old\n[b]\ny=2\n", "[a]\nx=1\n[b]\ny=2\n", "[a]\nx=1\n", "[b]\ny=2\n",
  };
  std::string directory = fresh_directory("round_trip");
  std::string path = directory + "/settings.ini";
  for (const std::string &value : values) {
    for (const std::string &file : files) {
      SCOPED_TRACE("value '" + value + "' into " + file);
      if (file == missing) {
        unlink(path.c_str());
      } else {
        ASSERT_TRUE(write_file(path, file));
      }
      errno = 0;
      ASSERT_EQ(ini_puts("a", "k", value.c_str(), path.c_str()), 1) << strerror(errno);
      EXPECT_EQ(get(path, "a", "k"), value);
      if (file.find("[b]") != std::string::npos) {
        EXPECT_EQ(get(path, "b", "y"), "2");
      }
      EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
      // The file holds it now: a second set changes nothing.
      const std::string written = read_file(path);
      EXPECT_EQ(ini_puts("a", "k", value.c_str(), path.c_str()), 1);
      EXPECT_EQ(read_file(path), written);
    }
  }
}

TEST(IniWriter, CopiesLongLinesUnaltered) {
  // Each long line spans two or more 511-byte pieces; the later pieces start
  // with blanks or look like entries, which a rewrite must not touch.
  const std::string comment = "  ; " + std::string(600, 'c') + "   tail  \n";
  const std::string entry = "\tnote = " + std::string(503, 'n') + "   more: text\n";
  const std::string before = "[a]\n" + comment + "k=1\n" + entry + "[b]\n" + comment + "y=1\n";
  std::string path = scratch_path("long_lines.ini");

  EXPECT_EQ(put(path, before, "a", "k", "2"), 1);
  EXPECT_EQ(read_file(path), "[a]\n" + comment + "k=2\n" + entry + "\n[b]\n" + comment + "y=1\n");
  EXPECT_EQ(put(path, before, "b", "y", "2"), 1);
  EXPECT_EQ(read_file(path), "[a]\n" + comment + "k=1\n" + entry + "\n[b]\n" + comment + "y=2\n");
  EXPECT_EQ(put(path, before, "a", "z", "3"), 1);
  EXPECT_EQ(read_file(path), "[a]\n" + comment + "k=1\n" + entry + "z=3\n\n[b]\n" + comment + "y=1\n");
  EXPECT_EQ(put(path, before, "c", "w", "4"), 1);
  EXPECT_EQ(read_file(path), "[a]\n" + comment + "k=1\n" + entry + "\n[b]\n" + comment + "y=1\n\n[c]\nw=4\n");
  // The reader still sees the later piece of the long entry as a line of its own.
  char buffer[32];
  EXPECT_EQ(ini_gets("a", "more", "", buffer, sizeof buffer, path.c_str()), 4);
  EXPECT_STREQ(buffer, "text");
}

TEST(IniWriter, RewritesAFileWhoseNameEndsInTilde) {
  std::string directory = fresh_directory("tilde");
  std::string path = directory + "/settings~";
  EXPECT_EQ(put(path, "[a]\nx=1\n", "a", "y", "2"), 1);
  EXPECT_EQ(read_file(path), "[a]\nx=1\n\ny=2\n");
  EXPECT_EQ(ini_puts("a", "x", nullptr, path.c_str()), 1);
  EXPECT_EQ(read_file(path), "[a]\ny=2\n");
  EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings~"});
}

TEST(IniWriter, KeepsAFileThatHasTheTemporaryName) {
  std::string directory = fresh_directory("stale");
  ASSERT_TRUE(write_file(directory + "/settings.in~", "not ours\n"));
  std::string path = directory + "/settings.ini";
  EXPECT_EQ(put(path, "[a]\nx=1\n", "a", "x", "2"), 1);
  EXPECT_EQ(read_file(path), "[a]\nx=2\n");
  EXPECT_EQ(put(path, missing, "a", "x", nullptr), 1);
  EXPECT_EQ(read_file(path), "[a]\n");
  ASSERT_EQ(unlink(path.c_str()), 0);
  // A new file gets the mode of a plain create: 0666 less the umask.
  mode_t saved_mask = umask(027);
  EXPECT_EQ(ini_puts("a", "x", "3", path.c_str()), 1);
  umask(saved_mask);
  EXPECT_EQ(read_file(path), "[a]\nx=3\n");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(directory + "/settings.in~"), "not ours\n");
  EXPECT_EQ((entries_of(directory)), (std::set<std::string>{"settings.ini", "settings.in~"}));
}

// The name of the rewrite's own, used beside a file that has the temporary
// name, fits wherever the temporary name fits: in paths of up to 511 bytes,
// and in a directory entry's 255 bytes.
TEST(IniWriter, RewritesAnyPathThatFitsBesideAStaleTemporaryFile) {
  std::string directory = scratch_path("stale_long");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  while (directory.size() < 464) {
    directory += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  }
  directory += "/" + std::string(503 - directory.size() - 1, 'e');
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  ASSERT_EQ(directory.size(), 503u);
  std::string short_directory = fresh_directory("stale_long_name");

  for (const std::string &path : {directory + "/a", directory + "/abcdef", directory + "/set.ini",
                                  short_directory + "/" + std::string(254, 'n') + "i"}) {
    SCOPED_TRACE(std::to_string(path.size()) + " bytes: " + path);
    std::string stale = path.substr(0, path.size() - 1) + "~";
    std::string parent = path.substr(0, path.rfind('/'));
    ASSERT_TRUE(write_file(stale, "not ours\n"));
    ASSERT_TRUE(write_file(path, "[a]\nx=1\n"));
    EXPECT_EQ(ini_puts("a", "x", "2", path.c_str()), 1);
    EXPECT_EQ(read_file(path), "[a]\nx=2\n");
    EXPECT_EQ(read_file(stale), "not ours\n");
    EXPECT_EQ(entries_of(parent).size(), 2u);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(unlink(stale.c_str()), 0);
  }
}

TEST(IniWriter, KeepsThePermissionBits) {
  std::string path = scratch_path("mode.ini");
  ASSERT_TRUE(write_file(path, "[a]\nx=1\n"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(ini_puts("a", "x", "2", path.c_str()), 1);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path), "[a]\nx=2\n");
}

TEST(IniWriter, RefusesAPathTooLongForTheTemporaryName) {
  // 600 bytes of path: the directory names keep each component short.
  std::string directory = scratch_path("long_path");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  while (directory.size() < 560) {
    directory += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  }
  std::string path = directory + "/settings.ini";
  ASSERT_GT(path.size(), 511u);
  ASSERT_TRUE(write_file(path, "[a]\nx=1\n"));
  std::string missing_path = directory + "/new.ini";
  // Every call says why, so that a caller's message does not read "Success".
  for (const std::string &file : {path, missing_path}) {
    SCOPED_TRACE(file);
    errno = 0;
    EXPECT_EQ(ini_puts("a", "x", "2", file.c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(ini_puts("a", "x", nullptr, file.c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(ini_puts("a", nullptr, nullptr, file.c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
  }
  EXPECT_EQ(read_file(path), "[a]\nx=1\n");
  EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
  // The parent holds nothing but the one directory either: no cut name was used.
  std::string parent = directory.substr(0, directory.rfind('/'));
  EXPECT_EQ(entries_of(parent).size(), 1u);
}

TEST(IniWriter, LeavesAnUnreadableFileAlone) {
  // A directory in place of the file: it opens for reading, and reading fails.
  std::string directory = fresh_directory("unreadable");
  std::string path = directory + "/settings.ini";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(ini_puts("a", "x", "1", path.c_str()), 0);
  EXPECT_EQ(ini_puts("a", "x", nullptr, path.c_str()), 0);
  EXPECT_EQ(ini_puts("a", nullptr, nullptr, path.c_str()), 0);
  EXPECT_EQ(ini_putl(nullptr, "x", 1, path.c_str()), 0);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_TRUE(entries_of(path).empty());
  EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
  // A path through a file is not a missing file either.
  ASSERT_TRUE(write_file(directory + "/plain", "[a]\n"));
  EXPECT_EQ(ini_puts("a", "x", "1", (directory + "/plain/settings.ini").c_str()), 0);
  EXPECT_EQ(read_file(directory + "/plain"), "[a]\n");
}

// What the reader would see of a node in a directory, to tell that a call
// left it as it was.
struct node {
  mode_t type;
  dev_t device;
  bool operator==(const node &other) const { return type == other.type && device == other.device; }
};

node node_at(const std::string &path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return {0, 0};
  return {status.st_mode & S_IFMT, status.st_rdev};
}

// Makes every kind of call on path and expects each to be refused with error,
// without blocking and leaving the node and its directory as they were.
void expect_every_call_refused(const std::string &path, int error) {
  std::string directory = path.substr(0, path.rfind('/'));
  const std::set<std::string> entries = entries_of(directory);
  const node before = node_at(path);
  auto expect_refused = [error](int result) {
    int reported = errno;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reported, error) << strerror(reported);
  };
  errno = 0;
  expect_refused(ini_puts("a", "x", "1", path.c_str()));
  errno = 0;
  expect_refused(ini_puts("a", "x", nullptr, path.c_str()));
  errno = 0;
  expect_refused(ini_puts("a", nullptr, nullptr, path.c_str()));
  errno = 0;
  expect_refused(ini_putl(nullptr, "n", 7, path.c_str()));
  EXPECT_TRUE(node_at(path) == before);
  EXPECT_EQ(entries_of(directory), entries);
}

// A rename would put a new regular file in the place of a FIFO, a socket or a
// directory; opening a FIFO would wait for a writer. Each is refused at once.
TEST(IniWriter, RefusesToReplaceWhatIsNotARegularFile) {
  std::string directory = fresh_directory("not_regular");
  std::string fifo = directory + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << strerror(errno);
  std::string socket_path = directory + "/socket.ini";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0) << strerror(errno);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << strerror(errno);
  std::string subdirectory = directory + "/directory.ini";
  ASSERT_EQ(mkdir(subdirectory.c_str(), 0755), 0);
  std::string link_to_fifo = directory + "/link.ini";
  ASSERT_EQ(symlink("fifo.ini", link_to_fifo.c_str()), 0);

  {
    SCOPED_TRACE("FIFO");
    expect_every_call_refused(fifo, EINVAL);
  }
  {
    SCOPED_TRACE("socket");
    expect_every_call_refused(socket_path, EINVAL);
  }
  {
    SCOPED_TRACE("directory");
    expect_every_call_refused(subdirectory, EISDIR);
    EXPECT_TRUE(entries_of(subdirectory).empty());
  }
  {
    SCOPED_TRACE("symbolic link to a FIFO");
    expect_every_call_refused(link_to_fifo, EINVAL);
    EXPECT_EQ(node_at(fifo).type, static_cast<mode_t>(S_IFIFO));
  }
  close(listener);
}

TEST(IniWriter, RefusesToReplaceADeviceNode) {
  std::string directory = fresh_directory("device");
  std::string path = directory + "/null.ini";
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
  }
  expect_every_call_refused(path, EINVAL);
  EXPECT_EQ(node_at(path).type, static_cast<mode_t>(S_IFCHR));
}

// The rewritten file keeps the owner and group of the one it replaces (which
// only root may give to a file), besides its mode bits, setuid included.
TEST(IniWriter, KeepsTheOwnerGroupAndModeOfTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  std::string path = scratch_path("owner.ini");
  for (mode_t mode : {0640, 04750}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(write_file(path, "[a]\nx=1\n"));
    ASSERT_EQ(chown(path.c_str(), 12345, 12346), 0) << strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(ini_puts("a", "x", "2", path.c_str()), 1);
    EXPECT_EQ(ini_puts("a", "y", "3", path.c_str()), 1);
    EXPECT_EQ(read_file(path), "[a]\nx=2\n\ny=3\n");
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 12346u);
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

std::string link_text(const std::string &path) {
  char target[512];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "<not a link>" : std::string(target, static_cast<size_t>(length));
}

// A set or a delete through a symbolic link changes the file that the link
// names, by a temporary file in that file's directory renamed over it; the
// link stays. Relative targets are taken from the link's directory, chains
// are followed, a dangling link gets the file it names. Another hard link of
// the file keeps the old content.
TEST(IniWriter, WritesThroughSymbolicLinks) {
  const std::string before = "[a]\nx=1\n";
  const std::string after = "[a]\nx=2\n";
  const std::string links = fresh_directory("links");
  const std::string files = fresh_directory("linked_files");
  struct {
    const char *what;
    std::string link_target;  // what links/link.ini names
    std::string middle;       // a second link, files/middle.ini, naming this; "" for none
    std::string file;         // the file at the end of the chain, in files/
  } cases[] = {
      {"relative, the same directory", "real.ini", "", ""},
      {"absolute, another directory", files + "/real.ini", "", "real.ini"},
      {"relative, another directory", "../linked_files/real.ini", "", "real.ini"},
      {"a chain of two links", files + "/middle.ini", "real.ini", "real.ini"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string link = links + "/link.ini";
    const std::string real = c.file.empty() ? links + "/real.ini" : files + "/" + c.file;
    ASSERT_TRUE(write_file(real, before));
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    ASSERT_EQ(symlink(c.link_target.c_str(), link.c_str()), 0);
    if (!c.middle.empty()) {
      ASSERT_EQ(symlink(c.middle.c_str(), (files + "/middle.ini").c_str()), 0);
    }

    EXPECT_EQ(ini_puts("a", "x", "2", link.c_str()), 1) << strerror(errno);
    EXPECT_EQ(link_text(link), c.link_target);
    EXPECT_EQ(read_file(real), after);
    struct stat status;
    ASSERT_EQ(stat(real.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(ini_puts("a", "y", "3", link.c_str()), 1);
    EXPECT_EQ(ini_puts("a", "x", nullptr, link.c_str()), 1);
    EXPECT_EQ(read_file(real), "[a]\ny=3\n");
    EXPECT_EQ(link_text(link), c.link_target);
    // No temporary file stays in either directory.
    std::set<std::string> in_links = {"link.ini"}, in_files;
    (c.file.empty() ? in_links : in_files).insert("real.ini");
    if (!c.middle.empty()) in_files.insert("middle.ini");
    EXPECT_EQ(entries_of(links), in_links);
    EXPECT_EQ(entries_of(files), in_files);
    for (const std::string &name : in_links) ASSERT_EQ(unlink((links + "/" + name).c_str()), 0);
    for (const std::string &name : in_files) ASSERT_EQ(unlink((files + "/" + name).c_str()), 0);
  }

  // A dangling link: a set creates the file it names, a delete changes nothing.
  const std::string dangling = links + "/dangling.ini";
  ASSERT_EQ(symlink("../linked_files/new.ini", dangling.c_str()), 0);
  EXPECT_EQ(ini_puts("a", "x", nullptr, dangling.c_str()), 1);
  EXPECT_EQ(ini_puts("a", nullptr, nullptr, dangling.c_str()), 1);
  EXPECT_TRUE(entries_of(files).empty());
  EXPECT_EQ(ini_puts("a", "x", "2", dangling.c_str()), 1);
  EXPECT_EQ(link_text(dangling), "../linked_files/new.ini");
  EXPECT_EQ(read_file(files + "/new.ini"), after);
  EXPECT_EQ(entries_of(links), std::set<std::string>{"dangling.ini"});
  EXPECT_EQ(entries_of(files), std::set<std::string>{"new.ini"});

  // A loop of links names no file: refused, nothing made.
  const std::string loop = links + "/loop.ini";
  ASSERT_EQ(symlink("loop.ini", loop.c_str()), 0);
  errno = 0;
  EXPECT_EQ(ini_puts("a", "x", "2", loop.c_str()), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(link_text(loop), "loop.ini");
  EXPECT_EQ(entries_of(links), (std::set<std::string>{"dangling.ini", "loop.ini"}));
}

// A name that is one of several hard links gets a new file of its own; the
// other names keep the old content.
TEST(IniWriter, GivesAHardLinkAFileOfItsOwn) {
  std::string directory = fresh_directory("hard_links");
  ASSERT_TRUE(write_file(directory + "/target.ini", "[a]\nx=1\n"));
  ASSERT_EQ(link((directory + "/target.ini").c_str(), (directory + "/hard.ini").c_str()), 0);
  EXPECT_EQ(ini_puts("a", "x", "2", (directory + "/hard.ini").c_str()), 1);
  EXPECT_EQ(read_file(directory + "/hard.ini"), "[a]\nx=2\n");
  EXPECT_EQ(read_file(directory + "/target.ini"), "[a]\nx=1\n");
  struct stat status;
  ASSERT_EQ(stat((directory + "/target.ini").c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u);
}

// In a directory that everybody may write and only owners may clean up
// (sticky, like /tmp), a link is followed only when it belongs to the caller
// or to the directory's owner: anybody could have put it there, pointing to
// a file of the caller's. Linux does the same since 3.6, the player's
// kernel does not.
TEST(IniWriter, FollowsALinkInAStickyDirectoryOnlyFromATrustedOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  const std::string shared = fresh_directory("sticky");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = scratch_path("victim.ini");
  ASSERT_TRUE(write_file(victim, "[a]\nx=1\n"));
  const std::string planted = shared + "/planted.ini";
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), 4321, 4321), 0) << strerror(errno);
  errno = 0;
  EXPECT_EQ(ini_puts("a", "x", "2", planted.c_str()), 0);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ini_puts("a", "x", nullptr, planted.c_str()), 0);
  EXPECT_EQ(read_file(victim), "[a]\nx=1\n");
  EXPECT_EQ(link_text(planted), victim);
  EXPECT_EQ(entries_of(shared), std::set<std::string>{"planted.ini"});
  // The directory's owner's link, or the caller's, is followed.
  ASSERT_EQ(chown(shared.c_str(), 4321, 4321), 0);
  EXPECT_EQ(ini_puts("a", "x", "2", planted.c_str()), 1) << strerror(errno);
  ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
  ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
  EXPECT_EQ(ini_puts("a", "x", "3", planted.c_str()), 1) << strerror(errno);
  EXPECT_EQ(read_file(victim), "[a]\nx=3\n");
  EXPECT_EQ(link_text(planted), victim);
}

class IniWriterFaults : public testing::Test {
 protected:
  void TearDown() override { ini_testing::set_output_faults({}); }
};

TEST_F(IniWriterFaults, AFailedRewriteLeavesTheFileAsItWas) {
  const std::string before = "[a]\nx=1\n; a comment\n[b]\ny=2\nz=3\n";
  std::string directory = fresh_directory("faults");
  std::string path = directory + "/settings.ini";
  std::vector<ini_testing::output_faults> faults;
  for (long limit : {0L, 1L, 5L, 11L}) {
    ini_testing::output_faults f;
    f.write_limit = limit;
    faults.push_back(f);
  }
  ini_testing::output_faults sync;
  sync.fail_sync = true;
  faults.push_back(sync);
  ini_testing::output_faults rename;
  rename.fail_rename = true;
  faults.push_back(rename);

  for (const ini_testing::output_faults &f : faults) {
    SCOPED_TRACE("write limit " + std::to_string(f.write_limit) + ", sync " + std::to_string(f.fail_sync) +
                 ", rename " + std::to_string(f.fail_rename));
    ASSERT_TRUE(write_file(path, before));
    ini_testing::set_output_faults(f);
    EXPECT_EQ(ini_puts("b", "y", "20", path.c_str()), 0);
    EXPECT_EQ(ini_puts("c", "new", "1", path.c_str()), 0);
    EXPECT_EQ(ini_puts("a", nullptr, nullptr, path.c_str()), 0);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
    // A file that did not exist is not created half written.
    EXPECT_EQ(ini_puts("a", "x", "longer than any limit", (directory + "/new.ini").c_str()), 0);
    EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
    ini_testing::set_output_faults({});
  }
  // Room enough: the same rewrite works.
  ini_testing::output_faults roomy;
  roomy.write_limit = 1000;
  ini_testing::set_output_faults(roomy);
  EXPECT_EQ(ini_puts("b", "y", "20", path.c_str()), 1);
  EXPECT_EQ(read_file(path), "[a]\nx=1\n; a comment\n\n[b]\ny=20\nz=3\n");
  EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
}

}  // namespace
