// Loads dorvd's event table from its INI configuration file, reading the file
// once: the INI reader's per-key lookups each scanned the file anew, so that a
// load took time that grew with the square of the sections.
#include "ir_config/ir_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini/ini_scan.h"
#include "ir_config/ir_config_internal.h"
#include "platform/cloexec.h"

namespace {

constexpr char FD_DIRECTORY[] = "/proc/self/fd";

ir_config_testing::load_hooks hooks;

void report(const ir_config_sink &sink, const ir_config_note &note) { sink.note(note, sink.context); }

[[noreturn]] void out_of_memory(const ir_config_sink &sink) {
  ir_config_note note;
  note.kind = ir_note_kind::out_of_memory;
  report(sink, note);
  std::exit(1);
}

void *grow(void *array, size_t count, size_t size, const ir_config_sink &sink) {
  void *grown = std::realloc(array, count * size);
  if (grown == nullptr) out_of_memory(sink);
  return grown;
}

void report_file(const ir_config_sink &sink, ir_note_kind kind, const char *name, const char *text, int error = 0) {
  ir_config_note note;
  note.kind = kind;
  note.name = name;
  note.value = text;
  note.number = static_cast<uint32_t>(error);
  report(sink, note);
}

void report_line(const ir_config_sink &sink, ir_note_kind kind, unsigned long line_number) {
  ir_config_note note;
  note.kind = kind;
  note.number = static_cast<uint32_t>(line_number);
  report(sink, note);
}

// Why the INI file cannot be read again by the name reopen (its entry under
// /proc/self/fd), or "" when it can.
const char *reopen_problem(int fd, const char *reopen) {
  struct stat opened, named;
  if (stat(reopen, &named) != 0 || fstat(fd, &opened) != 0) return std::strerror(errno);
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return "not the same file";
  return "";
}

// ---- One pass ----

// The keys that the rules look up; a section keeps the first value of each.
constexpr const char *KNOWN_KEYS[] = {"code", "type", "alias", "sequence", "shell", "repeat", "hold"};
constexpr size_t KNOWN_KEY_COUNT = sizeof KNOWN_KEYS / sizeof KNOWN_KEYS[0];

int known_key(std::string_view key) {
  for (size_t i = 0; i < KNOWN_KEY_COUNT; ++i) {
    if (ini_names_equal(key, KNOWN_KEYS[i])) return static_cast<int>(i);
  }
  return -1;
}

// The values that the sections keep, one after the other in one buffer; a
// value is known by where it starts.
struct text_store {
  char *bytes = nullptr;
  size_t used = 0;
  size_t size = 0;
};

// What one section of the file holds for the rules. A section whose name an
// earlier one has keeps nothing: a lookup by name finds the earlier one.
struct section_values {
  int32_t first;                    // the entry of the first section of this name
  uint32_t value[KNOWN_KEY_COUNT];  // where the first entry of each key starts in the store, plus 1; 0: none
};

struct section_lookup {
  const text_store &store;
  const section_values &section;
};

key_lookup find_value(void *context, const char *key, const char *&value) {
  const section_lookup &lookup = *static_cast<const section_lookup *>(context);
  int known = known_key(key);
  if (known < 0 || lookup.section.value[known] == 0) return key_lookup::missing;
  value = lookup.store.bytes + lookup.section.value[known] - 1;
  return key_lookup::value;
}

std::string_view cut_to_buffer(std::string_view text) {
  return text.size() < EVENT_TEXT_SIZE ? text : std::string_view(text.data(), EVENT_TEXT_SIZE - 1);
}

// The first section of each name, found by the name without regard to ASCII
// case: an open-addressing table of entries of the event table, each with the
// hash of its name, so that a probe reads a name only when the hashes agree.
struct name_slot {
  int32_t entry;  // -1 for a free slot
  uint32_t hash;
};

struct name_index {
  name_slot *slots = nullptr;
  size_t size = 0;  // a power of two
  size_t used = 0;
};

uint32_t folded_hash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

// The first slot to probe for hash: its bits mixed, so that names that differ
// in their last bytes alone spread over the table.
size_t first_slot(uint32_t hash, size_t mask) { return (static_cast<size_t>(hash) * 2654435761u >> 7) & mask; }

// The loading of one file in one pass.
struct one_pass {
  const ir_config_sink &sink;
  ir_event_table *table = nullptr;
  int32_t capacity = 0;
  section_values *sections = nullptr;  // one per entry of the table
  text_store texts;
  name_index names;

  explicit one_pass(const ir_config_sink &sink_) : sink(sink_), table(new_event_table(0, sink_)) {}
  ~one_pass() {
    std::free(sections);
    std::free(texts.bytes);
    std::free(names.slots);
    free_event_table(table);
  }
  one_pass(const one_pass &) = delete;
  one_pass &operator=(const one_pass &) = delete;

  // Hands the table over to the caller.
  ir_event_table *release() {
    ir_event_table *done = table;
    table = nullptr;
    return done;
  }

  void place_name(name_slot slot) {
    size_t mask = names.size - 1;
    size_t at = first_slot(slot.hash, mask);
    while (names.slots[at].entry >= 0) at = (at + 1) & mask;
    names.slots[at] = slot;
  }

  void grow_names() {
    size_t old_size = names.size;
    name_slot *old_slots = names.slots;
    names.size = old_size == 0 ? 64 : old_size * 2;
    names.slots = static_cast<name_slot *>(std::malloc(names.size * sizeof(name_slot)));
    if (names.slots == nullptr) out_of_memory(sink);
    for (size_t i = 0; i < names.size; ++i) names.slots[i] = name_slot{-1, 0};
    for (size_t i = 0; i < old_size; ++i) {
      if (old_slots[i].entry >= 0) place_name(old_slots[i]);
    }
    std::free(old_slots);
  }

  // The first section named name without regard to case, or -1.
  int32_t first_named(std::string_view name, uint32_t hash) const {
    if (names.size == 0) return -1;
    size_t mask = names.size - 1;
    for (size_t at = first_slot(hash, mask); names.slots[at].entry >= 0; at = (at + 1) & mask) {
      const name_slot &slot = names.slots[at];
      if (slot.hash == hash && ini_names_equal(table->events[slot.entry]->name, name)) return slot.entry;
    }
    return -1;
  }

  // Appends the section of a header; returns its entry.
  int32_t add_section(std::string_view header_name) {
    std::string_view name = cut_to_buffer(header_name);
    int32_t entry = table->count;
    if (entry == capacity) {
      capacity = capacity == 0 ? 16 : capacity * 2;
      table->events = static_cast<ir_event **>(grow(table->events, static_cast<size_t>(capacity), sizeof(ir_event *), sink));
      sections = static_cast<section_values *>(grow(sections, static_cast<size_t>(capacity), sizeof(section_values), sink));
    }
    uint32_t hash = folded_hash(name);
    int32_t first = first_named(name, hash);
    table->events[entry] = new_event(name, sink);
    sections[entry] = section_values{first >= 0 ? first : entry, {}};
    table->count = entry + 1;
    if (first < 0) {
      if ((names.used + 1) * 2 > names.size) grow_names();
      place_name(name_slot{entry, hash});
      ++names.used;
    }
    return entry;
  }

  // Keeps the value of an entry of the section when the rules know its key
  // and the section has none yet: the first entry of a key wins.
  void keep(int32_t entry, const ini_line &line) {
    int known = known_key(line.name);
    if (known < 0 || sections[entry].value[known] != 0) return;
    sections[entry].value[known] = keep_text(cut_to_buffer(ini_entry_value(line)));
  }

  // Copies text into the store; returns where it starts, plus 1.
  uint32_t keep_text(std::string_view text) {
    size_t needed = texts.used + text.size() + 1;
    if (needed > UINT32_MAX - 1) out_of_memory(sink);
    if (needed > texts.size) {
      size_t size = texts.size == 0 ? 4096 : texts.size;
      while (size < needed) size *= 2;
      texts.bytes = static_cast<char *>(grow(texts.bytes, size, 1, sink));
      texts.size = size;
    }
    size_t start = texts.used;
    std::memcpy(texts.bytes + start, text.data(), text.size());
    texts.bytes[start + text.size()] = '\0';
    texts.used = needed;
    return static_cast<uint32_t>(start + 1);
  }

  // Makes an event of the section, from the values of the first of its name.
  bool finish(int32_t entry) {
    int32_t first = sections[entry].first;
    section_lookup lookup{texts, sections[first]};
    const section_keys keys{find_value, &lookup};
    return load_section(*table->events[entry], entry, first, table->events[first]->name, keys, sink);
  }
};

// Reads the open file from its start and builds the table; null on a read
// error, after its note.
ir_event_table *load_once(FILE *file, const char *name, const ir_config_sink &sink) {
  one_pass load(sink);
  ini_piece_reader reader(file, false);
  ini_piece piece;
  bool before_headers = true;  // no header or broken header yet
  bool outside_noted = false;
  int32_t current = -1;        // the section whose entries are being read, if any
  for (;;) {
    if (!reader.next(piece)) break;
    if (hooks.after_piece != nullptr) hooks.after_piece(fileno(file), piece.line_number);
    ini_line line = ini_classify(piece.text);
    if (ini_ends_section(line)) {
      if (current >= 0 && !load.finish(current)) return nullptr;
      before_headers = false;
      current = -1;
      if (line.kind == ini_line_kind::broken_header) continue;  // what follows belongs to no section
      if (line.name.empty()) {
        // A "[]" header ends the list of sections: nothing after it is read.
        report_line(sink, ir_note_kind::list_ends, piece.line_number);
        return load.release();
      }
      current = load.add_section(line.name);
    } else if (line.kind == ini_line_kind::entry) {
      if (before_headers && !outside_noted) {
        report_line(sink, ir_note_kind::outside_sections, piece.line_number);
        outside_noted = true;
      }
      // Only the first section of a name is ever searched for its keys.
      if (current >= 0 && load.sections[current].first == current) load.keep(current, line);
    }
  }
  if (ferror(file)) {
    int error = errno != 0 ? errno : EIO;
    report_file(sink, ir_note_kind::read_error, name, std::strerror(error), error);
    return nullptr;
  }
  if (current >= 0 && !load.finish(current)) return nullptr;
  return load.release();
}

}  // namespace

const char *event_file_unsafe_reason(int fd, char (&buffer)[EVENT_FILE_REASON_SIZE]) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "not owned by root or by the user running dorvd";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  // Anyone may link another user's file into /tmp, and the player's kernel
  // does not stop it: a second name may be a root-owned file whose content a
  // client can partly choose, such as a log.
  if (st.st_nlink > 1) {
    std::snprintf(buffer, sizeof buffer, "it has %lu hard links", static_cast<unsigned long>(st.st_nlink));
    return buffer;
  }
  return "";
}

event_file_check check_event_file(const char *path, const char *name, const ir_config_sink &sink,
                                  checked_event_file &checked) {
  // Shell events run commands from this file, which lives in a directory that
  // every local user can write: take it only from a safe owner. A link is not
  // followed, and a FIFO does not make the open wait.
  checked.fd.reset(open_cloexec(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!checked.fd.valid()) {
    if (errno == ELOOP) {
      report_file(sink, ir_note_kind::file_refused, name, "a symbolic link");
      return event_file_check::refused;
    }
    // A missing or unreadable file reads as one without sections. Nothing is
    // read by the path afterwards, so a file put there now is not taken.
    return event_file_check::missing;
  }
  char reason_buffer[EVENT_FILE_REASON_SIZE];
  const char *reason = event_file_unsafe_reason(checked.fd.get(), reason_buffer);
  if (*reason != '\0') {
    report_file(sink, ir_note_kind::file_refused, name, reason);
    return event_file_check::refused;
  }
  // The file is read by a name: the path could name another file by then, put
  // there by another user; /proc/self/fd/N names the file that fd holds open,
  // whatever stands at the path. Without /proc there is no such name, and the
  // checked file is refused rather than read by its path.
  const char *directory = hooks.fd_directory != nullptr ? hooks.fd_directory : FD_DIRECTORY;
  std::snprintf(checked.reopen, sizeof checked.reopen, "%s/%d", directory, checked.fd.get());
  const char *problem = reopen_problem(checked.fd.get(), checked.reopen);
  if (*problem != '\0') {
    char text[sizeof checked.reopen + 128];
    std::snprintf(text, sizeof text, "cannot reopen it under %s: %s", directory, problem);
    report_file(sink, ir_note_kind::file_refused, name, text);
    return event_file_check::refused;
  }
  return event_file_check::checked;
}

void ir_config_testing::set_load_hooks(const load_hooks &new_hooks) { hooks = new_hooks; }

ir_event_table *parse_config(const char *path, const ir_config_sink &sink) {
  return parse_config_named(path, path, sink);
}

ir_event_table *parse_config_named(const char *path, const char *name, const ir_config_sink &sink) {
  checked_event_file checked;
  switch (check_event_file(path, name, sink, checked)) {
  case event_file_check::missing: return new_event_table(0, sink);
  case event_file_check::refused: return nullptr;
  case event_file_check::checked: break;
  }
  if (hooks.before_open != nullptr) hooks.before_open(checked.fd.get());
  unique_fd reading(open_cloexec(checked.reopen, O_RDONLY));
  FILE *file = reading.valid() ? fdopen(reading.get(), "r") : nullptr;
  if (file == nullptr) {
    int error = errno;
    report_file(sink, ir_note_kind::read_error, name, std::strerror(error), error);
    return nullptr;
  }
  reading.release();  // the stream owns it now
  ir_event_table *table = load_once(file, name, sink);
  std::fclose(file);
  return table;
}
