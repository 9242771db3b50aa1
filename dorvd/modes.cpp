// dorvd's modes; see modes.h.
#include "dorvd/modes.h"

#include <cstring>

namespace {

bool is_default(const mode_state &state) { return std::strcmp(state.name, DEFAULT_MODE) == 0; }

// last_key_ms may stay stale: with timeout_ms at 0, mode_wait_ms returns before reading it.
void set_default(mode_state &state) {
  std::memcpy(state.name, DEFAULT_MODE, sizeof DEFAULT_MODE);
  state.timeout_ms = 0;
}

// Any enabled section counts by its in_mode, but the mode field counts for mode events alone.
bool names_mode(const ir_event *event, const char *name) {
  if (event == nullptr || event->type == IR_EVENT_NONE) return false;
  if (event->in_mode != nullptr && std::strcmp(event->in_mode, name) == 0) return true;
  return event->type == IR_EVENT_MODE && event->mode != nullptr && std::strcmp(event->mode, name) == 0;
}

}  // namespace

void mode_key(mode_state &state, uint32_t now_ms) { state.last_key_ms = now_ms; }

bool mode_switch(mode_state &state, const char *name, int32_t timeout_ms, uint32_t now_ms) {
  size_t size = std::strlen(name);
  // The loader gives valid names only; anything else is taken as the default.
  if (!mode_name_valid(name, size)) name = DEFAULT_MODE, size = sizeof DEFAULT_MODE - 1;
  // Compared before the copy below overwrites the old name.
  bool changed = std::strcmp(state.name, name) != 0;
  std::memcpy(state.name, name, size + 1);
  // is_default looks at the name just copied, so this must follow the memcpy. A negative timeout
  // counts as none.
  state.timeout_ms = timeout_ms > 0 && !is_default(state) ? static_cast<uint32_t>(timeout_ms) : 0;
  state.last_key_ms = now_ms;
  return changed;
}

int mode_wait_ms(const mode_state &state, uint32_t now_ms) {
  if (state.timeout_ms == 0) return -1;
  // Unsigned subtraction stays right across the clock's wrap: a last key at 0xFFFFFFC8 and now_ms
  // 943 give 56 + 943 = 999 ms.
  uint32_t elapsed = now_ms - state.last_key_ms;
  return elapsed >= state.timeout_ms ? 0 : static_cast<int>(state.timeout_ms - elapsed);
}

bool mode_timeout(mode_state &state, uint32_t now_ms) {
  // Both -1 (no timeout) and a positive wait end here. The default mode has no timeout, so getting
  // past this line means the mode really changes.
  if (mode_wait_ms(state, now_ms) != 0) return false;
  set_default(state);
  return true;
}

bool mode_reload(mode_state &state, const ir_event_table *table) {
  if (is_default(state)) return false;
  // A null table skips the loop and so falls back to the default mode.
  for (int32_t i = 0; table != nullptr && i < table->count; ++i)
    if (names_mode(table->events[i], state.name)) return false;
  set_default(state);
  return true;
}
