// A configuration written before the loader read its file once, run through
// dorvd end to end: its console (both streams), the words the player receives
// and the lines a client is told must stay the bytes they were, but for the
// milliseconds that a long press took. The expected transcripts were recorded
// from dorvd as it was before.
#include <cctype>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "test_support/test_support.h"

namespace {

// Aliases (one to a key with events of its own), a sequence, shell commands,
// "repeat = no", a long-press section with a short-press one beside it, a
// repeated section name, sections that the loader disables (no code, unknown
// type, no action key, bad repeat, bad hold), a comment and an entry before
// the first header.
constexpr char CONFIGURATION[] =
    "; the living room remote\n"
    "volume = 3\n"
    "[Search goes home]\ncode = SEARCH\ntype = alias\nalias = HOME\n"
    "[Menu shortcut]\ncode = OPTION\ntype = sequence\nsequence = HOME 20 DOWN DOWN ENTER\n"
    "[Eject note]\ncode = EJECT\ntype = shell\nshell = echo ejected\nrepeat = no\n"
    "[Lock]\ncode = STOP\ntype = shell\nshell = echo locked\nhold = 400\n"
    "[Stop short]\nCode = STOP\nType = shell\nShell = echo short\n"
    "[No code]\ntype = shell\nshell = echo never\n"
    "[Macro]\ncode = PLAY\ntype = macro\n"
    "[No action]\ncode = PREVIOUS\ntype = sequence\nsquence = UP\n"
    "[Right is down]\ncode = RIGHT\ntype = alias\nalias = 4278221188\n"
    "[Down twice]\ncode = DOWN\ntype = sequence\nsequence = DOWN DOWN\n"
    "[search goes home]\ncode = NEXT\ntype = shell\nshell = echo second\n"
    "[Bad repeat]\ncode = UP\ntype = shell\nshell = echo up\nrepeat = sometimes\n"
    "[Bad hold]\ncode = LEFT\ntype = alias\nalias = UP\nhold = 2s\n";

constexpr uint32_t SEARCH = 0xF00F7984u, OPTION = 0xE51A7984u, EJECT = 0xEF107984u, STOP = 0xFB047984u,
                   PLAY = 0xF50A7984u, PREVIOUS = 0xFD027984u, RIGHT = 0xF6097984u, UP = 0xFA057984u,
                   LEFT = 0xF8077984u, HOME = 0xF9067984u, DOWN = 0xFF007984u, ENTER = 0xF7087984u;

struct transcript {
  std::string out, err;           // dorvd's console
  std::vector<uint32_t> words;    // what the player received
  std::string told;               // what a client was told
};

// The number in "Long press of KEY after N ms" is the time the hold took.
std::string without_hold_times(std::string text) {
  const std::string mark = " after ";
  for (size_t at = text.find("Long press of "); at != std::string::npos; at = text.find("Long press of ", at + 1)) {
    size_t number = text.find(mark, at);
    if (number == std::string::npos) break;
    number += mark.size();
    size_t end = number;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(number, end - number, "N");
  }
  return text;
}

// dorvd with the configuration on a fresh player, a client connected and
// known to the daemon (its own line has run), ready for keys.
class running_daemon {
 public:
  explicit running_daemon(const std::string &delay)
      : configured_(write_configuration(root_)),
        daemon_(DORVD_PATH, {delay}, {root_.env(), "DORV_SIM_PORT=0"}) {
    int port = wait_for_daemon_port(root_);
    EXPECT_GT(port, 0) << daemon_.err();
    EXPECT_TRUE(wait([&] { return root_.requests().find("IR_IOC_DELAY") != std::string::npos; }));
    client_ = std::make_unique<tcp_client>(port);
    // The client's line runs on its connection: once its word is on the
    // device, the daemon tells the client every key.
    EXPECT_TRUE(client_->send_text("LEFT\n"));
    EXPECT_TRUE(wait([&] { return root_.received().size() == 1; }));
    EXPECT_TRUE(daemon_.wait_for_out("Processing: LEFT\n"));
  }

  // Presses a key and waits until the client has been told told_line, and
  // until the console holds console (when given).
  void press(uint32_t code, const std::string &told_line, const std::string &console = "") {
    std::string told = client_->received() + told_line;
    remote_.press(code);
    EXPECT_TRUE(client_->wait_for(told)) << client_->received();
    if (!console.empty()) {
      EXPECT_TRUE(daemon_.wait_for_out(console)) << daemon_.out();
    }
  }

  void hang_up(const std::string &until) {
    kill(daemon_.pid(), SIGHUP);
    EXPECT_TRUE(daemon_.wait_for_out(until)) << daemon_.out();
  }

  transcript finish() {
    transcript result;
    result.words = root_.received();
    program_result ended = daemon_.stop(SIGTERM);
    result.out = ended.out;
    result.err = ended.err;
    result.told = client_->received();
    return result;
  }

 private:
  static bool write_configuration(const sim_root &root) {
    write_file(root.file("tmp/dorv.conf"), CONFIGURATION);
    return chmod(root.file("tmp/dorv.conf").c_str(), 0644) == 0;
  }
  template <typename Condition> static bool wait(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  sim_root root_;
  bool configured_;
  child_process daemon_;
  sim_remote remote_{root_};
  std::unique_ptr<tcp_client> client_;
};

const char LOADER_OUT[] =
    "Parsing section Search goes home\nUsing ir code 4027545988\nUsing alias code 4177951108\n"
    "Parsing section Menu shortcut\nUsing ir code 3843717508\nUsing sequence HOME 20 DOWN DOWN ENTER\n"
    "Parsing section Eject note\nUsing ir code 4010834308\nUsing shell command echo ejected\nUsing repeat no\n"
    "Parsing section Lock\nUsing ir code 4211374468\nUsing shell command echo locked\nUsing hold 400 ms\n"
    "Parsing section Stop short\nUsing ir code 4211374468\nUsing shell command echo short\n"
    "Parsing section No code\n"
    "Parsing section Macro\nUsing ir code 4111104388\n"
    "Parsing section No action\nUsing ir code 4244797828\n"
    "Parsing section Right is down\nUsing ir code 4127816068\nUsing alias code 4278221188\n"
    "Parsing section Down twice\nUsing ir code 4278221188\nUsing sequence DOWN DOWN\n"
    "Parsing section search goes home\nUsing ir code 4027545988\nUsing alias code 4177951108\n"
    "Parsing section Bad repeat\nUsing ir code 4194662788\nUsing shell command echo up\n"
    "Parsing section Bad hold\nUsing ir code 4161239428\nUsing alias code 4194662788\n";
const char LOADER_ERR[] =
    "No code does not contain code attribute, skipping\n"
    "Unknown type macro, skipping\n"
    "No action does not contain sequence attribute, skipping\n"
    "Unknown repeat sometimes, skipping\n"
    "Unknown hold 2s, skipping\n";

// Without repeats by time (IR delay 0): every event is a press, and a press
// that the long-press section waits for is decided short at once.
TEST(DorvdTranscript, KeysOfAnOldConfigurationActAsTheyDid) {
  running_daemon dorvd("0");
  dorvd.press(SEARCH, "4177951108:HOME:0\n");
  dorvd.press(OPTION, "3843717508:OPTION:0\n");
  dorvd.press(EJECT, "4010834308:EJECT:0\n", "Executed echo ejected with result 0\n");
  dorvd.press(EJECT, "4010834308:EJECT:1\n", "EJECT     4010834308 1\nejected\nExecuted echo ejected with result 0\n");
  dorvd.press(PLAY, "4111104388:PLAY:0\n");
  dorvd.press(STOP, "4211374468:STOP:0\n", "Executed echo short with result 0\n");
  dorvd.press(PREVIOUS, "4244797828:PREVIOUS:0\n");
  dorvd.press(RIGHT, "4278221188:DOWN:0\n");
  dorvd.press(0x12345u, "74565:UNKNOWN:0\n");
  dorvd.press(UP, "4194662788:UP:0\n");
  dorvd.press(LEFT, "4161239428:LEFT:0\n");
  dorvd.hang_up("Reloaded 13 events\n");
  dorvd.press(SEARCH, "4177951108:HOME:0\n");
  transcript got = dorvd.finish();

  EXPECT_EQ(got.out, std::string(LOADER_OUT) + "Processing: LEFT\n"
            "4:     SEARCH     4027545988 0\n"
            "4:     OPTION     3843717508 0\n"
            "4:      EJECT     4010834308 0\nejected\nExecuted echo ejected with result 0\n"
            "4:      EJECT     4010834308 1\nejected\nExecuted echo ejected with result 0\n"
            "4:       PLAY     4111104388 0\n"
            "4:       STOP     4211374468 0\nShort press of STOP\nshort\nExecuted echo short with result 0\n"
            "4:   PREVIOUS     4244797828 0\n"
            "4:      RIGHT     4127816068 0\n"
            "4:    UNKNOWN          74565 0\n"
            "4:         UP     4194662788 0\n"
            "4:       LEFT     4161239428 0\n" +
            LOADER_OUT + "Reloaded 13 events\n"
            "4:     SEARCH     4027545988 0\n");
  EXPECT_EQ(got.err, std::string(LOADER_ERR) + LOADER_ERR);
  EXPECT_EQ(got.told, "4177951108:HOME:0\n3843717508:OPTION:0\n4010834308:EJECT:0\n4010834308:EJECT:1\n"
                      "4111104388:PLAY:0\n4211374468:STOP:0\n4244797828:PREVIOUS:0\n4278221188:DOWN:0\n"
                      "74565:UNKNOWN:0\n4194662788:UP:0\n4161239428:LEFT:0\n4177951108:HOME:0\n");
  EXPECT_EQ(got.words, (std::vector<uint32_t>{LEFT, HOME, HOME, DOWN, DOWN, ENTER, PLAY, PREVIOUS, DOWN, DOWN,
                                              0x12345u, UP, LEFT, HOME}));
}

// With an IR delay: a held EJECT runs its command on the press only and the
// repeats go nowhere; a held STOP is a long press once it lasts 400 ms.
TEST(DorvdTranscript, HeldKeysOfAnOldConfigurationActAsTheyDid) {
  running_daemon dorvd("1000");
  dorvd.press(EJECT, "4010834308:EJECT:0\n", "Executed echo ejected with result 0\n");
  for (int i = 1; i <= 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dorvd.press(EJECT, "4010834308:EJECT:" + std::to_string(i) + "\n");
  }
  // Beyond the repeat window of 1200 ms: the next key is a key of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Events 250 ms apart: the third (at 500 ms or later) decides the hold of
  // 400 ms, whatever the delays of a busy machine (short of 150 ms each).
  dorvd.press(STOP, "4211374468:STOP:0\n");
  for (int i = 1; i <= 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    dorvd.press(STOP, "4211374468:STOP:" + std::to_string(i) + "\n", i == 2 ? "Executed echo locked" : "");
  }
  transcript got = dorvd.finish();

  EXPECT_EQ(without_hold_times(got.out), std::string(LOADER_OUT) + "Processing: LEFT\n"
            "4:      EJECT     4010834308 0\nejected\nExecuted echo ejected with result 0\n"
            "4:      EJECT     4010834308 1\n"
            "4:      EJECT     4010834308 2\n"
            "4:       STOP     4211374468 0\n"
            "4:       STOP     4211374468 1\n"
            "4:       STOP     4211374468 2\nLong press of STOP after N ms\nlocked\nExecuted echo locked with result 0\n"
            "4:       STOP     4211374468 3\n");
  EXPECT_EQ(got.err, LOADER_ERR);
  EXPECT_EQ(got.told, "4010834308:EJECT:0\n4010834308:EJECT:1\n4010834308:EJECT:2\n"
                      "4211374468:STOP:0\n4211374468:STOP:1\n4211374468:STOP:2\n4211374468:STOP:3\n");
  EXPECT_EQ(got.words, std::vector<uint32_t>{LEFT});
}

} // namespace
