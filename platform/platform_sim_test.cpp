// The simulated player's device layer: paths, requests, faults.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "test_support/test_support.h"

namespace {

// Each test runs in a process of its own, so the environment is ours to set.
class PlatformSim : public testing::Test {
 protected:
  void SetUp() override { setenv("DORV_SIM_ROOT", root.path().c_str(), 1); }
  // Made before SetUp, which needs its path.
  sim_root root;
};

TEST_F(PlatformSim, PathsAndPortFollowTheEnvironment) {
  EXPECT_EQ(platform_path(IR_DEVICE), root.path() + "/dev/ir");
  EXPECT_EQ(platform_path(CONFIG_FILE), root.path() + "/tmp/dorv.conf");
  // platform_path and platform_port read the environment at each call, so a change takes effect
  // within the test.
  unsetenv("DORV_SIM_ROOT");
  EXPECT_EQ(platform_path(IR_DEVICE), "/dev/ir");
  unsetenv("DORV_SIM_PORT");
  EXPECT_EQ(platform_port(), 14247);
  // 0 is a valid port here, not an error: it asks for any free one.
  setenv("DORV_SIM_PORT", "0", 1);
  EXPECT_EQ(platform_port(), 0);
  // strtol stops at the x, and anything left over brings the default port back.
  setenv("DORV_SIM_PORT", "80x", 1);
  EXPECT_EQ(platform_port(), 14247);
}

TEST_F(PlatformSim, WritesAppendToTheReceivedLog) {
  for (uint32_t word : {1u, 2u}) {
    // A descriptor of its own for each word starts at offset 0, so the second word would overwrite
    // the first without O_APPEND.
    unique_fd fd(platform_open_ir());
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(platform_write_ir(fd.get(), &word, 4), 4);
  }
  EXPECT_EQ(root.received(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(PlatformSim, MissingDevicesCannotBeOpened) {
  // Neither open passes O_CREAT, so a missing device is reported and not created.
  unlink(root.file("dev/ir").c_str());
  unlink(root.file("dev/ir.native").c_str());
  EXPECT_EQ(platform_open_ir(), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform_open_native(), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformSim, NativeReadsBlockUntilAKeyAndDoNotSeeEndOfFile) {
  unique_fd native(platform_open_native()); // must not wait for a writer
  ASSERT_TRUE(native.valid());
  {
    // Opening for writing does not wait here, since native already holds the FIFO's reading end.
    unique_fd remote(open(root.file("dev/ir.native").c_str(), O_WRONLY));
    uint32_t word = 0xED127984u;
    ASSERT_EQ(write(remote.get(), &word, 4), 4);
  } // the remote leaves: no end-of-file for the reader
  uint32_t got = 0;
  ASSERT_EQ(read(native.get(), &got, 4), 4);
  EXPECT_EQ(got, 0xED127984u);
  // Turns a blocking read into EAGAIN; at end-of-file the read would return 0 instead.
  fcntl(native.get(), F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(native.get(), &got, 4), -1) << "no key waiting: the read would block";
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(PlatformSim, NativeWaitEndsAtAKeyOrTheLimit) {
  unique_fd native(platform_open_native());
  ASSERT_TRUE(native.valid());
  sigset_t mask;
  sigemptyset(&mask);
  EXPECT_EQ(platform_wait_native(native.get(), 50, &mask), 0) << "no key: the limit ends the wait";
  unique_fd remote(open(root.file("dev/ir.native").c_str(), O_WRONLY));
  uint32_t word = 0xED127984u;
  ASSERT_EQ(write(remote.get(), &word, 4), 4);
  // No limit: the word written above must already be in the FIFO, or this would hang.
  EXPECT_EQ(platform_wait_native(native.get(), -1, &mask), 1);
}

TEST_F(PlatformSim, RequestsAreLogged) {
  unique_fd native(platform_open_native());
  ir_key_list keys{4, {4194662788u, 4278221188u, 4161239428u, 4127816068u}};
  EXPECT_GE(platform_request_key_list(native.get(), &keys), 0);
  EXPECT_GE(platform_request_delay(native.get(), 150), 0);
  EXPECT_EQ(root.requests(),
            "IR_IOC_KEY_LIST 4 4194662788 4278221188 4161239428 4127816068\nIR_IOC_DELAY 150\n");
}

// Runs in the child of a death test, where DORV_SIM_FAIL is read afresh.
bool injected_faults_fail_their_operations() {
  // Outcomes go back as one bool for the exit code, because a failed expectation in the child
  // would not reach the parent.
  unique_fd native(platform_open_native());
  ir_key_list keys{4, {1, 2, 3, 4}};
  // errno is read before another call can change it.
  bool key_list_failed = platform_request_key_list(native.get(), &keys) == -1 && errno == EINVAL;
  bool delay_failed = platform_request_delay(native.get(), 150) == -1 && errno == EINVAL;
  unique_fd ir(platform_open_ir());
  uint32_t word = 9;
  bool first_written = platform_write_ir(ir.get(), &word, 4) == 4;
  // With write:2 the failed attempt is counted too, so the next write is number 3 and passes.
  bool second_failed = platform_write_ir(ir.get(), &word, 4) == -1 && errno == EIO;
  bool third_written = platform_write_ir(ir.get(), &word, 4) == 4;
  return key_list_failed && delay_failed && first_written && second_failed && third_written;
}

// Runs in the child of a death test, where DORV_SIM_FAIL is read afresh: a
// driver without poll is ready at once, with no key to read.
bool native_without_poll_is_always_ready() {
  unique_fd native(platform_open_native());
  sigset_t mask;
  sigemptyset(&mask);
  // -1 sets no limit and the FIFO is empty, so a real poll would wait here.
  if (platform_wait_native(native.get(), -1, &mask) != 1) return false;
  fcntl(native.get(), F_SETFL, O_NONBLOCK);
  uint32_t word = 0;
  return read(native.get(), &word, 4) == -1 && errno == EAGAIN;
}

TEST(PlatformSimFaults, NativeDeviceWithoutPollIsReadyAtOnce) {
  sim_root root;
  setenv("DORV_SIM_ROOT", root.path().c_str(), 1);
  // Must precede the first call that consults the faults: they are parsed once per process and
  // kept.
  setenv("DORV_SIM_FAIL", "nopoll", 1);
  EXPECT_EXIT(std::exit(native_without_poll_is_always_ready() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(PlatformSimFaults, InjectedFaultsFailTheNamedOperation) {
  sim_root root;
  setenv("DORV_SIM_ROOT", root.path().c_str(), 1);
  setenv("DORV_SIM_FAIL", "keylist,delay,write:2", 1);
  EXPECT_EXIT(std::exit(injected_faults_fail_their_operations() ? 0 : 1), testing::ExitedWithCode(0), "");
  // The faulty requests return before they reach the log.
  EXPECT_EQ(root.requests(), "");
  // The second word failed before write(), so the log holds the first and third.
  EXPECT_EQ(root.received(), (std::vector<uint32_t>{9, 9}));
}

} // namespace
