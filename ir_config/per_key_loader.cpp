// The event loader as it was before it read the file once: every section name
// and every key looked up by a scan of the file of its own. The reference
// that the tests and the load benchmark hold the one-pass loader against.
#include <cerrno>
#include <cstring>

#include "ini/ini.h"
#include "ini/ini_scan.h"
#include "ir_config/ir_config_internal.h"

namespace {

// What a key lookup of one section needs: the file, the section, a buffer.
struct per_key_section {
  const event_file &file;
  const char *name;
  const ir_config_sink &sink;
  char value[EVENT_TEXT_SIZE];
};

// ini_gets that tells a read error from a missing key: the reader leaves errno
// as the failing open or read left it. The note calls the file by its name,
// as the path read is a name under /proc.
key_lookup find_by_scan(void *context, event_key key, const char *&value) {
  per_key_section &section = *static_cast<per_key_section *>(context);
  errno = 0;
  ini_gets(section.name, EVENT_KEYS[key], EVENT_VALUE_MISSING, section.value, EVENT_TEXT_SIZE, section.file.path);
  int error = errno;
  if (error != 0) {
    ir_config_note note;
    note.kind = ir_note_kind::read_error;
    note.name = section.file.name;
    note.value = std::strerror(error);
    note.number = static_cast<uint32_t>(error);
    section.sink.note(note, section.sink.context);
    return key_lookup::failed;
  }
  // The default stands for a missing key; the rules take it as one.
  value = section.value;
  return key_lookup::value;
}

int read_section_name(int index, char *name, const event_file &file) {
  return ini_getsection(index, name, EVENT_TEXT_SIZE, file.path);
}

// The first entry of table up to before whose name is name without regard to
// case (the INI reader finds a section by its first header), or before.
int32_t first_named(const ir_event_table &table, int32_t before, const char *name) {
  for (int32_t i = 0; i < before; ++i) {
    if (ini_names_equal(table.events[i]->name, name)) return i;
  }
  return before;
}

}  // namespace

int count_event_sections(const event_file &file) {
  char name[EVENT_TEXT_SIZE];
  int count = 0;
  while (read_section_name(count, name, file) != 0) ++count;
  return count;
}

ir_event_table *fill_event_table(const event_file &file, int count, const ir_config_sink &sink) {
  ir_event_table *table = new_event_table(count, sink);
  char name[EVENT_TEXT_SIZE];
  // The file is opened anew by every read and may change meanwhile: never fill
  // more than count entries, and count only those filled.
  int32_t filled = 0;
  while (filled < count && read_section_name(filled, name, file) > 0) {
    ir_event *event = new_event(name, sink);
    int32_t index = filled++;
    table->events[index] = event;
    table->count = filled;
    int32_t first = first_named(*table, index, name);
    per_key_section section{file, name, sink, {}};
    const section_keys keys{find_by_scan, &section};
    if (!load_section(*event, index, first, table->events[first]->name, keys, sink)) {
      free_event_table(table);  // the partly built table is discarded
      return nullptr;
    }
  }
  return table;
}

ir_event_table *parse_config_per_key(const char *path, const char *name, const ir_config_sink &sink) {
  checked_event_file checked;
  ir_event_table *nothing_to_read = nullptr;
  if (!check_event_file(path, name, sink, checked, nothing_to_read)) return nothing_to_read;
  event_file file{checked.reopen, name, checked.fd.get()};
  return fill_event_table(file, count_event_sections(file), sink);
}
