// irsim: creating a root, pressing keys into the remote, listing received keys.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "test_support/test_support.h"

namespace {

// Runs the built irsim as a child process for each check and judges it by its exit status, its
// output and the device files under a temporary root. The root reaches the program through -r or
// through DORV_SIM_ROOT in env. Tests that expect a press to arrive hold the read end of
// dev/ir.native themselves, in the daemon's place; the others rely on nobody reading it.
program_result irsim(const std::vector<std::string> &args, std::vector<std::string> env = {}) {
  return run_program(IRSIM_PATH, args, {env});
}

TEST(Irsim, InitCreatesTheDevices) {
  temp_dir dir;
  std::string root = dir.file("root");
  program_result result = irsim({"-r", root, "init"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  struct stat st;
  ASSERT_EQ(stat((root + "/dev/ir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(stat((root + "/dev/ir.native").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(irsim({"-r", root, "init"}).exit_status, 0) << "init again keeps what is there";
}

TEST(Irsim, PressWritesWordsIntoTheRemote) {
  sim_root root;
  // Opening a FIFO for both reading and writing does not wait for a partner on Linux, and the
  // descriptor, kept open, preserves the written bytes after irsim has exited.
  unique_fd reader(open(root.file("dev/ir.native").c_str(), O_RDWR));
  ASSERT_TRUE(reader.valid());
  program_result result = irsim({"press", "POWER", "10", "12345"}, {root.env()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  char bytes[8];
  // Two words of 4 bytes each: the 10 between the keys is a pause and writes nothing.
  ASSERT_EQ(read(reader.get(), bytes, sizeof bytes), 8);
  EXPECT_EQ(std::string(bytes, 8), word_bytes(0xED127984u) + word_bytes(12345));
}

TEST(Irsim, PressWaitsBrieflyForADaemonThatIsStarting) {
  sim_root root;
  child_process press(IRSIM_PATH, {"press", "POWER"}, {root.env()});
  // Lets press start and find no reader. It must still be trying when the reader opens below, or
  // it would exit with 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // O_NONBLOCK lets the read end open at once, although no writer has the pipe open yet.
  unique_fd reader(open(root.file("dev/ir.native").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  ASSERT_TRUE(reader.valid());
  program_result result = press.finish();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  char bytes[8];
  EXPECT_EQ(read(reader.get(), bytes, sizeof bytes), 4);
  EXPECT_EQ(std::string(bytes, 4), word_bytes(0xED127984u));
}

TEST(Irsim, PressRefusesBadTokensAndAMissingReader) {
  sim_root root;
  // The good key stands first, so the message has to name the word at fault.
  program_result bad = irsim({"press", "POWER", "power"}, {root.env()});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("'power'"), std::string::npos) << bad.err;
  program_result nobody = irsim({"press", "POWER"}, {root.env()});
  EXPECT_EQ(nobody.exit_status, 1);
  EXPECT_NE(nobody.err.find("nobody reads"), std::string::npos) << nobody.err;
}

// A root that was never made: the message names the command that makes it,
// and after that command the remote is there (nobody reads it yet).
TEST(Irsim, PressOnARootNeverMadeSuggestsInit) {
  temp_dir dir;
  std::string root = dir.file("player");
  program_result missing = irsim({"press", "HOME"}, {"DORV_SIM_ROOT=" + root});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "irsim: no simulated player: " + root + "/dev/ir.native: " + std::strerror(ENOENT) +
                             "; make one with irsim -r " + root + " init\n");
  ASSERT_EQ(irsim({"-r", root, "init"}).exit_status, 0);
  program_result made = irsim({"-r", root, "press", "HOME"});
  EXPECT_EQ(made.exit_status, 1);
  EXPECT_NE(made.err.find("nobody reads"), std::string::npos) << made.err;
}

TEST(Irsim, ReceivedListsCodesWithNames) {
  sim_root root;
  // Nine bytes: two whole words, then one byte that makes no word and must be reported without
  // failing the command.
  write_file(root.file("dev/ir"), word_bytes(0xF9067984u) + word_bytes(7) + "\x01");
  program_result result = irsim({"-r", root.path(), "received"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "4177951108 HOME\n         7 UNKNOWN\n");
  EXPECT_NE(result.err.find("1 trailing bytes"), std::string::npos) << result.err;
}

TEST(Irsim, UsageErrors) {
  temp_dir dir;
  // DORV_SIM_ROOT is set for all of these, so the status 2 comes from the arguments and not from a
  // lacking root.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"frobnicate"}, {"-r"}, {"received", "extra"}}) {
    program_result result = irsim(args, {"DORV_SIM_ROOT=" + dir.path()});
    EXPECT_EQ(result.exit_status, 2) << testing::PrintToString(args);
    EXPECT_NE(result.err.find("usage: irsim"), std::string::npos);
  }
  // The opposite case: a correct command, refused because an empty variable gives no root.
  EXPECT_EQ(irsim({"received"}, {"DORV_SIM_ROOT="}).exit_status, 2);
}

} // namespace
