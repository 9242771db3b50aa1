// Loads dorvd's event table from its INI configuration file.
#include "ir_config/ir_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini/ini.h"
#include "ir_config/event_file.h"
#include "ir_config/ir_config_internal.h"
#include "platform/cloexec.h"
#include "platform/unique_fd.h"

namespace {

constexpr int TEXT_SIZE = 2048;
constexpr char MISSING[] = "INI N/A";

ir_config_testing::load_hooks hooks;

void before_read(const event_file &file, const char *key) {
  if (hooks.before_read != nullptr) hooks.before_read(file.fd, key);
}

// ini_gets that tells a read error from a missing key: the reader leaves errno
// as the failing open or read left it. The message calls the file Name, as
// Filename may be a name under /proc. Returns 0, or the error number after
// its message.
int __safe_ini_gets(const char *Section, const char *Key, const char *DefaultValue, char *Buffer,
                    int BufferSize, const char *Filename, const char *Name) {
  errno = 0;
  ini_gets(Section, Key, DefaultValue, Buffer, BufferSize, Filename);
  int error = errno;
  if (error != 0) {
    std::fprintf(stderr, "Error reading from event file %s: %s\n", Name, std::strerror(error));
  }
  return error;
}

// A code value: a run of digits is a number (saturating), anything else a key name.
wdtvcode convert_code(const char *value) {
  return is_numeric(value) ? saturating_decimal(value) : str_to_wdtvcode(value);
}

void report_missing(const char *section, const char *key) {
  std::fprintf(stderr, "%s does not contain %s attribute, skipping\n", section, key);
}

char *copy_text(const char *text) {
  char *copy = strdup(text);
  if (copy == nullptr) {
    std::fputs("Out of memory while loading the event file\n", stderr);
    std::exit(1);
  }
  return copy;
}

enum read_result { READ_ERROR, READ_MISSING, READ_VALUE };

// Reads key of section into value. A missing key is reported unless it is
// optional.
read_result read_key(const char *section, const char *key, char *value, const event_file &file,
                     bool optional = false) {
  before_read(file, key);
  if (__safe_ini_gets(section, key, MISSING, value, TEXT_SIZE, file.path, file.name) != 0) return READ_ERROR;
  if (std::strcmp(value, MISSING) == 0) {
    if (!optional) report_missing(section, key);
    return READ_MISSING;
  }
  return READ_VALUE;
}

// The optional keys of an enabled section, "repeat" and then "hold". Each is
// read only when present; a file without them prints nothing more. A value
// that is not understood disables the section. Returns false on a read error.
bool read_press_keys(ir_event *event, const event_file &file) {
  char value[TEXT_SIZE];
  read_result result = read_key(event->name, "repeat", value, file, true);
  if (result == READ_ERROR) return false;
  if (result == READ_VALUE) {
    if (std::strcmp(value, "no") != 0 && std::strcmp(value, "yes") != 0) {
      std::fprintf(stderr, "Unknown repeat %s, skipping\n", value);
      event->type = IR_EVENT_NONE;
      return true;
    }
    event->press_only = std::strcmp(value, "no") == 0;
    std::printf("Using repeat %s\n", value);
  }
  result = read_key(event->name, "hold", value, file, true);
  if (result == READ_ERROR) return false;
  if (result == READ_VALUE) {
    uint32_t hold = is_numeric(value) ? saturating_decimal(value) : 0;
    if (hold < static_cast<uint32_t>(HOLD_MS_MIN) || hold > static_cast<uint32_t>(HOLD_MS_MAX)) {
      std::fprintf(stderr, "Unknown hold %s, skipping\n", value);
      event->type = IR_EVENT_NONE;
      return true;
    }
    event->hold_ms = static_cast<int32_t>(hold);
    std::printf("Using hold %ld ms\n", static_cast<long>(event->hold_ms));
  }
  return true;
}

// Reads the type-specific key of a section whose type is known. Returns false
// on a read error.
bool read_action(ir_event *event, const char *type, const event_file &file) {
  char value[TEXT_SIZE];
  const char *section = event->name;
  if (std::strcmp(type, "alias") == 0) event->type = IR_EVENT_ALIAS;
  else if (std::strcmp(type, "sequence") == 0) event->type = IR_EVENT_SEQUENCE;
  else if (std::strcmp(type, "shell") == 0) event->type = IR_EVENT_SHELL;
  else {
    std::fprintf(stderr, "Unknown type %s, skipping\n", type);
    event->type = IR_EVENT_NONE;
    return true;
  }
  read_result result = read_key(section, type, value, file);
  if (result == READ_ERROR) return false;
  if (result == READ_MISSING) {
    event->type = IR_EVENT_NONE;
    return true;
  }
  if (event->type == IR_EVENT_ALIAS) {
    event->alias = convert_code(value);
    std::printf("Using alias code %lu\n", static_cast<unsigned long>(event->alias));
  } else if (event->type == IR_EVENT_SEQUENCE) {
    event->sequence = copy_text(value);
    std::printf("Using sequence %s\n", event->sequence);
  } else {
    event->shell = copy_text(value);
    std::printf("Using shell command %s\n", event->shell);
  }
  return true;
}

// Fills one record from its section. Returns false on a read error.
bool read_event(ir_event *event, const event_file &file) {
  char value[TEXT_SIZE];
  std::printf("Parsing section %s\n", event->name);
  read_result result = read_key(event->name, "code", value, file);
  if (result != READ_VALUE) return result == READ_MISSING;
  event->code = convert_code(value);
  std::printf("Using ir code %lu\n", static_cast<unsigned long>(event->code));
  result = read_key(event->name, "type", value, file);
  if (result != READ_VALUE) return result == READ_MISSING;
  if (!read_action(event, value, file)) return false;
  return event->type == IR_EVENT_NONE || read_press_keys(event, file);
}

int read_section_name(int index, char *name, const event_file &file) {
  before_read(file, nullptr);
  return ini_getsection(index, name, TEXT_SIZE, file.path);
}

// A table without events, with room for count of them.
ir_event_table *new_table(int count) {
  auto *table = static_cast<ir_event_table *>(std::calloc(1, sizeof(ir_event_table)));
  auto **events = static_cast<ir_event **>(std::calloc(count > 0 ? count : 1, sizeof(ir_event *)));
  if (table == nullptr || events == nullptr) {
    std::fputs("Out of memory while loading the event file\n", stderr);
    std::exit(1);
  }
  table->events = events;
  return table;
}

} // namespace

int count_event_sections(const event_file &file) {
  char name[TEXT_SIZE];
  int count = 0;
  while (read_section_name(count, name, file) != 0) ++count;
  return count;
}

ir_event_table *fill_event_table(const event_file &file, int count) {
  ir_event_table *table = new_table(count);
  ir_event **events = table->events;
  char name[TEXT_SIZE];
  // The file is opened anew by every read and may change meanwhile: never fill
  // more than count entries, and count only those filled.
  int filled = 0;
  while (filled < count && read_section_name(filled, name, file) > 0) {
    auto *event = static_cast<ir_event *>(std::calloc(1, sizeof(ir_event)));
    if (event == nullptr) {
      std::fputs("Out of memory while loading the event file\n", stderr);
      std::exit(1);
    }
    event->name = copy_text(name);
    events[filled++] = event;
    table->count = filled;
    if (!read_event(event, file)) {
      free_event_table(table); // the partly built table is discarded
      return nullptr;
    }
  }
  return table;
}

void free_event_table(ir_event_table *table) {
  if (table == nullptr) return;
  for (int i = 0; i < table->count; ++i) {
    ir_event *event = table->events[i];
    std::free(event->name);
    std::free(event->sequence);
    std::free(event->shell);
    std::free(event);
  }
  std::free(table->events);
  std::free(table);
}

void ir_config_testing::set_load_hooks(const load_hooks &new_hooks) { hooks = new_hooks; }

ir_event_table *parse_config(const char *path) { return parse_config_named(path, path); }

ir_event_table *parse_config_named(const char *path, const char *name) {
  checked_event_file checked;
  switch (open_event_file(path, name, hooks.fd_directory, checked)) {
    case event_file_status::missing: return new_table(0);
    case event_file_status::refused: return nullptr;
    case event_file_status::checked: break;
  }
  event_file file{checked.reopen, name, checked.fd.get()};
  return fill_event_table(file, count_event_sections(file));
}
