// The presses of the clients' press lines on their way to the event loop: a
// bounded ring, filled by the connection threads and drained by the loop in
// the order of arrival.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "dorvd/report_limit.h"
#include "ir_io/ir_keys.h"

// One key pressed by a client, as it arrived.
struct queued_press {
  wdtvcode code = 0;
  uint32_t arrival_ms = 0; // clock value of the arrival (the repeat test's clock)
  bool timed = false;      // whether the clock could be read at the arrival
};

// Presses that may wait at once; a client that sends faster than the loop
// handles them loses the rest.
constexpr int PRESS_QUEUE_SIZE = 64;

struct press_queue {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  queued_press presses[PRESS_QUEUE_SIZE];
  int first = 0; // index of the oldest press
  int count = 0;
  report_limit drops; // when a drop was last reported
};

enum class push_result {
  queued,
  dropped,          // the queue is full
  dropped_reported, // the queue is full, and this drop is the one to report
};

// Appends press, from any thread. A full queue drops it; the first drop, then
// at most one a second (now_ms: a clock that only goes forward), is the one
// to report.
push_result press_queue_push(press_queue &queue, const queued_press &press, int64_t now_ms);

// Takes the oldest press into press, from any thread. Returns false when none
// waits.
bool press_queue_pop(press_queue &queue, queued_press &press);

// Takes the oldest press into press only when it arrived at or before
// until_ms (distance modulo 2^32): the presses that came before an event read
// at until_ms.
bool press_queue_pop_until(press_queue &queue, uint32_t until_ms, queued_press &press);
