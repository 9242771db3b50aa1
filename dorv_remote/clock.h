// The clocks of the daemon's clients: milliseconds for deadlines, and the
// wall-clock time that condition waits take.
#pragma once

#include <time.h>

// Milliseconds on the monotonic clock, for deadlines and durations.
inline long long now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The wall-clock time timeout_ms from now, as pthread_cond_timedwait takes it.
inline timespec deadline_after(int timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}
