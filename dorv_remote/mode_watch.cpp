// Following dorvd's mode file; see mode_watch.h.
#include "dorv_remote/mode_watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "ir_config/ir_config.h"
#include "platform/cloexec.h"
#include "platform/read_all.h"
#include "platform/unique_fd.h"

// Reads a mode name from a file and tells a polling caller when it changes. The poll takes a
// failed read as an empty mode, compares it with the last one seen and sets the due time the wait
// is counted from.
bool read_mode_file(const std::string &path, std::string &mode) {
  // Non-blocking: a FIFO in the file's place must not hold the client up.
  unique_fd fd(open_cloexec(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  struct stat about;
  if (!fd.valid() || fstat(fd.get(), &about) != 0 || !S_ISREG(about.st_mode)) return false;
  std::string text;
  if (read_all(fd.get(), text, MODE_NAME_MAX + 1) != read_all_result::done) return false;
  if (text.empty() || text.back() != '\n') return false;
  text.pop_back();
  if (!mode_name_valid(text.data(), text.size())) return false;
  // Assigned only after every check, so a failed read leaves the caller's string alone.
  mode = text;
  return true;
}

bool mode_watch_poll(mode_watch &watch, long long now_ms) {
  if (watch.due_ms != 0 && now_ms < watch.due_ms) return false;
  // Counted from now_ms, not the old due time: due at 2000 but polled at 5000, it looks next at
  // 6000.
  watch.due_ms = now_ms + MODE_WATCH_PERIOD_MS;
  std::string mode;
  if (!read_mode_file(watch.path, mode)) mode.clear();
  if (mode == watch.mode) return false;
  watch.mode = mode;
  return true;
}

long long mode_watch_wait_ms(const mode_watch &watch, long long now_ms) {
  return watch.due_ms == 0 || now_ms >= watch.due_ms ? 0 : watch.due_ms - now_ms;
}
