// The pause after failed reads of the native device.
#include "dorvd/read_retry.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadRetryDelay, FirstFailureIsFreeThenGrowsToACap) {
  EXPECT_EQ(read_retry_delay_ms(0), 0);
  EXPECT_EQ(read_retry_delay_ms(1), 0);
  EXPECT_EQ(read_retry_delay_ms(2), 10);
  EXPECT_EQ(read_retry_delay_ms(3), 20);
  EXPECT_EQ(read_retry_delay_ms(8), 640);
  EXPECT_EQ(read_retry_delay_ms(9), 1280);
  EXPECT_EQ(read_retry_delay_ms(10), 2000);
  EXPECT_EQ(read_retry_delay_ms(1000000), 2000);
}

} // namespace
