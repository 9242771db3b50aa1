// The decisions of dorvd that need neither a clock nor a device: repeat test,
// line assembling, client list. The event walk is in dorvd/event_walk.h, the
// command port's protocol (token splitting, notification text) in
// protocol/protocol.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>

#include "ir_io/ir_io.h"
#include "protocol/protocol.h"

// ---- Repeat test -----------------------------------------------------------

// What the event loop remembers between two events.
struct repeat_state {
  wdtvcode previous_code = 0;   // current code of the previous event, before aliases
  int repeat_count = 0;         // 0 for a new code, one more for each equal code
  uint32_t last_event_time = 0; // clock value of the previous event, in ms
};

// The clock value of a time of day: seconds * 1000 + microseconds / 1000,
// wrapping modulo 2^32.
uint32_t clock_ms(int64_t seconds, int64_t microseconds);

// Whether an event at now_ms follows the previous one (at last_ms) within
// 1.2 times delay_ms. The distance is taken modulo 2^32, so a clock that
// wrapped still gives the true distance. A delay of 0 or less never repeats.
bool within_repeat_window(uint32_t now_ms, uint32_t last_ms, int delay_ms);

// Applies the repeat test to a code read at now_ms and updates state: within
// the window the code becomes the previous code; an equal code raises the
// repeat count, a different one resets it to 0. Returns the current code.
wdtvcode repeat_test(repeat_state &state, wdtvcode code, uint32_t now_ms, int delay_ms);

// The repeat test of an event whose clock could not be read: it is no repeat
// by time, and the last event time stays; an equal code still raises the
// count. Returns code.
wdtvcode repeat_test_without_clock(repeat_state &state, wdtvcode code);

// ---- Command lines ---------------------------------------------------------

// The bytes of one connection, cut into lines at newline bytes.
struct line_assembler {
  char *buffer = nullptr; // LINE_BUFFER_SIZE bytes: the line so far; zero beyond fill
  size_t fill = 0;
  bool discarding = false; // inside a line that was too long
};

// Makes an empty line assembler with its zero-filled buffer, in memory mapped
// from the system: the pages of the buffer that no line reaches are never
// touched and cost no memory. Returns nullptr when memory is short.
line_assembler *line_assembler_create();

// Gives back what line_assembler_create made; nullptr is ignored.
void line_assembler_destroy(line_assembler *assembler);

struct line_assembler_deleter {
  void operator()(line_assembler *assembler) const { line_assembler_destroy(assembler); }
};
// The owner of a line assembler.
using unique_line_assembler = std::unique_ptr<line_assembler, line_assembler_deleter>;

enum class line_status {
  incomplete, // more bytes are needed
  complete,   // buffer holds a whole line, its newline included
  too_long,   // the line does not fit: it is being dropped up to its newline
};

// Takes one byte. After complete, the caller uses the buffer (a terminated
// string; a zero byte inside the line ends it early) and then calls
// line_assembler_clear. too_long is returned once per overlong line; its
// remaining bytes up to and including the newline are dropped silently.
line_status line_assembler_push(line_assembler &assembler, char byte);

// Empties the buffer for the next line.
void line_assembler_clear(line_assembler &assembler);

// ---- Client list -----------------------------------------------------------

// One accepted connection.
struct server_cl {
  pthread_t *thread;      // handle of the connection's thread, owned by the record
  int sock;               // the connection's socket, owned by the connection's thread
  server_cl *next;        // next record, null at the last one
  bool dropped = false;   // notifications stopped after a failed send
  void *stack = nullptr;  // the thread's stack mapping, owned by the record
  size_t stack_size = 0;  // its size, guard page included
};

// Links record (whose next is null) behind the last record of the list at head.
void server_cls_append(server_cl *&head, server_cl *record);

// Unlinks record from the list at head. Returns false when it is not there.
bool server_cls_remove(server_cl *&head, server_cl *record);

// The number of connections the server takes at once under a descriptor limit
// of fd_limit (RLIM_INFINITY for none). Each connection holds its socket and,
// while one of its lines runs, a descriptor of "/dev/ir"; a reserve stays for
// the daemon's own descriptors, sequences and shell commands. At least 1, at
// most MAX_CONNECTIONS.
constexpr int MAX_CONNECTIONS = 256;
int connection_cap(rlim_t fd_limit);

// ---- Recurring failures ----------------------------------------------------

// When a failure that recurs was last reported.
struct report_limit {
  bool reported = false;
  int64_t last_ms = 0;
};

// Whether a report at now_ms (a clock that only goes forward) may be printed:
// the first one, then at most one per interval_ms. Notes the report when it
// allows it.
bool report_allowed(report_limit &limit, int64_t now_ms, int64_t interval_ms);

// ---- Failing devices -------------------------------------------------------

// Milliseconds to wait before the next read after failures reads of the
// native device in a row failed (0 for none): 0, then growing up to a cap,
// so that a broken device neither spins the loop nor floods the console.
int read_retry_delay_ms(int failures);
