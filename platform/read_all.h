// Reading an open file to its end, for the small files the programs read
// whole (a password file, the simulated player's key log).
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <unistd.h>

enum class read_all_result {
  done,     // bytes holds everything up to the end of the file
  failed,   // a read failed; errno says why
  too_long, // more than limit bytes came; bytes holds what was read so far
};

// Appends what fd holds from its position to its end to bytes, retrying a
// read that a signal interrupts, and stops once more than limit bytes have
// been appended.
inline read_all_result read_all(int fd, std::string &bytes, size_t limit = std::string::npos) {
  const size_t start = bytes.size();
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return read_all_result::failed;
    if (got == 0) return read_all_result::done;
    bytes.append(chunk, static_cast<size_t>(got));
    if (bytes.size() - start > limit) return read_all_result::too_long;
  }
}
