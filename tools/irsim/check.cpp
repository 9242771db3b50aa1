// irsim check: loads a configuration file with dorvd's own loader, prints the
// event table as the daemon applies it, and warns about likely mistakes.
#include "tools/irsim/check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ini/ini.h"
#include "ir_io/ir_keys.h"
#include "platform/cloexec.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

constexpr int TEXT_SIZE = 2048;     // the loader's buffer size
constexpr char MISSING[] = "INI N/A"; // the loader's mark for a missing key

// The raw value of key in section as the loader reads it; false when the
// loader would take the key as missing.
bool raw_value(const char *section, const char *key, const char *path, std::string &value) {
  char buffer[TEXT_SIZE];
  ini_gets(section, key, MISSING, buffer, TEXT_SIZE, path);
  value = buffer;
  return value != MISSING;
}

// text in single quotes, control bytes written as escapes, so that a tab or
// a carriage return in a value shows.
std::string quoted(const std::string &text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else out += static_cast<char>(c);
  }
  return out + "'";
}

// The key name that text spells in other letter case, or null.
const char *key_name_in_other_case(const std::string &text) {
  for (int i = 0; i < ir_key_count; ++i) {
    if (strcasecmp(ir_keys[i].name, text.c_str()) == 0) return ir_keys[i].name;
  }
  return nullptr;
}

std::string case_hint(const std::string &text) {
  const char *name = key_name_in_other_case(text);
  return name != nullptr ? std::string(" (key names are upper case: ") + name + ")" : "";
}

std::string code_text(wdtvcode code) { return decimal_text(code) + " " + wdtvcode_to_str(code); }

const char *type_text(int32_t type) {
  switch (type) {
  case IR_EVENT_ALIAS: return "alias";
  case IR_EVENT_SEQUENCE: return "sequence";
  case IR_EVENT_SHELL: return "shell";
  default: return "disabled";
  }
}

// ---- The keys of long and short presses ----

// Why the loader refused the section's repeat or hold value, or "".
std::string press_keys_reason(const char *section, const char *path) {
  std::string repeat, hold;
  if (raw_value(section, "repeat", path, repeat) && repeat != "yes" && repeat != "no") {
    return "repeat = " + quoted(repeat) + " is not yes or no (exactly so, in lower case)";
  }
  if (raw_value(section, "hold", path, hold)) {
    uint32_t ms = is_numeric(hold.c_str()) ? saturating_decimal(hold.c_str()) : 0;
    if (ms < static_cast<uint32_t>(HOLD_MS_MIN) || ms > static_cast<uint32_t>(HOLD_MS_MAX)) {
      return "hold = " + quoted(hold) + " is not a number of milliseconds from " + decimal_text(HOLD_MS_MIN) +
             " to " + decimal_text(HOLD_MS_MAX);
    }
  }
  return "";
}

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
void check_repeat_on_long_press(const char *path, const ir_event &event, std::vector<config_warning> &warnings) {
  std::string repeat;
  if (event.hold_ms == 0 || !raw_value(event.name, "repeat", path, repeat)) return;
  warnings.push_back({event.name, "repeat = " + quoted(repeat) +
                                      " does nothing in a long-press section: it acts once per hold"});
}

// A long-press section whose key a later alias (without hold) moves away:
// every press of the key waits for its release before the alias acts.
void check_long_press_moved_away(const ir_event_table &table, int index, std::vector<config_warning> &warnings) {
  const ir_event &hold = *table.events[index];
  if (hold.hold_ms == 0) return;
  for (int later = index + 1; later < table.count; ++later) {
    const ir_event &event = *table.events[later];
    if (event.type != IR_EVENT_ALIAS || event.hold_ms != 0 || event.code != hold.code) continue;
    warnings.push_back({hold.name, "the alias [" + std::string(event.name) + "] further down moves " +
                                       wdtvcode_to_str(hold.code) + " to " + code_text(event.alias) +
                                       ": every press of " + wdtvcode_to_str(hold.code) +
                                       " is held back until it is long or released, and only a short one becomes " +
                                       wdtvcode_to_str(event.alias)});
    return;
  }
}

void check_press_keys(const char *path, const ir_event_table &table, int index,
                      std::vector<config_warning> &warnings) {
  const ir_event &event = *table.events[index];
  if (event.type == IR_EVENT_NONE) return;
  check_hold_length(event, warnings);
  check_repeat_on_long_press(path, event, warnings);
  check_long_press_moved_away(table, index, warnings);
}

// Why the loader disabled the section, retold from its raw values.
std::string disabled_reason(const char *section, const char *path) {
  std::string code, type, action;
  if (!raw_value(section, "code", path, code)) return "it has no code key";
  if (!raw_value(section, "type", path, type)) return "it has no type key";
  if (type != "alias" && type != "sequence" && type != "shell") {
    return "type = " + quoted(type) + " is not alias, sequence or shell (exactly so, in lower case)";
  }
  if (!raw_value(section, type.c_str(), path, action)) return "type " + type + " needs a " + type + " key";
  std::string press_keys = press_keys_reason(section, path);
  if (!press_keys.empty()) return press_keys;
  return "the file changed while it was loaded";
}

// A code or alias value that the loader silently turns into 0.
void check_code_value(const char *section, const char *key, const char *path,
                      std::vector<config_warning> &warnings) {
  std::string value;
  if (!raw_value(section, key, path, value)) return;
  if (is_numeric(value.c_str()) || str_to_wdtvcode(value.c_str()) != 0) return;
  warnings.push_back({section, std::string(key) + " = " + quoted(value) +
                                   " is neither a number nor a key name; dorvd takes the code 0" +
                                   case_hint(value)});
}

void check_sequence(const ir_event &event, std::vector<config_warning> &warnings) {
  sequence_summary summary = summarize_sequence(event.sequence);
  for (const std::string &token : summary.unknown_tokens) {
    warnings.push_back({event.name, "sequence token " + quoted(token) +
                                        " is not a key name, raw code or pause; dorvd skips it" +
                                        case_hint(token)});
  }
  if (summary.pause_ms > LONG_SEQUENCE_MS) {
    warnings.push_back({event.name, "the pauses of the sequence add up to " + decimal_text(summary.pause_ms) +
                                        " ms; dorvd handles no other key meanwhile"});
  }
}

// Alias events whose new code triggers further events down the table.
void check_alias_target(const ir_event_table &table, int index, std::vector<config_warning> &warnings) {
  const ir_event &alias = *table.events[index];
  for (int later = index + 1; later < table.count; ++later) {
    const ir_event &event = *table.events[later];
    if (event.type == IR_EVENT_NONE || event.code != alias.alias) continue;
    warnings.push_back({alias.name, "the alias target " + code_text(alias.alias) + " also fires [" + event.name +
                                        "] (" + type_text(event.type) + ") further down the table"});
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
// command, a ';' starts a second command).
void check_trailing_comments(const char *section, const char *path, std::vector<config_warning> &warnings) {
  for (const char *key : {"code", "type", "alias", "sequence", "shell"}) {
    std::string value;
    if (!raw_value(section, key, path, value)) continue;
    bool shell = std::strcmp(key, "shell") == 0;
    size_t at = comment_like_marker(value, shell);
    if (at == std::string::npos) continue;
    std::string after = trimmed(value.substr(at + 1));
    std::string text = std::string(key) + " = " + quoted(value) + ": the text after '" + value[at] + "' (" +
                       quoted(after) + ") is not a comment: ";
    if (shell) {
      text += "sh runs it as a second command, '" + after.substr(0, after.find_first_of(" \t")) + "'";
    } else {
      text += "it belongs to the value";
    }
    warnings.push_back({section, text + "; only whole lines are comments in dorv.conf"});
  }
}

// Index of an earlier section with the same name (the INI reader compares
// names without regard to case), or -1.
int earlier_section_named(const ir_event_table &table, int index) {
  for (int earlier = 0; earlier < index; ++earlier) {
    if (strcasecmp(table.events[earlier]->name, table.events[index]->name) == 0) return earlier;
  }
  return -1;
}

void check_section(const char *path, const ir_event_table &table, int index, std::vector<config_warning> &warnings) {
  const ir_event &event = *table.events[index];
  int first = earlier_section_named(table, index);
  if (first >= 0) {
    // A repeat has the settings of the first one: its own are never read.
    warnings.push_back({event.name, "repeats the section name [" + std::string(table.events[first]->name) +
                                        "]; dorvd uses the settings of the first one for both"});
    return;
  }
  check_code_value(event.name, "code", path, warnings);
  check_trailing_comments(event.name, path, warnings);
  if (event.type == IR_EVENT_NONE) {
    warnings.push_back({event.name, "disabled by the loader: " + disabled_reason(event.name, path)});
  } else if (event.type == IR_EVENT_ALIAS) {
    check_code_value(event.name, "alias", path, warnings);
    check_alias_target(table, index, warnings);
  } else if (event.type == IR_EVENT_SEQUENCE) {
    check_sequence(event, warnings);
  }
  check_press_keys(path, table, index, warnings);
}

// A file without a name for the loader's text: a memory file, or on kernels
// without memfd_create (before 3.17) an unlinked temporary file.
int open_anonymous_file() {
  int fd = memfd_create("irsim-check", MFD_CLOEXEC);
  if (fd >= 0 || errno != ENOSYS) return fd;
  const char *directory = std::getenv("TMPDIR");
  std::string name = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                     "/irsim-check-XXXXXX";
  fd = mkstemp_cloexec(&name[0]);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

void print_indented(FILE *stream, const std::string &text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stream, "    %s\n", text.substr(start, end - start).c_str());
    start = end + 1;
  }
}

std::string action_text(const ir_event &event) {
  std::string when;
  if (event.type != IR_EVENT_NONE && event.hold_ms != 0) {
    when = "after " + decimal_text(event.hold_ms) + " ms held: ";
  } else if (event.type != IR_EVENT_NONE && event.press_only) {
    when = "on the press only: ";
  }
  switch (event.type) {
  case IR_EVENT_ALIAS: return when + (event.hold_ms != 0 ? "sends " : "becomes ") + code_text(event.alias);
  case IR_EVENT_SEQUENCE: return when + "sends " + event.sequence;
  case IR_EVENT_SHELL: return when + "runs " + event.shell;
  default: return "-";
  }
}

void print_table(const char *path, const ir_event_table &table) {
  if (table.count == 0) {
    std::printf("%s: no events\n", path);
    return;
  }
  int width = 7;
  for (int i = 0; i < table.count; ++i) {
    int length = static_cast<int>(std::strlen(table.events[i]->name));
    if (length > width) width = length;
  }
  std::printf("%s: %d event%s, applied in this order to every key press:\n", path, table.count,
              table.count == 1 ? "" : "s");
  std::printf("  %3s  %-*s  %-8s  %-19s  %s\n", "#", width, "section", "type", "code", "action");
  for (int i = 0; i < table.count; ++i) {
    const ir_event &event = *table.events[i];
    std::printf("  %3d  %-*s  %-8s  %10lu %-8s  %s\n", i, width, event.name, type_text(event.type),
                static_cast<unsigned long>(event.code), wdtvcode_to_str(event.code), action_text(event).c_str());
  }
}

// On a simulated player dorvd runs its shell events on the PC itself: says
// so, with the commands, before anyone tries the file there.
void print_shell_note(const ir_event_table &table) {
  bool any = false;
  for (int i = 0; i < table.count; ++i) {
    const ir_event &event = *table.events[i];
    if (event.type != IR_EVENT_SHELL) continue;
    if (!any) {
      std::printf("note: with dorvd on a simulated player, these shell commands run on this PC, as your user, on "
                  "its files:\n");
      any = true;
    }
    std::printf("  [%s] %s\n", event.name, event.shell != nullptr ? event.shell : "");
  }
}

} // namespace

// Standard output and error go to a file without a name while the loader
// runs; without such a file its text goes through unchanged.
ir_event_table *load_config_quietly(const char *path, std::string &loader_text) {
  std::fflush(stdout);
  unique_fd memory(open_anonymous_file());
  unique_fd saved_out(dup_cloexec(1, 3));
  unique_fd saved_err(dup_cloexec(2, 3));
  if (!memory.valid() || !saved_out.valid() || !saved_err.valid()) return parse_config(path);
  if (dup2(memory.get(), 1) < 0 || dup2(memory.get(), 2) < 0) {
    dup2(saved_out.get(), 1);
    return parse_config(path);
  }
  ir_event_table *table = parse_config(path);
  std::fflush(stdout);
  std::fflush(stderr);
  if (dup2(saved_out.get(), 1) < 0 || dup2(saved_err.get(), 2) < 0) return table;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(memory.get(), chunk, sizeof chunk, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    loader_text.append(chunk, static_cast<size_t>(got));
    offset += got;
  }
  return table;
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

// Whether a line of the file is a header with an empty name, "[]": the
// section list ends there. Lines are read as the INI reader reads them, in
// pieces of at most 511 bytes with blanks (bytes below 33 as signed) skipped.
bool has_empty_header(const char *path) {
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    const char *at = line;
    while (*at != '\0' && static_cast<unsigned char>(*at) <= 0x20) ++at; // ASCII blanks, as the reader skips them
    found = at[0] == '[' && at[1] == ']';
  }
  std::fclose(file);
  return found;
}

// The INI reader reads a line in pieces of at most 511 bytes, its newline
// included: the value of a longer entry line ends where the first piece ends,
// and the rest is read as a line of its own.
constexpr size_t READ_PIECE = 511;

// The key of an entry line (what stands before its '=' or ':', blanks cut),
// or "" for a header, comment or other line.
std::string entry_key(const char *line) {
  while (*line != '\0' && static_cast<signed char>(*line) < 33) ++line;
  if (*line == '[' || *line == ';' || *line == '#') return "";
  const char *separator = std::strchr(line, '=');
  if (separator == nullptr) separator = std::strchr(line, ':');
  if (separator == nullptr) return "";
  const char *end = separator;
  while (end > line && static_cast<signed char>(end[-1]) < 33) --end;
  return std::string(line, static_cast<size_t>(end - line));
}

// The name of a section header line, or false.
bool header_name(const char *line, std::string &name) {
  while (*line != '\0' && static_cast<signed char>(*line) < 33) ++line;
  const char *close = line[0] == '[' ? std::strchr(line, ']') : nullptr;
  if (close == nullptr) return false;
  name.assign(line + 1, static_cast<size_t>(close - line - 1));
  return true;
}

bool only_blanks(const char *text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<signed char>(*text) >= 33) return false;
  }
  return true;
}

// Warns about every entry whose value the reader cuts: a shell command or a
// sequence that silently loses its end does something else than written.
void check_long_lines(const char *path, std::vector<config_warning> &warnings) {
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) return;
  char piece[READ_PIECE + 1];
  std::string section, cut_key;
  int line_number = 1;
  bool line_start = true, rest_unread = false;
  while (std::fgets(piece, sizeof piece, file) != nullptr) {
    size_t length = std::strlen(piece);
    bool ends_line = length > 0 && piece[length - 1] == '\n';
    if (line_start) {
      header_name(piece, section);
      cut_key = entry_key(piece);
      rest_unread = !ends_line && length == READ_PIECE && !cut_key.empty();
    } else if (rest_unread && !only_blanks(piece)) {
      // Blanks alone after the cut lose nothing: the reader drops them anyway.
      warnings.push_back({section, "line " + decimal_text(line_number) +
                                       " is longer than 510 characters: dorvd cuts the value of " + cut_key +
                                       " there and reads the rest as a line of its own"});
      rest_unread = false;
    }
    line_start = ends_line;
    if (ends_line) ++line_number;
  }
  std::fclose(file);
}

std::vector<config_warning> find_config_mistakes(const char *path, const ir_event_table &table) {
  std::vector<config_warning> warnings;
  char key[TEXT_SIZE];
  if (ini_getkey(nullptr, 0, key, TEXT_SIZE, path) > 0) {
    warnings.push_back({"", "entries before the first section header belong to no event; dorvd ignores them"});
  }
  if (table.count == 0) warnings.push_back({"", "no sections: dorvd loads no events"});
  if (has_empty_header(path)) {
    warnings.push_back({"", "a header \"[]\" ends the list of sections: dorvd loads no section from there on"});
  }
  for (int i = 0; i < table.count; ++i) check_section(path, table, i, warnings);
  check_long_lines(path, warnings);
  return warnings;
}

int run_check(const char *path, bool verbose, const char *program) {
  // Line buffering keeps the loader's output and error lines in their order.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // The loader reads a missing file as an empty table; the checker says so.
  unique_fd file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", program, path, std::strerror(errno));
    return 2;
  }
  file.reset();
  std::string loader_text;
  ir_event_table *table = load_config_quietly(path, loader_text);
  if (table == nullptr) {
    std::fprintf(stderr, "%s: dorvd's loader gives no table for %s; it says:\n", program, path);
    print_indented(stderr, loader_text);
    std::fprintf(stderr, "%s: dorvd would run without events\n", program);
    return 2;
  }
  if (verbose) {
    std::printf("dorvd prints while loading %s:\n", path);
    print_indented(stdout, loader_text);
  }
  print_table(path, *table);
  print_shell_note(*table);
  std::vector<config_warning> warnings = find_config_mistakes(path, *table);
  free_event_table(table);
  for (const config_warning &warning : warnings) {
    if (warning.section.empty()) std::printf("warning: %s\n", warning.text.c_str());
    else std::printf("warning: [%s] %s\n", warning.section.c_str(), warning.text.c_str());
  }
  if (warnings.empty()) std::printf("%s: no warnings\n", path);
  else std::printf("%s: %zu warning%s\n", path, warnings.size(), warnings.size() == 1 ? "" : "s");
  return warnings.empty() ? 0 : 1;
}
