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

// Bytes that do not fit in the buffer are dropped but still counted, so the returned length does
// not depend on size.
void put(text_out &out, const char *text, size_t count) {
  if (count == 0) return;
  if (out.stream != nullptr) {
    if (fwrite(text, 1, count, out.stream) != count) out.failed = true;
  } else if (out.length + 1 < out.size) {
    // One byte is held back for the NUL. With size 4 and length 2, a piece "cde" has room 1: 'c'
    // is copied and length becomes 5.
    size_t room = out.size - 1 - out.length;
    std::memcpy(out.buffer + out.length, text, count < room ? count : room);
  }
  out.length += count;
}

void put_repeated(text_out &out, char c, size_t count) {
  for (; count > 0; --count) put(out, &c, 1);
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

// body preceded by prefix ("-", "+", " " or ""), with at least least_digits
// digits (zeros in front), padded to the width.
void put_field(text_out &out, const directive &d, const char *prefix, const char *body, size_t body_length,
               size_t least_digits) {
  size_t prefix_length = *prefix != '\0' ? 1 : 0;
  size_t zeros = least_digits > body_length ? least_digits - body_length : 0;
  size_t filled = prefix_length + zeros + body_length;
  size_t padding = d.width > filled ? d.width - filled : 0;
  if (!d.left && !d.zero) put_repeated(out, ' ', padding);
  put(out, prefix, prefix_length);
  // Zero padding joins the digit zeros after the prefix, so the sign stays in front: %+05d of 42
  // has filled 3 and padding 2, giving +0042.
  if (!d.left && d.zero) zeros += padding;
  put_repeated(out, '0', zeros);
  put(out, body, body_length);
  if (d.left) put_repeated(out, ' ', padding);
}

// The next argument of an integer directive, of the type that its length
// modifier names; a signed one sign-extended.
unsigned long long integer_argument(length_modifier length, bool is_signed, argument_list &arguments) {
  switch (length) {
  // A char or short arrives promoted to int, so va_arg must name int; the cast then cuts it to its
  // own width. %hhd of 300 gives 300 - 256 = 44.
  case length_modifier::hh: {
    int value = va_arg(arguments.list, int);
    return is_signed ? static_cast<unsigned long long>(static_cast<signed char>(value))
                     : static_cast<unsigned char>(value);
  }
  case length_modifier::h: {
    int value = va_arg(arguments.list, int);
    return is_signed ? static_cast<unsigned long long>(static_cast<short>(value))
                     : static_cast<unsigned short>(value);
  }
  case length_modifier::l:
    if (is_signed) return static_cast<unsigned long long>(va_arg(arguments.list, long));
    return va_arg(arguments.list, unsigned long);
  case length_modifier::ll:
    return va_arg(arguments.list, unsigned long long);
  case length_modifier::j:
    return va_arg(arguments.list, uintmax_t);
  case length_modifier::z:
    if (is_signed) return static_cast<unsigned long long>(va_arg(arguments.list, ssize_t));
    return va_arg(arguments.list, size_t);
  case length_modifier::t:
    if (is_signed) return static_cast<unsigned long long>(va_arg(arguments.list, ptrdiff_t));
    // Through size_t, because where ptrdiff_t has 32 bits a direct conversion would extend the
    // sign of a negative value into the upper half.
    return static_cast<size_t>(va_arg(arguments.list, ptrdiff_t));
  case length_modifier::none:
    break;
  }
  if (is_signed) return static_cast<unsigned long long>(va_arg(arguments.list, int));
  return va_arg(arguments.list, unsigned);
}

// The integer of a directive: its sign or the sign that the flags ask for,
// its digits in base 10 or 16, at least as many as the precision asks for.
void put_integer(text_out &out, directive d, char conversion, argument_list &arguments) {
  bool is_signed = conversion == 'd' || conversion == 'i';
  unsigned long long value = integer_argument(d.length, is_signed, arguments);
  const char *prefix = "";
  if (is_signed && static_cast<long long>(value) < 0) {
    prefix = "-";
    // Subtracting in unsigned arithmetic is defined for LLONG_MIN too, whose magnitude 2^63 does
    // not fit a long long.
    value = 0 - value;
  } else if (is_signed && d.plus) {
    prefix = "+";
  } else if (is_signed && d.space) {
    prefix = " ";
  }
  unsigned base = conversion == 'x' || conversion == 'X' ? 16 : 10;
  const char *digit_names = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  // Enough for the 20 decimal digits of ULLONG_MAX. Zeros for a precision do not go in here;
  // put_field writes them.
  char digits[24];
  size_t count = 0;
  // Precision 0 writes no digit for 0.
  if (value != 0 || d.precision != 0) {
    do {
      // Digits come lowest first, so the array fills from its end: 42 puts '2' at index 23 and '4'
      // at 22.
      digits[sizeof digits - 1 - count++] = digit_names[value % base];
      value /= base;
    } while (value != 0);
  }
  size_t least_digits = 0;
  // A precision switches the 0 flag off, as in printf: %06.3d of 7 is padded with spaces, not
  // zeros.
  if (d.precision >= 0) {
    least_digits = static_cast<size_t>(d.precision);
    d.zero = false;
  }
  put_field(out, d, prefix, digits + sizeof digits - count, count, least_digits);
}

// A width or precision: digits, or * for the next argument.
int read_count(const char *&p, argument_list &arguments) {
  // An argument may be negative; format decides what that means. Without a digit the result is 0,
  // so "%.s" has precision 0.
  if (*p == '*') {
    ++p;
    return va_arg(arguments.list, int);
  }
  int count = 0;
  while (*p >= '0' && *p <= '9') count = count * 10 + (*p++ - '0');
  return count;
}

void format(text_out &out, const char *format, va_list list) {
  argument_list arguments;
  // Works on a copy, so the caller's list is not advanced and the caller still ends its own.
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
    // A leading 0 is consumed here, so it is a flag and not part of the width.
    for (;; ++p) {
      if (*p == '-') d.left = true;
      else if (*p == '0') d.zero = true;
      else if (*p == '+') d.plus = true;
      else if (*p == ' ') d.space = true;
      else break;
    }
    int width = read_count(p, arguments);
    if (width < 0) d.left = true;
    // A negative width from * means left-aligned in its magnitude: -6 gives width 6. Converting
    // before negating keeps INT_MIN from overflowing.
    d.width = width < 0 ? 0 - static_cast<size_t>(width) : static_cast<size_t>(width);
    if (d.left) d.zero = false;
    if (*p == '.') {
      ++p;
      int precision = read_count(p, arguments);
      d.precision = precision < 0 ? -1 : precision;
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
    // The NUL is not stepped over, or the outer loop would read past the end of the format.
    if (conversion != '\0') ++p;
    if (conversion == '%') {
      put(out, "%", 1);
    } else if (conversion == 'c' || conversion == 's') {
      char c = 0;
      const char *text = &c;
      if (conversion == 'c') {
        c = static_cast<char>(va_arg(arguments.list, int));
      } else {
        text = va_arg(arguments.list, const char *);
        if (text == nullptr) text = "(null)";
      }
      // %c has length 1 even for a NUL character. strnlen looks at no more than precision bytes,
      // so such a text needs no NUL.
      size_t length = conversion == 'c'      ? 1
                      : d.precision >= 0 ? strnlen(text, static_cast<size_t>(d.precision))
                                         : std::strlen(text);
      d.zero = false;
      put_field(out, d, "", text, length, 0);
    } else if (conversion != '\0' && std::strchr("diuxX", conversion) != nullptr) {
      // strchr also finds the NUL that ends its string, hence the test for it first.
      put_integer(out, d, conversion, arguments);
    } else {
      // Also reached by a % at the end of the format. No argument is taken for the conversion: "%d
      // %q %d" with 1 and 2 gives "1 %q 2".
      put(out, start, static_cast<size_t>(p - start));
    }
  }
  va_end(arguments.list);
}

} // namespace

int format_text_list(char *buffer, size_t size, const char *format_string, va_list arguments) {
  text_out out = {buffer, size, nullptr, 0, false};
  format(out, format_string, arguments);
  // After the text if it fits, otherwise in the last byte: with size 4, length 2 puts it at 2 and
  // length 5 at 3.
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
  // The text goes out in several fwrite calls; holding the lock across them keeps other threads'
  // output from landing in between.
  flockfile(stream);
  format(out, format_string, arguments);
  funlockfile(stream);
  va_end(arguments);
  return out.failed ? -1 : static_cast<int>(out.length);
}
