// The line assembler of a client connection; see line_assembler.h.
#include "dorvd/line_assembler.h"

#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// The record and its buffer share one mapping; the buffer starts at the
// first alignment boundary behind the record.
constexpr size_t ASSEMBLER_RECORD_SPACE = (sizeof(line_assembler) + 15) / 16 * 16;
constexpr size_t ASSEMBLER_MAPPING_SIZE = ASSEMBLER_RECORD_SPACE + LINE_BUFFER_SIZE;

} // namespace

line_assembler *line_assembler_create() {
  void *memory = mmap(nullptr, ASSEMBLER_MAPPING_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  // Fresh anonymous pages read as zero: the buffer is zero-filled without
  // a write.
  line_assembler *assembler = new (memory) line_assembler;
  assembler->buffer = static_cast<char *>(memory) + ASSEMBLER_RECORD_SPACE;
  return assembler;
}

void line_assembler_destroy(line_assembler *assembler) {
  if (assembler == nullptr) return;
  assembler->~line_assembler();
  munmap(assembler, ASSEMBLER_MAPPING_SIZE);
}

line_status line_assembler_push(line_assembler &assembler, char byte) {
  if (assembler.discarding) {
    if (byte == '\n') assembler.discarding = false;
    return line_status::incomplete;
  }
  assembler.buffer[assembler.fill++] = byte;
  if (byte == '\n') return line_status::complete;
  // The newline must still fit with a zero byte behind it.
  if (assembler.fill == LINE_BUFFER_SIZE - 1) {
    line_assembler_clear(assembler);
    assembler.discarding = true;
    return line_status::too_long;
  }
  return line_status::incomplete;
}

void line_assembler_clear(line_assembler &assembler) {
  std::memset(assembler.buffer, 0, assembler.fill);
  assembler.fill = 0;
}
