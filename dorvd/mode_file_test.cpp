// The mode file: written whole, replaced whole, and nothing left behind when
// it cannot be.
#include "dorvd/mode_file.h"

#include <cerrno>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"

namespace {

// The names in a directory, but "." and "..".
std::vector<std::string> names_in(const std::string &directory) {
  std::vector<std::string> names;
  DIR *dir = opendir(directory.c_str());
  // A directory that cannot be opened gives an empty list. The tests expect exactly one name, so
  // they fail on it instead of passing unnoticed.
  if (dir == nullptr) return names;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

TEST(ModeFile, WritesTheNameAndANewlineAndReplacesTheOldOneWhole) {
  temp_dir dir;
  std::string path = dir.file("dorvd.mode");
  ASSERT_EQ(write_mode_file(path.c_str(), "music"), 0);
  EXPECT_EQ(read_file(path), "music\n");
  struct stat about;
  ASSERT_EQ(stat(path.c_str(), &about), 0);
  // mkstemp creates its file with mode 0600; the read bits for others come from the fchmod in
  // write_mode_file, which the umask does not narrow.
  EXPECT_EQ(about.st_mode & 0777, 0644u) << "others read it: a web page, a bridge, a script";
  // The old file still holds its inode while the temporary one is created, so the two numbers must
  // differ after the rename.
  ino_t first = about.st_ino;
  ASSERT_EQ(write_mode_file(path.c_str(), "default"), 0);
  EXPECT_EQ(read_file(path), "default\n");
  ASSERT_EQ(stat(path.c_str(), &about), 0);
  EXPECT_NE(about.st_ino, first) << "a new file renamed into place, not the old one rewritten";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"dorvd.mode"});
}

TEST(ModeFile, FailureGivesItsErrorAndLeavesNoTemporaryFile) {
  temp_dir dir;
  std::string in_the_way = dir.file("dorvd.mode");
  // With a directory at the target path the temporary file is created and written, and the rename
  // is the step that fails, so the unlink after it is exercised.
  ASSERT_EQ(mkdir(in_the_way.c_str(), 0755), 0);
  EXPECT_EQ(write_mode_file(in_the_way.c_str(), "music"), EISDIR);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"dorvd.mode"});
  // Here mkstemp fails already, as the parent directory does not exist.
  EXPECT_EQ(write_mode_file(dir.file("gone/dorvd.mode").c_str(), "music"), ENOENT);
}

}  // namespace
