// dorv-check: irsim check as a program of its own, for the player, so that a
// configuration can be tried there before dorvd is told to load it (kill -HUP).
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "tools/irsim/check.h"
#include "tools/irsim/try.h"

namespace {

const char USAGE[] =
    "usage: dorv-check [-v] [FILE]\n"
    "       dorv-check --try [--delay MS] FILE PRESSES...\n"
    "Loads FILE (default /tmp/dorv.conf, the file dorvd loads) with dorvd's own\n"
    "loader, prints its event table and warns about likely mistakes (-v: also\n"
    "what dorvd prints while loading). Exit status 0 when clean, 1 with warnings,\n"
    "2 when dorvd would load no table.\n"
    "--try plays PRESSES through dorvd's own key path on a simulated clock (IR\n"
    "delay 150 ms unless given) and prints what dorvd would decide and do, one\n"
    "line each; nothing is run. PRESSES: KEY a tap, KEY:MS held for MS ms, a\n"
    "number a pause in ms, e.g. 'ENTER ENTER STOP:1500 HOME'; each key comes\n"
    "100 ms after the release of the one before. Exit status 2 for a bad token\n"
    "or a file dorvd would load no table from.\n";

} // namespace

int main(int argc, char **argv) {
  int at = 1;
  if (at < argc && (std::strcmp(argv[at], "-h") == 0 || std::strcmp(argv[at], "--help") == 0)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (at < argc && std::strcmp(argv[at], "--try") == 0) return run_try(argc - at - 1, argv + at + 1, "dorv-check");
  bool verbose = at < argc && std::strcmp(argv[at], "-v") == 0;
  if (verbose) ++at;
  if (argc - at > 1 || (at < argc && argv[at][0] == '-')) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (at < argc) return run_check(argv[at], verbose, "dorv-check");
  // dorvd's own file, where this build's dorvd reads it (on a simulated
  // player under $DORV_SIM_ROOT), named as dorvd names it.
  return run_check(platform_path(CONFIG_FILE).c_str(), verbose, "dorv-check", CONFIG_FILE);
}
