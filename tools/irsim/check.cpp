// irsim check: loads a configuration file with dorvd's own loader, prints the
// event table as the daemon applies it, and warns about likely mistakes.
#include "tools/irsim/check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <utility>

#include "ini/ini_scan.h"
#include "ir_config/event_file.h"
#include "ir_config/event_match.h"
#include "ir_io/ir_keys.h"
#include "platform/number_text.h"
#include "platform/platform.h"
#include "platform/printable_text.h"

namespace {

// The notes of one section, in the order the loader made them.
using section_notes = std::vector<const config_note *>;

// The section's first note of kind, or null.
const config_note *find_note(const section_notes &notes, ir_note_kind kind) {
  for (const config_note *note : notes) {
    if (note->kind == kind) return note;
  }
  return nullptr;
}

// text in single quotes, made printable: a tab, a carriage return or a
// no-break space in a value shows.
std::string quoted(const std::string &text) { return "'" + printable(text) + "'"; }

// A section name in brackets, made printable.
std::string bracketed(const char *name) { return "[" + printable(name) + "]"; }

// The key name that text spells in other letter case, or null.
const char *key_name_in_other_case(const std::string &text) {
  for (int i = 0; i < ir_key_count; ++i) {
    if (strcasecmp(ir_keys[i].name, text.c_str()) == 0) return ir_keys[i].name;
  }
  return nullptr;
}

// What a text that is no key name may have meant: a key name in other letter
// case, or one among bytes that do not show (outside printable ASCII, such as
// the no-break space of pasted text). "" for neither.
std::string key_hint(const std::string &text) {
  if (const char *name = key_name_in_other_case(text)) return std::string(" (key names are upper case: ") + name + ")";
  std::string shown;
  for (char c : text) {
    if (c >= ' ' && c <= '~') shown += c;
  }
  const char *name = shown.size() != text.size() ? key_name_in_other_case(shown) : nullptr;
  if (name == nullptr) return "";
  return std::string(" (the key name ") + name +
         " with bytes that do not show, such as a no-break space from pasted text)";
}

std::string code_text(wdtvcode code) { return decimal_text(code) + " " + wdtvcode_to_str(code); }

const char *type_text(int32_t type) {
  switch (type) {
  case IR_EVENT_ALIAS: return "alias";
  case IR_EVENT_SEQUENCE: return "sequence";
  case IR_EVENT_SHELL: return "shell";
  case IR_EVENT_MODE: return "mode";
  default: return "disabled";
  }
}

// ---- The keys of long and short presses ----

// A hold that a key reaches with its first repeat: every press that repeats
// at all is long.
void check_hold_length(const ir_event &event, std::vector<config_warning> &warnings) {
  if (event.hold_ms == 0 || event.hold_ms > USUAL_REPEAT_WINDOW_MS) return;
  warnings.push_back({event.name, "hold = " + decimal_text(event.hold_ms) +
                                      " ms is within the repeat window of a usual IR delay (" +
                                      decimal_text(USUAL_REPEAT_WINDOW_MS) + " ms at dorvd " +
                                      decimal_text(USUAL_IR_DELAY_MS) +
                                      "): a press is long as soon as its key repeats"});
}

// repeat on a long-press section, which acts once per hold whatever it says.
void check_repeat_on_long_press(const section_notes &notes, const ir_event &event,
                                std::vector<config_warning> &warnings) {
  const config_note *repeat = find_note(notes, ir_note_kind::repeat_used);
  if (event.hold_ms == 0 || repeat == nullptr) return;
  warnings.push_back({event.name, "repeat = " + quoted(repeat->value) +
                                      " does nothing in a long-press section: it acts once per hold"});
}

// A long-press section whose key a later alias (without hold) moves away:
// every press of the key waits for its release before the alias acts.
void check_long_press_moved_away(const ir_event_table &table, int index, std::vector<config_warning> &warnings) {
  const ir_event &hold = *table.events[index];
  if (hold.hold_ms == 0) return;
  ir_event_walk walk = ir_walk_begin(&table, ir_key_event{hold.code, false}, index + 1);
  ir_match match;
  while (ir_walk_next(walk, match)) {
    if (match.role != ir_match_role::alias) continue;
    const ir_event &event = *match.event;
    warnings.push_back({hold.name, "the alias " + bracketed(event.name) + " further down moves " +
                                       wdtvcode_to_str(hold.code) + " to " + code_text(event.alias) +
                                       ": every press of " + wdtvcode_to_str(hold.code) +
                                       " is held back until it is long or released, and only a short one becomes " +
                                       wdtvcode_to_str(event.alias)});
    return;
  }
}

// gap on a section of a single press, which never waits for a next press.
void check_gap_without_presses(const ir_event &event, std::vector<config_warning> &warnings) {
  if (event.gap_ms == 0 || event.presses > 1) return;
  warnings.push_back({event.name, "gap = " + decimal_text(event.gap_ms) +
                                      " does nothing without presses = 2 or 3: a single press waits for no next one"});
}

void check_press_keys(const section_notes &notes, const ir_event_table &table, int index,
                      std::vector<config_warning> &warnings) {
  const ir_event &event = *table.events[index];
  if (event.type == IR_EVENT_NONE) return;
  check_hold_length(event, warnings);
  check_repeat_on_long_press(notes, event, warnings);
  check_gap_without_presses(event, warnings);
  check_long_press_moved_away(table, index, warnings);
}

// Why the loader disabled the section, from the note of its refusal; "" when
// there is none.
std::string disabled_reason(const section_notes &notes) {
  if (const config_note *missing = find_note(notes, ir_note_kind::key_missing)) {
    if (missing->key == "code" || missing->key == "type") return "it has no " + missing->key + " key";
    return "type " + missing->key + " needs a " + missing->key + " key";
  }
  if (find_note(notes, ir_note_kind::presses_with_hold) != nullptr) {
    return "it has both hold and presses: a press is either held or counted";
  }
  const config_note *refused = find_note(notes, ir_note_kind::unknown_value);
  if (refused == nullptr) return "";
  if (refused->key == "presses") return "presses = " + quoted(refused->value) + " is not 1, 2 or 3";
  if (refused->key == "gap") {
    return "gap = " + quoted(refused->value) + " is not a number of milliseconds from " + decimal_text(GAP_MS_MIN) +
           " to " + decimal_text(GAP_MS_MAX);
  }
  if (refused->key == "type") {
    return "type = " + quoted(refused->value) + " is not alias, sequence, shell or mode (exactly so, in lower case)";
  }
  if (refused->key == "repeat") {
    return "repeat = " + quoted(refused->value) + " is not yes or no (exactly so, in lower case)";
  }
  if (refused->key == "mode" || refused->key == "in") {
    return refused->key + " = " + quoted(refused->value) + " is not a mode name: 1 to " +
           decimal_text(MODE_NAME_MAX) + " letters, digits, '-', '_' or '.'";
  }
  if (refused->key == "timeout") {
    return "timeout = " + quoted(refused->value) + " is not a number of milliseconds from " +
           decimal_text(MODE_TIMEOUT_MS_MIN) + " to " + decimal_text(MODE_TIMEOUT_MS_MAX);
  }
  return refused->key + " = " + quoted(refused->value) + " is not a number of milliseconds from " +
         decimal_text(HOLD_MS_MIN) + " to " + decimal_text(HOLD_MS_MAX);
}

// A code or alias value that the loader turned into 0: neither a number nor a
// key name.
void check_code_value(const char *section, const section_notes &notes, ir_note_kind used,
                      std::vector<config_warning> &warnings) {
  const config_note *note = find_note(notes, used);
  if (note == nullptr || !note->unknown_name) return;
  warnings.push_back({section, note->key + " = " + quoted(note->value) +
                                   " is not a key name or a number; dorvd takes the code 0" +
                                   key_hint(note->value)});
}

void check_sequence(const ir_event &event, std::vector<config_warning> &warnings) {
  sequence_summary summary = summarize_sequence(event.sequence);
  for (const std::string &token : summary.unknown_tokens) {
    warnings.push_back({event.name, "sequence token " + quoted(token) +
                                        " is not a key name, raw code or pause; dorvd skips it" +
                                        key_hint(token)});
  }
  if (summary.pause_ms > LONG_SEQUENCE_MS) {
    warnings.push_back({event.name, "the pauses of the sequence add up to " + decimal_text(summary.pause_ms) +
                                        " ms; dorvd handles no other key meanwhile"});
  }
}

// A section of a mode that no mode section switches to: it never acts (a
// name written two ways, such as Music and music, is two modes).
void check_mode_reachable(const ir_event_table &table, const ir_event &event, std::vector<config_warning> &warnings) {
  if (event.type == IR_EVENT_NONE || event.in_mode == nullptr || std::strcmp(event.in_mode, DEFAULT_MODE) == 0) return;
  for (int i = 0; i < table.count; ++i) {
    const ir_event *other = table.events[i];
    if (other != nullptr && other->type == IR_EVENT_MODE && other->mode != nullptr &&
        std::strcmp(other->mode, event.in_mode) == 0)
      return;
  }
  warnings.push_back({event.name, "in = " + quoted(event.in_mode) + ": no section switches to the mode " +
                                      quoted(event.in_mode) + " (type = mode, mode = " + printable(event.in_mode) +
                                      "), so this section never acts"});
}

// Alias events whose new code triggers further events down the table, as a
// press walks on from the alias. A long-press alias sends its code to the
// player instead: nothing further down sees it.
void check_alias_target(const ir_event_table &table, int index, std::vector<config_warning> &warnings) {
  const ir_event &alias = *table.events[index];
  if (alias.hold_ms != 0) return;
  ir_event_walk walk = ir_walk_begin(&table, ir_key_event{alias.alias, false}, index + 1);
  ir_match match;
  while (ir_walk_next(walk, match)) {
    const ir_event &event = *match.event;
    warnings.push_back({alias.name, "the alias target " + code_text(alias.alias) + " also fires " +
                                        bracketed(event.name) + " (" + type_text(event.type) +
                                        ") further down the table"});
    // Another alias moves the code on: what it fires is its own finding.
    if (match.role == ir_match_role::alias) return;
  }
}

// Whether the alias acts on every event of its code that reaches it: nothing
// in the section limits it to some of them. A key that makes a section act on
// some events only is one more condition here.
bool alias_acts_on_every_event(const ir_event &alias) {
  return alias.type == IR_EVENT_ALIAS && alias.hold_ms == 0 && alias.press_only == 0 && alias.presses <= 1;
}

// A section that never acts: an alias further up takes every event of its
// code to another code, and no alias between the two gives the code back.
void check_code_taken_earlier(const ir_event_table &table, int index, std::vector<config_warning> &warnings) {
  const ir_event &section = *table.events[index];
  if (section.type == IR_EVENT_NONE) return;
  // Walked as the section's own events come: in its mode, pressed as often
  // as it wants.
  const ir_key_event key{section.code, false, section.presses > 1 ? section.presses : 1, section.in_mode};
  ir_event_walk walk = ir_walk_begin(&table, key);
  ir_match match;
  while (ir_walk_next(walk, match) && match.index < index) {
    if (match.role != ir_match_role::alias || match.event->alias == match.code) continue;
    const ir_event &alias = *match.event;
    if (!alias_acts_on_every_event(alias)) {
      // Some events of the code pass it by: the walk goes on with the code.
      walk = ir_walk_begin(&table, key, match.index + 1);
      continue;
    }
    for (int between = match.index + 1; between < index; ++between) {
      const ir_event *back = table.events[between];
      if (back != nullptr && back->type == IR_EVENT_ALIAS && back->hold_ms == 0 && back->alias == section.code) return;
    }
    warnings.push_back({section.name, "never acts: the alias " + bracketed(alias.name) + " further up moves every " +
                                          wdtvcode_to_str(section.code) + " to " + code_text(alias.alias) +
                                          " first"});
    return;
  }
}

// Where value holds a ';' or '#' that starts what looks like a comment: at
// the start or after a blank, outside quotes, with text after it. In a shell
// command, quotes and backslashes count as sh reads them, and a '#' is a
// comment of sh itself (what follows it is not looked at), so only ';'
// counts there. Returns npos when none.
size_t comment_like_marker(const std::string &value, bool shell) {
  char quote = '\0';
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (shell && quote == '\0' && c == '\\') {
      ++i;
      continue;
    }
    if (shell && quote != '\0') {
      if (c == quote) quote = '\0';
      else if (quote == '"' && c == '\\') ++i;
      continue;
    }
    if (shell && (c == '\'' || c == '"')) {
      quote = c;
      continue;
    }
    bool after_blank = i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t';
    if (shell && c == '#' && after_blank) break; // sh ignores the rest
    bool marker = c == ';' || (c == '#' && !shell);
    if (!marker || !after_blank) continue;
    if (value.find_first_not_of(" \t", i + 1) != std::string::npos) return i;
  }
  return std::string::npos;
}

std::string trimmed(const std::string &text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Values with what looks like a comment after them: dorv.conf has comments
// on whole lines only, so the text belongs to the value (and in a shell
// command, a ';' starts a second command). The values the loader read.
void check_trailing_comments(const char *section, const section_notes &notes, std::vector<config_warning> &warnings) {
  for (const config_note *note : notes) {
    if (note->kind != ir_note_kind::value_read) continue;
    const std::string &key = note->key;
    if (key != "code" && key != "type" && key != "alias" && key != "sequence" && key != "shell") continue;
    const std::string &value = note->value;
    bool shell = key == "shell";
    size_t at = comment_like_marker(value, shell);
    if (at == std::string::npos) continue;
    std::string after = trimmed(value.substr(at + 1));
    std::string text = key + " = " + quoted(value) + ": the text after '" + value[at] + "' (" + quoted(after) +
                       ") is not a comment: ";
    if (shell) {
      text += "sh runs it as a second command, " + quoted(after.substr(0, after.find_first_of(" \t")));
    } else {
      text += "it belongs to the value";
    }
    warnings.push_back({section, text + "; only whole lines are comments in dorv.conf"});
  }
}

void check_section(const ir_event_table &table, int index, const section_notes &notes,
                   std::vector<config_warning> &warnings) {
  const ir_event &event = *table.events[index];
  if (const config_note *repeats = find_note(notes, ir_note_kind::section_repeats)) {
    // A repeat has the settings of the first one: its own are never read.
    warnings.push_back({event.name, "repeats the section name " + bracketed(repeats->value.c_str()) +
                                        "; dorvd uses the settings of the first one for both"});
    return;
  }
  check_code_value(event.name, notes, ir_note_kind::code_used, warnings);
  check_trailing_comments(event.name, notes, warnings);
  check_code_taken_earlier(table, index, warnings);
  if (event.type == IR_EVENT_NONE) {
    std::string reason = disabled_reason(notes);
    if (!reason.empty()) warnings.push_back({event.name, "disabled by the loader: " + reason});
  } else if (event.type == IR_EVENT_ALIAS) {
    check_code_value(event.name, notes, ir_note_kind::alias_used, warnings);
    check_alias_target(table, index, warnings);
  } else if (event.type == IR_EVENT_SEQUENCE) {
    check_sequence(event, warnings);
  }
  check_press_keys(notes, table, index, warnings);
  check_mode_reachable(table, event, warnings);
}

// The lines of text, indented and made printable.
void print_indented(FILE *stream, const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stream, "    %s\n", printable(std::string_view(text).substr(start, end - start)).c_str());
    start = end + 1;
  }
}

std::string action_text(const ir_event &event) {
  std::string when;
  if (event.type != IR_EVENT_NONE && event.in_mode != nullptr) when = "in mode " + printable(event.in_mode) + ", ";
  if (event.type != IR_EVENT_NONE && event.hold_ms != 0) {
    when += "after " + decimal_text(event.hold_ms) + " ms held: ";
  } else if (event.type != IR_EVENT_NONE && event.presses > 1) {
    when += std::string("on a ") + (event.presses == 2 ? "double" : "triple") + " press (gap " +
           decimal_text(event.gap_ms > 0 ? event.gap_ms : GAP_MS_DEFAULT) + " ms): ";
  } else if (event.type != IR_EVENT_NONE && event.press_only) {
    when += "on the press only: ";
  } else if (!when.empty()) {
    when.replace(when.size() - 2, 2, ": ");
  }
  switch (event.type) {
  case IR_EVENT_ALIAS: return when + (event.hold_ms != 0 ? "sends " : "becomes ") + code_text(event.alias);
  case IR_EVENT_SEQUENCE: return when + "sends " + printable(event.sequence);
  case IR_EVENT_SHELL: return when + "runs " + printable(event.shell);
  case IR_EVENT_MODE: return when + "switches to mode " + printable(event.mode);
  default: return "-";
  }
}

// name is the file's name, made printable.
void print_table(const std::string &name, const ir_event_table &table) {
  if (table.count == 0) {
    std::printf("%s: no events\n", name.c_str());
    return;
  }
  std::vector<std::string> sections;
  int width = 7;
  for (int i = 0; i < table.count; ++i) {
    sections.push_back(printable(table.events[i]->name));
    int length = static_cast<int>(sections.back().size());
    if (length > width) width = length;
  }
  std::printf("%s: %d event%s, applied in this order to every key press:\n", name.c_str(), table.count,
              table.count == 1 ? "" : "s");
  std::printf("  %3s  %-*s  %-8s  %-19s  %s\n", "#", width, "section", "type", "code", "action");
  for (int i = 0; i < table.count; ++i) {
    const ir_event &event = *table.events[i];
    std::printf("  %3d  %-*s  %-8s  %10lu %-8s  %s\n", i, width, sections[static_cast<size_t>(i)].c_str(),
                type_text(event.type), static_cast<unsigned long>(event.code), wdtvcode_to_str(event.code),
                action_text(event).c_str());
  }
}

// Where dorvd runs the shell commands, as true where this checker runs: the
// player build's dorvd runs as root on the player; the simulated player's on
// the PC itself, as the user who started it, where only harmless commands
// should be tried.
const char *shell_note_heading() {
  return platform_simulated()
             ? "note: with dorvd on a simulated player, these shell commands run on this PC, as your user, on its "
               "files:"
             : "note: these shell commands run on this player, as the user running dorvd (root), on the player's "
               "files:";
}

// Lists the shell commands under shell_note_heading.
void print_shell_note(const ir_event_table &table) {
  bool any = false;
  for (int i = 0; i < table.count; ++i) {
    const ir_event &event = *table.events[i];
    if (event.type != IR_EVENT_SHELL) continue;
    if (!any) {
      std::printf("%s\n", shell_note_heading());
      any = true;
    }
    std::string command = printable(event.shell != nullptr ? event.shell : "");
    std::printf("  %s %s\n", bracketed(event.name).c_str(), command.c_str());
  }
}

void keep_note(const ir_config_note &note, void *context) {
  auto &loaded = *static_cast<loaded_config *>(context);
  loaded.notes.push_back(
      {note.kind, note.section, note.name, note.key, note.value, note.number, note.unknown_name});
  int length = ir_config_note_text(note, nullptr, 0);
  if (length <= 0) return;
  std::string line(static_cast<size_t>(length) + 1, '\0');
  ir_config_note_text(note, &line[0], line.size());
  line.resize(static_cast<size_t>(length));
  loaded.text += line;
}

} // namespace

loaded_config load_config(const char *path, const char *name) {
  loaded_config loaded;
  const ir_config_sink sink{keep_note, &loaded};
  loaded.table = parse_config_named(path, name != nullptr ? name : path, sink);
  return loaded;
}

sequence_summary summarize_sequence(const char *sequence) {
  sequence_summary summary;
  std::string text = sequence != nullptr ? sequence : "";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      std::string token = text.substr(start, end - start);
      command_token parsed = parse_command_token(token.c_str());
      if (parsed.kind == TOKEN_UNKNOWN) summary.unknown_tokens.push_back(token);
      if (parsed.kind == TOKEN_PAUSE) summary.pause_ms += parsed.value;
    }
    start = end + 1;
  }
  return summary;
}

namespace {

// What the file's lines show as the INI reader cuts them.
struct line_findings {
  bool entries_before_headers = false;  // entry lines before the first (or a broken) header: in no section
  std::vector<config_warning> cut_values;
};

// Reads the file open at fd from its start, in the INI reader's pieces.
// Every entry whose value the reader cuts gets a warning, once per line: a
// shell command or a sequence that silently loses its end does something else
// than written. An entry that fills a piece before its line ends loses what
// the later pieces of the line hold, unless that is blanks alone, which the
// reader would cut anyway.
line_findings read_lines(int fd) {
  line_findings found;
  int copy = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? dup(fd) : -1;
  FILE *file = copy >= 0 ? fdopen(copy, "r") : nullptr;
  if (file == nullptr) {
    if (copy >= 0) close(copy);
    return found;
  }
  ini_piece_reader reader(file);
  ini_piece piece;
  std::string section, cut_key;
  bool before_headers = true;
  enum class cut_state { none, cut, warned } line_cut = cut_state::none;
  while (reader.next(piece)) {
    if (piece.line_start) line_cut = cut_state::none;
    if (line_cut == cut_state::cut && *ini_skip_blanks(piece.text) != '\0') {
      found.cut_values.push_back({section, "line " + decimal_text(piece.line_number) +
                                               " is longer than 510 characters: dorvd cuts the value of " +
                                               printable(cut_key) + " there and reads the rest as a line of its own"});
      line_cut = cut_state::warned;
    }
    ini_line line = ini_classify(piece.text);
    if (ini_ends_section(line)) before_headers = false;
    if (before_headers && line.kind == ini_line_kind::entry) found.entries_before_headers = true;
    if (line.kind == ini_line_kind::header) section.assign(line.name.data(), line.name.size());
    bool fills_piece = piece.length == INI_PIECE_MAX && std::strlen(piece.text) == INI_PIECE_MAX &&
                       piece.text[INI_PIECE_MAX - 1] != '\n';
    if (line_cut == cut_state::none && line.kind == ini_line_kind::entry && !line.name.empty() && fills_piece) {
      line_cut = cut_state::cut;
      cut_key.assign(line.name.data(), line.name.size());
    }
  }
  std::fclose(file);
  return found;
}

// The loader's notes, by section.
std::vector<section_notes> notes_by_section(const loaded_config &loaded) {
  std::vector<section_notes> sections(static_cast<size_t>(loaded.table->count));
  for (const config_note &note : loaded.notes) {
    if (note.section < 0 || note.section >= loaded.table->count) continue;
    sections[static_cast<size_t>(note.section)].push_back(&note);
  }
  return sections;
}

bool has_note(const loaded_config &loaded, ir_note_kind kind) {
  for (const config_note &note : loaded.notes) {
    if (note.kind == kind) return true;
  }
  return false;
}

} // namespace

std::vector<config_warning> find_config_mistakes(int fd, const loaded_config &loaded) {
  std::vector<config_warning> warnings;
  if (loaded.table == nullptr) return warnings;
  const ir_event_table &table = *loaded.table;
  line_findings lines = read_lines(fd);
  if (lines.entries_before_headers) {
    warnings.push_back({"", "entries before the first section header belong to no event; dorvd ignores them"});
  }
  if (table.count == 0) warnings.push_back({"", "no sections: dorvd loads no events"});
  if (has_note(loaded, ir_note_kind::list_ends)) {
    warnings.push_back({"", "a header \"[]\" ends the list of sections: dorvd loads no section from there on"});
  }
  std::vector<section_notes> sections = notes_by_section(loaded);
  for (int i = 0; i < table.count; ++i) check_section(table, i, sections[static_cast<size_t>(i)], warnings);
  for (config_warning &cut : lines.cut_values) warnings.push_back(std::move(cut));
  return warnings;
}

int run_check(const char *path, bool verbose, const char *program, const char *name) {
  // Line buffering keeps the output and the error lines in their order.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  const std::string shown = printable(name != nullptr ? name : path);
  // The loader takes a missing file for one without events; the checker
  // says that it finds none, by the loader's own rule of what is missing. A
  // file that it refuses is left to the loader, which says why.
  checked_event_file file;
  event_file_refusal refusal;
  if (open_event_file(path, nullptr, file, refusal) == event_file_status::missing) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", program, shown.c_str(), std::strerror(ENOENT));
    return 2;
  }
  loaded_config loaded = load_config(path, name);
  ir_event_table *table = loaded.table;
  const std::string &loader_text = loaded.text;
  if (table == nullptr) {
    std::fprintf(stderr, "%s: dorvd's loader gives no table for %s; it says:\n", program, shown.c_str());
    print_indented(stderr, loader_text);
    std::fprintf(stderr, "%s: dorvd would start without events; a reload keeps the events loaded before\n", program);
    return 2;
  }
  if (verbose) {
    std::printf("dorvd prints while loading %s:\n", shown.c_str());
    print_indented(stdout, loader_text);
  }
  print_table(shown, *table);
  print_shell_note(*table);
  std::vector<config_warning> warnings = find_config_mistakes(file.fd.get(), loaded);
  free_event_table(table);
  for (const config_warning &warning : warnings) {
    if (warning.section.empty()) std::printf("warning: %s\n", warning.text.c_str());
    else std::printf("warning: %s %s\n", bracketed(warning.section.c_str()).c_str(), warning.text.c_str());
  }
  if (warnings.empty()) std::printf("%s: no warnings\n", shown.c_str());
  else std::printf("%s: %zu warning%s\n", shown.c_str(), warnings.size(), warnings.size() == 1 ? "" : "s");
  return warnings.empty() ? 0 : 1;
}
