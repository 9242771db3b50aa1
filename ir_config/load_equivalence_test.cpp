// The one-pass loader against the per-key reference (every section name and
// key looked up by a scan of its own, as the loader did before): the same
// table and the same notes, on the configurations of the tests and the
// package, on the INI reader's hard cases, and on many generated files.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ir_config/ir_config_internal.h"
#include "test_support/test_support.h"

namespace {

std::string text_or_null(const char *text) { return text != nullptr ? "'" + std::string(text) + "'" : "(null)"; }

// A table as text, every field of every record.
std::string describe(const ir_event_table *table) {
  if (table == nullptr) return "no table\n";
  std::string out = "count " + std::to_string(table->count) + "\n";
  for (int i = 0; i < table->count; ++i) {
    const ir_event &e = *table->events[i];
    out += text_or_null(e.name) + " type=" + std::to_string(e.type) + " code=" + std::to_string(e.code) +
           " alias=" + std::to_string(e.alias) + " sequence=" + text_or_null(e.sequence) +
           " shell=" + text_or_null(e.shell) + " press_only=" + std::to_string(e.press_only) +
           " hold_ms=" + std::to_string(e.hold_ms) + " presses=" + std::to_string(e.presses) +
           " gap_ms=" + std::to_string(e.gap_ms) + "\n";
  }
  return out;
}

// The notes as text. Where the "[]" header stands only the one-pass loader
// sees (the per-key lookups never meet it): it is left out of the comparison.
void record_note(const ir_config_note &note, void *context) {
  if (note.kind == ir_note_kind::list_ends) return;
  auto &out = *static_cast<std::string *>(context);
  out += std::to_string(static_cast<int>(note.kind)) + " " + std::to_string(note.section) + " '" + note.name +
         "' '" + note.key + "' '" + note.value + "' " + std::to_string(note.number) +
         (note.unknown_name ? " unknown" : "") + "\n";
}

struct load_record {
  std::string table, notes;
};

load_record load_with(ir_event_table *(*loader)(const char *, const char *, const ir_config_sink &),
                      const std::string &path) {
  load_record record;
  const ir_config_sink sink{record_note, &record.notes};
  ir_event_table *table = loader(path.c_str(), "dorv.conf", sink);
  record.table = describe(table);
  free_event_table(table);
  return record;
}

void expect_same_load(const std::string &path, const std::string &content) {
  load_record once = load_with(parse_config_named, path);
  load_record per_key = load_with(parse_config_per_key, path);
  EXPECT_EQ(once.table, per_key.table) << testing::PrintToString(content);
  EXPECT_EQ(once.notes, per_key.notes) << testing::PrintToString(content);
}

void write_config(const std::string &path, const std::string &content) {
  write_file(path, content);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
}

// Configurations of the daemon's, the loader's and the checker's tests, the
// package's sample and the INI reader's hard cases.
const char *const FIXTURES[] = {
    "[POWER]\ncode = POWER\ntype = shell\nshell = touch /tmp/standby\n"
    "[Red]\ncode = 4027545988\ntype = alias\nalias = HOME\n"
    "[Movies]\ncode = OPTION\ntype = sequence\nsequence = HOME 500 DOWN DOWN ENTER\n"
    "[Broken]\ncode = EJECT\ntype = macro\n"
    "[Empty]\ntype = shell\n",
    "[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n"
    "[Movies]\ncode = HOME\ntype = sequence\nsequence = UP 20  DOWN\n"
    "[One]\ncode = PLAY\ntype = shell\nshell = echo one\n"
    "[Two]\ncode = PLAY\ntype = shell\nshell = echo two; exit 1\n"
    "[Back]\ncode = OPTION\ntype = sequence\nsequence = LEFT\n"
    "[Opt]\ncode = EJECT\ntype = alias\nalias = OPTION\n"
    "[Off]\ncode = STOP\ntype = macro\n",
    "[Zap]\ncode = RIGHT\ntype = alias\nalias = LEFT\n[A]\n[B]\n[C]\ncode = 1\n",
    "[a]\ncode=1\ntype=shell\nshell=one\n[A]\ncode=2\ntype=shell\nshell=two\n[]\n[b]\ncode=3\ntype=shell\nshell=three\n",
    ("[Lock]\ncode = HOME\ntype = shell\nshell = lock\nhold = 800\n"
     "[Off]\ncode = HOME\ntype = alias\nalias = POWER\nhold = 3000\n"
     "[Menu]\ncode = HOME\ntype = sequence\nsequence = UP\nrepeat = no\n"),
    ("[Twice]\ncode = ENTER\ntype = shell\nshell = two\npresses = 2\ngap = 500\n"
     "[Both]\ncode = ENTER\ntype = alias\nalias = HOME\nhold = 800\npresses = 3\n[Bad]\ncode = UP\ntype = shell\n"
     "shell = x\npresses = 4\ngap = 10\n"),
    ("[s]\ncode = UP\ntype = shell\nshell = x\nrepeat = 0\nhold = 0\n[t]\ncode = UP\ntype = shell\nshell = x\n"
     "repeat = yes\nhold = -5\n[u]\ncode = UP\ntype = shell\nshell = x\nhold = 99999999999999999999\n"),
    "[s]\ncode = INI N/A\ntype = shell\nshell = true\n[t]\ncode =\ntype =\n[u]\ncode = 0042\ntype = Alias\n",
    "code = UP\n[A]\ncode = UP\ntype = shell\nshell = true\n",
    "[ Remote ]\ncode=1\n[Power] ; main switch\nCODE = 2\nType = shell\nSHELL = \"  quoted  \"\n",
    "[s]\ncode=1\ntype=shell\nshell: echo a=b\nshell = second\n[abc\ncode=2\n[t]\ncode=3\n",
    "[s]\r\ncode = UP\r\ntype = sequence\r\nsequence = DOWN ; not a comment\r\n",
    "\xef\xbb\xbf[bom]\ncode = UP\ntype = alias\nalias = \xc3\xa9\xc3\xa9\n[\xc3\x9c\x62\x65r]\ncode = 7\n",
    "[x]\nshell = ",  // no line end
    "",
    "; only a comment\n",
};

TEST(LoadEquivalence, FixturesLoadAsWithPerKeyLookups) {
  temp_dir dir;
  std::string path = dir.file("dorv.conf");
  std::vector<std::string> contents(std::begin(FIXTURES), std::end(FIXTURES));
  contents.push_back(read_file(SAMPLE_CONFIG_PATH));
  // Lines cut into pieces: an entry in the rest of a long line, a header there,
  // a value cut before UTF-8 text.
  contents.push_back("[P]\ncode = POWER\ntype = shell\nshell = " + std::string(503, 'x') + "\xc3\xa9\xc3\xa9\n");
  contents.push_back("[P]\ntype = shell\n" + std::string(511, ' ') + "code = UP\nshell = " + std::string(700, 'y') +
                     "\n[Q]\ncode = 1\n");
  contents.push_back("[P]\ncode = 5\ntype = shell\nshell = " + std::string(503, 'z') + "[Q]\ncode = 9\n");
  ASSERT_GT(contents.back().size(), 512u);
  for (const std::string &content : contents) {
    write_config(path, content);
    expect_same_load(path, content);
  }
}

// Generated files: a few names and keys that collide without regard to case,
// values the rules take, refuse or take as missing, duplicates, "[]", broken
// headers, comments, lines cut into pieces, blanks and bytes of every value.
class config_generator {
 public:
  explicit config_generator(uint32_t seed) : random_(seed) {}

  std::string file() {
    std::string out;
    int lines = pick(0, 40);
    for (int i = 0; i < lines; ++i) out += line();
    return out;
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }
  template <size_t N> const char *one_of(const char *const (&choices)[N]) { return choices[pick(0, N - 1)]; }

  std::string blanks() {
    static const char *const choices[] = {"", "", " ", "  ", "\t", " \t "};
    return one_of(choices);
  }

  std::string odd_bytes() {
    std::string text;
    int count = pick(1, 6);
    for (int i = 0; i < count; ++i) text += static_cast<char>(pick(chance(5) ? 0 : 1, 255));
    return text;
  }

  std::string name() {
    static const char *const names[] = {"a", "A", "Power", "POWER", "power", " Remote ", "x y", "s1", "\xc3\x9c\x62\x65r", "k\xe4"};
    std::string text = one_of(names);
    if (chance(5)) text += odd_bytes();
    return text;
  }

  std::string key() {
    static const char *const keys[] = {"code", "CODE", "type", "Type", "alias", "sequence", "shell", "Shell",
                                       "repeat", "hold", "HOLD", "presses", "Gap", "other", "", "cod"};
    return one_of(keys);
  }

  std::string value() {
    static const char *const values[] = {
        "UP", "HOME", "power", "42", "0042", "4294967296", "99999999999999999999", "+5", "",
        "INI N/A", "alias", "sequence", "shell", "Alias", "macro", "yes", "no", "No", "0", "800",
        "60000", "60001", "1.5", "\"  quoted  \"", "\"", "\"open", "HOME 500 DOWN", "echo a=b",
        "v ; not a comment", "\xc3\xa9\xc3\xa9", "v\xe9", "x\r"};
    std::string text = one_of(values);
    if (chance(5)) text += odd_bytes();
    return text;
  }

  // A line that runs past the first 511 bytes, with something the reader
  // takes as a line of its own after the cut.
  std::string long_line() {
    std::string start = chance(70) ? key() + blanks() + "=" + blanks() : "; ";
    std::string pad(static_cast<size_t>(pick(495, 530)) - std::min<size_t>(start.size(), 40), chance(80) ? 'x' : ' ');
    static const char *const rests[] = {"", "[a]", "[]", "code = UP", "type = shell", "\xc3\xa9\xc3\xa9", "   ",
                                        "shell = more", "[abc"};
    return start + pad + one_of(rests) + "\n";
  }

  // A section as people write one, in order, with some of its keys.
  std::string section_block() {
    static const char *const codes[] = {"UP", "HOME", "42", "power", "INI N/A", ""};
    static const char *const types[] = {"alias", "sequence", "shell", "shell", "macro"};
    static const char *const repeats[] = {"no", "yes", "No"};
    static const char *const holds[] = {"800", "180", "0", "60001"};
    std::string type = one_of(types);
    std::string out = "[" + name() + "]\n";
    if (chance(90)) out += "code = " + std::string(one_of(codes)) + "\n";
    if (chance(90)) out += "type = " + type + "\n";
    if (chance(90)) out += (type == "macro" ? "shell" : type) + " = " + value() + "\n";
    if (chance(30)) out += "repeat = " + std::string(one_of(repeats)) + "\n";
    if (chance(30)) out += "hold = " + std::string(one_of(holds)) + "\n";
    static const char *const presses[] = {"2", "3", "1", "4"};
    static const char *const gaps[] = {"300", "50", "2000", "49"};
    if (chance(20)) out += "presses = " + std::string(one_of(presses)) + "\n";
    if (chance(20)) out += "gap = " + std::string(one_of(gaps)) + "\n";
    return out;
  }

  std::string line() {
    int kind = pick(0, 99);
    if (kind < 15) return section_block();
    kind = pick(0, 99);
    std::string lead = blanks();
    if (kind < 20) return lead + "[" + name() + "]" + (chance(10) ? " trailing" : "") + "\n";
    if (kind < 22) return lead + "[]\n";
    if (kind < 24) return lead + "[" + name() + "\n";
    if (kind < 27) return lead + (chance(50) ? "; " : "# ") + key() + " = " + value() + "\n";
    if (kind < 30) return chance(50) ? "\n" : lead + "text without separator\n";
    if (kind < 35) return long_line();
    if (kind < 37) return "\xef\xbb\xbf[" + name() + "]\n";
    if (kind < 39) return odd_bytes() + "\n";
    std::string separator = chance(85) ? "=" : ":";
    return lead + key() + blanks() + separator + blanks() + value() + blanks() + (chance(10) ? "\r\n" : "\n");
  }

  std::mt19937 random_;
};

TEST(LoadEquivalence, GeneratedFilesLoadAsWithPerKeyLookups) {
  temp_dir dir;
  std::string path = dir.file("dorv.conf");
  config_generator generate(20261217);
  int events = 0, enabled = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string content = generate.file();
    write_config(path, content);
    SCOPED_TRACE(i);
    expect_same_load(path, content);
    if (HasFailure()) return;  // one failing file tells enough
    ir_event_table *table = parse_config(path.c_str(), IR_CONFIG_QUIET);
    ASSERT_NE(table, nullptr);
    events += table->count;
    for (int e = 0; e < table->count; ++e) enabled += table->events[e]->type != IR_EVENT_NONE;
    free_event_table(table);
  }
  // The files make many sections, and the rules take a good part of them.
  EXPECT_GT(events, 4000);
  EXPECT_GT(enabled, 500);
}

} // namespace
