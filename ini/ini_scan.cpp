// How the INI module reads a file: pieces of lines and what each one is.
#include "ini/ini_scan.h"

#include <cstring>

namespace {

char fold_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The UTF-8 byte-order mark that some editors put at the start of a file.
constexpr char byte_order_mark[] = "\xef\xbb\xbf";

// Reads one piece: at most size - 1 bytes, up to and including a newline.
// Returns its length (zero bytes in it included), or 0 at the end of the
// stream or on a read error, which leaves errno as the read set it.
size_t read_piece(FILE *fp, char *buffer, size_t size) {
  size_t length = 0;
  while (length + 1 < size) {
    int c = getc(fp);
    if (c == EOF) {
      if (ferror(fp)) length = 0;
      break;
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  return length;
}

}  // namespace

const char *ini_skip_blanks(const char *text) {
  while (ini_is_blank(*text)) ++text;
  return text;
}

const char *ini_cut_blanks(const char *end, const char *base) {
  while (end > base && ini_is_blank(end[-1])) --end;
  return end;
}

bool ini_starts_with_byte_order_mark(const char *text) {
  return strncmp(text, byte_order_mark, sizeof byte_order_mark - 1) == 0;
}

bool ini_names_equal(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (fold_case(name[i]) != fold_case(wanted[i])) return false;
  }
  return true;
}

ini_line ini_classify(const char *text) {
  ini_line line;
  // A line that starts with the mark is read as if it were not there, so that
  // the first header of a file saved with one is still a header.
  if (ini_starts_with_byte_order_mark(text)) text += sizeof byte_order_mark - 1;
  const char *start = ini_skip_blanks(text);
  line.start = start;
  if (*start == '[') {
    const char *close = strchr(start, ']');
    if (close == nullptr) {
      line.kind = ini_line_kind::broken_header;
    } else {
      line.kind = ini_line_kind::header;
      line.name = std::string_view(start + 1, static_cast<size_t>(close - start - 1));
    }
    return line;
  }
  if (*start == ';' || *start == '#') {
    line.kind = ini_line_kind::comment;
    return line;
  }
  const char *separator = strchr(start, '=');
  if (separator == nullptr) separator = strchr(start, ':');
  if (separator == nullptr) return line;
  line.kind = ini_line_kind::entry;
  line.name = std::string_view(start, static_cast<size_t>(ini_cut_blanks(separator, start) - start));
  line.separator = separator;
  return line;
}

std::string_view ini_entry_value(const ini_line &entry) {
  const char *value = ini_skip_blanks(entry.separator + 1);
  const char *end = ini_cut_blanks(value + strlen(value), value);
  size_t length = static_cast<size_t>(end - value);
  if (length > 0 && value[0] == '"' && value[length - 1] == '"') {
    // A lone quote is both ends: the empty text.
    if (length == 1) return std::string_view(value, 0);
    return std::string_view(value + 1, length - 2);
  }
  return std::string_view(value, length);
}

bool ini_piece_reader::next(ini_piece &piece) {
  piece.length = read_piece(fp_, piece.text, sizeof piece.text);
  if (piece.length == 0) return false;
  piece.line_start = next_starts_line_;
  piece.line_number = line_number_;
  piece.continued = false;
  // A piece that does not end its line is followed by the rest of the line,
  // if anything follows at all.
  next_starts_line_ = piece.text[piece.length - 1] == '\n';
  if (next_starts_line_) ++line_number_;
  return true;
}

bool ini_piece_reader::next_looking_ahead(ini_piece &piece) {
  if (!next(piece)) return false;
  if (!next_starts_line_) {
    int c = getc(fp_);
    if (c != EOF) {
      ungetc(c, fp_);
      piece.continued = true;
    }
  }
  return true;
}
