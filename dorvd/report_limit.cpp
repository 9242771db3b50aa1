// Reports of a failure that recurs; see report_limit.h.
#include "dorvd/report_limit.h"

bool report_allowed(report_limit &limit, int64_t now_ms, int64_t interval_ms) {
  if (limit.reported && now_ms - limit.last_ms < interval_ms) return false;
  limit.reported = true;
  limit.last_ms = now_ms;
  return true;
}
