// dorvd under load: many clients come and go while keys stream in.
#include <gtest/gtest.h>

#include <algorithm>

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
  EXPECT_EQ(report.daemon_err.find("Sanitizer"), std::string::npos) << report.daemon_err;
}

} // namespace
