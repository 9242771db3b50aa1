// The lines dorvd prints for the event loader's notes.
#include "ir_config/config_notes.h"

#include <cstdio>

namespace {

void drop_note(const ir_config_note &, void *) {}

}  // namespace

const ir_config_sink IR_CONFIG_QUIET = {drop_note, nullptr};

ir_note_stream ir_config_note_stream(ir_note_kind kind) {
  switch (kind) {
  case ir_note_kind::section:
  case ir_note_kind::code_used:
  case ir_note_kind::alias_used:
  case ir_note_kind::sequence_used:
  case ir_note_kind::shell_used:
  case ir_note_kind::repeat_used:
  case ir_note_kind::hold_used:
    return ir_note_stream::out;
  case ir_note_kind::key_missing:
  case ir_note_kind::unknown_value:
  case ir_note_kind::read_error:
  case ir_note_kind::file_refused:
  case ir_note_kind::out_of_memory:
    return ir_note_stream::err;
  case ir_note_kind::value_read:
  case ir_note_kind::section_repeats:
  case ir_note_kind::outside_sections:
  case ir_note_kind::list_ends:
    break;
  }
  return ir_note_stream::none;
}

int ir_config_note_text(const ir_config_note &note, char *buffer, size_t size) {
  const unsigned long number = note.number;
  switch (note.kind) {
  case ir_note_kind::section: return std::snprintf(buffer, size, "Parsing section %s\n", note.name);
  case ir_note_kind::code_used: return std::snprintf(buffer, size, "Using ir code %lu\n", number);
  case ir_note_kind::alias_used: return std::snprintf(buffer, size, "Using alias code %lu\n", number);
  case ir_note_kind::sequence_used: return std::snprintf(buffer, size, "Using sequence %s\n", note.value);
  case ir_note_kind::shell_used: return std::snprintf(buffer, size, "Using shell command %s\n", note.value);
  case ir_note_kind::repeat_used: return std::snprintf(buffer, size, "Using repeat %s\n", note.value);
  case ir_note_kind::hold_used:
    return std::snprintf(buffer, size, "Using hold %ld ms\n", static_cast<long>(note.number));
  case ir_note_kind::key_missing:
    return std::snprintf(buffer, size, "%s does not contain %s attribute, skipping\n", note.name, note.key);
  case ir_note_kind::unknown_value:
    return std::snprintf(buffer, size, "Unknown %s %s, skipping\n", note.key, note.value);
  case ir_note_kind::read_error:
    return std::snprintf(buffer, size, "Error reading from event file %s: %s\n", note.name, note.value);
  case ir_note_kind::file_refused:
    return std::snprintf(buffer, size, "Refusing event file %s: %s\n", note.name, note.value);
  case ir_note_kind::out_of_memory:
    return std::snprintf(buffer, size, "Out of memory while loading the event file\n");
  case ir_note_kind::value_read:
  case ir_note_kind::section_repeats:
  case ir_note_kind::outside_sections:
  case ir_note_kind::list_ends:
    break;
  }
  if (size > 0) buffer[0] = '\0';
  return 0;
}
