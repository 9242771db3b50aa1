// Reports of a recurring failure: the first, then one per interval.
#include "dorvd/report_limit.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportLimit, FirstReportThenOnePerInterval) {
  report_limit limit;
  struct {
    int64_t now_ms;
    bool allowed;
  } steps[] = {{0, true}, {1, false}, {999, false}, {1000, true}, {1500, false}, {5000, true}, {5999, false}};
  for (const auto &step : steps) EXPECT_EQ(report_allowed(limit, step.now_ms, 1000), step.allowed) << step.now_ms;
  report_limit late; // the first report comes whatever the clock says
  EXPECT_TRUE(report_allowed(late, -7, 1000));
}

} // namespace
