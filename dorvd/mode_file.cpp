// The mode file; see mode_file.h.
#include "dorvd/mode_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "ir_config/ir_config.h"
#include "platform/cloexec.h"
#include "platform/unique_fd.h"

namespace {

// Writes all of size bytes; false with errno set.
bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

int write_mode_file(const char *path, const char *name) {
  // A name of its own for the temporary file (mkstemp creates it, and follows
  // no link that another user of /tmp left under that name).
  static const char SUFFIX[] = ".XXXXXX";
  char temporary[4096];
  size_t path_size = std::strlen(path);
  if (path_size + sizeof SUFFIX > sizeof temporary) return ENAMETOOLONG;
  std::memcpy(temporary, path, path_size);
  std::memcpy(temporary + path_size, SUFFIX, sizeof SUFFIX);
  char line[MODE_NAME_MAX + 2];
  size_t size = std::strlen(name);
  if (size > static_cast<size_t>(MODE_NAME_MAX)) size = MODE_NAME_MAX;
  std::memcpy(line, name, size);
  line[size++] = '\n';
  unique_fd fd(mkstemp_cloexec(temporary));
  if (!fd.valid()) return errno;
  bool done = fchmod(fd.get(), 0644) == 0 && write_all(fd.get(), line, size);
  if (done) done = close(fd.release()) == 0;
  if (done) done = rename(temporary, path) == 0;
  if (done) return 0;
  int error = errno;
  unlink(temporary);
  return error;
}
