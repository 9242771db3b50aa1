// irsim remote: the terminal as the simulated player's remote control, with
// the keys the player receives shown as they arrive.
#include "tools/irsim/remote.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dorv_remote/terminal_remote.h"
#include "platform/sim_root.h"
#include "platform/unique_fd.h"

namespace {

// Shows the words appended to the log since the last look.
void show_new_words(received_follower &log) {
  std::vector<uint32_t> words;
  sim_read_new_words(log, words);
  for (uint32_t code : words) show_remote_key("received", wdtvcode_to_str(code), code);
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
  received_follower log;
  if (!sim_follow_from_end(root + "/dev/ir", log, message)) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    return 1;
  }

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
