// The decisions of dorvd that need neither a clock nor a device.
#include "dorvd/dorvd_core.h"

#include <climits>
#include <cstring>
#include <new>
#include <sys/mman.h>

uint32_t clock_ms(int64_t seconds, int64_t microseconds) {
  // Unsigned arithmetic wraps modulo 2^32, as the repeat test expects.
  return static_cast<uint32_t>(seconds) * 1000u + static_cast<uint32_t>(microseconds / 1000);
}

bool within_repeat_window(uint32_t now_ms, uint32_t last_ms, int delay_ms) {
  uint32_t elapsed = now_ms - last_ms;
  double window = static_cast<double>(delay_ms) * 1.2;
  return static_cast<double>(elapsed) < window;
}

namespace {

// Counts an equal code as one more repeat; a different one starts anew.
void count_repeat(repeat_state &state, wdtvcode code) {
  if (code == state.previous_code) {
    // A held key would need years to get here; stop rather than overflow.
    if (state.repeat_count < INT_MAX) ++state.repeat_count;
  } else {
    state.previous_code = code;
    state.repeat_count = 0;
  }
}

} // namespace

wdtvcode repeat_test(repeat_state &state, wdtvcode code, uint32_t now_ms, int delay_ms) {
  if (within_repeat_window(now_ms, state.last_event_time, delay_ms)) code = state.previous_code;
  state.last_event_time = now_ms;
  count_repeat(state, code);
  return code;
}

wdtvcode repeat_test_without_clock(repeat_state &state, wdtvcode code) {
  count_repeat(state, code);
  return code;
}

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

void server_cls_append(server_cl *&head, server_cl *record) {
  server_cl **link = &head;
  while (*link != nullptr) link = &(*link)->next;
  *link = record;
}

bool server_cls_remove(server_cl *&head, server_cl *record) {
  for (server_cl **link = &head; *link != nullptr; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      record->next = nullptr;
      return true;
    }
  }
  return false;
}

int connection_cap(rlim_t fd_limit) {
  // Standard streams, both devices, the listening socket, a sequence's
  // "/dev/ir", a shell command's spawn, and room for the C library.
  constexpr rlim_t reserve = 16;
  if (fd_limit == RLIM_INFINITY) return MAX_CONNECTIONS;
  rlim_t per_connection = fd_limit > reserve ? (fd_limit - reserve) / 2 : 0;
  if (per_connection < 1) return 1;
  return per_connection < MAX_CONNECTIONS ? static_cast<int>(per_connection) : MAX_CONNECTIONS;
}

int read_retry_delay_ms(int failures) {
  constexpr int first_wait_ms = 10;
  constexpr int longest_wait_ms = 2000;
  if (failures <= 1) return 0;
  int wait = first_wait_ms;
  for (int i = 2; i < failures && wait < longest_wait_ms; ++i) wait *= 2;
  return wait < longest_wait_ms ? wait : longest_wait_ms;
}

bool report_allowed(report_limit &limit, int64_t now_ms, int64_t interval_ms) {
  if (limit.reported && now_ms - limit.last_ms < interval_ms) return false;
  limit.reported = true;
  limit.last_ms = now_ms;
  return true;
}
