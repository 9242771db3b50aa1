// Loads dorvd's event table from its INI configuration file, reading the file
// once: the INI reader's per-key lookups each scanned the file anew, so that a
// load took time that grew with the square of the sections.
#include "ir_config/ir_config.h"

#include <cerrno>
#include <cstdint>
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


ir_config_testing::load_hooks hooks;

void report(const ir_config_sink &sink, const ir_config_note &note) { sink.note(note, sink.context); }

// array made room for count items of size bytes.
void *grow(void *array, size_t count, size_t size, const ir_config_sink &sink) {
  void *grown = count <= SIZE_MAX / size ? std::realloc(array, count * size) : nullptr;
  if (grown == nullptr) event_load_out_of_memory(sink);
  return grown;
}

// A note about the whole file: its name and a text, or a line number. One copy
// of it, not one at each call: the player's programs are counted in bytes.
__attribute__((noinline)) void report_file(const ir_config_sink &sink, ir_note_kind kind, const char *name,
                                           const char *text, unsigned long number = 0) {
  ir_config_note note;
  note.kind = kind;
  note.name = name;
  note.value = text;
  note.number = static_cast<uint32_t>(number);
  report(sink, note);
}


// ---- One pass ----

// Which of the keys that the rules read name is (without regard to case), or
// EVENT_KEY_COUNT for none.
int rules_key(std::string_view name) {
  int key = 0;
  while (key < EVENT_KEY_COUNT && !ini_names_equal(name, EVENT_KEYS[key])) ++key;
  return key;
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
  uint32_t value[EVENT_KEY_COUNT];  // where the first entry of each key starts in the store, plus 1; 0: none
  uint32_t hash;                    // of the name, without regard to ASCII case
  int32_t next;                     // first of their names: the next one in the same chain, or -1
};

struct section_lookup {
  const text_store &store;
  const section_values &section;
};

key_lookup find_value(void *context, event_key key, const char *&value) {
  const section_lookup &lookup = *static_cast<const section_lookup *>(context);
  if (lookup.section.value[key] == 0) return key_lookup::missing;
  value = lookup.store.bytes + lookup.section.value[key] - 1;
  return key_lookup::value;
}

uint32_t folded_hash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

// The loading of one file in one pass.
struct one_pass {
  const ir_config_sink &sink;
  ir_event_table *table = nullptr;
  int32_t capacity = 0;
  section_values *sections = nullptr;  // one per entry of the table
  text_store texts;
  // The sections that are first of their names, found by the name without
  // regard to ASCII case: chains by hash, as many as the table has room for.
  int32_t *chains = nullptr;

  explicit one_pass(const ir_config_sink &sink_) : sink(sink_), table(new_event_table(0, sink_)) {}
  ~one_pass() {
    std::free(sections);
    std::free(texts.bytes);
    std::free(chains);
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

  int32_t &chain_of(uint32_t hash) const { return chains[hash & static_cast<uint32_t>(capacity - 1)]; }

  void link(int32_t entry) {
    sections[entry].next = chain_of(sections[entry].hash);
    chain_of(sections[entry].hash) = entry;
  }

  // Makes room for twice the sections, and the chains for them.
  void grow_table() {
    capacity = capacity == 0 ? 16 : capacity * 2;
    size_t room = static_cast<size_t>(capacity);
    table->events = static_cast<ir_event **>(grow(table->events, room, sizeof(ir_event *), sink));
    sections = static_cast<section_values *>(grow(sections, room, sizeof(section_values), sink));
    chains = static_cast<int32_t *>(grow(chains, room, sizeof(int32_t), sink));
    for (size_t i = 0; i < room; ++i) chains[i] = -1;
    for (int32_t entry = 0; entry < table->count; ++entry) {
      if (sections[entry].first == entry) link(entry);
    }
  }

  // The first section named name without regard to case, or -1.
  int32_t first_named(std::string_view name, uint32_t hash) const {
    for (int32_t entry = chain_of(hash); entry >= 0; entry = sections[entry].next) {
      if (sections[entry].hash == hash && ini_names_equal(table->events[entry]->name, name)) return entry;
    }
    return -1;
  }

  // Appends the section of a header named name; returns its entry. Pieces
  // hold at most 511 bytes: names and values never reach the length at which
  // the loader's buffers of EVENT_TEXT_SIZE cut them.
  int32_t add_section(std::string_view name) {
    int32_t entry = table->count;
    if (entry == capacity) grow_table();
    uint32_t hash = folded_hash(name);
    int32_t first = first_named(name, hash);
    table->events[entry] = new_event(name, sink);
    sections[entry] = section_values{first >= 0 ? first : entry, {}, hash, -1};
    table->count = entry + 1;
    if (first < 0) link(entry);
    return entry;
  }

  // Keeps the value of an entry of the section when the rules know its key
  // and the section has none yet: the first entry of a key wins.
  void keep(int32_t entry, const ini_line &line) {
    int key = rules_key(line.name);
    if (key == EVENT_KEY_COUNT || sections[entry].value[key] != 0) return;
    sections[entry].value[key] = keep_text(ini_entry_value(line));
  }

  // Copies text into the store; returns where it starts, plus 1.
  uint32_t keep_text(std::string_view text) {
    size_t start = texts.used;
    texts.used += text.size() + 1;
    if (texts.used > UINT32_MAX / 2) event_load_out_of_memory(sink);
    if (texts.used > texts.size) {
      texts.size = texts.used * 2;
      texts.bytes = static_cast<char *>(grow(texts.bytes, texts.size, 1, sink));
    }
    std::memcpy(texts.bytes + start, text.data(), text.size());
    texts.bytes[start + text.size()] = '\0';
    return static_cast<uint32_t>(start + 1);
  }

  // Makes an event of the section, from the values of the first of its name.
  // The values are at hand: no lookup fails.
  void finish(int32_t entry) {
    int32_t first = sections[entry].first;
    section_lookup lookup{texts, sections[first]};
    const section_keys keys{find_value, &lookup};
    load_section(*table->events[entry], entry, first, table->events[first]->name, keys, sink);
  }
};

// Reads the open file from its start and builds the table; null on a read
// error, after its note.
ir_event_table *load_once(FILE *file, const char *name, const ir_config_sink &sink) {
  one_pass load(sink);
  ini_piece_reader reader(file);
  ini_piece piece;
  bool listed = true;          // no "[]" header yet, which ends the list of sections
  int32_t current = -1;        // the section whose entries are being read, if any
  while (listed && reader.next(piece)) {
    if (hooks.after_piece != nullptr) hooks.after_piece(fileno(file), piece.line_number);
    ini_line line = ini_classify(piece.text);
    if (line.kind == ini_line_kind::entry) {
      // Entries before the first header belong to no section. Only the first
      // section of a name is ever searched for its keys.
      if (current >= 0 && load.sections[current].first == current) load.keep(current, line);
      continue;
    }
    if (!ini_ends_section(line)) continue;
    // A broken header ends the section too, and what follows it belongs to
    // no section.
    if (current >= 0) load.finish(current);
    current = -1;
    if (line.kind != ini_line_kind::header) continue;
    if (!line.name.empty()) {
      current = load.add_section(line.name);
    } else {
      // Nothing after it is read.
      report_file(sink, ir_note_kind::list_ends, "", "", piece.line_number);
      listed = false;
    }
  }
  if (listed && ferror(file)) {
    int error = errno != 0 ? errno : EIO;
    report_file(sink, ir_note_kind::read_error, name, std::strerror(error), static_cast<unsigned long>(error));
    return nullptr;
  }
  if (current >= 0) load.finish(current);
  return load.release();
}

}  // namespace

bool check_event_file(const char *path, const char *name, const ir_config_sink &sink, checked_event_file &checked,
                      ir_event_table *&result) {
  event_file_refusal refusal;
  switch (open_event_file(path, hooks.fd_directory, checked, refusal)) {
  case event_file_status::checked: return true;
  case event_file_status::missing: result = new_event_table(0, sink); return false;
  case event_file_status::refused: break;
  }
  report_file(sink, ir_note_kind::file_refused, name, refusal);
  result = nullptr;
  return false;
}

void ir_config_testing::set_load_hooks(const load_hooks &new_hooks) { hooks = new_hooks; }

ir_event_table *parse_config(const char *path, const ir_config_sink &sink) {
  return parse_config_named(path, path, sink);
}

ir_event_table *parse_config_named(const char *path, const char *name, const ir_config_sink &sink) {
  checked_event_file checked;
  ir_event_table *nothing_to_read = nullptr;
  if (!check_event_file(path, name, sink, checked, nothing_to_read)) return nothing_to_read;
  if (hooks.before_open != nullptr) hooks.before_open(checked.fd.get());
  unique_fd reading(open_cloexec(checked.reopen, O_RDONLY));
  FILE *file = reading.valid() ? fdopen(reading.get(), "r") : nullptr;
  if (file == nullptr) {
    int error = errno;
    report_file(sink, ir_note_kind::read_error, name, std::strerror(error), static_cast<unsigned long>(error));
    return nullptr;
  }
  reading.release();  // the stream owns it now
  ir_event_table *table = load_once(file, name, sink);
  std::fclose(file);
  return table;
}
