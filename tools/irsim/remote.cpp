// irsim remote: the terminal as the simulated player's remote control, with
// the keys the player receives shown as they arrive.
#include "tools/irsim/remote.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dorv_remote/terminal_remote.h"
#include "platform/unique_fd.h"
#include "tools/irsim/sim_root.h"

namespace {

// The received-keys log, followed from where it ended when the remote started.
struct received_log {
  std::string path;
  unique_fd fd;
  off_t offset = 0;
  std::string partial; // bytes of a word that has not arrived whole
};

// Shows the words appended to the log since the last look.
void show_new_words(received_log &log) {
  struct stat st;
  if (fstat(log.fd.get(), &st) != 0) return;
  if (st.st_size < log.offset) { // emptied meanwhile: follow from its new end
    log.offset = st.st_size;
    log.partial.clear();
  }
  char chunk[4096];
  while (log.offset < st.st_size) {
    ssize_t got = pread(log.fd.get(), chunk, sizeof chunk, log.offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    log.partial.append(chunk, static_cast<size_t>(got));
    log.offset += got;
  }
  size_t at = 0;
  for (; at + 4 <= log.partial.size(); at += 4) {
    const auto *b = reinterpret_cast<const unsigned char *>(log.partial.data() + at);
    wdtvcode code = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    show_remote_key("received", wdtvcode_to_str(code), code);
  }
  log.partial.erase(0, at);
}

} // namespace

int run_remote(const std::string &root) {
  // Without a terminal nothing else is worth looking at.
  if (!remote_terminal_available("irsim")) return 2;
  std::string message;
  unique_fd native(sim_open_remote(root, message));
  if (!native.valid()) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    return 1;
  }
  received_log log;
  log.path = root + "/dev/ir";
  log.fd.reset(open(log.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!log.fd.valid() || fstat(log.fd.get(), &st) != 0) {
    std::fprintf(stderr, "irsim: cannot read %s: %s\n", log.path.c_str(), std::strerror(errno));
    return 1;
  }
  log.offset = st.st_size;

  std::string native_path = root + "/dev/ir.native";
  remote_target target;
  target.press = [&](const remote_action &action) {
    if (!sim_write_word(native.get(), action.code)) {
      std::fprintf(stderr, "irsim: cannot write to %s: %s\n", native_path.c_str(),
                   errno == EPIPE ? "dorvd stopped reading" : std::strerror(errno));
      return 1;
    }
    show_remote_key("pressed", action.key_name, action.code);
    return -1;
  };
  target.show_news = [&] {
    show_new_words(log);
    return -1;
  };
  return run_terminal_remote("irsim", "Remote of " + root + ": the keys the player receives show as they arrive.",
                             target, 2);
}
