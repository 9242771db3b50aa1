// The console of dorvd; see console.h.
#include "dorvd/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Room for every message of the daemon but the longest client lines and
// commands, which take memory of their own.
constexpr size_t SHORT_MESSAGE = 512;

void write_whole(int fd, const char *text, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return; // a console that cannot be written loses the message
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Formats the message, then writes it under the stream's lock, behind
// whatever the C library still holds for the stream. The C library would
// split a message into several writes (musl writes an unbuffered stream in
// pieces of 80 bytes), so the stream only serves as the lock.
void print(FILE *stream, const char *format, va_list arguments) {
  int saved_errno = errno;
  char short_text[SHORT_MESSAGE];
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(short_text, sizeof short_text, format, arguments);
  char *text = short_text;
  if (length >= 0 && static_cast<size_t>(length) >= sizeof short_text) {
    text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (text != nullptr) {
      std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
    } else {
      text = short_text; // short of memory: the message is cut
      length = static_cast<int>(sizeof short_text) - 1;
    }
  }
  va_end(again);
  if (length > 0) {
    flockfile(stream);
    std::fflush(stream);
    write_whole(fileno(stream), text, static_cast<size_t>(length));
    funlockfile(stream);
  }
  if (text != short_text) std::free(text);
  errno = saved_errno;
}

} // namespace

void console_out(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print(stdout, format, arguments);
  va_end(arguments);
}

void console_err(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  print(stderr, format, arguments);
  va_end(arguments);
}
