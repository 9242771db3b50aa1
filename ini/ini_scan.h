// How the INI module reads a file: lines cut into pieces of at most 511 bytes,
// and what each piece is. The one grammar of the reader, the writer, the event
// loader and the configuration checker.
//
// A piece is at most 511 bytes, up to and including a newline; a longer line
// is read in several pieces, and every piece is classified as a line of its
// own. A piece is classified as a text: up to its first zero byte. Blanks are
// the bytes 0x01-0x20; bytes 0x80-0xFF are text like any letter.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

// One piece with its terminating zero.
constexpr size_t INI_PIECE_BUFFER = 512;
// The most bytes one piece holds, its newline included.
constexpr size_t INI_PIECE_MAX = INI_PIECE_BUFFER - 1;

// Whether c is a blank: 0x01-0x20. The zero byte ends a text and is none.
inline bool ini_is_blank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= 0x20; }

// The first byte of text that is no blank (its terminator when there is none).
const char *ini_skip_blanks(const char *text);

// Moves back from end over blanks, never before base, and returns where it
// stopped.
const char *ini_cut_blanks(const char *end, const char *base);

// Whether text starts with the UTF-8 byte-order mark, which the reader passes
// over at the start of every piece.
bool ini_starts_with_byte_order_mark(const char *text);

// Whether two names are equal over their exact length, ASCII letters without
// regard to case (nothing else is folded).
bool ini_names_equal(std::string_view name, std::string_view wanted);

// What a piece is, by its first non-blank byte.
enum class ini_line_kind {
  header,         // "[" with a "]" after it
  broken_header,  // "[" without "]": ends a section, names none
  comment,        // ";" or "#"
  entry,          // a "=" (or, without one, a ":") separates key and value
  other,          // anything else: ignored
};

struct ini_line {
  ini_line_kind kind = ini_line_kind::other;
  const char *start = nullptr;      // the first non-blank byte (behind a UTF-8 byte-order mark)
  std::string_view name;            // header: the section name as written; entry: the key, trailing blanks cut
  const char *separator = nullptr;  // entry: its first "=", or its first ":" when it has no "="
};

// Classifies text, a piece up to its first zero byte. A byte-order mark at its
// start is passed over. The result points into text.
ini_line ini_classify(const char *text);

// Whether a line ends the entries of the section before it: a header or a
// broken header.
inline bool ini_ends_section(const ini_line &line) {
  return line.kind == ini_line_kind::header || line.kind == ini_line_kind::broken_header;
}

// The value of an entry: the text behind its separator with blanks around it
// cut, then one enclosing pair of double quotes removed (a lone one gives the
// empty text). Points into the classified text.
std::string_view ini_entry_value(const ini_line &entry);

// One piece of a line, as read.
struct ini_piece {
  char text[INI_PIECE_BUFFER];    // the bytes read (zero bytes among them kept), then a zero
  size_t length = 0;              // how many bytes were read
  bool line_start = true;         // the first piece of its line
  bool continued = false;         // next_looking_ahead only: the line goes on in the next piece
  unsigned long line_number = 0;  // of the line the piece belongs to, from 1
};

// Reads a stream piece by piece from its current position. The stream stays
// the caller's; the reader neither rewinds nor closes it.
class ini_piece_reader {
 public:
  explicit ini_piece_reader(FILE *fp) : fp_(fp) {}

  // Reads the next piece; nothing beyond it is read, and continued stays
  // false. Returns false at the end of the stream or on a read error (the
  // stream's error flag and errno then tell), piece then undefined.
  bool next(ini_piece &piece);

  // next, and for a piece that does not end its line a peek at the next byte
  // (given back to the stream), to tell in continued whether the line goes on.
  bool next_looking_ahead(ini_piece &piece);

 private:
  FILE *fp_;
  bool next_starts_line_ = true;
  unsigned long line_number_ = 1;
};
