// The two passes of the event configuration loader and its test hooks, apart for tests.
#pragma once

#include <cstddef>
#include <string>

#include "ir_config/ir_config.h"

// The file being loaded: the path that the INI reader opens, the name that
// messages give it, and the descriptor that passed the trust check (-1 for
// none).
struct event_file {
  const char *path;
  const char *name;
  int fd;
};

// The number of sections that the file lists, up to the first "[]".
int count_event_sections(const event_file &file);

// Reads the events of the first count sections of the file into a new table.
// Sections that are gone by now shorten the table; sections beyond count are
// left out. Returns null when a read fails (after its message).
ir_event_table *fill_event_table(const event_file &file, int count);

namespace ir_config_testing {

// Ways for tests to change the file in the middle of a load. All off in the
// programs; not for use from several threads.
struct load_hooks {
  // Called before each read of the file with the checked descriptor (-1 when
  // the file could not be opened) and the key about to be read, or null before
  // a section name is read.
  void (*before_read)(int fd, const char *key) = nullptr;
  // Stands in for "/proc/self/fd", to play a system without /proc.
  const char *fd_directory = nullptr;
};

// Applies to every later load until changed; the default restores normal
// behaviour.
void set_load_hooks(const load_hooks &hooks);

} // namespace ir_config_testing
