// The event configuration loader: the table it builds and every line it writes.
#include "ir_config/ir_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ir_config/ir_config_internal.h"
#include "test_support/test_support.h"

namespace {

struct table_deleter {
  void operator()(ir_event_table *table) const { free_event_table(table); }
};
using table_ptr = std::unique_ptr<ir_event_table, table_deleter>;

struct load_result {
  table_ptr table;
  std::string out;
  std::string err;
};

// What the loader reports, as the lines dorvd prints for it, on their streams.
struct printed_notes {
  std::string out, err;
};

void print_note(const ir_config_note &note, void *context) {
  auto &printed = *static_cast<printed_notes *>(context);
  char line[8192];
  int length = ir_config_note_text(note, line, sizeof line);
  ASSERT_LT(length, static_cast<int>(sizeof line));
  switch (ir_config_note_stream(note.kind)) {
  case ir_note_stream::out: printed.out += line; break;
  case ir_note_stream::err: printed.err += line; break;
  case ir_note_stream::none: EXPECT_EQ(length, 0); break;
  }
}

load_result load(const std::string &path, const char *name = nullptr) {
  printed_notes printed;
  const ir_config_sink sink{print_note, &printed};
  ir_event_table *table = name != nullptr ? parse_config_named(path.c_str(), name, sink)
                                          : parse_config(path.c_str(), sink);
  return load_result{table_ptr(table), printed.out, printed.err};
}

load_result load_text(const temp_dir &dir, const std::string &content) {
  std::string path = dir.file("dorv.conf");
  write_file(path, content);
  chmod(path.c_str(), 0644);
  return load(path);
}

std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

// The file of one section "[s]" with body: the loader's result, and its one
// record (null when the table does not hold exactly one).
struct one_section {
  load_result result;
  const ir_event *event;
};

one_section load_section(const temp_dir &dir, const std::string &body) {
  one_section loaded{load_text(dir, "[s]\n" + body + "\n"), nullptr};
  const ir_event_table *table = loaded.result.table.get();
  if (table != nullptr && table->count == 1) loaded.event = table->events[0];
  return loaded;
}

// What the loader printed after its "Using ir code" line and skip lines more.
std::string printed_after_code(const std::string &out, int skip) {
  size_t at = out.find("Using ir code");
  for (int line = 0; line <= skip && at != std::string::npos; ++line) {
    at = out.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at != std::string::npos ? out.substr(at) : "(fewer lines) " + out;
}

// One record as text, so that tables of cases compare whole records.
std::string describe(const ir_event &e) {
  return std::string(e.name) + " type=" + std::to_string(e.type) + " code=" + std::to_string(e.code) +
         " alias=" + std::to_string(e.alias) + " sequence=" + text_or_null(e.sequence) +
         " shell=" + text_or_null(e.shell);
}

std::vector<std::string> describe(const ir_event_table &table) {
  std::vector<std::string> records;
  for (int i = 0; i < table.count; ++i) records.push_back(describe(*table.events[i]));
  return records;
}

TEST(ParseConfig, WorkedExample) {
  temp_dir dir;
  load_result result = load_text(dir,
                                 "[POWER]\ncode = POWER\ntype = shell\nshell = touch /tmp/standby\n"
                                 "[Red]\ncode = 4027545988\ntype = alias\nalias = HOME\n"
                                 "[Movies]\ncode = OPTION\ntype = sequence\nsequence = HOME 500 DOWN DOWN ENTER\n"
                                 "[Broken]\ncode = EJECT\ntype = macro\n"
                                 "[Empty]\ntype = shell\n");
  ASSERT_NE(result.table, nullptr);
  EXPECT_EQ(describe(*result.table),
            (std::vector<std::string>{
                "POWER type=3 code=3977410948 alias=0 sequence=(null) shell=touch /tmp/standby",
                "Red type=1 code=4027545988 alias=4177951108 sequence=(null) shell=(null)",
                "Movies type=2 code=3843717508 alias=0 sequence=HOME 500 DOWN DOWN ENTER shell=(null)",
                "Broken type=0 code=4010834308 alias=0 sequence=(null) shell=(null)",
                "Empty type=0 code=0 alias=0 sequence=(null) shell=(null)",
            }));
  EXPECT_EQ(result.out,
            "Parsing section POWER\nUsing ir code 3977410948\nUsing shell command touch /tmp/standby\n"
            "Parsing section Red\nUsing ir code 4027545988\nUsing alias code 4177951108\n"
            "Parsing section Movies\nUsing ir code 3843717508\nUsing sequence HOME 500 DOWN DOWN ENTER\n"
            "Parsing section Broken\nUsing ir code 4010834308\n"
            "Parsing section Empty\n");
  EXPECT_EQ(result.err, "Unknown type macro, skipping\nEmpty does not contain code attribute, skipping\n");
}

TEST(ParseConfig, FilesWithoutSectionsGiveAnEmptyTableSilently) {
  temp_dir dir;
  for (const char *content : {"", "code = 1\ntype = shell\n", "; only a comment\n", "[]\n[a]\ncode=1\n"}) {
    load_result result = load_text(dir, content);
    ASSERT_NE(result.table, nullptr) << content;
    EXPECT_EQ(result.table->count, 0) << content;
    EXPECT_EQ(result.out + result.err, "") << content;
  }
  load_result missing = load(dir.file("absent.conf"));
  ASSERT_NE(missing.table, nullptr);
  EXPECT_EQ(missing.table->count, 0);
  EXPECT_EQ(missing.out + missing.err, "");
}

// Only "no such file" means no events. A file that is there but cannot be
// opened gives no table, so that a reload keeps the events in use.
TEST(ParseConfig, RefusesAFileThatCannotBeOpened) {
  temp_dir dir;
  write_file(dir.file("plain"), "");
  ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/nonexistent/dorv.conf", dir.file("tmp/dangling.conf").c_str()), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = dir.file("socket.conf");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
  close(listener);
  struct {
    std::string path;
    int error; // 0: missing, no events
  } cases[] = {
      {dir.file("absent.conf"), 0},
      {dir.file("absent/dorv.conf"), 0},
      {dir.file("tmp/dangling.conf"), 0},
      {dir.file("plain/dorv.conf"), ENOTDIR},
      {socket_path, ENXIO},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    load_result result = load(c.path, "/tmp/dorv.conf");
    EXPECT_EQ(result.out, "");
    if (c.error == 0) {
      ASSERT_NE(result.table, nullptr);
      EXPECT_EQ(result.table->count, 0);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.table, nullptr);
      EXPECT_EQ(result.err,
                std::string("Refusing event file /tmp/dorv.conf: cannot open it: ") + std::strerror(c.error) + "\n");
    }
  }
}

TEST(ParseConfig, ValuesAndTheirConversions) {
  struct {
    const char *section_body;
    const char *record;
    const char *err;
  } cases[] = {
      {"code = 42\ntype = alias\nalias = 0042", "s type=1 code=42 alias=42 sequence=(null) shell=(null)", ""},
      {"code = 4294967296\ntype = alias\nalias = 99999999999999999999",
       "s type=1 code=4294967295 alias=4294967295 sequence=(null) shell=(null)", ""},
      {"code = +5\ntype = alias\nalias = power", "s type=1 code=0 alias=0 sequence=(null) shell=(null)", ""},
      {"CODE = UP\nType = sequence\nSEQUENCE = DOWN", "s type=2 code=4194662788 alias=0 sequence=DOWN shell=(null)",
       ""},
      {"code = UP\ntype = Alias\nalias = DOWN", "s type=0 code=4194662788 alias=0 sequence=(null) shell=(null)",
       "Unknown type Alias, skipping\n"},
      {"code = INI N/A\ntype = shell\nshell = true", "s type=0 code=0 alias=0 sequence=(null) shell=(null)",
       "s does not contain code attribute, skipping\n"},
      {"code = UP\nshell = true", "s type=0 code=4194662788 alias=0 sequence=(null) shell=(null)",
       "s does not contain type attribute, skipping\n"},
      {"code = UP\ntype = alias\nsequence = DOWN", "s type=0 code=4194662788 alias=0 sequence=(null) shell=(null)",
       "s does not contain alias attribute, skipping\n"},
      {"code = UP\ntype = sequence", "s type=0 code=4194662788 alias=0 sequence=(null) shell=(null)",
       "s does not contain sequence attribute, skipping\n"},
      {"code = UP\ntype = shell\nshell = INI N/A", "s type=0 code=4194662788 alias=0 sequence=(null) shell=(null)",
       "s does not contain shell attribute, skipping\n"},
      {"code =\ntype = shell\nshell =", "s type=3 code=0 alias=0 sequence=(null) shell=", ""},
      {"code = UP\ntype =", "s type=0 code=4194662788 alias=0 sequence=(null) shell=(null)",
       "Unknown type , skipping\n"},
      {"type = shell\nshell = true", "s type=0 code=0 alias=0 sequence=(null) shell=(null)",
       "s does not contain code attribute, skipping\n"},
  };
  temp_dir dir;
  for (const auto &c : cases) {
    load_result result = load_text(dir, std::string("[s]\n") + c.section_body + "\n");
    ASSERT_NE(result.table, nullptr) << c.section_body;
    EXPECT_EQ(describe(*result.table), std::vector<std::string>{c.record}) << c.section_body;
    EXPECT_EQ(result.err, c.err) << c.section_body;
  }
}

// A value ends where the INI reader's piece of 511 bytes ends: the rest of
// the line, UTF-8 text as much as ASCII, is a line of its own and lost.
TEST(ParseConfig, ValuesEndWhereTheReadersPieceEnds) {
  temp_dir dir;
  const std::string kept(503, 'x');  // "shell = " and these fill the first piece
  struct {
    const char *rest;
    int count;
    const char *err;
  } cases[] = {
      {"\xc3\xa9\xc3\xa9", 1, ""},
      {"ee", 1, ""},
      {"[late]", 2, "late does not contain code attribute, skipping\n"},  // a header of its own
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rest);
    load_result result = load_text(dir, "[P]\ncode = POWER\ntype = shell\nshell = " + kept + c.rest + "\n");
    ASSERT_NE(result.table, nullptr);
    ASSERT_EQ(result.table->count, c.count);
    EXPECT_EQ(text_or_null(result.table->events[0]->shell), kept);
    EXPECT_EQ(result.err, c.err);
  }
}

// The optional keys are read after the type's key, only for a section that
// is still enabled, and print a line only when present.
TEST(ParseConfig, RepeatAndHoldKeys) {
  struct {
    const char *section_body;
    int type;
    int press_only, hold_ms;
    const char *out_after_action; // what follows the action's "Using ..." line
    const char *err;
  } cases[] = {
      {"code = UP\ntype = shell\nshell = x\nrepeat = no", 3, 1, 0, "Using repeat no\n", ""},
      {"code = UP\ntype = shell\nshell = x\nRepeat = yes", 3, 0, 0, "Using repeat yes\n", ""},
      {"code = UP\ntype = alias\nalias = DOWN\nhold = 800", 1, 0, 800, "Using hold 800 ms\n", ""},
      {"code = UP\ntype = sequence\nsequence = DOWN\nhold = 1\nrepeat = no", 2, 1, 1,
       "Using repeat no\nUsing hold 1 ms\n", ""},
      {"code = UP\ntype = shell\nshell = x\nhold = 60000", 3, 0, 60000, "Using hold 60000 ms\n", ""},
      {"code = UP\ntype = shell\nshell = x\nhold = 0800", 3, 0, 800, "Using hold 800 ms\n", ""},
      {"code = UP\ntype = shell\nshell = x\nrepeat = No", 0, 0, 0, "", "Unknown repeat No, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nrepeat =", 0, 0, 0, "", "Unknown repeat , skipping\n"},
      // A section disabled by its repeat is not read further.
      {"code = UP\ntype = shell\nshell = x\nrepeat = 0\nhold = 0", 0, 0, 0, "", "Unknown repeat 0, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nhold = 0", 0, 0, 0, "", "Unknown hold 0, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nhold = 60001", 0, 0, 0, "", "Unknown hold 60001, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nhold = 1.5", 0, 0, 0, "", "Unknown hold 1.5, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nhold = 99999999999999999999", 0, 0, 0, "",
       "Unknown hold 99999999999999999999, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nrepeat = yes\nhold = -5", 0, 0, 0, "Using repeat yes\n",
       "Unknown hold -5, skipping\n"},
  };
  temp_dir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section_body);
    one_section loaded = load_section(dir, c.section_body);
    ASSERT_NE(loaded.event, nullptr);
    EXPECT_EQ(loaded.event->type, c.type);
    EXPECT_EQ(loaded.event->press_only, c.press_only);
    EXPECT_EQ(loaded.event->hold_ms, c.hold_ms);
    EXPECT_EQ(printed_after_code(loaded.result.out, 1), c.out_after_action);
    EXPECT_EQ(loaded.result.err, c.err);
  }
  // Sections that are disabled before them never read them.
  load_result disabled = load_text(dir, "[a]\ncode = UP\ntype = macro\nrepeat = maybe\nhold = 0\n"
                                        "[b]\ncode = UP\ntype = alias\nhold = 0\n");
  ASSERT_NE(disabled.table, nullptr);
  EXPECT_EQ(disabled.out, "Parsing section a\nUsing ir code 4194662788\nParsing section b\nUsing ir code 4194662788\n");
  EXPECT_EQ(disabled.err, "Unknown type macro, skipping\nb does not contain alias attribute, skipping\n");
}

// The keys of double and triple presses come after "repeat" and "hold", only
// when present; a bad value, or presses of 2 or 3 on a long-press section,
// disables the section.
TEST(ParseConfig, PressesAndGapKeys) {
  struct {
    const char *section_body;
    int type;
    int presses, gap_ms;
    const char *out_after_action; // what follows the action's "Using ..." line
    const char *err;
  } cases[] = {
      {"code = UP\ntype = shell\nshell = x\npresses = 2", 3, 2, 0, "Using presses 2\n", ""},
      {"code = UP\ntype = alias\nalias = DOWN\npresses = 3\ngap = 2000", 1, 3, 2000,
       "Using presses 3\nUsing gap 2000 ms\n", ""},
      {"code = UP\ntype = shell\nshell = x\nPresses = 1\nGAP = 050", 3, 1, 50, "Using presses 1\nUsing gap 50 ms\n",
       ""},
      {"code = UP\ntype = shell\nshell = x\ngap = 300", 3, 0, 300, "Using gap 300 ms\n", ""},
      {"code = UP\ntype = shell\nshell = x\nrepeat = no\nhold = 800\npresses = 1", 3, 1, 0,
       "Using repeat no\nUsing hold 800 ms\nUsing presses 1\n", ""},
      {"code = UP\ntype = shell\nshell = x\npresses = 4", 0, 0, 0, "", "Unknown presses 4, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\npresses = 0\ngap = 1", 0, 0, 0, "", "Unknown presses 0, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\npresses = two", 0, 0, 0, "", "Unknown presses two, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\npresses = 2\ngap = 49", 0, 2, 0, "Using presses 2\n",
       "Unknown gap 49, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\ngap = 2001", 0, 0, 0, "", "Unknown gap 2001, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nhold = 800\npresses = 2", 0, 0, 0, "Using hold 800 ms\n",
       "s has both hold and presses, skipping\n"},
  };
  temp_dir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section_body);
    one_section loaded = load_section(dir, c.section_body);
    ASSERT_NE(loaded.event, nullptr);
    EXPECT_EQ(loaded.event->type, c.type);
    EXPECT_EQ(loaded.event->presses, c.presses);
    EXPECT_EQ(loaded.event->gap_ms, c.gap_ms);
    EXPECT_EQ(printed_after_code(loaded.result.out, 1), c.out_after_action);
    EXPECT_EQ(loaded.result.err, c.err);
  }
}

// Mode events and "in": the mode's name, its timeout, the mode a section acts
// in, each read after the keys before it and printed when present.
TEST(ParseConfig, ModeTimeoutAndInKeys) {
  struct {
    const char *section_body;
    int type;
    const char *mode, *in_mode; // null: none
    int timeout_ms;
    const char *out; // from the line after "Using ir code"
    const char *err;
  } cases[] = {
      {"code = PLAY\ntype = mode\nmode = music", 4, "music", nullptr, 0, "Using mode music\n", ""},
      {"code = PLAY\ntype = mode\nmode =", 4, "default", nullptr, 0, "Using mode default\n", ""},
      {"code = PLAY\ntype = mode\nmode = default", 4, "default", nullptr, 0, "Using mode default\n", ""},
      {"code = PLAY\ntype = mode\nmode = Music.2_a-b\ntimeout = 30000\nin = default", 4, "Music.2_a-b", "default",
       30000, "Using mode Music.2_a-b\nUsing timeout 30000 ms\nUsing in default\n", ""},
      {"code = PLAY\ntype = mode\nMode = music\nTimeout = 1\nhold = 800", 4, "music", nullptr, 1,
       "Using mode music\nUsing timeout 1 ms\nUsing hold 800 ms\n", ""},
      {"code = PLAY\ntype = mode\nmode = x\ntimeout = 86400000", 4, "x", nullptr, 86400000,
       "Using mode x\nUsing timeout 86400000 ms\n", ""},
      {"code = UP\ntype = shell\nshell = x\nin = music\nrepeat = no", 3, nullptr, "music", 0,
       "Using shell command x\nUsing repeat no\nUsing in music\n", ""},
      {"code = UP\ntype = alias\nalias = DOWN\ntimeout = 5", 1, nullptr, nullptr, 0, "Using alias code 4278221188\n",
       ""},
      {"code = PLAY\ntype = mode", 0, nullptr, nullptr, 0, "", "s does not contain mode attribute, skipping\n"},
      {"code = PLAY\ntype = mode\nmode = my music", 0, nullptr, nullptr, 0, "",
       "Unknown mode my music, skipping\n"},
      {"code = PLAY\ntype = mode\nmode = " "abcdefghijabcdefghijabcdefghijabc", 0, nullptr, nullptr, 0, "",
       "Unknown mode abcdefghijabcdefghijabcdefghijabc, skipping\n"},
      {"code = PLAY\ntype = mode\nmode = m\xc3\xbcsic", 0, nullptr, nullptr, 0, "",
       "Unknown mode m\xc3\xbcsic, skipping\n"},
      {"code = PLAY\ntype = mode\nmode = music\ntimeout = 0\nin = x", 0, "music", nullptr, 0, "Using mode music\n",
       "Unknown timeout 0, skipping\n"},
      {"code = PLAY\ntype = mode\nmode = music\ntimeout = 86400001", 0, "music", nullptr, 0, "Using mode music\n",
       "Unknown timeout 86400001, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nin =", 0, nullptr, nullptr, 0, "Using shell command x\n",
       "Unknown in , skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nin = a\tb", 0, nullptr, nullptr, 0, "Using shell command x\n",
       "Unknown in a\tb, skipping\n"},
      {"code = UP\ntype = shell\nshell = x\nhold = 0\nin = music", 0, nullptr, nullptr, 0,
       "Using shell command x\n", "Unknown hold 0, skipping\n"},
  };
  temp_dir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section_body);
    one_section loaded = load_section(dir, c.section_body);
    ASSERT_NE(loaded.event, nullptr);
    EXPECT_EQ(loaded.event->type, c.type);
    EXPECT_EQ(text_or_null(loaded.event->mode), text_or_null(c.mode));
    EXPECT_EQ(text_or_null(loaded.event->in_mode), text_or_null(c.in_mode));
    EXPECT_EQ(loaded.event->timeout_ms, c.timeout_ms);
    EXPECT_EQ(printed_after_code(loaded.result.out, 0), c.out);
    EXPECT_EQ(loaded.result.err, c.err);
  }
}

TEST(ParseConfig, RepeatedSectionsTakeTheFirstOnesSettingsAndEmptyHeaderEndsTheList) {
  temp_dir dir;
  load_result result = load_text(dir,
                                 "[a]\ncode=1\ntype=shell\nshell=one\n"
                                 "[A]\ncode=2\ntype=shell\nshell=two\n"
                                 "[]\n[b]\ncode=3\ntype=shell\nshell=three\n");
  ASSERT_NE(result.table, nullptr);
  EXPECT_EQ(describe(*result.table), (std::vector<std::string>{
                                         "a type=3 code=1 alias=0 sequence=(null) shell=one",
                                         "A type=3 code=1 alias=0 sequence=(null) shell=one",
                                     }));
}

TEST(ParseConfig, RefusesFilesOthersCouldHaveWritten) {
  temp_dir dir;
  std::string conf = dir.file("dorv.conf");
  write_file(conf, "[a]\ncode=1\ntype=shell\nshell=true\n");
  chmod(conf.c_str(), 0664);
  load_result writable = load(conf);
  EXPECT_EQ(writable.table, nullptr);
  EXPECT_EQ(writable.err, "Refusing event file " + conf + ": writable by group or others\n");
  EXPECT_EQ(writable.out, "");

  chmod(conf.c_str(), 0644);
  std::string link = dir.file("link.conf");
  ASSERT_EQ(symlink(conf.c_str(), link.c_str()), 0);
  load_result linked = load(link); // our link, to a file that passes the checks
  ASSERT_NE(linked.table, nullptr) << linked.err;
  EXPECT_EQ(linked.table->count, 1);
  EXPECT_EQ(linked.err, "");
  ASSERT_EQ(unlink(link.c_str()), 0);

  // A second name: either may be a file of another user, linked into /tmp.
  std::string second_name = dir.file("second.conf");
  ASSERT_EQ(::link(conf.c_str(), second_name.c_str()), 0);
  for (const std::string &name : {conf, second_name}) {
    load_result hard_linked = load(name);
    EXPECT_EQ(hard_linked.table, nullptr);
    EXPECT_EQ(hard_linked.err, "Refusing event file " + name + ": it has 2 hard links\n");
  }
  ASSERT_EQ(unlink(second_name.c_str()), 0);
  load_result single_name = load(conf);
  EXPECT_NE(single_name.table, nullptr) << single_name.err;

  std::string directory = dir.file("dir.conf");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  load_result not_a_file = load(directory);
  EXPECT_EQ(not_a_file.table, nullptr);
  EXPECT_EQ(not_a_file.err, "Refusing event file " + directory + ": not a regular file\n");

  if (geteuid() == 0) { // only root can give the file away
    ASSERT_EQ(chown(conf.c_str(), 4321, 4321), 0);
    load_result foreign = load(conf);
    EXPECT_EQ(foreign.table, nullptr);
    EXPECT_EQ(foreign.err, "Refusing event file " + conf + ": not owned by root or by the user running dorvd\n");
  }
}

// The per-key reference opens the file anew for every read: its filling pass
// must hold to the count even when the file changed after counting.
TEST(PerKeyLoader, FillingPassKeepsToTheCountAndToWhatIsThere) {
  temp_dir dir;
  std::string conf = dir.file("dorv.conf");
  write_file(conf, "[a]\ncode=1\ntype=shell\nshell=x\n[b]\ncode=2\ntype=shell\nshell=y\n");
  event_file file{conf.c_str(), conf.c_str(), -1};
  ASSERT_EQ(count_event_sections(file), 2);
  table_ptr fewer(fill_event_table(file, 1, IR_CONFIG_QUIET)); // a section was added after counting
  table_ptr more(fill_event_table(file, 5, IR_CONFIG_QUIET));  // sections were removed after counting
  ASSERT_NE(fewer, nullptr);
  EXPECT_EQ(fewer->count, 1);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->count, 2);
  for (int i = 0; i < more->count; ++i) EXPECT_NE(more->events[i], nullptr);
}

// What a hook does to the file in the middle of a load: just before the file
// is opened for reading (at_line 0) or after the piece of line at_line is
// read, rename `source` over `target`, or put a directory in place of the
// descriptor (the checked one before the open, the one being read after).
struct file_change {
  unsigned long at_line = 0;
  std::string source, target;
  std::string directory;
  bool done = false;
};
file_change change;

void apply_change(int fd) {
  if (change.done) return;
  change.done = true;
  if (!change.source.empty()) {
    ASSERT_EQ(std::rename(change.source.c_str(), change.target.c_str()), 0) << std::strerror(errno);
  }
  if (!change.directory.empty()) {
    int directory = open(change.directory.c_str(), O_RDONLY);
    ASSERT_GE(directory, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(directory, fd), fd);
    close(directory);
  }
}

void change_before_open(int checked_fd) {
  if (change.at_line == 0) apply_change(checked_fd);
}

void change_after_piece(int read_fd, unsigned long line_number) {
  if (change.at_line != 0 && line_number >= change.at_line) apply_change(read_fd);
}

class ParseConfigHooked : public testing::Test {
 protected:
  void SetUp() override { change = file_change(); }
  void TearDown() override { ir_config_testing::set_load_hooks({}); }
  void hook(const file_change &wanted, const char *fd_directory = nullptr) {
    change = wanted;
    ir_config_testing::load_hooks hooks;
    hooks.before_open = change_before_open;
    hooks.after_piece = change_after_piece;
    hooks.fd_directory = fd_directory;
    ir_config_testing::set_load_hooks(hooks);
  }
  temp_dir dir;
};

constexpr char SAFE[] = "[Safe]\ncode = UP\ntype = sequence\nsequence = DOWN\n";
constexpr char FOREIGN[] = "[Foreign]\ncode = UP\ntype = shell\nshell = touch /tmp/x\n";

// Another user swaps the file for one of theirs after the check: the load
// must read the checked file throughout, or nothing when there was none.
TEST_F(ParseConfigHooked, ReadsOnlyTheFileThatPassedTheCheck) {
  struct {
    const char *what;
    bool checked_file; // a safe file stands at the path when the load starts
    bool as_link;      // the foreign file comes as a link to it
  } cases[] = {
      {"file replaced by a writable one", true, false},
      {"file replaced by a link", true, true},
      {"file created after the check found none", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir case_dir;
    std::string conf = case_dir.file("dorv.conf"), foreign = case_dir.file("foreign.conf");
    if (c.checked_file) {
      write_file(conf, SAFE);
      ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
    }
    write_file(foreign, FOREIGN);
    ASSERT_EQ(chmod(foreign.c_str(), 0666), 0);
    file_change swap;
    swap.source = foreign;
    if (c.as_link) {
      swap.source = case_dir.file("link");
      ASSERT_EQ(symlink(foreign.c_str(), swap.source.c_str()), 0);
    }
    swap.target = conf;
    hook(swap);
    load_result result = load(conf);
    ASSERT_NE(result.table, nullptr) << result.err;
    std::vector<std::string> expected;
    if (c.checked_file) expected.push_back("Safe type=2 code=4194662788 alias=0 sequence=DOWN shell=(null)");
    EXPECT_EQ(describe(*result.table), expected);
    EXPECT_EQ(result.out.find("Foreign"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

// Every message names the file by the name it was given, not by the path
// that was opened or read.
TEST_F(ParseConfigHooked, MessagesNameTheFileAsGiven) {
  const std::string directory = dir.file("directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  const std::string no_proc = dir.file("no-proc");
  struct {
    const char *what;
    mode_t mode;
    bool link;
    file_change change;
    const char *fd_directory;
    std::string err;
  } cases[] = {
      {"writable by others", 0666, false, {}, nullptr,
       "Refusing event file /tmp/dorv.conf: writable by group or others\n"},
      {"a link to a file writable by others", 0664, true, {}, nullptr,
       "Refusing event file /tmp/dorv.conf: writable by group or others\n"},
      {"read error", 0644, false, {0, "", "", directory}, nullptr,
       "Error reading from event file /tmp/dorv.conf: " + std::string(std::strerror(EISDIR)) + "\n"},
      // Without /proc the checked file cannot be handed to the INI reader by
      // a name of its own: it is refused rather than read by its path.
      {"no /proc", 0644, false, {}, no_proc.c_str(),
       "Refusing event file /tmp/dorv.conf: cannot reopen it under " + no_proc + ": " +
           std::strerror(ENOENT) + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir case_dir;
    std::string conf = case_dir.file("dorv.conf");
    write_file(case_dir.file("real.conf"), SAFE);
    ASSERT_EQ(chmod(case_dir.file("real.conf").c_str(), c.mode), 0);
    if (c.link) {
      ASSERT_EQ(symlink(case_dir.file("real.conf").c_str(), conf.c_str()), 0);
    } else {
      ASSERT_EQ(std::rename(case_dir.file("real.conf").c_str(), conf.c_str()), 0);
    }
    hook(c.change, c.fd_directory);
    load_result result = load(conf, "/tmp/dorv.conf");
    EXPECT_EQ(result.table, nullptr);
    EXPECT_EQ(result.err, c.err);
  }
}

// A read that fails part-way abandons the load, whatever was loaded before:
// the sections already reported stay reported, and no table comes of it.
TEST_F(ParseConfigHooked, ReadErrorPartWayAbandonsTheLoad) {
  const std::string directory = dir.file("directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
  // Longer than any buffer of the C library's streams: the stream reads the
  // file again after the change.
  std::string content;
  for (int i = 0; content.size() < 128 * 1024; ++i) {
    content += "[s" + std::to_string(i) + "]\ncode = UP\ntype = shell\nshell = x\nrepeat = no\nhold = 800\n";
  }
  std::string conf = dir.file("dorv.conf");
  write_file(conf, content);
  ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
  file_change at_line_two;
  at_line_two.at_line = 2;
  at_line_two.directory = directory;
  hook(at_line_two);
  load_result result = load(conf, "/tmp/dorv.conf");
  EXPECT_TRUE(change.done);
  EXPECT_EQ(result.table, nullptr);
  EXPECT_EQ(result.err, "Error reading from event file /tmp/dorv.conf: " + std::string(std::strerror(EISDIR)) + "\n");
  EXPECT_EQ(result.out.rfind("Parsing section s0\nUsing ir code 4194662788\nUsing shell command x\n", 0), 0u)
      << result.out.substr(0, 200);
}

} // namespace
