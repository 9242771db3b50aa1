// Fuzzes the INI reader: any bytes as the file, looked up and enumerated with
// names from the file itself and buffers of small and odd sizes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "ini/fuzz/fuzz_support.h"
#include "ini/ini.h"
#include "ini/test_files.h"

namespace {

using ini_fuzz::get;

// A cut text is the front of the whole text, and its length is returned.
void check_cuts(const char *section, const char *key, const std::string &path) {
  const std::string whole = get(section, key, path);
  for (int size : {1, 2, 3, 7, 64}) {
    char buffer[64];
    memset(buffer, 'z', sizeof buffer);
    int length = ini_gets(section, key, ini_fuzz::not_found, buffer, size, path.c_str());
    FUZZ_CHECK(length >= 0 && length < size && buffer[length] == '\0');
    FUZZ_CHECK(whole.compare(0, static_cast<size_t>(length), buffer) == 0);
    FUZZ_CHECK(static_cast<size_t>(length) == std::min(whole.size(), static_cast<size_t>(size - 1)));
  }
  (void)ini_getl(section, key, 7, path.c_str());
}

void check_enumeration_cuts(const std::string &path) {
  for (int index : {0, 1, 5}) {
    for (int size : {1, 2, 5}) {
      char buffer[8] = "zzzzzzz";
      int length = ini_getsection(index, buffer, size, path.c_str());
      FUZZ_CHECK(length >= 0 && length < size && buffer[length] == '\0');
      memset(buffer, 'z', sizeof buffer);
      length = ini_getkey(nullptr, index, buffer, size, path.c_str());
      FUZZ_CHECK(length >= 0 && length < size && buffer[length] == '\0');
      memset(buffer, 'z', sizeof buffer);
      length = ini_getkey("a", index, buffer, size, path.c_str());
      FUZZ_CHECK(length >= 0 && length < size && buffer[length] == '\0');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = ini_test::scratch_path("reader.ini");
  FUZZ_CHECK(ini_test::write_file(path, std::string(reinterpret_cast<const char *>(data), size)));

  // Every section and key the enumeration reaches is found again by name.
  for (const ini_fuzz::section_view &section : ini_fuzz::view_of_file(path).sections) {
    const char *name = section.name.empty() ? nullptr : section.name.c_str();
    for (const auto &entry : section.entries) check_cuts(name, entry.first.c_str(), path);
  }
  for (const char *section : {static_cast<const char *>(nullptr), "", "a", "A", " a "}) {
    for (const char *key : {"", "k", "K", "a"}) check_cuts(section, key, path);
  }
  check_enumeration_cuts(path);
  return 0;
}
