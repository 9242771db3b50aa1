// Following dorvd's mode file: what counts as a mode, and how often it is
// looked at.
#include "dorv_remote/mode_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/test_support.h"

namespace {

// Runs the reader on real files in a temporary directory, and the poll on made-up times, so no
// test has to sleep. The polling test carries one watch through a file's absence, arrival and
// removal, so its steps depend on their order.
TEST(ModeWatch, ReadsAModeNameAndANewlineAndNothingElse) {
  struct {
    const char *content;
    bool read;
  } cases[] = {
      {"music\n", true},        {"default\n", true},     {"Music.2_a-b\n", true},
      {"music", false},         {"music\n\n", false},    {"music\nvideo\n", false},
      {"\n", false},            {"", false},             {"my music\n", false},
      {"music\r\n", false},     {"m\xc3\xbcsic\n", false}, {"abcdefghijabcdefghijabcdefghijab\n", true},
      {"abcdefghijabcdefghijabcdefghijabc\n", false},
  };
  temp_dir dir;
  std::string path = dir.file("dorvd.mode");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    write_file(path, c.content);
    // A marker that must survive each refused read.
    std::string mode = "before";
    EXPECT_EQ(read_mode_file(path, mode), c.read);
    std::string expected = c.content;
    EXPECT_EQ(mode, c.read ? expected.substr(0, expected.size() - 1) : "before");
  }
}

TEST(ModeWatch, AbsentFileDirectoryOrFifoIsNoMode) {
  temp_dir dir;
  std::string mode;
  EXPECT_FALSE(read_mode_file(dir.file("absent"), mode));
  // A directory can be opened read-only, so the regular-file check is what refuses it.
  EXPECT_FALSE(read_mode_file(dir.path(), mode));
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK the open would wait here for a writer and hang the test.
  EXPECT_FALSE(read_mode_file(fifo, mode)) << "and returns at once, without a writer";
}

TEST(ModeWatch, LooksOncePerPeriodAndTellsChanges) {
  temp_dir dir;
  mode_watch watch;
  watch.path = dir.file("dorvd.mode");
  // due_ms starts at 0, so this first poll looks at once and sets it to 2000.
  EXPECT_FALSE(mode_watch_poll(watch, 1000)) << "no file, no mode: nothing changed";
  EXPECT_EQ(mode_watch_wait_ms(watch, 1000), MODE_WATCH_PERIOD_MS);
  write_file(watch.path, "music\n");
  EXPECT_FALSE(mode_watch_poll(watch, 1000 + MODE_WATCH_PERIOD_MS - 1)) << "not looked at before its time";
  EXPECT_EQ(watch.mode, "");
  // At 2000 exactly the look is due, as only earlier times are turned away.
  EXPECT_TRUE(mode_watch_poll(watch, 1000 + MODE_WATCH_PERIOD_MS));
  EXPECT_EQ(watch.mode, "music");
  // This look moves due_ms to 6000, so the removal is polled for after that, at 7000.
  EXPECT_FALSE(mode_watch_poll(watch, 5000)) << "the same mode again";
  ASSERT_EQ(unlink(watch.path.c_str()), 0);
  EXPECT_TRUE(mode_watch_poll(watch, 7000));
  EXPECT_EQ(watch.mode, "");
}

}  // namespace
