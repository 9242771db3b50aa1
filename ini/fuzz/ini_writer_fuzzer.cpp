// Fuzzes the INI writer as a round trip: every ini_puts(S, K, V) that returns
// 1 reads back with ini_gets as V, and one returns 0 (errno EINVAL, the file
// untouched, no temporary file) exactly when S, K or V is not what the syntax
// can carry and the file does not hold V under S and K already (a set of the
// value held returns 1 and leaves the file untouched, whatever the value); the
// mended S, K and V are then written. After the set the reader
// sees every other section, key and value as before; setting V again changes
// nothing; deleting K again leaves only the other entries; deleting S keeps
// the other sections; no temporary file stays behind. Line by line, every
// change keeps each line that it does not concern and that holds any byte
// other than an ASCII blank (bytes 0x80-0xFF are text), byte for byte but for
// the leading ASCII blanks of a short line (kept before a byte-order mark); it
// joins no lines and leaves no pieces of a long line behind.
//
// Input: three 16-bit lengths (section, key, value), those bytes, then the
// initial file.
// In the file, the byte 0x01 followed by a fill byte and an offset byte pads
// the line with the fill byte up to (offset % 16) bytes short of the next
// 511-byte piece boundary, so that short inputs make long lines whose later
// pieces start with what follows: "[", blanks, an entry.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <vector>

#include "ini/fuzz/fuzz_support.h"
#include "ini/ini.h"
#include "ini/test_files.h"

namespace {

using ini_fuzz::file_view;
using ini_fuzz::section_view;

// The reader takes a line in pieces of this many bytes, line end included.
constexpr size_t piece_size = 511;
// So the longest lines the writer can compose: "[" S "]" and K "=" V, each
// with its line end.
constexpr size_t max_section = piece_size - 3;
constexpr size_t max_key_and_value = piece_size - 2;
// Names and values are taken up to this length, beyond the limits.
constexpr size_t max_taken = 1024;
// Padding stops here, so that the many scans of a check stay quick.
constexpr size_t max_padded_file = 8192;
constexpr char pad_marker = '\x01';

// The ASCII controls and the space; never a byte from 0x80 to 0xFF.
bool is_blank(char c) { return c >= '\x01' && c <= ' '; }

char fold_case(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool names_equal(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) return false;
  }
  return true;
}

void replace_all(std::string &text, const char *bytes, char by) {
  for (char &c : text) {
    if (c == '\0' || strchr(bytes, c) != nullptr) c = by;
  }
}

// A section name is everything between "[" and the first "]", blanks
// included; it cannot hold "]" or a line break (CR or LF).
std::string mend_section(std::string name) {
  if (name.size() > max_section) name.resize(max_section);
  replace_all(name, "]\r\n", '_');
  return name;
}

// A key starts with no blank, "[", ";" or "#", ends with no blank, holds no
// "=" or ":" (the separators) and no line break, does not start with a UTF-8
// byte-order mark, and is not empty.
std::string mend_key(std::string key) {
  if (key.size() > max_key_and_value) key.resize(max_key_and_value);
  replace_all(key, "=:\r\n", '_');
  if (key.empty()) key = "k";
  if (is_blank(key.front()) || strchr("[;#", key.front()) != nullptr) key.front() = 'k';
  if (is_blank(key.back())) key.back() = 'k';
  if (key.compare(0, 3, "\xef\xbb\xbf") == 0) key.front() = 'k';
  return key;
}

// Whether the writer puts the value inside double quotes: the reader would
// cut the blanks at its ends or remove its enclosing pair of quotes.
bool needs_quotes(const std::string &value) {
  if (value.empty()) return false;
  return is_blank(value.front()) || is_blank(value.back()) || (value.front() == '"' && value.back() == '"');
}

// The value as the writer writes it after "=".
std::string written_value(const std::string &value) { return needs_quotes(value) ? '"' + value + '"' : value; }

// A value has no line break, and fits into max_length bytes with the quotes
// that it needs.
std::string mend_value(std::string value, size_t max_length) {
  if (value.size() > max_length) value.resize(max_length);
  replace_all(value, "\r\n", '_');
  if (needs_quotes(value) && value.size() + 2 > max_length) value.resize(max_length >= 2 ? max_length - 2 : 0);
  return value;
}

struct input {
  std::string section, key, value, file;
};

// What the writer may write so that the reader gives it back: the same
// section, key and value when they need no mending.
input mended(input in) {
  in.section = mend_section(in.section);
  in.key = mend_key(in.key);
  in.value = mend_value(in.value, max_key_and_value - in.key.size());
  return in;
}

bool same_call(const input &a, const input &b) {
  return a.section == b.section && a.key == b.key && a.value == b.value;
}

size_t take_length(const uint8_t *&data, size_t &size) {
  if (size < 2) return 0;
  size_t length = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
  data += 2;
  size -= 2;
  return length;
}

std::string take_text(const uint8_t *&data, size_t &size, size_t length) {
  length = std::min(length, size);
  std::string text(reinterpret_cast<const char *>(data), length);
  data += length;
  size -= length;
  return text;
}

// A text as a C string carries it: up to its first zero byte.
std::string as_text(std::string text) { return text.substr(0, text.find('\0')); }

// Expands the padding markers of the file part.
std::string expand_file(const std::string &raw) {
  std::string file;
  size_t line_length = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == pad_marker && i + 2 < raw.size()) {
      char fill = raw[i + 1] == '\n' ? ' ' : raw[i + 1];
      size_t short_by = static_cast<unsigned char>(raw[i + 2]) % 16;
      i += 2;
      do {
        file += fill;
        ++line_length;
      } while ((line_length + short_by) % piece_size != 0 && file.size() < max_padded_file);
      continue;
    }
    file += raw[i];
    line_length = raw[i] == '\n' ? 0 : line_length + 1;
  }
  return file;
}

// The call as the input gives it, not mended.
input parse(const uint8_t *data, size_t size) {
  size_t section_length = take_length(data, size) % max_taken;
  size_t key_length = take_length(data, size) % max_taken;
  size_t value_length = take_length(data, size) % max_taken;
  input in;
  in.section = as_text(take_text(data, size, section_length));
  in.key = as_text(take_text(data, size, key_length));
  in.value = as_text(take_text(data, size, value_length));
  in.file = expand_file(take_text(data, size, size));
  return in;
}

// Two enumerations that stopped at their bound are compared as far as both go.
template <typename T, typename Equal>
bool same_list(const std::vector<T> &a, bool a_complete, const std::vector<T> &b, bool b_complete, Equal equal) {
  if (a_complete && b_complete && a.size() != b.size()) return false;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (!equal(a[i], b[i])) return false;
  }
  return true;
}

bool same_section(const section_view &a, const section_view &b) {
  return a.name == b.name && same_list(a.entries, a.complete, b.entries, b.complete,
                                       [](const auto &x, const auto &y) { return x == y; });
}

// Leaves out what setting or deleting K in S may change: the key K in the
// sections named S.
file_view without_key(file_view view, const input &in) {
  for (section_view &section : view.sections) {
    if (!names_equal(section.name, in.section)) continue;
    auto &entries = section.entries;
    for (auto it = entries.begin(); it != entries.end();) {
      it = names_equal(it->first, in.key) ? entries.erase(it) : it + 1;
    }
  }
  return view;
}

bool same_but_key(const file_view &before, const file_view &after, const input &in) {
  file_view a = without_key(before, in);
  file_view b = without_key(after, in);
  // A new section S at the end, with nothing but K in it.
  if (a.complete && b.complete && b.sections.size() == a.sections.size() + 1 &&
      b.sections.back().name == in.section && b.sections.back().entries.empty()) {
    b.sections.pop_back();
  }
  return same_list(a.sections, a.complete, b.sections, b.complete, same_section);
}

// Leaves out the sections named S; for an empty S, the entries before the
// first header instead.
file_view without_section(file_view view, const input &in) {
  auto &sections = view.sections;
  for (auto it = sections.begin(); it != sections.end();) {
    bool before_first_header = it == sections.begin();
    bool named = before_first_header ? in.section.empty() : names_equal(it->name, in.section);
    it = named ? sections.erase(it) : it + 1;
  }
  return view;
}

bool same_but_section(const file_view &before, const file_view &after, const input &in) {
  file_view a = without_section(before, in);
  file_view b = without_section(after, in);
  return same_list(a.sections, a.complete, b.sections, b.complete, same_section);
}

// ---- line by line ----

enum class piece_kind { header, broken_header, comment, entry, other };

struct piece_view {
  piece_kind kind = piece_kind::other;
  std::string name;  // of a header or an entry
};

// How the reader takes a piece: as a text, up to its first zero byte, and
// as if a UTF-8 byte-order mark at its start were not there.
piece_view classify(const std::string &piece) {
  const std::string text = piece.substr(0, piece.find('\0'));
  static const std::string byte_order_mark = "\xef\xbb\xbf";
  size_t start = text.compare(0, byte_order_mark.size(), byte_order_mark) == 0 ? byte_order_mark.size() : 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  piece_view view;
  if (start == text.size()) return view;
  if (text[start] == '[') {
    size_t close = text.find(']', start);
    if (close == std::string::npos) {
      view.kind = piece_kind::broken_header;
    } else {
      view.kind = piece_kind::header;
      view.name = text.substr(start + 1, close - start - 1);
    }
    return view;
  }
  if (text[start] == ';' || text[start] == '#') {
    view.kind = piece_kind::comment;
    return view;
  }
  size_t separator = text.find('=', start);
  if (separator == std::string::npos) separator = text.find(':', start);
  if (separator == std::string::npos) return view;
  size_t end = separator;
  while (end > start && is_blank(text[end - 1])) --end;
  view.kind = piece_kind::entry;
  view.name = text.substr(start, end - start);
  return view;
}

// A physical line: its bytes without the line end, and the reader's pieces.
struct line {
  std::string text;
  std::vector<std::string> pieces;
  bool is_long() const { return pieces.size() > 1; }
};

std::vector<line> lines_of(const std::string &file) {
  std::vector<line> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    bool has_end = end != std::string::npos;
    if (!has_end) end = file.size();
    line l;
    l.text = file.substr(start, end - start);
    const std::string whole = has_end ? l.text + "\n" : l.text;
    for (size_t at = 0; at < whole.size(); at += piece_size) l.pieces.push_back(whole.substr(at, piece_size));
    lines.push_back(l);
    start = end + 1;
  }
  return lines;
}

// How a rewrite copies a line it does not change: a short line without its
// leading blanks (unless a byte-order mark follows them), a long one byte for
// byte. False for a line that a copy drops: a short one of ASCII blanks only.
// A byte 0x80-0xFF is text and keeps its line.
bool copied_form(const line &l, std::string &form) {
  if (l.is_long()) {
    form = l.text;
    return true;
  }
  size_t start = 0;
  while (start < l.text.size() && is_blank(l.text[start])) ++start;
  if (l.text.compare(start, 3, "\xef\xbb\xbf") == 0) start = 0;
  form = l.text.substr(start);
  return !form.empty();
}

enum class operation { set_key, delete_key, delete_section };

// The lines that an operation on S and K may change: those with a piece that
// is the header of a section named S, or, in such a section (for an empty S
// the entries before the first header), an entry of K or, when the section is
// deleted, any piece.
std::vector<bool> concerned_lines(const std::vector<line> &lines, const input &in, operation op) {
  std::vector<bool> concerned;
  bool in_section = in.section.empty();
  for (const line &l : lines) {
    bool hit = false;
    for (const std::string &piece : l.pieces) {
      piece_view view = classify(piece);
      if (view.kind == piece_kind::header || view.kind == piece_kind::broken_header) {
        in_section = view.kind == piece_kind::header && !in.section.empty() && names_equal(view.name, in.section);
        hit = hit || in_section;
      } else if (in_section) {
        hit = hit || op == operation::delete_section ||
              (view.kind == piece_kind::entry && names_equal(view.name, in.key));
      }
    }
    concerned.push_back(hit);
  }
  return concerned;
}

// Checks one ini_puts call line by line, from the file before it to the file
// after it: every line it does not concern is there, in order, as a copy
// keeps it; every other line is a copied line, a blank line, a line the
// writer composes, or a part of a concerned long line cut where the reader
// cuts it: the front pieces (followed by the new entry when one is set), or
// the back pieces from one that the reader sees as a header or an entry.
void check_lines(const std::string &before, const std::string &after, const input &in, operation op) {
  if (after == before) return;  // not rewritten at all: the value was there already
  const std::vector<line> old_lines = lines_of(before);
  const std::vector<line> new_lines = lines_of(after);
  const std::vector<bool> concerned = concerned_lines(old_lines, in, op);
  const std::string entry = in.key + "=" + written_value(in.value);

  std::set<std::string> allowed = {""};
  if (op == operation::set_key) {
    allowed.insert(entry);
    allowed.insert("[" + in.section + "]");
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < old_lines.size(); ++i) {
    const line &l = old_lines[i];
    std::string form;
    if (copied_form(l, form)) {
      allowed.insert(form);
      if (!concerned[i]) kept.push_back(form);
    }
    if (!concerned[i] || !l.is_long()) continue;
    for (size_t piece = 1; piece < l.pieces.size(); ++piece) {
      const std::string front = l.text.substr(0, piece * piece_size);
      allowed.insert(front);
      if (op == operation::set_key) allowed.insert(front + entry);
      piece_kind kind = classify(l.pieces[piece]).kind;
      if (kind == piece_kind::header || kind == piece_kind::broken_header || kind == piece_kind::entry) {
        allowed.insert(l.text.substr(piece * piece_size));
      }
    }
  }

  size_t next_kept = 0;
  for (const line &l : new_lines) {
    FUZZ_CHECK(allowed.count(l.text) == 1);
    if (next_kept < kept.size() && l.text == kept[next_kept]) ++next_kept;
  }
  FUZZ_CHECK(next_kept == kept.size());
}

std::vector<std::string> directory_entries(const std::string &directory) {
  std::vector<std::string> names;
  DIR *dir = opendir(directory.c_str());
  FUZZ_CHECK(dir != nullptr);
  while (const dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = ini_test::scratch_path("writer.ini");
  const std::vector<std::string> only_the_file = {"writer.ini"};
  const input given = parse(data, size);
  const input in = mended(given);
  const char *section = in.section.c_str();
  const char *key = in.key.c_str();
  const char *value = in.value.c_str();
  FUZZ_CHECK(ini_test::write_file(path, in.file));
  const file_view before = ini_fuzz::view_of_file(path);

  // The call as given is written exactly when it needs no mending, and is
  // no change when the file holds its value already.
  const bool held = given.value.find('\n') == std::string::npos &&
                    ini_fuzz::get(given.section.c_str(), given.key.c_str(), path) == given.value;
  errno = 0;
  int result = ini_puts(given.section.c_str(), given.key.c_str(), given.value.c_str(), path.c_str());
  int error = errno;
  if (held) {
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(ini_test::read_file(path) == in.file);
  }
  if (same_call(given, in)) {
    FUZZ_CHECK(result == 1);
  } else {
    if (!held) FUZZ_CHECK(result == 0 && error == EINVAL);
    FUZZ_CHECK(ini_test::read_file(path) == in.file);
    FUZZ_CHECK(directory_entries(ini_test::scratch_directory()) == only_the_file);
    FUZZ_CHECK(ini_puts(section, key, value, path.c_str()) == 1);
  }
  // Every set that returns 1 reads back as the value written.
  FUZZ_CHECK(ini_fuzz::get(section, key, path) == in.value);
  FUZZ_CHECK(same_but_key(before, ini_fuzz::view_of_file(path), in));
  FUZZ_CHECK(directory_entries(ini_test::scratch_directory()) == only_the_file);
  const std::string written = ini_test::read_file(path);
  check_lines(in.file, written, in, operation::set_key);

  // Storing the same value again is no change at all.
  FUZZ_CHECK(ini_puts(section, key, value, path.c_str()) == 1);
  FUZZ_CHECK(ini_test::read_file(path) == written);

  // Deleting the entry touches nothing else either.
  FUZZ_CHECK(ini_puts(section, key, nullptr, path.c_str()) == 1);
  FUZZ_CHECK(same_but_key(before, ini_fuzz::view_of_file(path), in));
  FUZZ_CHECK(directory_entries(ini_test::scratch_directory()) == only_the_file);
  const std::string deleted = ini_test::read_file(path);
  check_lines(written, deleted, in, operation::delete_key);

  // Deleting the section S keeps every other section as it was.
  FUZZ_CHECK(ini_puts(section, nullptr, nullptr, path.c_str()) == 1);
  FUZZ_CHECK(same_but_section(before, ini_fuzz::view_of_file(path), in));
  check_lines(deleted, ini_test::read_file(path), in, operation::delete_section);
  return 0;
}
