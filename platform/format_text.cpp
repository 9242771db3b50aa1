// printf-style formatting; see format_text.h.
#include "platform/format_text.h"

#include <cstdint>
#include <cstring>
#include <sys/types.h>

namespace {

// Where the text goes: a buffer of size bytes, or a stream.
struct text_out {
  char *buffer;
  size_t size;
  FILE *stream;
  size_t length; // of the whole text so far
  bool failed;   // the stream took less than it was given
};

void put(text_out &out, const char *text, size_t count) {
  if (count == 0) return;
  if (out.stream != nullptr) {
    if (fwrite(text, 1, count, out.stream) != count) out.failed = true;
  } else if (out.length + 1 < out.size) {
    size_t room = out.size - 1 - out.length;
    std::memcpy(out.buffer + out.length, text, count < room ? count : room);
  }
  out.length += count;
}

void put_repeated(text_out &out, char c, size_t count) {
  char run[16];
  std::memset(run, c, sizeof run);
  while (count > 0) {
    size_t piece = count < sizeof run ? count : sizeof run;
    put(out, run, piece);
    count -= piece;
  }
}

// The arguments, in a record so that helpers can take them by reference
// (va_list is an array on some machines).
struct argument_list {
  va_list list;
};

enum class length_modifier { none, hh, h, l, ll, j, z, t };

struct directive {
  bool left = false, zero = false, plus = false, space = false;
  size_t width = 0;
  int precision = -1; // none
  length_modifier length = length_modifier::none;
};

// body preceded by prefix ("-", "+", " " or ""), with at least
// `least_digits` digits (zeros in front) and padded to the width.
void put_field(text_out &out, const directive &d, const char *prefix, const char *body, size_t body_length,
               size_t least_digits) {
  size_t prefix_length = std::strlen(prefix);
  size_t zeros = least_digits > body_length ? least_digits - body_length : 0;
  size_t filled = prefix_length + zeros + body_length;
  size_t padding = d.width > filled ? d.width - filled : 0;
  if (!d.left && !d.zero) put_repeated(out, ' ', padding);
  put(out, prefix, prefix_length);
  if (!d.left && d.zero) put_repeated(out, '0', padding);
  put_repeated(out, '0', zeros);
  put(out, body, body_length);
  if (d.left) put_repeated(out, ' ', padding);
}

long long signed_argument(const directive &d, argument_list &arguments) {
  switch (d.length) {
  case length_modifier::hh: return static_cast<signed char>(va_arg(arguments.list, int));
  case length_modifier::h: return static_cast<short>(va_arg(arguments.list, int));
  case length_modifier::l: return va_arg(arguments.list, long);
  case length_modifier::ll: return va_arg(arguments.list, long long);
  case length_modifier::j: return va_arg(arguments.list, intmax_t);
  case length_modifier::z: return va_arg(arguments.list, ssize_t);
  case length_modifier::t: return va_arg(arguments.list, ptrdiff_t);
  case length_modifier::none: break;
  }
  return va_arg(arguments.list, int);
}

unsigned long long unsigned_argument(const directive &d, argument_list &arguments) {
  switch (d.length) {
  case length_modifier::hh: return static_cast<unsigned char>(va_arg(arguments.list, unsigned));
  case length_modifier::h: return static_cast<unsigned short>(va_arg(arguments.list, unsigned));
  case length_modifier::l: return va_arg(arguments.list, unsigned long);
  case length_modifier::ll: return va_arg(arguments.list, unsigned long long);
  case length_modifier::j: return va_arg(arguments.list, uintmax_t);
  case length_modifier::z: return va_arg(arguments.list, size_t);
  case length_modifier::t: return static_cast<size_t>(va_arg(arguments.list, ptrdiff_t));
  case length_modifier::none: break;
  }
  return va_arg(arguments.list, unsigned);
}

void put_number(text_out &out, directive d, const char *prefix, unsigned long long value, unsigned base,
                const char *digit_names) {
  char digits[24];
  size_t count = 0;
  // Precision 0 writes no digit for 0.
  if (value != 0 || d.precision != 0) {
    do {
      digits[sizeof digits - 1 - count++] = digit_names[value % base];
      value /= base;
    } while (value != 0);
  }
  size_t least_digits = 0;
  if (d.precision >= 0) {
    least_digits = static_cast<size_t>(d.precision);
    d.zero = false;
  }
  put_field(out, d, prefix, digits + sizeof digits - count, count, least_digits);
}

size_t read_count(const char *&p) {
  size_t count = 0;
  while (*p >= '0' && *p <= '9') count = count * 10 + static_cast<size_t>(*p++ - '0');
  return count;
}

void format(text_out &out, const char *format, va_list list) {
  argument_list arguments;
  va_copy(arguments.list, list);
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%') {
      const char *start = p;
      while (*p != '\0' && *p != '%') ++p;
      put(out, start, static_cast<size_t>(p - start));
      continue;
    }
    const char *start = p++;
    directive d;
    for (;; ++p) {
      if (*p == '-') d.left = true;
      else if (*p == '0') d.zero = true;
      else if (*p == '+') d.plus = true;
      else if (*p == ' ') d.space = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      int width = va_arg(arguments.list, int);
      if (width < 0) d.left = true;
      d.width = width < 0 ? 0 - static_cast<size_t>(width) : static_cast<size_t>(width);
    } else {
      d.width = read_count(p);
    }
    if (d.left) d.zero = false;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int precision = va_arg(arguments.list, int);
        d.precision = precision < 0 ? -1 : precision;
      } else {
        d.precision = static_cast<int>(read_count(p));
      }
    }
    if (*p == 'h') {
      ++p;
      d.length = *p == 'h' ? (++p, length_modifier::hh) : length_modifier::h;
    } else if (*p == 'l') {
      ++p;
      d.length = *p == 'l' ? (++p, length_modifier::ll) : length_modifier::l;
    } else if (*p == 'j' || *p == 'z' || *p == 't') {
      d.length = *p == 'j' ? length_modifier::j : *p == 'z' ? length_modifier::z : length_modifier::t;
      ++p;
    }
    char conversion = *p;
    if (conversion != '\0') ++p;
    switch (conversion) {
    case '%':
      put(out, "%", 1);
      break;
    case 'c': {
      char c = static_cast<char>(va_arg(arguments.list, int));
      d.zero = false;
      put_field(out, d, "", &c, 1, 0);
      break;
    }
    case 's': {
      const char *text = va_arg(arguments.list, const char *);
      if (text == nullptr) text = "(null)";
      size_t length = d.precision >= 0 ? strnlen(text, static_cast<size_t>(d.precision)) : std::strlen(text);
      d.zero = false;
      put_field(out, d, "", text, length, 0);
      break;
    }
    case 'd':
    case 'i': {
      long long value = signed_argument(d, arguments);
      const char *prefix = value < 0 ? "-" : d.plus ? "+" : d.space ? " " : "";
      unsigned long long magnitude =
          value < 0 ? 0 - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
      put_number(out, d, prefix, magnitude, 10, "0123456789");
      break;
    }
    case 'u':
      put_number(out, d, "", unsigned_argument(d, arguments), 10, "0123456789");
      break;
    case 'x':
      put_number(out, d, "", unsigned_argument(d, arguments), 16, "0123456789abcdef");
      break;
    case 'X':
      put_number(out, d, "", unsigned_argument(d, arguments), 16, "0123456789ABCDEF");
      break;
    default:
      put(out, start, static_cast<size_t>(p - start));
      break;
    }
  }
  va_end(arguments.list);
}

} // namespace

int format_text_list(char *buffer, size_t size, const char *format_string, va_list arguments) {
  text_out out = {buffer, size, nullptr, 0, false};
  format(out, format_string, arguments);
  if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
  return static_cast<int>(out.length);
}

int format_text(char *buffer, size_t size, const char *format_string, ...) {
  va_list arguments;
  va_start(arguments, format_string);
  int length = format_text_list(buffer, size, format_string, arguments);
  va_end(arguments);
  return length;
}

int format_stream(FILE *stream, const char *format_string, ...) {
  text_out out = {nullptr, 0, stream, 0, false};
  va_list arguments;
  va_start(arguments, format_string);
  flockfile(stream);
  format(out, format_string, arguments);
  funlockfile(stream);
  va_end(arguments);
  return out.failed ? -1 : static_cast<int>(out.length);
}
