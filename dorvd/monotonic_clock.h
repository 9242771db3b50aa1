// The clock that only goes forward, for the daemon's own intervals (report
// limits, waits); key events are timed by the time of day instead.
#pragma once

#include <cstdint>

// Milliseconds of CLOCK_MONOTONIC; 0 when it cannot be read.
int64_t monotonic_ms();
