// The parts of the event loader: the check of the file, the rules that make a
// section an event, and the per-key reference loader that the one-pass loader
// is measured and tested against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ir_config/event_file.h"
#include "ir_config/ir_config.h"
#include "platform/unique_fd.h"

// The loader's buffers for a section name and a value: texts are cut to one
// byte less (the INI reader's pieces never come near).
constexpr size_t EVENT_TEXT_SIZE = 2048;
// A key whose value is exactly this counts as missing.
constexpr char EVENT_VALUE_MISSING[] = "INI N/A";

// ---- The file ----

// The file being loaded: the path that is opened for reading (the checked
// file's name under /proc/self/fd), the name that notes give it, and the
// descriptor that passed the trust check (-1 for none).
struct event_file {
  const char *path;
  const char *name;
  int fd;
};

// Opens and checks the file at path (open_event_file in event_file.h, with
// the test hooks' descriptor directory). Returns true with checked filled
// when there is a file to read; otherwise false with result set to what the
// load gives: an empty table for a missing file, or null for a refused one,
// after its note ("Refusing event file NAME: REASON").
bool check_event_file(const char *path, const char *name, const ir_config_sink &sink, checked_event_file &checked,
                      ir_event_table *&result);

// ---- The rules ----

// The keys of a section that the rules read, named in EVENT_KEYS.
enum event_key {
  EVENT_KEY_CODE,
  EVENT_KEY_TYPE,
  EVENT_KEY_ALIAS,
  EVENT_KEY_SEQUENCE,
  EVENT_KEY_SHELL,
  EVENT_KEY_REPEAT,
  EVENT_KEY_HOLD,
  EVENT_KEY_PRESSES,
  EVENT_KEY_GAP,
  EVENT_KEY_MODE,
  EVENT_KEY_TIMEOUT,
  EVENT_KEY_IN,
  EVENT_KEY_COUNT
};
extern const char *const EVENT_KEYS[EVENT_KEY_COUNT];  // "code", "type", ... as written in the file

enum class key_lookup { value, missing, failed };

// How a loader finds the keys of the section being loaded.
struct section_keys {
  // Looks key up; on value, value points to its text (cut to
  // EVENT_TEXT_SIZE - 1 bytes) until the next call. failed: a read error,
  // after its note; the load is abandoned.
  key_lookup (*find)(void *context, event_key key, const char *&value);
  void *context;
};

// Fills event, the table's entry index whose name is set, from its keys, and
// reports to sink. first is the entry of the first section of that name
// (index itself for the first), whose keys keys finds: a repeated name takes
// the settings of the first. Returns false on a read error.
bool load_section(ir_event &event, int32_t index, int32_t first, const char *first_name, const section_keys &keys,
                  const ir_config_sink &sink);

// Reports that memory ran out while the table was built, and ends the process
// with status 1, as every allocation of the loader does when it fails.
[[noreturn]] void event_load_out_of_memory(const ir_config_sink &sink);

// A table without events, with room for capacity of them.
ir_event_table *new_event_table(int32_t capacity, const ir_config_sink &sink);

// A record with all fields 0, named by a copy of name.
ir_event *new_event(std::string_view name, const ir_config_sink &sink);

// ---- The per-key reference ----
//
// The loader as it was before it read the file once: every section name and
// every key looked up by a scan of its own (ini_getsection, ini_gets), a pass
// to count the sections and one to fill them. Not used by the programs; the
// tests and the load benchmark compare the one-pass loader with it.

// The number of sections that the file lists, up to the first "[]".
int count_event_sections(const event_file &file);

// Reads the events of the first count sections of the file into a new table.
// Sections that are gone by now shorten the table; sections beyond count are
// left out. Returns null when a read fails (after its note).
ir_event_table *fill_event_table(const event_file &file, int count, const ir_config_sink &sink);

// parse_config_named through the per-key passes, after the same checks.
ir_event_table *parse_config_per_key(const char *path, const char *name, const ir_config_sink &sink);

namespace ir_config_testing {

// Ways for tests to change the file in the middle of a load. All off in the
// programs; not for use from several threads.
struct load_hooks {
  // Called with the checked descriptor just before the file is opened for its
  // one read.
  void (*before_open)(int checked_fd) = nullptr;
  // Called after each piece of a line is read, with the descriptor that the
  // read takes its bytes from and the number of the piece's line.
  void (*after_piece)(int read_fd, unsigned long line_number) = nullptr;
  // Stands in for "/proc/self/fd", to play a system without /proc.
  const char *fd_directory = nullptr;
};

// Applies to every later load until changed; the default restores normal
// behaviour.
void set_load_hooks(const load_hooks &hooks);

}  // namespace ir_config_testing
