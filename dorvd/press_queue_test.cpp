// The queue of the clients' presses: order, bound, drops and their reports,
// and the presses that came before a given moment.
#include "dorvd/press_queue.h"

#include <gtest/gtest.h>

namespace {

queued_press at(wdtvcode code, uint32_t arrival_ms, bool timed = true) { return {code, arrival_ms, timed}; }

TEST(PressQueue, KeepsOrderAcrossTheRingsEndAndDropsWhenFull) {
  press_queue queue;
  queued_press got;
  // Move the start of the ring so that the full queue wraps.
  for (wdtvcode code = 1; code <= 10; ++code) {
    ASSERT_EQ(press_queue_push(queue, at(code, code), 0), push_result::queued);
    ASSERT_TRUE(press_queue_pop(queue, got));
  }
  for (int i = 0; i < PRESS_QUEUE_SIZE; ++i) {
    ASSERT_EQ(press_queue_push(queue, at(100 + i, i), 0), push_result::queued);
  }
  // Full: the first drop is reported, the next ones within a second are not.
  EXPECT_EQ(press_queue_push(queue, at(999, 0), 5000), push_result::dropped_reported);
  EXPECT_EQ(press_queue_push(queue, at(999, 0), 5999), push_result::dropped);
  EXPECT_EQ(press_queue_push(queue, at(999, 0), 6000), push_result::dropped_reported);
  for (int i = 0; i < PRESS_QUEUE_SIZE; ++i) {
    ASSERT_TRUE(press_queue_pop(queue, got));
    EXPECT_EQ(got.code, static_cast<wdtvcode>(100 + i));
  }
  EXPECT_FALSE(press_queue_pop(queue, got));
  // Room again after the drain.
  EXPECT_EQ(press_queue_push(queue, at(7, 0), 6001), push_result::queued);
}

TEST(PressQueue, TakesUntilAMomentOnlyThePressesThatCameBeforeIt) {
  press_queue queue;
  queued_press got;
  // Arrivals across the wrap of the 32-bit clock.
  push_result results[] = {press_queue_push(queue, at(1, 0xFFFFFFF0u), 0), press_queue_push(queue, at(2, 5), 0),
                           press_queue_push(queue, at(3, 7, false), 0), press_queue_push(queue, at(4, 20), 0)};
  for (push_result result : results) ASSERT_EQ(result, push_result::queued);
  ASSERT_TRUE(press_queue_pop_until(queue, 5, got));
  EXPECT_EQ(got.code, 1u);
  ASSERT_TRUE(press_queue_pop_until(queue, 5, got));
  EXPECT_EQ(got.code, 2u);
  // Without a clock reading a press cannot be placed: it goes at its turn.
  ASSERT_TRUE(press_queue_pop_until(queue, 5, got));
  EXPECT_EQ(got.code, 3u);
  EXPECT_FALSE(press_queue_pop_until(queue, 19, got));
  ASSERT_TRUE(press_queue_pop_until(queue, 20, got));
  EXPECT_EQ(got.code, 4u);
  EXPECT_EQ(got.arrival_ms, 20u);
  EXPECT_TRUE(got.timed);
}

} // namespace
