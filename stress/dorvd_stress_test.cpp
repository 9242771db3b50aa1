// dorvd under load: many clients come and go while keys stream in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "stress/churn.h"

namespace {

int scaled(int count) { return std::max(1, count / STRESS_SLOWDOWN); }

TEST(DorvdLoad, ChurningClientsLoseNoLineAndLeaveNothingBehind) {
  churn_config config;
  config.dorvd = DORVD_PATH;
  config.churn_clients = 200;
  config.churn_threads = 8;
  config.rounds = scaled(5);
  config.stayers = 4;
  config.keys = scaled(2000);
  churn_report report = run_churn(config);
  SCOPED_TRACE(describe(report));
  ASSERT_EQ(report.failure, "");
  EXPECT_TRUE(report.daemon_running);
  EXPECT_EQ(report.connect_failures, 0);
  EXPECT_EQ(report.connections, 200L * config.rounds);
  EXPECT_EQ(report.unfinished, 0);
  EXPECT_GE(report.keys_pressed, config.keys);
  EXPECT_EQ(report.lines_received, report.lines_expected);
  EXPECT_EQ(report.lines_wrong, 0);
  EXPECT_EQ(report.commands_sent, 3L * report.connections);
  EXPECT_EQ(report.commands_missing, 0);
  EXPECT_EQ(report.words_unexpected, 0);
  EXPECT_TRUE(report.forwarded_in_order);
  EXPECT_TRUE(report.settled_to_baseline);
  EXPECT_FALSE(has_sanitizer_report(report.daemon_err)) << report.daemon_err;
}

} // namespace

namespace {

// The memory that a crowd of clients takes is given back once they leave:
// their threads' stacks and buffers do not stay with a daemon that runs for
// months on a small player.
TEST(DorvdMemory, ReturnsToIdleAfterManyClientsLeave) {
  if (STRESS_SLOWDOWN > 1) GTEST_SKIP() << "sanitizers keep freed memory on purpose";
  daemon_root root;
  daemon_process daemon(DORVD_PATH, root);
  int port = daemon.wait_until_ready();
  ASSERT_GT(port, 0) << daemon.err();
  process_usage idle = read_process_usage(daemon.pid());
  long idle_kb = idle.resident_kb;
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<int> clients;
    for (int i = 1; i <= 100; ++i) {
      clients.push_back(connect_loopback(port));
      ASSERT_GE(clients.back(), 0) << std::strerror(errno);
      ASSERT_TRUE(send_all(clients.back(), "0\n")); // every connection runs a line
      // One at a time, as the listen queue of the daemon is short.
      ASSERT_TRUE(wait_until([&] { return read_process_usage(daemon.pid()).threads == idle.threads + i; },
                             std::chrono::seconds(30)));
    }
    for (int fd : clients) close(fd);
    ASSERT_TRUE(wait_until([&] { return read_process_usage(daemon.pid()).threads == idle.threads; },
                           std::chrono::seconds(30)));
  }
  if (STRESS_EMULATED) {
    GTEST_SKIP() << "the threads came and went; resident memory under an emulator is mostly the emulator's";
  }
  long after_kb = read_process_usage(daemon.pid()).resident_kb;
  // 100 clients take some 2.5 MiB; what stays must be far less than that.
  EXPECT_LT(after_kb - idle_kb, 1024) << "idle " << idle_kb << " kB, after " << after_kb << " kB";
}

} // namespace
