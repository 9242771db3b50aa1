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
#include "ir_config/ir_config_internal.h"
#include "platform/cloexec.h"
#include "platform/unique_fd.h"

namespace {

constexpr int TEXT_SIZE = 2048;
constexpr char MISSING[] = "INI N/A";

// ini_gets that tells a read error from a missing key: the reader leaves errno
// as the failing open or read left it. Returns 0, or the error number after
// its message.
int __safe_ini_gets(const char *Section, const char *Key, const char *DefaultValue, char *Buffer,
                    int BufferSize, const char *Filename) {
  errno = 0;
  ini_gets(Section, Key, DefaultValue, Buffer, BufferSize, Filename);
  int error = errno;
  if (error != 0) {
    std::fprintf(stderr, "Error reading from event file %s: %s\n", Filename, std::strerror(error));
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

read_result read_key(const char *section, const char *key, char *value, const char *path) {
  if (__safe_ini_gets(section, key, MISSING, value, TEXT_SIZE, path) != 0) return READ_ERROR;
  if (std::strcmp(value, MISSING) == 0) {
    report_missing(section, key);
    return READ_MISSING;
  }
  return READ_VALUE;
}

// Reads the type-specific key of a section whose type is known. Returns false
// on a read error.
bool read_action(ir_event *event, const char *type, const char *path) {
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
  read_result result = read_key(section, type, value, path);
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
bool read_event(ir_event *event, const char *path) {
  char value[TEXT_SIZE];
  std::printf("Parsing section %s\n", event->name);
  read_result result = read_key(event->name, "code", value, path);
  if (result != READ_VALUE) return result == READ_MISSING;
  event->code = convert_code(value);
  std::printf("Using ir code %lu\n", static_cast<unsigned long>(event->code));
  result = read_key(event->name, "type", value, path);
  if (result != READ_VALUE) return result == READ_MISSING;
  return read_action(event, value, path);
}

} // namespace

int count_event_sections(const char *path) {
  char name[TEXT_SIZE];
  int count = 0;
  while (ini_getsection(count, name, TEXT_SIZE, path) != 0) ++count;
  return count;
}

ir_event_table *fill_event_table(const char *path, int count) {
  auto *table = static_cast<ir_event_table *>(std::calloc(1, sizeof(ir_event_table)));
  auto **events = static_cast<ir_event **>(std::calloc(count > 0 ? count : 1, sizeof(ir_event *)));
  if (table == nullptr || events == nullptr) {
    std::fputs("Out of memory while loading the event file\n", stderr);
    std::exit(1);
  }
  table->events = events;
  char name[TEXT_SIZE];
  // The file is opened anew by every read and may change meanwhile: never fill
  // more than count entries, and count only those filled.
  int filled = 0;
  while (filled < count && ini_getsection(filled, name, TEXT_SIZE, path) > 0) {
    auto *event = static_cast<ir_event *>(std::calloc(1, sizeof(ir_event)));
    if (event == nullptr) {
      std::fputs("Out of memory while loading the event file\n", stderr);
      std::exit(1);
    }
    event->name = copy_text(name);
    events[filled++] = event;
    table->count = filled;
    if (!read_event(event, path)) {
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

const char *event_file_unsafe_reason(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "not owned by root or by the user running dorvd";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return "";
}

ir_event_table *parse_config(const char *path) {
  // Shell events run commands from this file, which lives in a directory that
  // every local user can write: take it only from a safe owner. A link is not
  // followed, and a FIFO does not make the open wait.
  unique_fd fd(open_cloexec(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid() && errno == ELOOP) {
    std::fprintf(stderr, "Refusing event file %s: a symbolic link\n", path);
    return nullptr;
  }
  if (fd.valid()) {
    const char *reason = event_file_unsafe_reason(fd.get());
    if (*reason != '\0') {
      std::fprintf(stderr, "Refusing event file %s: %s\n", path, reason);
      return nullptr;
    }
  }
  // A missing or unreadable file reads as one without sections: an empty table.
  return fill_event_table(path, count_event_sections(path));
}
