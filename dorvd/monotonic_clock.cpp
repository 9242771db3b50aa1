// The clock that only goes forward; see monotonic_clock.h.
#include "dorvd/monotonic_clock.h"

#include <time.h>

int64_t monotonic_ms() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
