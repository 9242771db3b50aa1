// dorv-check: irsim check as a program of its own, for the player, so that a
// configuration can be tried there before dorvd is told to load it (kill -HUP).
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tools/irsim/check.h"

namespace {

const char USAGE[] =
    "usage: dorv-check [-v] [FILE]\n"
    "Loads FILE (default /tmp/dorv.conf) with dorvd's own loader, prints its event\n"
    "table and warns about likely mistakes (-v: also what dorvd prints while\n"
    "loading). Exit status 0 when clean, 1 with warnings, 2 when dorvd would load\n"
    "no table.\n";

} // namespace

int main(int argc, char **argv) {
  int at = 1;
  if (at < argc && (std::strcmp(argv[at], "-h") == 0 || std::strcmp(argv[at], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  bool verbose = at < argc && std::strcmp(argv[at], "-v") == 0;
  if (verbose) ++at;
  if (argc - at > 1 || (at < argc && argv[at][0] == '-')) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  return run_check(at < argc ? argv[at] : CONFIG_FILE, verbose, "dorv-check");
}
