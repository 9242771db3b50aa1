// dorvc against the simulated player: bytes on the device, messages, exit status.
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace {

using namespace std::chrono;

// The codes the tests expect on the device; PLAY also stands for the PAUSE token, which sends the
// same word.
constexpr uint32_t POWER = 0xED127984u, HOME = 0xF9067984u, PLAY = 0xF50A7984u, UP = 0xFA057984u,
                   DOWN = 0xFF007984u;

program_result run_dorvc(const sim_root &root, const std::vector<std::string> &args,
                         std::vector<std::string> env = {}) {
  // Added after the caller's variables, so a test can set a fault and still run against its own
  // simulated root.
  env.push_back(root.env());
  return run_program(DORVC_PATH, args, {env});
}

// Digit count decides a number's meaning: "0500" is a pause and sends nothing, while "00000" is
// sent as code 0. Codes beyond 32 bits become 0xFFFFFFFF.
TEST(Dorvc, SendsTokensAndReportsUnknownOnes) {
  struct {
    std::vector<std::string> args;
    std::vector<uint32_t> received;
    // Messages for unknown tokens carry no line end, so several run together here.
    std::string err;
  } cases[] = {
      {{}, {}, ""},
      {{"POWER"}, {POWER}, ""},
      {{"3977410948"}, {POWER}, ""},
      {{"PAUSE", "PLAY"}, {PLAY, PLAY}, ""},
      {{"12345", "00000", "4294967295", "99999999999"}, {12345, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, ""},
      {{"0", "0500", "UP"}, {UP}, ""},
      {{"--help"}, {}, "Unknown command: --help"},
      {{"POWER HOME"}, {}, "Unknown command: POWER HOME"},
      {{"POWER", "power", "HOME"}, {POWER, HOME}, "Unknown command: power"},
      {{"-5", "+5", "1.5", "5s", "DOWN"}, {DOWN},
       "Unknown command: -5Unknown command: +5Unknown command: 1.5Unknown command: 5s"},
  };
  for (const auto &c : cases) {
    // A fresh root per case keeps earlier keys out of received().
    sim_root root;
    program_result result = run_dorvc(root, c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Unknown tokens are skipped without changing the exit status.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(root.received(), c.received);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST(Dorvc, WritesLittleEndianWords) {
  sim_root root;
  ASSERT_EQ(run_dorvc(root, {"POWER", "12345"}).exit_status, 0);
  // The explicit length keeps the zero bytes: 12345 is 0x3039, stored as 39 30 00 00.
  EXPECT_EQ(read_file(root.file("dev/ir")), std::string("\x84\x79\x12\xED\x39\x30\x00\x00", 8));
}

TEST(Dorvc, PausesBetweenKeys) {
  sim_root root;
  auto start = steady_clock::now();
  program_result result = run_dorvc(root, {"POWER", "500", "HOME"});
  auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(root.received(), (std::vector<uint32_t>{POWER, HOME}));
  // Only a lower bound, as process start-up adds time of its own.
  EXPECT_GE(elapsed, milliseconds(500));
}

TEST(Dorvc, MissingDeviceFailsWithoutLineEnd) {
  sim_root root;
  ASSERT_EQ(std::remove(root.file("dev/ir").c_str()), 0);
  // Even an empty command line must fail, so the device is opened without any key to send.
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"POWER"}}) {
    program_result result = run_dorvc(root, args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string("Could not open device /dev/ir: ") + std::strerror(ENOENT));
  }
}

TEST(Dorvc, FailedWriteEndsWithStatusOneAfterEarlierKeys) {
  sim_root root;
  // The third write fails, so UP is lost and DOWN is never sent.
  program_result result = run_dorvc(root, {"POWER", "HOME", "UP", "DOWN"}, {"DORV_SIM_FAIL=write:3"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(root.received(), (std::vector<uint32_t>{POWER, HOME}));
  EXPECT_EQ(result.err, std::string("error writing to /dev/ir: ") + std::strerror(EIO) + "\n");
}

} // namespace
