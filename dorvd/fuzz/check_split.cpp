// The check of split_tokens shared by the dorvd fuzzers.
#include <cstring>
#include <memory>

#include "protocol/protocol.h"
#include "dorvd/fuzz/fuzz_check.h"

void check_split(const char *line, const std::vector<std::string> &expected, int capacity) {
  size_t length = std::strlen(line);
  // Exact sizes, so that AddressSanitizer sees any step outside them.
  std::unique_ptr<char[]> copy(new char[length + 1]);
  std::memcpy(copy.get(), line, length + 1);
  std::unique_ptr<char *[]> tokens(new char *[static_cast<size_t>(capacity)]);
  int count = split_tokens(copy.get(), tokens.get(), capacity);
  if (expected.size() > static_cast<size_t>(capacity)) {
    FUZZ_CHECK(count == -1);
    return;
  }
  FUZZ_CHECK(count == static_cast<int>(expected.size()));
  const char *end = copy.get() + length;
  const char *previous = copy.get();
  for (int i = 0; i < count; ++i) {
    const char *token = tokens[i];
    FUZZ_CHECK(token >= previous && token < end); // inside the line, in order
    size_t size = std::strlen(token);
    FUZZ_CHECK(size > 0);
    FUZZ_CHECK(std::memchr(token, ' ', size) == nullptr);
    FUZZ_CHECK(expected[static_cast<size_t>(i)] == std::string(token, size));
    previous = token + size;
  }
}
