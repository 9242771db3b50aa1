// The event configuration loader: the table it builds and every line it writes.
#include "ir_config/ir_config.h"

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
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

load_result load(const std::string &path) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ir_event_table *table = parse_config(path.c_str());
  std::fflush(stdout);
  load_result result{table_ptr(table), testing::internal::GetCapturedStdout(),
                     testing::internal::GetCapturedStderr()};
  return result;
}

load_result load_text(const temp_dir &dir, const std::string &content) {
  std::string path = dir.file("dorv.conf");
  write_file(path, content);
  chmod(path.c_str(), 0644);
  return load(path);
}

std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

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
  load_result linked = load(link);
  EXPECT_EQ(linked.table, nullptr);
  EXPECT_EQ(linked.err, "Refusing event file " + link + ": a symbolic link\n");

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

TEST(ParseConfig, FillingPassKeepsToTheCountAndToWhatIsThere) {
  temp_dir dir;
  std::string conf = dir.file("dorv.conf");
  write_file(conf, "[a]\ncode=1\ntype=shell\nshell=x\n[b]\ncode=2\ntype=shell\nshell=y\n");
  ASSERT_EQ(count_event_sections(conf.c_str()), 2);
  testing::internal::CaptureStdout();
  table_ptr fewer(fill_event_table(conf.c_str(), 1)); // a section was added after counting
  table_ptr more(fill_event_table(conf.c_str(), 5));  // sections were removed after counting
  testing::internal::GetCapturedStdout();
  ASSERT_NE(fewer, nullptr);
  EXPECT_EQ(fewer->count, 1);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->count, 2);
  for (int i = 0; i < more->count; ++i) EXPECT_NE(more->events[i], nullptr);
}

} // namespace
