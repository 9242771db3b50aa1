// Fuzzes the INI writer as a round trip: after ini_puts(S, K, V) the reader
// gives V back for S and K, and sees every other section, key and value as
// before; setting V again changes nothing; deleting K again leaves only the
// other entries; deleting S keeps the other sections; no temporary file stays
// behind.
//
// Input: three 16-bit lengths (section, key, value), those bytes, then the
// initial file. Names and values are mended into what the syntax can carry.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "ini/fuzz/fuzz_support.h"
#include "ini/ini.h"
#include "ini/test_files.h"

namespace {

using ini_fuzz::file_view;
using ini_fuzz::section_view;

// The writer's limits: a header carries 507 bytes of name, an entry 509 bytes
// of key, "=" and value.
constexpr size_t max_section = 507;
constexpr size_t max_entry = 509;

bool is_blank(char c) { return c != '\0' && static_cast<signed char>(c) < 33; }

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
// included; it cannot hold "]" or a line end.
std::string mend_section(std::string name) {
  replace_all(name, "]\n", '_');
  return name;
}

// A key starts with no blank, "[", ";" or "#", ends with no blank, holds no
// "=" (the first "=" separates it) and no line end, and is not empty.
std::string mend_key(std::string key) {
  replace_all(key, "=\n", '_');
  if (key.empty()) key = "k";
  if (is_blank(key.front()) || strchr("[;#", key.front()) != nullptr) key.front() = 'k';
  if (is_blank(key.back())) key.back() = 'k';
  return key;
}

// A value has no blanks at its ends, no line end, and is not enclosed in
// double quotes (the reader would remove them).
std::string mend_value(std::string value) {
  replace_all(value, "\n", '_');
  if (value.empty()) return value;
  if (is_blank(value.front())) value.front() = 'v';
  if (is_blank(value.back())) value.back() = 'v';
  if (value.front() == '"' && value.back() == '"') value.back() = 'v';
  return value;
}

struct input {
  std::string section, key, value, file;
};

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

input parse(const uint8_t *data, size_t size) {
  size_t section_length = take_length(data, size) % (max_section + 1);
  size_t key_length = take_length(data, size) % (max_entry - 1) + 1;
  size_t value_length = take_length(data, size) % (max_entry - key_length);
  input in;
  in.section = mend_section(take_text(data, size, section_length));
  in.key = mend_key(take_text(data, size, key_length));
  in.value = mend_value(take_text(data, size, value_length));
  in.file = take_text(data, size, size);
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
  const input in = parse(data, size);
  const char *section = in.section.c_str();
  const char *key = in.key.c_str();
  const char *value = in.value.c_str();
  FUZZ_CHECK(ini_test::write_file(path, in.file));
  const file_view before = ini_fuzz::view_of_file(path);

  FUZZ_CHECK(ini_puts(section, key, value, path.c_str()) == 1);
  FUZZ_CHECK(ini_fuzz::get(section, key, path) == in.value);
  FUZZ_CHECK(same_but_key(before, ini_fuzz::view_of_file(path), in));
  FUZZ_CHECK(directory_entries(ini_test::scratch_directory()) == std::vector<std::string>{"writer.ini"});

  // Storing the same value again is no change at all.
  const std::string written = ini_test::read_file(path);
  FUZZ_CHECK(ini_puts(section, key, value, path.c_str()) == 1);
  FUZZ_CHECK(ini_test::read_file(path) == written);

  // Deleting the entry touches nothing else either.
  FUZZ_CHECK(ini_puts(section, key, nullptr, path.c_str()) == 1);
  FUZZ_CHECK(same_but_key(before, ini_fuzz::view_of_file(path), in));
  FUZZ_CHECK(directory_entries(ini_test::scratch_directory()) == std::vector<std::string>{"writer.ini"});

  // Deleting the section S keeps every other section as it was.
  FUZZ_CHECK(ini_puts(section, nullptr, nullptr, path.c_str()) == 1);
  FUZZ_CHECK(same_but_section(before, ini_fuzz::view_of_file(path), in));
  return 0;
}
