// Helpers shared by the INI fuzzers: checks that abort on a violation, and the
// reader's whole view of a file (every section, key and value it can reach).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ini/ini.h"

#include "test_support/fuzz_check.h"

namespace ini_fuzz {

// Bounds the scans: every call of the reader scans the file once.
constexpr int max_enumerated = 48;
// Found values never hold a newline, so this default marks "not found".
constexpr char not_found[] = "\n";

struct section_view {
  std::string name;  // "" for the entries before the first header
  std::vector<std::pair<std::string, std::string>> entries;  // key, value
  bool complete = true;  // false when the enumeration stopped at its bound
};

struct file_view {
  std::vector<section_view> sections;
  bool complete = true;
};

inline std::string get(const char *section, const char *key, const std::string &path) {
  char buffer[512];
  int length = ini_gets(section, key, not_found, buffer, sizeof buffer, path.c_str());
  FUZZ_CHECK(length >= 0 && length < static_cast<int>(sizeof buffer));
  FUZZ_CHECK(buffer[length] == '\0');
  return std::string(buffer, static_cast<size_t>(length));
}

inline section_view view_of_section(const char *section, const std::string &path) {
  section_view view;
  view.name = section != nullptr ? section : "";
  view.complete = false;
  for (int i = 0; i < max_enumerated; ++i) {
    char key[512];
    int length = ini_getkey(section, i, key, sizeof key, path.c_str());
    FUZZ_CHECK(length >= 0 && length < static_cast<int>(sizeof key) && key[length] == '\0');
    if (length == 0) {
      view.complete = true;
      break;
    }
    std::string value = get(section, key, path);
    FUZZ_CHECK(value != not_found);  // an enumerated key is always found
    view.entries.emplace_back(key, value);
  }
  return view;
}

// The entries before the first header, then every section in file order.
inline file_view view_of_file(const std::string &path) {
  file_view view;
  view.sections.push_back(view_of_section(nullptr, path));
  view.complete = false;
  for (int i = 0; i < max_enumerated; ++i) {
    char name[512];
    int length = ini_getsection(i, name, sizeof name, path.c_str());
    FUZZ_CHECK(length >= 0 && length < static_cast<int>(sizeof name) && name[length] == '\0');
    if (length == 0) {
      view.complete = true;
      break;
    }
    view.sections.push_back(view_of_section(name, path));
  }
  return view;
}

}  // namespace ini_fuzz
