// The console of dorvd; see console.h.
#include "dorvd/console.h"

#include <cstdarg>
#include <cstdio>
#include <sched.h>
#include <unistd.h>

#include "platform/format_text.h"

namespace {

// Set in a thread that gives way to the event loop after each message.
thread_local bool giving_way = false;

// Room for the longest message: a client's line of up to 16382 characters
// after "Processing: ". Longer ones are cut; only the part of the buffer that
// a message fills is ever touched.
constexpr size_t LONGEST_MESSAGE = 17 * 1024;

// Formats the message, then writes it to fd under the lock of stream, its
// stream, behind whatever the C library still holds for it. The C library
// would split a message into several writes (musl writes an unbuffered
// stream in pieces of 80 bytes), so the stream only serves as the lock. A
// console that cannot be written loses the message.
void print(FILE *stream, int fd, const char *format, va_list arguments) {
  char text[LONGEST_MESSAGE];
  int length = format_text_list(text, sizeof text, format, arguments);
  if (length > 0) {
    size_t size = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1;
    flockfile(stream);
    std::fflush(stream);
    ssize_t written = write(fd, text, size);
    (void)written;
    funlockfile(stream);
    // Out of the lock, which the event loop may be waiting for.
    if (giving_way) sched_yield();
  }
}

} // namespace

void console_out(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print(stdout, STDOUT_FILENO, format, arguments);
  va_end(arguments);
}

void console_err(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print(stderr, STDERR_FILENO, format, arguments);
  va_end(arguments);
}

void console_give_way() { giving_way = true; }
