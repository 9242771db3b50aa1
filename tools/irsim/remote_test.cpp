// irsim remote on a pseudo-terminal: keys in, code words out, received keys
// shown, and the terminal as it was afterwards.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "test_support/pty_process.h"
#include "test_support/test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// irsim remote with a pseudo-terminal as its controlling terminal.
class pty_remote : public pty_process {
 public:
  explicit pty_remote(const std::string &root) : pty_process(IRSIM_PATH, {"remote"}, {"DORV_SIM_ROOT=" + root}) {}
};

// Reads count code words from the remote's FIFO, or what came within the timeout.
std::vector<uint32_t> read_words(int fd, size_t count, milliseconds timeout = milliseconds(10000)) {
  std::string bytes;
  auto end = steady_clock::now() + timeout;
  // Ends at the wanted byte count or at the deadline, whichever comes first; the short poll lets
  // the deadline be checked about every 50 ms, and keeps read from blocking on an empty FIFO.
  while (bytes.size() < count * 4 && steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[64];
    // Asks for no more than the bytes still missing, so that later words stay in the FIFO for the
    // next call.
    ssize_t got = read(fd, chunk, std::min(sizeof chunk, count * 4 - bytes.size()));
    if (got > 0) bytes.append(chunk, static_cast<size_t>(got));
  }
  std::vector<uint32_t> words;
  // Bytes at the end that do not fill a word are dropped, so a timeout may give fewer than count
  // words.
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + at);
    // Puts the word together from its lowest byte up, whatever the byte order of the host; the
    // unsigned bytes keep values from 0x80 up from being sign-extended.
    words.push_back(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
  }
  return words;
}

TEST(IrsimRemote, PressesKeysAndShowsWhatThePlayerReceives) {
  sim_root root;
  // The daemon's end of the remote, open before irsim looks for a reader.
  unique_fd native(open(root.file("dev/ir.native").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(native.valid());
  pty_remote remote(root.path());
  ASSERT_TRUE(remote.started());
  ASSERT_TRUE(remote.wait_for("q=quit")) << remote.output();
  // With ICANON on, the terminal would hold the keys back until a line end.
  EXPECT_EQ(remote.settings_now().c_lflag & (ICANON | ECHO), 0u) << "keys come one by one, unechoed";

  // Seven keys go in: two arrows, Enter, space, DEL, x and h. Six words are expected, so one key
  // must send nothing; a word too many would shift the list or turn up in the read after q.
  ASSERT_TRUE(remote.type("\x1b[A\x1b[B\r \x7fx" "h"));
  EXPECT_EQ(read_words(native.get(), 6),
            (std::vector<uint32_t>{0xFA057984u, 0xFF007984u, 0xF7087984u, 0xF50A7984u, 0xE41B7984u, 0xF9067984u}));
  EXPECT_TRUE(remote.wait_for("pressed   HOME      4177951108")) << remote.output();

  // What a daemon would forward to the player: an alias target and an unknown code.
  unique_fd received(open(root.file("dev/ir").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(received.valid());
  // The first word is HOME again, the second a number without a key name.
  std::string words = word_bytes(0xF9067984u) + word_bytes(12345);
  ASSERT_EQ(write(received.get(), words.data(), words.size()), ssize_t(words.size()));
  EXPECT_TRUE(remote.wait_for("received  HOME      4177951108")) << remote.output();
  // A code without a name is still shown, as UNKNOWN; its number is right-aligned in the same ten
  // columns that 4177951108 fills.
  EXPECT_TRUE(remote.wait_for("received  UNKNOWN        12345")) << remote.output();

  ASSERT_TRUE(remote.type("q"));
  int status = -1, signal = -1;
  ASSERT_TRUE(remote.wait_exit(status, signal)) << remote.output();
  EXPECT_EQ(status, 0) << remote.output();
  EXPECT_EQ(remote.settings_not_restored(), "");
  // The six words were taken out above, so a word found here could come only from what was typed
  // after them. The wait is short because it has to run out in full when the test passes.
  EXPECT_EQ(read_words(native.get(), 1, milliseconds(200)).size(), 0u) << "q presses nothing";
}

TEST(IrsimRemote, ATerminationSignalRestoresTheTerminalFirst) {
  // Each signal gets its own root and process, since the one before has ended.
  for (int sig : {SIGTERM, SIGINT}) {
    sim_root root;
    // O_RDWR opens the FIFO at once on Linux, where O_RDONLY would wait for a writer; the open
    // descriptor also counts as the reader that irsim needs.
    unique_fd native(open(root.file("dev/ir.native").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(native.valid());
    pty_remote remote(root.path());
    // The prompt shows that the remote is running before the signal is sent, so the signal does
    // not hit a program that is still starting.
    ASSERT_TRUE(remote.wait_for("q=quit")) << remote.output();
    kill(remote.pid(), sig);
    int status = -1, signal = -1;
    ASSERT_TRUE(remote.wait_exit(status, signal)) << remote.output();
    EXPECT_EQ(signal, sig) << "ends by the signal it got";
    EXPECT_EQ(remote.settings_not_restored(), "");
  }
}

#ifdef DORVD_PATH
TEST(IrsimRemote, DrivesTheDaemonAndShowsWhatItForwards) {
  sim_root root;
  write_file(root.file("tmp/dorv.conf"), "[Search goes home]\ncode = SEARCH\ntype = alias\nalias = HOME\n");
  // Sets the mode outright, so that the umask of the test run does not decide it.
  chmod(root.file("tmp/dorv.conf").c_str(), 0644);
  child_process daemon(DORVD_PATH, {"150"}, {root.env(), "DORV_SIM_PORT=0"});
  // The device requests come once the daemon has the remote open.
  ASSERT_NE(wait_for_file(root.file("dev/ir.native.requests")), "") << daemon.err();
  pty_remote remote(root.path());
  ASSERT_TRUE(remote.wait_for("q=quit")) << remote.output();
  ASSERT_TRUE(remote.type("/"));
  // The remote shows the key as it was pressed; that SEARCH comes back as HOME below is the work
  // of the daemon's alias.
  EXPECT_TRUE(remote.wait_for("pressed   SEARCH    4027545988")) << remote.output();
  EXPECT_TRUE(remote.wait_for("received  HOME      4177951108")) << remote.output() << daemon.err();
  ASSERT_TRUE(remote.type("q"));
  int status = -1, signal = -1;
  ASSERT_TRUE(remote.wait_exit(status, signal)) << remote.output();
  EXPECT_EQ(status, 0);
  // Exactly one word: SEARCH itself must not reach the player beside its alias, nor HOME twice.
  EXPECT_EQ(root.received(), std::vector<uint32_t>{0xF9067984u});
}
#endif

TEST(IrsimRemote, RefusesWithoutADaemonOrATerminal) {
  sim_root root;
  // Nothing has the FIFO of this root open for reading, so the remote has a terminal but no
  // daemon.
  pty_remote remote(root.path());
  int status = -1, signal = -1;
  ASSERT_TRUE(remote.wait_exit(status, signal)) << remote.output();
  EXPECT_EQ(status, 1);
  EXPECT_NE(remote.output().find("nobody reads"), std::string::npos) << remote.output();
  EXPECT_EQ(remote.settings_not_restored(), "");

  // This root has no reader either, yet the status is 2 and not 1: the terminal is checked before
  // the remote is opened.
  program_result no_terminal = run_program(IRSIM_PATH, {"remote"}, {{root.env()}});
  EXPECT_EQ(no_terminal.exit_status, 2);
  EXPECT_NE(no_terminal.err.find("remote needs a terminal"), std::string::npos) << no_terminal.err;
}

} // namespace
