// Fuzzes split_tokens on any text: the tokens must be those of a splitting
// written apart from it, and a line with more tokens than the array has room
// for must be refused without a write outside the array, at every capacity
// near the count and at the daemon's own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/protocol.h"
#include "dorvd/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The text ends at its first zero byte, as a line in the daemon does.
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> expected = expected_tokens(text.c_str());
  int count = static_cast<int>(expected.size());
  check_split(text.c_str(), expected, MAX_LINE_TOKENS);
  check_split(text.c_str(), expected, count);
  if (count > 0) check_split(text.c_str(), expected, count - 1);
  check_split(text.c_str(), expected, count + 1);
  return 0;
}
