// Console output of dorvd.
#include "dorvd/console.h"

#include <cstdarg>
#include <cstdio>

void console_out(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  flockfile(stdout);
  std::vfprintf(stdout, format, arguments);
  // Some messages end without a line end; they must not wait for the next one.
  std::fflush(stdout);
  funlockfile(stdout);
  va_end(arguments);
}

void console_err(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}
