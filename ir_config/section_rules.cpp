// What makes a section of the configuration file an event: the keys read, in
// which order, what their values mean, and what disables a section.
#include <cstdlib>
#include <cstring>

#include "ir_config/ir_config_internal.h"

namespace {

void report(const ir_config_sink &sink, const ir_config_note &note) { sink.note(note, sink.context); }

char *copy_text(const char *text, const ir_config_sink &sink) {
  char *copy = strdup(text);
  if (copy == nullptr) event_load_out_of_memory(sink);
  return copy;
}

// A code value: a run of digits is a number (saturating), anything else a key
// name, which gives 0 when the key table does not know it.
wdtvcode convert_code(const char *value, bool &unknown_name) {
  unknown_name = false;
  if (is_numeric(value)) return saturating_decimal(value);
  wdtvcode code = str_to_wdtvcode(value);
  unknown_name = code == 0;
  return code;
}

// One section being loaded, and the notes about it.
struct section_load {
  ir_event &event;
  int32_t index;
  const section_keys &keys;
  const ir_config_sink &sink;

  // One copy of it, not one at each of its many calls: the player's programs
  // are counted in bytes.
  __attribute__((noinline)) void note(ir_note_kind kind, const char *key = "", const char *value = "",
                                      uint32_t number = 0, bool unknown_name = false) const {
    ir_config_note text;
    text.kind = kind;
    text.section = index;
    text.name = event.name;
    text.key = key;
    text.value = value;
    text.number = number;
    text.unknown_name = unknown_name;
    report(sink, text);
  }

  // Looks key up; a value of "INI N/A" counts as missing.
  key_lookup read(event_key key, const char *&value) const {
    key_lookup found = keys.find(keys.context, key, value);
    if (found == key_lookup::value && std::strcmp(value, EVENT_VALUE_MISSING) == 0) found = key_lookup::missing;
    if (found == key_lookup::value) note(ir_note_kind::value_read, EVENT_KEYS[key], value);
    return found;
  }

  // A key that the section needs: missing, it disables the section.
  key_lookup read_needed(event_key key, const char *&value) const {
    key_lookup found = read(key, value);
    if (found == key_lookup::missing) {
      note(ir_note_kind::key_missing, EVENT_KEYS[key]);
      event.type = IR_EVENT_NONE;
    }
    return found;
  }

  void refuse(const char *key, const char *value) const {
    note(ir_note_kind::unknown_value, key, value);
    event.type = IR_EVENT_NONE;
  }
};

// The type that a type value names, and its own key, which has the type's
// name: values compare exactly. False for a type that is not known.
bool action_key(const char *type, int32_t &event_type, event_key &key) {
  static const struct {
    event_key key;
    ir_event_type type;
  } types[] = {{EVENT_KEY_ALIAS, IR_EVENT_ALIAS},
               {EVENT_KEY_SEQUENCE, IR_EVENT_SEQUENCE},
               {EVENT_KEY_SHELL, IR_EVENT_SHELL},
               {EVENT_KEY_MODE, IR_EVENT_MODE}};
  for (const auto &known : types) {
    if (std::strcmp(type, EVENT_KEYS[known.key]) != 0) continue;
    event_type = known.type;
    key = known.key;
    return true;
  }
  return false;
}

// The number that value writes, from low (above 0) to high; 0 when it is
// none or out of range.
uint32_t number_in_range(const char *value, int32_t low, int32_t high) {
  uint32_t number = is_numeric(value) ? saturating_decimal(value) : 0;
  return number >= static_cast<uint32_t>(low) && number <= static_cast<uint32_t>(high) ? number : 0;
}

// How a key of a number came out of the file.
enum class number_read {
  absent,  // not in the section
  taken,   // in number, not yet noted
  refused, // not a number from low to high: the section is disabled
  failed,  // a read error
};

// Reads the number key called name, from low to high, of a section that is
// still enabled; value is what the file gives for it.
number_read read_number(const section_load &load, event_key key, const char *name, int32_t low, int32_t high,
                        const char *&value, uint32_t &number) {
  key_lookup found = load.read(key, value);
  if (found == key_lookup::failed) return number_read::failed;
  if (found != key_lookup::value) return number_read::absent;
  number = number_in_range(value, low, high);
  if (number != 0) return number_read::taken;
  load.refuse(name, value);
  return number_read::refused;
}

// A mode event's keys: its mode (empty or "default": the default mode), then
// "timeout" when present. A bad name or timeout disables the section. Returns
// false on a read error.
bool load_mode_keys(const section_load &load, const char *name) {
  ir_event &event = load.event;
  if (*name == '\0') name = DEFAULT_MODE;
  if (!mode_name_valid(name, std::strlen(name))) {
    load.refuse("mode", name);
    return true;
  }
  event.mode = copy_text(name, load.sink);
  load.note(ir_note_kind::mode_used, "mode", event.mode);
  const char *value = nullptr;
  uint32_t timeout = 0;
  number_read read =
      read_number(load, EVENT_KEY_TIMEOUT, "timeout", MODE_TIMEOUT_MS_MIN, MODE_TIMEOUT_MS_MAX, value, timeout);
  if (read != number_read::taken) return read != number_read::failed;
  event.timeout_ms = static_cast<int32_t>(timeout);
  load.note(ir_note_kind::timeout_used, "timeout", value, timeout);
  return true;
}

// The type's own key. Returns false on a read error.
bool load_action(const section_load &load, event_key key) {
  ir_event &event = load.event;
  const char *value = nullptr;
  key_lookup found = load.read_needed(key, value);
  if (found != key_lookup::value) return found != key_lookup::failed;
  if (event.type == IR_EVENT_ALIAS) {
    bool unknown_name = false;
    event.alias = convert_code(value, unknown_name);
    load.note(ir_note_kind::alias_used, "alias", value, event.alias, unknown_name);
  } else if (event.type == IR_EVENT_SEQUENCE) {
    event.sequence = copy_text(value, load.sink);
    load.note(ir_note_kind::sequence_used, "sequence", event.sequence);
  } else if (event.type == IR_EVENT_MODE) {
    return load_mode_keys(load, value);
  } else {
    event.shell = copy_text(value, load.sink);
    load.note(ir_note_kind::shell_used, "shell", event.shell);
  }
  return true;
}

// The keys of double and triple presses, "presses" and then "gap", of a
// section that is still enabled, each only when present. A value that is not
// understood disables the section, and so does "presses" on a long-press
// section: a press is either held or counted, never both. Returns false on a
// read error.
bool load_count_keys(const section_load &load) {
  ir_event &event = load.event;
  const char *value = nullptr;
  uint32_t presses = 0;
  number_read read = read_number(load, EVENT_KEY_PRESSES, "presses", 1, PRESSES_MAX, value, presses);
  if (read == number_read::failed) return false;
  if (read == number_read::refused) return true;
  if (read == number_read::taken) {
    if (event.hold_ms != 0 && presses > 1) {
      load.note(ir_note_kind::presses_with_hold, "presses", value, presses);
      event.type = IR_EVENT_NONE;
      return true;
    }
    event.presses = static_cast<int32_t>(presses);
    load.note(ir_note_kind::presses_used, "presses", value, presses);
  }
  uint32_t gap = 0;
  read = read_number(load, EVENT_KEY_GAP, "gap", GAP_MS_MIN, GAP_MS_MAX, value, gap);
  if (read != number_read::taken) return read != number_read::failed;
  event.gap_ms = static_cast<int32_t>(gap);
  load.note(ir_note_kind::gap_used, "gap", value, gap);
  return true;
}

// The keys of long and short presses, "repeat" and then "hold", of a section
// that is still enabled. Each only when present: a file without them reports
// nothing more. A value that is not understood disables the section. Then
// the keys of counted presses. Returns false on a read error.
bool load_press_keys(const section_load &load) {
  ir_event &event = load.event;
  const char *value = nullptr;
  key_lookup found = load.read(EVENT_KEY_REPEAT, value);
  if (found == key_lookup::failed) return false;
  if (found == key_lookup::value) {
    if (std::strcmp(value, "no") != 0 && std::strcmp(value, "yes") != 0) {
      load.refuse("repeat", value);
      return true;
    }
    event.press_only = std::strcmp(value, "no") == 0;
    load.note(ir_note_kind::repeat_used, "repeat", value);
  }
  uint32_t hold = 0;
  number_read read = read_number(load, EVENT_KEY_HOLD, "hold", HOLD_MS_MIN, HOLD_MS_MAX, value, hold);
  if (read == number_read::failed) return false;
  if (read == number_read::refused) return true;
  if (read == number_read::taken) {
    event.hold_ms = static_cast<int32_t>(hold);
    load.note(ir_note_kind::hold_used, "hold", value, hold);
  }
  return load_count_keys(load);
}

// "in", the mode a section acts in, of a section that is still enabled; only
// when present. A bad name disables the section. Returns false on a read
// error.
bool load_in_mode(const section_load &load) {
  const char *value = nullptr;
  key_lookup found = load.read(EVENT_KEY_IN, value);
  if (found != key_lookup::value) return found != key_lookup::failed;
  if (!mode_name_valid(value, std::strlen(value))) {
    load.refuse("in", value);
    return true;
  }
  load.event.in_mode = copy_text(value, load.sink);
  load.note(ir_note_kind::in_used, "in", load.event.in_mode);
  return true;
}

}  // namespace

void event_load_out_of_memory(const ir_config_sink &sink) {
  ir_config_note note;
  note.kind = ir_note_kind::out_of_memory;
  report(sink, note);
  std::exit(1);
}

const char *const EVENT_KEYS[EVENT_KEY_COUNT] = {"code",    "type", "alias", "sequence", "shell", "repeat",
                                                 "hold",    "presses", "gap", "mode", "timeout", "in"};

// The keys are read in the order code, type, the type's own key (and a mode
// event's timeout), the keys of presses, then "in"; nothing more is read once
// the section is disabled, and a disabled record keeps what was set before.
bool load_section(ir_event &event, int32_t index, int32_t first, const char *first_name, const section_keys &keys,
                  const ir_config_sink &sink) {
  const section_load load{event, index, keys, sink};
  load.note(ir_note_kind::section);
  if (first != index) load.note(ir_note_kind::section_repeats, "", first_name, static_cast<uint32_t>(first));
  const char *value = nullptr;
  key_lookup found = load.read_needed(EVENT_KEY_CODE, value);
  if (found != key_lookup::value) return found != key_lookup::failed;
  bool unknown_name = false;
  event.code = convert_code(value, unknown_name);
  load.note(ir_note_kind::code_used, "code", value, event.code, unknown_name);
  found = load.read_needed(EVENT_KEY_TYPE, value);
  if (found != key_lookup::value) return found != key_lookup::failed;
  event_key key = EVENT_KEY_COUNT;
  if (!action_key(value, event.type, key)) {
    load.refuse("type", value);
    return true;
  }
  if (!load_action(load, key)) return false;
  if (event.type == IR_EVENT_NONE) return true;
  if (!load_press_keys(load)) return false;
  return event.type == IR_EVENT_NONE || load_in_mode(load);
}

ir_event_table *new_event_table(int32_t capacity, const ir_config_sink &sink) {
  auto *table = static_cast<ir_event_table *>(std::calloc(1, sizeof(ir_event_table)));
  auto **events = static_cast<ir_event **>(std::calloc(capacity > 0 ? capacity : 1, sizeof(ir_event *)));
  if (table == nullptr || events == nullptr) event_load_out_of_memory(sink);
  table->events = events;
  return table;
}

ir_event *new_event(std::string_view name, const ir_config_sink &sink) {
  auto *event = static_cast<ir_event *>(std::calloc(1, sizeof(ir_event)));
  char *copy = static_cast<char *>(std::malloc(name.size() + 1));
  if (event == nullptr || copy == nullptr) event_load_out_of_memory(sink);
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  event->name = copy;
  return event;
}

void free_event_table(ir_event_table *table) {
  if (table == nullptr) return;
  for (int i = 0; i < table->count; ++i) {
    ir_event *event = table->events[i];
    if (event == nullptr) continue;
    std::free(event->name);
    std::free(event->sequence);
    std::free(event->shell);
    std::free(event->in_mode);
    std::free(event->mode);
    std::free(event);
  }
  std::free(table->events);
  std::free(table);
}
