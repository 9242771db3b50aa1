// Tests of the INI writer: the layout of rewritten files, and that a rewrite
// never loses or corrupts the file.
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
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

TEST(IniWriter, LeavesTheFileAloneWhenTheValueIsStored) {
  const std::vector<std::string> files = {"[a]\nx = 1\n", "[a]\nx=\"1\"\n", "[A]\n  X :  1  \r\n[b]\n"};
  std::string directory = fresh_directory("unchanged");
  std::string path = directory + "/settings.ini";
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(write_file(path, file));
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);  // any writing would show in the mode
    EXPECT_EQ(ini_puts("a", "x", "1", path.c_str()), 1);
    EXPECT_EQ(read_file(path), file);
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

TEST(IniWriter, CutsOverLongNamesAndValues) {
  const std::string long_key(600, 'k');
  const std::string long_value(600, 'v');
  const std::string key_508(508, 'k');
  const std::string long_section(600, 's');
  std::string path = scratch_path("long_names.ini");

  // Appended at the end of the file, and inserted before the next header alike.
  for (const char *before : {"[a]\nx=1\n", "[a]\nx=1\n[b]\n"}) {
    const std::string rest = std::string(before).size() > 8 ? "\n[b]\n" : "";
    const std::string gap = rest.empty() ? "\n" : "";
    SCOPED_TRACE(before);
    EXPECT_EQ(put(path, before, "a", long_key.c_str(), "1"), 1);
    EXPECT_EQ(read_file(path), "[a]\nx=1\n" + gap + key_508 + "=\n" + rest);
    EXPECT_EQ(put(path, before, "a", "key", long_value.c_str()), 1);
    EXPECT_EQ(read_file(path), "[a]\nx=1\n" + gap + "key=" + std::string(505, 'v') + "\n" + rest);
    EXPECT_EQ(ini_gets("a", "key", "", std::vector<char>(600).data(), 600, path.c_str()), 505);
  }
  EXPECT_EQ(put(path, "", long_section.c_str(), "k", "1"), 1);
  EXPECT_EQ(read_file(path), "\n[" + std::string(507, 's') + "]\nk=1\n");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(put(path, missing, long_section.c_str(), "k", "1"), 1);
  EXPECT_EQ(read_file(path), "[" + std::string(507, 's') + "]\nk=1\n");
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
  EXPECT_EQ(ini_puts("a", "x", "2", path.c_str()), 0);
  EXPECT_EQ(ini_puts("a", "x", nullptr, path.c_str()), 0);
  EXPECT_EQ(read_file(path), "[a]\nx=1\n");
  EXPECT_EQ(entries_of(directory), std::set<std::string>{"settings.ini"});
  std::string missing_path = directory + "/new.ini";
  EXPECT_EQ(ini_puts("a", "x", "2", missing_path.c_str()), 0);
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
