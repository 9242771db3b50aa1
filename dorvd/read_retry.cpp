// The pause after failed reads of the native device; see read_retry.h.
#include "dorvd/read_retry.h"

int read_retry_delay_ms(int failures) {
  constexpr int first_wait_ms = 10;
  constexpr int longest_wait_ms = 2000;
  if (failures <= 1) return 0;
  int wait = first_wait_ms;
  for (int i = 2; i < failures && wait < longest_wait_ms; ++i) wait *= 2;
  return wait < longest_wait_ms ? wait : longest_wait_ms;
}
