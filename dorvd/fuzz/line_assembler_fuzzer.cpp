// Fuzzes the client side of dorvd as a connection thread drives it: bytes go
// one by one into a line assembler; each completed line is cut into tokens.
// A model written apart from the assembler says what every byte must give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dorvd/line_assembler.h"
#include "dorvd/line_assembler.h"
#include "dorvd/fuzz/fuzz_check.h"

namespace {

// What the assembler must hold: the line so far, or nothing while an
// overlong line is being dropped.
struct line_model {
  std::string line;
  bool discarding = false;
};

bool zero_from(const line_assembler &assembler, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (assembler.buffer[i] != '\0') return false;
  }
  return true;
}

// Uses a complete line as the daemon does: the newline becomes the end of
// the string, the tokens are split, the buffer is emptied.
void run_line(line_assembler &assembler) {
  size_t fill = assembler.fill;
  assembler.buffer[fill - 1] = '\0';
  check_split(assembler.buffer, expected_tokens(assembler.buffer), MAX_LINE_TOKENS);
  line_assembler_clear(assembler);
  FUZZ_CHECK(assembler.fill == 0);
  FUZZ_CHECK(zero_from(assembler, 0, fill));
}

void push_byte(line_assembler &assembler, line_model &model, char byte) {
  line_status status = line_assembler_push(assembler, byte);
  FUZZ_CHECK(assembler.fill <= LINE_BUFFER_SIZE - 1);
  if (model.discarding) {
    FUZZ_CHECK(status == line_status::incomplete); // an overlong line is reported once
    FUZZ_CHECK(assembler.fill == 0);
    model.discarding = byte != '\n';
    return;
  }
  model.line += byte;
  if (byte == '\n') {
    FUZZ_CHECK(status == line_status::complete);
    FUZZ_CHECK(assembler.fill == model.line.size());
    FUZZ_CHECK(std::memcmp(assembler.buffer, model.line.data(), model.line.size()) == 0);
    FUZZ_CHECK(assembler.buffer[assembler.fill] == '\0'); // a terminated string, newline included
    run_line(assembler);
    model.line.clear();
  } else if (model.line.size() == LINE_BUFFER_SIZE - 1) {
    // No room left for the newline and the zero byte behind it.
    FUZZ_CHECK(status == line_status::too_long);
    FUZZ_CHECK(assembler.fill == 0);
    model.line.clear();
    model.discarding = true;
  } else {
    FUZZ_CHECK(status == line_status::incomplete);
    FUZZ_CHECK(assembler.fill == model.line.size());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  unique_line_assembler assembler(line_assembler_create());
  FUZZ_CHECK(assembler != nullptr);
  line_model model;
  for (size_t i = 0; i < size; ++i) push_byte(*assembler, model, static_cast<char>(data[i]));
  // The unfinished rest: held as it came, every byte behind it zero.
  FUZZ_CHECK(assembler->fill == model.line.size());
  FUZZ_CHECK(std::memcmp(assembler->buffer, model.line.data(), model.line.size()) == 0);
  FUZZ_CHECK(zero_from(*assembler, assembler->fill, LINE_BUFFER_SIZE));
  return 0;
}
