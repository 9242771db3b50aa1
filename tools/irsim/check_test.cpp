// irsim check: the table it prints, the mistakes it finds, its exit statuses.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"

namespace {

// Tests the irsim check command from the outside: each test writes configuration files into a
// temporary directory, runs the built program on them and compares its exit status, standard
// output and standard error with fixed text. The check function puts the path of the irsim binary
// before the arguments, and write_config makes files with a mode the loader accepts, so a refusal
// comes only from what a test changes afterwards. Most of the findings are covered by one table of
// small configurations, each listed with the warnings it must give. The last test runs dorv-check
// on the same arguments and expects the same results under its own program name.
program_result check(const std::vector<std::string> &args) { return run_program(IRSIM_PATH, args); }

// Writes a configuration file that dorvd's loader accepts: owned by us, not
// writable by others, whatever the umask.
std::string write_config(const temp_dir &dir, const std::string &content) {
  // The name is fixed, so a second call with the same directory writes to the same file. A test
  // that still needs its first configuration must pass another temp_dir.
  std::string path = dir.file("dorv.conf");
  write_file(path, content);
  // A mode given when a file is created is cut down by the umask, one set with chmod is not. 0644
  // leaves the group and others without write permission, which the loader insists on.
  chmod(path.c_str(), 0644);
  return path;
}

// One section each of type shell, alias and sequence that together give no finding. Their codes
// differ, no section below Red listens to its target HOME, and the pauses add up to 500 ms, far
// under the limit of 3000. Tests append a section to this text or put a comment before it, so any
// warning they then see comes from what they added.
const char CLEAN[] = "[POWER]\ncode = POWER\ntype = shell\nshell = touch /tmp/standby\n"
                     "[Red]\ncode = 4027545988\ntype = alias\nalias = HOME\n"
                     "[Movies]\ncode = OPTION\ntype = sequence\nsequence = HOME 500 DOWN DOWN ENTER\n";

// Checks the table rows, the note about shell commands and the loader's lines of -v, using one
// main file and three small ones. The section with the unknown type macro keeps its place in the
// table as a disabled row, so the row numbers still follow the order of the sections in the file.
TEST(IrsimCheck, PrintsTheTableAsTheDaemonAppliesIt) {
  temp_dir dir;
  std::string path = write_config(dir, std::string(CLEAN) + "[Broken]\ncode = EJECT\ntype = macro\n");
  program_result result = check({"check", path});
  // The macro section is a finding, hence status 1. Findings belong to standard output, so
  // standard error stays empty even though the status is not 0.
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  // Each row is matched with its column spacing, so a change of the column widths fails here. Red
  // gives its code as the number 4027545988 and the table adds the name SEARCH; an alias row shows
  // both the number and the name of its target. The match is on a substring, so the indentation
  // before the two leading spaces is not fixed by these rows.
  for (const char *row : {"  0  POWER    shell     3977410948 POWER     runs touch /tmp/standby\n",
                          "  1  Red      alias     4027545988 SEARCH    becomes 4177951108 HOME\n",
                          "  2  Movies   sequence  3843717508 OPTION    sends HOME 500 DOWN DOWN ENTER\n",
                          "  3  Broken   disabled  4010834308 EJECT     -\n"}) {
    EXPECT_NE(result.out.find(row), std::string::npos) << row << "in\n" << result.out;
  }
  EXPECT_NE(result.out.find(": 4 events, applied in this order"), std::string::npos) << result.out;
  // Tried on a PC, the shell events run there.
  EXPECT_NE(result.out.find("note: with dorvd on a simulated player, these shell commands run on this PC, as your "
                            "user, on its files:\n  [POWER] touch /tmp/standby\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Parsing section"), std::string::npos) << "the loader's lines only with -v";
  // A directory of its own, because the file at path is read once more at the end of the test with
  // -v.
  temp_dir single_dir;
  program_result single =
      check({"check", write_config(single_dir, "[POWER]\ncode = POWER\ntype = shell\nshell = true\n")});
  // The count takes the singular for one event; with four it reads "4 events" above.
  EXPECT_NE(single.out.find(": 1 event, applied in this order"), std::string::npos) << single.out;
  temp_dir press_dir;
  // Three sections share the code HOME and differ only in when they act: after 800 ms, after 3000
  // ms, and on the press without repeats. The exit status is left unchecked, since only the rows
  // matter here.
  program_result press = check({"check", write_config(press_dir, "[Lock]\ncode = HOME\ntype = shell\nshell = lock\nhold = 800\n"
                                                                "[Off]\ncode = HOME\ntype = alias\nalias = POWER\nhold = 3000\n"
                                                                "[Menu]\ncode = HOME\ntype = sequence\nsequence = UP\nrepeat = no\n")});
  // The condition stands before the action. An alias with a hold is described as sending its
  // target, while the plain alias Red above "becomes" it.
  for (const char *row : {"  0  Lock     shell     4177951108 HOME      after 800 ms held: runs lock\n",
                          "  1  Off      alias     4177951108 HOME      after 3000 ms held: sends 3977410948 POWER\n",
                          "  2  Menu     sequence  4177951108 HOME      on the press only: sends UP\n"}) {
    EXPECT_NE(press.out.find(row), std::string::npos) << row << "in\n" << press.out;
  }
  temp_dir no_shell_dir;
  // Without a shell section there is nothing that would run on the PC, so the note must be absent
  // altogether.
  program_result no_shell =
      check({"check", write_config(no_shell_dir, "[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n")});
  EXPECT_EQ(no_shell.out.find("note:"), std::string::npos) << no_shell.out;
  program_result verbose = check({"check", "-v", path});
  // The three lines are matched as one string, which also fixes their order: section, code, then
  // the refused type.
  EXPECT_NE(verbose.out.find("    Parsing section Broken\n    Using ir code 4010834308\n"
                             "    Unknown type macro, skipping\n"),
            std::string::npos)
      << verbose.out;
}

// The table, the shell commands, the loader's lines and the file's name show
// every byte that would not show, or would act on the terminal, as an escape.
TEST(IrsimCheck, ShowsBytesThatDoNotShowAsEscapes) {
  temp_dir dir;
  // The file name itself carries a no-break space, the bytes C2 A0 in UTF-8, so that the messages
  // naming the file are tested along with its content.
  std::string path = dir.file("pasted\xc2\xa0.conf");
  // The literal is split before DOWN because a hex escape takes in every hex digit that follows,
  // and D is one. The sequence is split at spaces only, so UP, the no-break space and DOWN form a
  // single unknown token: the one warning of this file. The escape byte in the shell command must
  // be shown as an escape but is no finding.
  write_file(path, "[Menu\xc2\xa0]\ncode = HOME\ntype = sequence\nsequence = UP\xc2\xa0" "DOWN\n"
                   "[Clear]\ncode = EJECT\ntype = shell\nshell = printf '\x1b[2J\\n'\n");
  chmod(path.c_str(), 0644);
  // The same path as the output must spell it: two backslashes in the literal are one backslash in
  // the text.
  const std::string shown_path = dir.file("pasted\\xC2\\xA0.conf");
  program_result result = check({"check", "-v", path});
  EXPECT_EQ(result.exit_status, 1) << result.err;
  // The section column is as wide as the longest escaped name: Menu\xC2\xA0 takes 12 characters on
  // the screen although it is 6 bytes in the file, and Clear is padded to match. The backslash of
  // \n in the shell command is doubled, so that it cannot be taken for the start of an escape.
  for (const std::string &line :
       {"dorvd prints while loading " + shown_path + ":\n", std::string("    Parsing section Menu\\xC2\\xA0\n"),
        std::string("    Using sequence UP\\xC2\\xA0" "DOWN\n"),
        std::string("    Using shell command printf '\\x1B[2J\\\\n'\n"),
        shown_path + ": 2 events, applied in this order to every key press:\n",
        std::string("    #  section       type      code                 action\n"),
        std::string("    0  Menu\\xC2\\xA0  sequence  4177951108 HOME      sends UP\\xC2\\xA0" "DOWN\n"),
        std::string("    1  Clear         shell     4010834308 EJECT     runs printf '\\x1B[2J\\\\n'\n"),
        std::string("  [Clear] printf '\\x1B[2J\\\\n'\n"),
        std::string("warning: [Menu\\xC2\\xA0] sequence token 'UP\\xC2\\xA0" "DOWN' is not a key name"),
        shown_path + ": 1 warning\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "in\n" << result.out;
  }
  // Searches the whole output for any one of the three raw bytes, which catches a place that
  // prints unescaped text but is not among the lines above.
  EXPECT_EQ(result.out.find_first_of("\x1b\xc2\xa0"), std::string::npos) << result.out;
}

// Runs every configuration of the table below through the checker. A case passes only when all its
// texts are found and the number of warnings equals the number of texts, so a new case has to list
// each warning it causes, even if only by a part of its text. A case with an empty list guards
// against false warnings.
TEST(IrsimCheck, WarnsAboutWhatTheLoaderAcceptsSilently) {
  // The INI reader takes lines of up to 510 characters whole.
  const std::string long_shell = "shell = rm -rf /media/disk/" + std::string(500, 'd') + "/old\n";
  // Each "HOME " takes 5 bytes and "sequence = " takes 11, so the first 511 bytes of the line end
  // exactly after the hundredth HOME (11 + 500). No key name is cut in half, and the case
  // therefore expects the warning about the cut alone, without one about an unknown token.
  std::string hundred_and_ten_homes;
  for (int i = 0; i < 110; ++i) hundred_and_ten_homes += "HOME ";
  // The 8 characters of "shell = " and 502 more make 510; with the newline that is 511 bytes, the
  // longest line that is still read whole.
  const std::string shell_of_510 = "shell = " + std::string(502, 'x') + "\n";
  // A shell line whose first 511 bytes end just before rest.
  auto shell_cut_before = [](const std::string &rest) { return "shell = " + std::string(503, 'x') + rest + "\n"; };
  // Several cases come in pairs around a limit. A hold of 180 ms equals the usual repeat window
  // (150 * 6 / 5) and is warned about, 181 is not; pauses of 2000 + 1001 ms exceed 3000, 2000 +
  // 1000 do not. The line of long_shell has 531 characters: cut after 511 bytes it keeps 484 of
  // the 500 d's, so the command would name another path than the one written. Changing a limit in
  // check.h means changing these numbers too.
  struct check_case {
    // Shown with each failure, because all cases share one loop and the expectations let it go on
    // to the next case.
    const char *name;
    // The order of the sections matters, because an alias changes the code for the sections after
    // it. With POWER to HOME first, a later POWER section never acts. Put SEARCH to POWER between
    // the two and that section is reached again, by way of SEARCH, so the finding is instead that
    // this alias also fires it. With SEARCH to POWER placed first, the next alias turns that POWER
    // into HOME as well, and both findings appear.
    std::string content;
    // Parts of the output, not whole lines: some leave out the prefix or the end of the message.
    // Their number counts as well, see the end of the loop.
    std::vector<std::string> warnings; // each must be in the output
  } cases[] = {
      {"shell line cut", "[P]\ncode = POWER\ntype = shell\n" + long_shell,
       {"warning: [P] line 4 is longer than 510 characters: dorvd cuts the value of shell there and reads the "
        "rest as a line of its own\n"}},
      {"sequence line cut", "; long\n[S]\ncode = UP\ntype = sequence\nsequence = " + hundred_and_ten_homes + "\n",
       {"warning: [S] line 5 is longer than 510 characters: dorvd cuts the value of sequence there"}},
      {"two cut lines", "[P]\ncode = POWER\ntype = shell\n" + long_shell + "[Q]\ncode = UP\ntype = shell\n" + long_shell,
       {"warning: [P] line 4 is longer", "warning: [Q] line 8 is longer"}},
      {"line of 510 characters", "[P]\ncode = POWER\ntype = shell\n" + shell_of_510, {}},
      // The reader takes bytes 0x80-0xFF as text: what it cuts off is lost
      // whether it is ASCII or UTF-8, and blanks alone lose nothing.
      {"shell line cut before UTF-8 text", "[P]\ncode = POWER\ntype = shell\n" + shell_cut_before("\xc3\xa9\xc3\xa9"),
       {"warning: [P] line 4 is longer than 510 characters: dorvd cuts the value of shell there"}},
      {"shell line cut before ASCII text", "[P]\ncode = POWER\ntype = shell\n" + shell_cut_before("ee"),
       {"warning: [P] line 4 is longer than 510 characters: dorvd cuts the value of shell there"}},
      {"shell line cut before blanks", "[P]\ncode = POWER\ntype = shell\n" + shell_cut_before(" \t\r"), {}},
      {"long comment", "; " + std::string(600, 'c') + "\n" + CLEAN, {}},
      {"clean", CLEAN, {}},
      {"code in lower case", "[Power]\ncode = power\ntype = shell\nshell = true\n",
       {"warning: [Power] code = 'power' is not a key name or a number; dorvd takes the code 0 "
        "(key names are upper case: POWER)\n"}},
      {"empty code", "[A]\ncode =\ntype = shell\nshell = true\n", {"warning: [A] code = '' is not a key name"}},
      {"alias no key name", "[A]\ncode = UP\ntype = alias\nalias = HOMER\n",
       {"[A] alias = 'HOMER' is not a key name or a number; dorvd takes the code 0\n"}},
      // Bytes that do not show, as pasted text brings them (a no-break space,
      // a zero-width space), and control bytes are written as escapes, the
      // backslash of the file doubled: each quoted text reads back to its bytes.
      {"code with a pasted no-break space", "[Home]\ncode = HOME\xc2\xa0\ntype = shell\nshell = true\n",
       {"warning: [Home] code = 'HOME\\xC2\\xA0' is not a key name or a number; dorvd takes the code 0 (the key "
        "name HOME with bytes that do not show, such as a no-break space from pasted text)\n"}},
      {"alias with a zero-width space", "[A]\ncode = UP\ntype = alias\nalias = ho\xe2\x80\x8bme\n",
       {"warning: [A] alias = 'ho\\xE2\\x80\\x8Bme' is not a key name or a number; dorvd takes the code 0 (the "
        "key name HOME with bytes that do not show"}},
      {"alias with escapes written out", "[A]\ncode = UP\ntype = alias\nalias = HOME\\xC2\\xA0\n",
       {"warning: [A] alias = 'HOME\\\\xC2\\\\xA0' is not a key name or a number; dorvd takes the code 0\n"}},
      {"section name with a no-break space", "[Red\xc2\xa0]\ncode = SEARCH\ntype = alias\nalias = HOMER\n",
       {"warning: [Red\\xC2\\xA0] alias = 'HOMER' is not"}},
      {"sequence token with a no-break space", "[S]\ncode = UP\ntype = sequence\nsequence = HOME\xc2\xa0 DO\x1bWN\n",
       {"warning: [S] sequence token 'HOME\\xC2\\xA0' is not a key name, raw code or pause; dorvd skips it (the key "
        "name HOME with bytes that do not show",
        "warning: [S] sequence token 'DO\\x1BWN' is not a key name, raw code or pause; dorvd skips it (the key "
        "name DOWN with bytes"}},
      {"repeated section name with a control byte",
       "[Up\x7f]\ncode = UP\ntype = alias\nalias = DOWN\n[UP\x7f]\ncode = LEFT\ntype = alias\nalias = RIGHT\n",
       {"warning: [UP\\x7F] repeats the section name [Up\\x7F]; dorvd uses"}},
      {"alias target fires a section with a tab in its name",
       "[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n[Home\tkey]\ncode = HOME\ntype = shell\nshell = true\n",
       {"[Red] the alias target 4177951108 HOME also fires [Home\\tkey] (shell) further down the table\n"}},
      {"long press moved away by a section with a pasted name",
       "[L]\ncode = HOME\ntype = shell\nshell = true\nhold = 800\n[Away\xc2\xa0]\ncode = HOME\ntype = alias\nalias = BACK\n",
       {"warning: [L] the alias [Away\\xC2\\xA0] further down moves HOME"}},
      {"shell comment with a no-break space",
       "[Disk]\ncode = POWER\ntype = shell\nshell = sync ; spin\xc2\xa0" "down\n",
       {"warning: [Disk] shell = 'sync ; spin\\xC2\\xA0down': the text after ';' ('spin\\xC2\\xA0down') is not a "
        "comment: sh runs it as a second command, 'spin\\xC2\\xA0down'; only"}},
      {"cut line of a key with a no-break space", "[P]\ncode = POWER\ntype = shell\nshell = true\nnote\xc2\xa0 = " +
                                                       std::string(520, 'n') + "\n",
       {"warning: [P] line 5 is longer than 510 characters: dorvd cuts the value of note\\xC2\\xA0 there"}},
      {"bad sequence tokens", "[S]\ncode = UP\ntype = sequence\nsequence = HOME 500 Down 5s\n",
       {"[S] sequence token 'Down' is not a key name, raw code or pause; dorvd skips it (key names are upper "
        "case: DOWN)\n",
        "[S] sequence token '5s' is not"}},
      {"long pauses", "[S]\ncode = UP\ntype = sequence\nsequence = HOME 2000 DOWN 1001 ENTER\n",
       {"[S] the pauses of the sequence add up to 3001 ms; dorvd handles no other key meanwhile\n"}},
      {"pauses just short", "[S]\ncode = UP\ntype = sequence\nsequence = HOME 2000 DOWN 1000 ENTER\n", {}},
      {"unknown type", "[T]\ncode = UP\ntype = Alias\nalias = HOME\n",
       {"[T] disabled by the loader: type = 'Alias' is not alias, sequence, shell or mode"}},
      {"no code", "[N]\ntype = shell\nshell = true\n", {"[N] disabled by the loader: it has no code key\n"}},
      {"no type", "[N]\ncode = UP\n", {"[N] disabled by the loader: it has no type key\n"}},
      {"no action key", "[N]\ncode = UP\ntype = sequence\nsequnce = HOME\n",
       {"[N] disabled by the loader: type sequence needs a sequence key\n"}},
      {"repeated section", "[Up]\ncode = UP\ntype = alias\nalias = DOWN\n[UP]\ncode = LEFT\ntype = alias\nalias = RIGHT\n",
       {"[UP] repeats the section name [Up]; dorvd uses the settings of the first one for both\n"}},
      {"alias fires more", "[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n[Home]\ncode = HOME\ntype = shell\nshell = true\n",
       {"[Red] the alias target 4177951108 HOME also fires [Home] (shell) further down the table\n"}},
      {"alias target above it", "[Home]\ncode = HOME\ntype = shell\nshell = true\n[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n",
       {}},
      {"long and short presses", "[Lock]\ncode = HOME\ntype = shell\nshell = true\nhold = 800\n"
       "[Menu]\ncode = HOME\ntype = sequence\nsequence = UP\nrepeat = no\n", {}},
      {"hold within the repeat window", "[L]\ncode = HOME\ntype = shell\nshell = true\nhold = 180\n",
       {"warning: [L] hold = 180 ms is within the repeat window of a usual IR delay (180 ms at dorvd 150): a press "
        "is long as soon as its key repeats\n"}},
      {"hold just above the window", "[L]\ncode = HOME\ntype = shell\nshell = true\nhold = 181\n", {}},
      {"repeat on a long press", "[L]\ncode = HOME\ntype = shell\nshell = true\nrepeat = no\nhold = 800\n",
       {"warning: [L] repeat = 'no' does nothing in a long-press section: it acts once per hold\n"}},
      {"long press moved away later", "[L]\ncode = HOME\ntype = shell\nshell = true\nhold = 800\n"
       "[Away]\ncode = HOME\ntype = alias\nalias = BACK\n",
       {"warning: [L] the alias [Away] further down moves HOME to 3827005828 BACK: every press of HOME is held "
        "back until it is long or released, and only a short one becomes BACK\n"}},
      {"long-press alias further down is no move", "[L]\ncode = HOME\ntype = shell\nshell = true\nhold = 800\n"
       "[Off]\ncode = HOME\ntype = alias\nalias = POWER\nhold = 2000\n", {}},
      // An alias without hold or repeat takes every event of its code away
      // from the sections after it.
      {"section after an alias of its code", "[Short power is home]\ncode = POWER\ntype = alias\nalias = HOME\n"
       "[Long power]\ncode = POWER\ntype = shell\nhold = 600\nshell = true\n",
       {"warning: [Long power] never acts: the alias [Short power is home] further up moves every POWER to "
        "4177951108 HOME first\n"}},
      {"after a long-press alias", "[Long power is home]\ncode = POWER\ntype = alias\nalias = HOME\nhold = 2000\n"
       "[Power note]\ncode = POWER\ntype = shell\nshell = true\n", {}},
      {"a section of a mode after an alias for every mode", "[Power is home]\ncode = POWER\ntype = alias\nalias = HOME\n"
       "[Music]\ncode = SEARCH\ntype = mode\nmode = music\n"
       "[Music power]\ncode = POWER\ntype = shell\nshell = true\nin = music\n", {}},
      {"a section of a mode after an alias of that mode", "[Music]\ncode = SEARCH\ntype = mode\nmode = music\n"
       "[Power is home]\ncode = POWER\ntype = alias\nalias = HOME\nin = music\n"
       "[Music power]\ncode = POWER\ntype = shell\nshell = true\nin = music\n",
       {"warning: [Music power] never acts: the alias [Power is home] further up moves every POWER to 4177951108 "
        "HOME first\n"}},
      {"after a double-press alias", "[Double power is home]\ncode = POWER\ntype = alias\nalias = HOME\npresses = 2\n"
       "[Power note]\ncode = POWER\ntype = shell\nshell = true\n", {}},
      {"after a press-only alias", "[Power is home]\ncode = POWER\ntype = alias\nalias = HOME\nrepeat = no\n"
       "[Power held]\ncode = POWER\ntype = shell\nshell = true\n", {}},
      {"after a chain of two aliases", "[Search is power]\ncode = SEARCH\ntype = alias\nalias = POWER\n"
       "[Power is home]\ncode = POWER\ntype = alias\nalias = HOME\n"
       "[Long power]\ncode = POWER\ntype = shell\nhold = 600\nshell = true\n",
       {"warning: [Search is power] the alias target 3977410948 POWER also fires [Power is home] (alias)",
        "warning: [Long power] never acts: the alias [Power is home] further up moves every POWER to 4177951108 "
        "HOME first\n"}},
      {"an alias between gives the code back", "[Power is home]\ncode = POWER\ntype = alias\nalias = HOME\n"
       "[Search is power]\ncode = SEARCH\ntype = alias\nalias = POWER\n"
       "[Long power]\ncode = POWER\ntype = shell\nhold = 600\nshell = true\n",
       {"warning: [Search is power] the alias target 3977410948 POWER also fires [Long power] (shell)"}},
      {"past a press-only alias to one that takes all", "[Once]\ncode = POWER\ntype = alias\nalias = BACK\nrepeat = no\n"
       "[Home]\ncode = POWER\ntype = alias\nalias = HOME\n[Note]\ncode = POWER\ntype = shell\nshell = true\n",
       {"warning: [Note] never acts: the alias [Home] further up moves every POWER to 4177951108 HOME first\n"}},
      {"a section of another code", "[Short power is home]\ncode = POWER\ntype = alias\nalias = HOME\n"
       "[Long stop]\ncode = STOP\ntype = shell\nhold = 600\nshell = true\n", {}},
      {"bad mode names and timeout",
       "[M]\ncode = UP\ntype = mode\nmode = my music\n[I]\ncode = UP\ntype = shell\nshell = true\nin = A\x01" "b\n"
       "[T]\ncode = UP\ntype = mode\nmode = music\ntimeout = 1s\n",
       {"warning: [M] disabled by the loader: mode = 'my music' is not a mode name: 1 to 32 letters, digits, '-', "
        "'_' or '.'\n",
        "warning: [I] disabled by the loader: in = 'A\\x01b' is not a mode name",
        "warning: [T] disabled by the loader: timeout = '1s' is not a number of milliseconds from 1 to 86400000\n"}},
      {"a mode and its sections", "[Music]\ncode = SEARCH\ntype = mode\nmode = music\ntimeout = 30000\n"
       "[Next]\ncode = NEXT\ntype = sequence\nsequence = FORWARD\nin = music\n", {}},
      {"a section of a mode nothing switches to", "[Music]\ncode = SEARCH\ntype = mode\nmode = music\n"
       "[Next]\ncode = NEXT\ntype = sequence\nsequence = FORWARD\nin = Music\n"
       "[Home]\ncode = HOME\ntype = sequence\nsequence = UP\nin = default\n",
       {"warning: [Next] in = 'Music': no section switches to the mode 'Music' (type = mode, mode = Music), so this "
        "section never acts\n"}},
      {"bad repeat", "[R]\ncode = HOME\ntype = shell\nshell = true\nrepeat = never\n",
       {"warning: [R] disabled by the loader: repeat = 'never' is not yes or no (exactly so, in lower case)\n"}},
      {"bad hold", "[H]\ncode = HOME\ntype = shell\nshell = true\nhold = 2s\n",
       {"warning: [H] disabled by the loader: hold = '2s' is not a number of milliseconds from 1 to 60000\n"}},
      {"double press, no warning", "[D]\ncode = HOME\ntype = shell\nshell = true\npresses = 2\ngap = 400\n", {}},
      {"gap without presses", "[D]\ncode = HOME\ntype = shell\nshell = true\ngap = 400\n",
       {"warning: [D] gap = 400 does nothing without presses = 2 or 3: a single press waits for no next one\n"}},
      {"bad presses", "[D]\ncode = HOME\ntype = shell\nshell = true\npresses = 4\n",
       {"warning: [D] disabled by the loader: presses = '4' is not 1, 2 or 3\n"}},
      {"bad gap", "[D]\ncode = HOME\ntype = shell\nshell = true\npresses = 2\ngap = 10\n",
       {"warning: [D] disabled by the loader: gap = '10' is not a number of milliseconds from 50 to 2000\n"}},
      {"presses with hold", "[D]\ncode = HOME\ntype = shell\nshell = true\nhold = 800\npresses = 2\n",
       {"warning: [D] disabled by the loader: it has both hold and presses: a press is either held or counted\n"}},
      {"entries before a header", "code = UP\n[A]\ncode = UP\ntype = shell\nshell = true\n",
       {"warning: entries before the first section header belong to no event"}},
      {"no sections", "", {"warning: no sections: dorvd loads no events\n"}},
      {"shell comment after ;", "[Disk]\ncode = POWER\ntype = shell\nshell = hdparm -y /dev/sda ; spin down\n",
       {"warning: [Disk] shell = 'hdparm -y /dev/sda ; spin down': the text after ';' ('spin down') is not a "
        "comment: sh runs it as a second command, 'spin'; only whole lines are comments in dorv.conf\n"}},
      {"shell commands chained or quoted",
       "[Disk]\ncode = POWER\ntype = shell\nshell = date; echo 'a ; b' \"c ; d\" \\; # sh's own comment ; too\n", {}},
      {"alias comment after #", "[A]\ncode = UP\ntype = alias\nalias = HOME # the home key\n",
       {"[A] alias = 'HOME # the home key' is not a key name",
        "[A] alias = 'HOME # the home key': the text after '#' ('the home key') is not a comment: it belongs to "
        "the value; only whole lines are comments in dorv.conf\n"}},
      {"empty header", "[A]\ncode = UP\ntype = shell\nshell = true\n  []\n[B]\ncode = DOWN\ntype = shell\nshell = true\n",
       {"warning: a header \"[]\" ends the list of sections"}},
  };
  for (const check_case &c : cases) {
    // A new directory for each case, so no file is left from the one before.
    temp_dir dir;
    program_result result = check({"check", write_config(dir, c.content)});
    // A finding of any kind gives status 1; even a file without sections is loaded and warned
    // about rather than refused with 2.
    EXPECT_EQ(result.exit_status, c.warnings.empty() ? 0 : 1) << c.name << "\n" << result.out << result.err;
    for (const std::string &warning : c.warnings) {
      EXPECT_NE(result.out.find(warning), std::string::npos) << c.name << ": " << warning << "\nin\n" << result.out;
    }
    size_t count = 0;
    // Counts the prefix anywhere in the output, the table and the quoted values included, so no
    // configuration above may contain this text itself. The closing line, such as "1 warning", has
    // no colon and is not counted.
    for (size_t at = result.out.find("warning: "); at != std::string::npos; at = result.out.find("warning: ", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, c.warnings.size()) << c.name << "\n" << result.out;
    if (c.warnings.empty()) {
      EXPECT_NE(result.out.find(": no warnings\n"), std::string::npos) << c.name;
    }
  }
}

// Status 2 stands for a file that gives no table. Each refused file differs from an accepted one
// in a single respect: it is missing, writable by others, a directory, or has a second hard link.
TEST(IrsimCheck, FilesTheDaemonWouldNotLoadGiveStatusTwo) {
  temp_dir dir;
  std::string writable = write_config(dir, CLEAN);
  // Undoes the mode set by write_config. The content is still CLEAN, so only the write permission
  // can be the reason for the refusal.
  chmod(writable.c_str(), 0666);
  // Mode 0755 gives the group and others no write permission, so the directory is refused for its
  // kind and not for its mode.
  mkdir(dir.file("a-directory").c_str(), 0755);
  // In the first directory write_config would write to the file that was just made writable, and
  // the two cases would share it.
  temp_dir linked_dir;
  std::string linked = write_config(linked_dir, CLEAN);
  // The second name raises the link count to 2, the number in the expected message. This is an
  // assertion that ends the test, since without the link the file would be an ordinary acceptable
  // one.
  ASSERT_EQ(link(linked.c_str(), linked_dir.file("second-name.conf").c_str()), 0);
  struct refused_case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.file("missing.conf"), "irsim: cannot read " + dir.file("missing.conf") + ": " + std::strerror(ENOENT) + "\n"},
      {writable, "Refusing event file " + writable + ": writable by group or others\n"},
      {dir.file("a-directory"), "not a regular file\n"},
      {linked, "Refusing event file " + linked + ": it has 2 hard links\n"},
  };
  for (const refused_case &c : cases) {
    program_result result = check({"check", c.path});
    EXPECT_EQ(result.exit_status, 2) << c.path;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A refused file gives no partial result: neither a table heading nor a warning may appear on
    // standard output.
    EXPECT_EQ(result.out, "") << c.path;
  }
  // Wrong arguments give the same status as a refused file, so the status alone does not tell the
  // two apart. The file argument is required here, and nothing may follow it.
  EXPECT_EQ(check({"check"}).exit_status, 2) << "usage error";
  EXPECT_EQ(check({"check", "-v", writable, "extra"}).exit_status, 2) << "usage error";
}

// The example between ".SH EXAMPLES" and the end of its ".EX" block.
std::string manual_example(const std::string &page) {
  // The newlines around each request make it match a whole line only. When one search finds
  // nothing, its npos is the start of the next, which then finds nothing either, so a single test
  // after the three searches is enough.
  size_t section = page.find("\n.SH EXAMPLES\n");
  size_t start = page.find("\n.EX\n", section);
  size_t end = page.find("\n.EE\n", start);
  // The empty string makes the caller's assertion about "type = sequence" fail, so a manual page
  // whose layout changed is noticed.
  if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return "";
  // Skips the 5 characters of "\n.EX\n" and keeps the newline before ".EE". With start 100 and end
  // 150 it copies 46 characters, from 105 to 150. The text is taken as it stands in the page
  // source: a roff escape in the example would reach the checker unchanged.
  return page.substr(start + 5, end - start - 4);
}

// Keeps the sample configuration and the example of the manual page free of findings, so a new
// kind of warning that applies to one of them fails here.
TEST(IrsimCheck, TheShippedExamplesAreClean) {
  for (const std::string &content :
       {read_file(SAMPLE_CONFIG_PATH), manual_example(read_file(CONFIG_MANUAL_PATH))}) {
    // Makes sure a real example was read before it is judged; otherwise a failed extraction would
    // show up as a warning about a file without sections.
    ASSERT_NE(content.find("type = sequence"), std::string::npos) << content;
    temp_dir dir;
    // Checks a copy, because the loader also looks at the owner and mode of a file, and those of
    // the originals depend on how the source tree was set up.
    program_result result = check({"check", write_config(dir, content)});
    EXPECT_EQ(result.exit_status, 0) << content << result.out << result.err;
  }
}

// dorv-check, the player's copy of the checker, says what irsim check says.
TEST(IrsimCheck, DorvCheckIsTheSameChecker) {
  // The files are written by hand under three names, since write_config has only one name per
  // directory. The runs cover each exit status: 0 for the clean file, 1 for the one with findings,
  // and 2 for the writable and the missing one.
  temp_dir dir;
  std::string clean = dir.file("clean.conf"), warned = dir.file("warned.conf"), writable = dir.file("writable.conf");
  write_file(clean, CLEAN);
  // Two different findings: a hold of 100 ms lies within the usual repeat window of 180, and macro
  // is no known type. This file is run with -v, so the loader's lines are compared too.
  write_file(warned, "[L]\ncode = HOME\ntype = shell\nshell = true\nhold = 100\n[S]\ncode = UP\ntype = macro\n");
  write_file(writable, CLEAN);
  chmod(clean.c_str(), 0644);
  chmod(warned.c_str(), 0644);
  chmod(writable.c_str(), 0666);
  // The first element names its type because the compiler cannot work out the element type of the
  // list from nested braces alone.
  for (const std::vector<std::string> &args : {std::vector<std::string>{clean}, {"-v", warned}, {writable},
                                               {dir.file("missing.conf")}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    // The same arguments, with the subcommand in front that irsim needs and dorv-check does not
    // have.
    std::vector<std::string> irsim_args{"check"};
    irsim_args.insert(irsim_args.end(), args.begin(), args.end());
    program_result irsim = check(irsim_args);
    program_result alone = run_program(DORV_CHECK_PATH, args);
    EXPECT_EQ(alone.exit_status, irsim.exit_status);
    // Compared without any replacement, so standard output must not contain the name of the
    // program.
    EXPECT_EQ(alone.out, irsim.out);
    std::string err = irsim.err;
    // Messages on standard error start with the program's name, the one permitted difference. The
    // loop puts "dorv-check: " (12 characters) in place of "irsim: " (7) and goes on behind the
    // inserted text: after a match at 0 the next search starts at 12.
    for (size_t at = err.find("irsim: "); at != std::string::npos; at = err.find("irsim: ", at)) {
      err.replace(at, 7, "dorv-check: ");
      at += 12;
    }
    EXPECT_EQ(alone.err, err);
  }
  // An unknown option brings up the usage line. It marks the file as optional, while irsim check
  // without a file is a usage error, so a call without arguments is not among the runs compared
  // above.
  program_result usage = run_program(DORV_CHECK_PATH, {"-x"});
  EXPECT_EQ(usage.exit_status, 2);
  EXPECT_NE(usage.err.find("usage: dorv-check [-v] [FILE]"), std::string::npos) << usage.err;
}

} // namespace
