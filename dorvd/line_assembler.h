// The line assembler of a client connection: the bytes of its stream, taken
// one at a time, cut into lines at newline bytes within the line limit.
#pragma once

#include <cstddef>
#include <memory>

#include "protocol/protocol.h" // LINE_BUFFER_SIZE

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
