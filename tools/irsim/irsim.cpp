// irsim: the simulated player for people and tests — create a root, press keys
// on the simulated remote, list what the player received.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ir_io/ir_io.h"
#include "platform/unique_fd.h"
#include "tools/irsim/sim_root.h"

namespace {

const char USAGE[] =
    "usage: irsim [-r ROOT] COMMAND [ARG...]\n"
    "The simulation root is ROOT, else $DORV_SIM_ROOT; dorvd and dorvc use it when\n"
    "started with DORV_SIM_ROOT=ROOT.\n"
    "Commands:\n"
    "  init            create ROOT with dev/ir (keys the player received) and\n"
    "                  dev/ir.native (the remote)\n"
    "  press TOKEN...  press keys on the remote: key names, raw codes (5 or more\n"
    "                  digits) and pauses in milliseconds (1 to 4 digits)\n"
    "  received        list the keys the player received: code and name, one a line\n"
    "  keys            list the key names and their codes\n";

int usage_error(const char *message) {
  std::fprintf(stderr, "irsim: %s\n%s", message, USAGE);
  return 2;
}

int run_init(const std::string &root, int, char **) {
  std::string message = sim_root_create(root);
  if (!message.empty()) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    return 1;
  }
  std::printf("simulation root ready: %s\n", root.c_str());
  return 0;
}

bool write_word(int fd, uint32_t word) {
  unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  for (;;) {
    ssize_t written = write(fd, bytes, sizeof bytes);
    if (written == 4) return true;
    if (written < 0 && errno == EINTR) continue;
    return false;
  }
}

int run_press(const std::string &root, int argc, char **argv) {
  if (argc == 0) return usage_error("press needs at least one key");
  std::vector<command_token> tokens;
  for (int i = 0; i < argc; ++i) {
    tokens.push_back(parse_command_token(argv[i]));
    if (tokens.back().kind == TOKEN_UNKNOWN) {
      std::fprintf(stderr, "irsim: '%s' is not a key name, raw code or pause; nothing pressed\n", argv[i]);
      return 2;
    }
  }
  std::string path = root + "/dev/ir.native";
  // Not waiting for a reader: pressing keys with no daemon running is a mistake to report.
  unique_fd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENXIO) {
      std::fprintf(stderr, "irsim: nobody reads %s; start dorvd with DORV_SIM_ROOT=%s\n", path.c_str(),
                   root.c_str());
    } else {
      std::fprintf(stderr, "irsim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    }
    return 1;
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  for (const command_token &token : tokens) {
    if (token.kind == TOKEN_PAUSE) {
      usleep(static_cast<useconds_t>(token.value) * 1000);
    } else if (!write_word(fd.get(), token.value)) {
      std::fprintf(stderr, "irsim: cannot write to %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}

int run_received(const std::string &root, int argc, char **) {
  if (argc != 0) return usage_error("received takes no arguments");
  std::vector<uint32_t> words;
  std::string message;
  bool read = sim_read_received(root + "/dev/ir", words, message);
  if (!message.empty()) std::fprintf(stderr, "irsim: %s\n", message.c_str());
  if (!read) return 1;
  for (uint32_t word : words) std::printf("%10lu %s\n", static_cast<unsigned long>(word), wdtvcode_to_str(word));
  return 0;
}

int run_keys(const std::string &, int argc, char **) {
  if (argc != 0) return usage_error("keys takes no arguments");
  for (int i = 0; i < ir_key_count; ++i) {
    std::printf("%-9s %10lu 0x%08lX\n", ir_keys[i].name, static_cast<unsigned long>(ir_keys[i].code),
                static_cast<unsigned long>(ir_keys[i].code));
  }
  return 0;
}

struct command {
  const char *name;
  bool needs_root;
  int (*run)(const std::string &root, int argc, char **argv);
};

const command COMMANDS[] = {
    {"init", true, run_init},
    {"press", true, run_press},
    {"received", true, run_received},
    {"keys", false, run_keys},
};

} // namespace

int main(int argc, char **argv) {
  int at = 1;
  std::string root;
  if (at < argc && (std::strcmp(argv[at], "-h") == 0 || std::strcmp(argv[at], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (at < argc && std::strcmp(argv[at], "-r") == 0) {
    if (at + 1 >= argc) return usage_error("-r needs a directory");
    root = argv[at + 1];
    at += 2;
  } else if (const char *env = std::getenv("DORV_SIM_ROOT")) {
    root = env;
  }
  if (at >= argc) return usage_error("no command given");
  for (const command &c : COMMANDS) {
    if (std::strcmp(argv[at], c.name) != 0) continue;
    if (c.needs_root && root.empty()) return usage_error("no simulation root: give -r ROOT or set DORV_SIM_ROOT");
    return c.run(root, argc - at - 1, argv + at + 1);
  }
  return usage_error((std::string("unknown command '") + argv[at] + "'").c_str());
}
