// printf-style formatting of messages, without the C library's printf.
//
// The C library's printf carries floating point, wide characters and
// positional arguments, none of which a message of these programs uses: about
// 8 KB of a static player program. This formatter knows the directives that
// the messages use, with the same results as printf:
//   %d %i %u %x %X %c %s %%, the flags - 0 + and space, a width and a
//   precision (a number or *), the length modifiers hh h l ll j z t.
// Any other directive (%f, %p, %n, ...) is copied into the text as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Formats like std::snprintf: writes at most size - 1 bytes of the text and a
// terminating NUL into buffer (nothing when size is 0, when buffer may be
// null) and returns the length of the whole text.
int format_text(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// format_text with the arguments in a va_list, like std::vsnprintf.
int format_text_list(char *buffer, size_t size, const char *format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

// Formats onto stream under its lock, like std::fprintf; returns the length
// of the text, or -1 if the stream took less than all of it.
int format_stream(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
