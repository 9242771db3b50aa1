// Scratch files for the INI module's tests and fuzzers: one private directory
// per process, and whole-file reads and writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ini_test {

inline int remove_scratch_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// The process's own scratch directory, made once (under $TMPDIR or /tmp) and
// removed with its content when the process exits.
inline const std::string &scratch_directory() {
  static const std::string directory = [] {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ini_test_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    return pattern;
  }();
  // Only the process that made it removes it: a forked child (a death test)
  // exits while its parent still works there.
  static const pid_t owner = getpid();
  static const bool cleanup_registered = std::atexit([] {
    if (getpid() == owner) nftw(directory.c_str(), remove_scratch_entry, 16, FTW_DEPTH | FTW_PHYS);
  }) == 0;
  (void)cleanup_registered;
  return directory;
}

inline std::string scratch_path(const std::string &name) { return scratch_directory() + "/" + name; }

inline bool write_file(const std::string &path, const std::string &content) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  bool ok = fwrite(content.data(), 1, content.size(), fp) == content.size();
  return fclose(fp) == 0 && ok;
}

// The file's bytes, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "rb");
  if (fp == nullptr) return "<missing>";
  std::string content;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, fp)) > 0) content.append(buffer, n);
  fclose(fp);
  return content;
}

inline bool exists(const std::string &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

}  // namespace ini_test
