// Reports of a failure that recurs: the first one, then at most one per
// interval, so that a failure that comes back at once cannot flood the console.
#pragma once

#include <cstdint>

// When a failure that recurs was last reported.
struct report_limit {
  bool reported = false;
  int64_t last_ms = 0;
};

// Whether a report at now_ms (a clock that only goes forward) may be printed:
// the first one, then at most one per interval_ms. Notes the report when it
// allows it.
bool report_allowed(report_limit &limit, int64_t now_ms, int64_t interval_ms);
