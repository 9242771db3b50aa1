// dorv-remote against dorvd on the simulated player: watching key presses,
// sending checked command lines, the terminal remote, and failures to connect.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "dorv_remote/stand_in_daemon.h"
#include "platform/unique_fd.h"
#include "test_support/daemon.h"
#include "test_support/pty_process.h"
#include "test_support/test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint32_t HOME = 0xF9067984u, PLAY = 0xF50A7984u, DOWN = 0xFF007984u, UP = 0xFA057984u,
                   EJECT = 0xEF107984u;

// dorvd on its own simulated player, ready for clients.
struct running_daemon {
  daemon_root root;
  daemon_process process{DORVD_PATH, root};
  int port = process.wait_until_ready();
  unique_fd remote{open_remote(root)};
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

std::string text_after(const std::string &text, size_t from) { return from < text.size() ? text.substr(from) : ""; }

// The daemon lists a client only after the client's connect has returned, so
// keys pressed at once may not reach it. Presses EJECT until every watcher
// has shown a new one; returns for each where its output goes on after that
// line, or an empty list at the timeout.
std::vector<size_t> settle(int remote_fd, const std::vector<child_process *> &watchers) {
  auto end = steady_clock::now() + std::chrono::seconds(20);
  std::vector<size_t> seen(watchers.size(), 0);
  while (steady_clock::now() < end) {
    std::vector<size_t> before;
    for (child_process *watcher : watchers) before.push_back(watcher->out().size());
    if (!press_key(remote_fd, EJECT)) return {};
    bool all = true;
    for (size_t i = 0; i < watchers.size(); ++i) {
      bool shown = wait_until(
          [&] {
            watchers[i]->drain(milliseconds(10));
            return watchers[i]->out().find("EJECT", before[i]) != std::string::npos;
          },
          milliseconds(300));
      all = all && shown;
    }
    if (!all) continue;
    // Every press so far has gone to every client listed, this one included.
    for (size_t i = 0; i < watchers.size(); ++i) {
      const std::string &out = watchers[i]->out();
      seen[i] = out.find('\n', out.rfind("EJECT")) + 1;
    }
    return seen;
  }
  return {};
}

// The lines of watch output after their clock ("21:04:05.120  "); a line
// without one is kept whole, marked "no clock: ".
std::vector<std::string> without_clocks(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    bool clock = line.size() > 14 && line.compare(12, 2, "  ") == 0;
    for (size_t i = 0; clock && i < 12; ++i) {
      char expected = i == 2 || i == 5 ? ':' : i == 8 ? '.' : '0';
      clock = expected == '0' ? line[i] >= '0' && line[i] <= '9' : line[i] == expected;
    }
    lines.push_back(clock ? line.substr(14) : "no clock: " + line);
  }
  return lines;
}

TEST(DorvRemoteWatch, ShowsEachKeyPressFormattedOrRaw) {
  running_daemon daemon;
  ASSERT_GT(daemon.port, 0) << daemon.process.err();
  child_process formatted(DORV_REMOTE_PATH, {daemon.address(), "watch"});
  child_process raw(DORV_REMOTE_PATH, {daemon.address(), "watch", "--raw"});
  ASSERT_TRUE(formatted.wait_for_err("dorv-remote: connected to " + daemon.address() + "\n")) << formatted.err();
  ASSERT_TRUE(raw.wait_for_err("dorv-remote: connected to " + daemon.address() + "\n")) << raw.err();
  std::vector<size_t> from = settle(daemon.remote.get(), {&formatted, &raw});
  ASSERT_EQ(from.size(), 2u) << formatted.out() << raw.out();

  for (uint32_t key : {HOME, PLAY, uint32_t{12345}}) ASSERT_TRUE(press_key(daemon.remote.get(), key));
  std::string raw_lines = "4177951108:HOME:0\n4111104388:PLAY:0\n12345:UNKNOWN:0\n";
  ASSERT_TRUE(raw.wait_for_out(raw_lines)) << raw.out();
  ASSERT_TRUE(formatted.wait_for_out("UNKNOWN")) << formatted.out();
  formatted.drain(milliseconds(100));
  raw.drain(milliseconds(100));
  EXPECT_EQ(text_after(raw.out(), from[1]), raw_lines);
  EXPECT_EQ(without_clocks(text_after(formatted.out(), from[0])),
            (std::vector<std::string>{"HOME      4177951108  repeat 0", "PLAY      4111104388  repeat 0",
                                      "UNKNOWN        12345  repeat 0"}));
  EXPECT_TRUE(formatted.running());
  EXPECT_TRUE(raw.running());
}

TEST(DorvRemoteWatch, EndsWithAMessageWhenTheDaemonStops) {
  running_daemon daemon;
  ASSERT_GT(daemon.port, 0) << daemon.process.err();
  child_process watch(DORV_REMOTE_PATH, {daemon.address(), "watch"});
  ASSERT_EQ(settle(daemon.remote.get(), {&watch}).size(), 1u) << watch.out() << watch.err();
  ASSERT_EQ(kill(daemon.process.pid(), SIGTERM), 0);
  program_result result = watch.finish();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "dorv-remote: connected to " + daemon.address() + "\ndorv-remote: " + daemon.address() +
                            " closed the connection\n");
}

TEST(DorvRemoteSend, DeliversACheckedLineBeforeItEnds) {
  running_daemon daemon;
  ASSERT_GT(daemon.port, 0) << daemon.process.err();
  auto start = steady_clock::now();
  program_result sent = run_program(DORV_REMOTE_PATH, {daemon.address(), "send", "HOME", "200", "DOWN"});
  EXPECT_EQ(sent.exit_status, 0) << sent.err;
  EXPECT_EQ(sent.out, "");
  EXPECT_EQ(sent.err, "");
  EXPECT_GE(steady_clock::now() - start, milliseconds(200)) << "it waits for the daemon to execute the line";
  EXPECT_EQ(daemon.root.received(), (std::vector<uint32_t>{HOME, DOWN}));
  EXPECT_NE(daemon.process.out().find("Processing: HOME 200 DOWN\n"), std::string::npos) << daemon.process.out();
}

TEST(DorvRemoteSend, RefusesBadTokensWithoutSendingAnything) {
  running_daemon daemon;
  ASSERT_GT(daemon.port, 0) << daemon.process.err();
  const std::string key_names =
      "dorv-remote: key names: POWER HOME UP LEFT ENTER RIGHT DOWN BACK STOP OPTION REWIND PLAY PAUSE FORWARD "
      "PREVIOUS NEXT SEARCH EJECT\n";
  struct refusal_case {
    std::vector<std::string> tokens;
    std::string err;
  } cases[] = {
      {{"HOME", "PLAYY"},
       "dorv-remote: 'PLAYY' is not a key name, raw code (5 or more digits) or pause (1 to 4 digits)\n" + key_names +
           "dorv-remote: nothing sent\n"},
      {{"HOME DOWN"},
       "dorv-remote: 'HOME DOWN' holds a space; give each token as an argument of its own\n"
       "dorv-remote: nothing sent\n"},
      {{"HOME", "DOWN\nUP"},
       "dorv-remote: 'DOWN\\nUP' holds a line break; give each token as an argument of its own\n"
       "dorv-remote: nothing sent\n"},
  };
  for (const refusal_case &c : cases) {
    std::vector<std::string> args{daemon.address(), "send"};
    args.insert(args.end(), c.tokens.begin(), c.tokens.end());
    program_result refused = run_program(DORV_REMOTE_PATH, args);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, c.err);
  }
  // A line sent afterwards is the only one the daemon ever got.
  ASSERT_EQ(run_program(DORV_REMOTE_PATH, {daemon.address(), "send", "UP"}).exit_status, 0);
  EXPECT_EQ(daemon.root.received(), std::vector<uint32_t>{UP});
  std::string console = daemon.process.out();
  EXPECT_EQ(console.find("Processing: "), console.rfind("Processing: ")) << console;
}

// Whether err is the one line that send prints when the daemon resets its
// connection: while it connects, or once it has sent the line.
bool is_reset_message(const std::string &err, const std::string &address) {
  const std::string limit = " (dorvd resets connections beyond its client limit)\n";
  return err == "dorv-remote: cannot connect to " + address + ": " + std::strerror(ECONNRESET) + limit ||
         err == "dorv-remote: " + address + " reset the connection: the line may not have been executed" + limit;
}

// Lowers this process's soft limit of open descriptors while it lives, so
// that a daemon started meanwhile inherits it.
class fd_limit_scope {
 public:
  explicit fd_limit_scope(rlim_t soft) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~fd_limit_scope() {
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  fd_limit_scope(const fd_limit_scope &) = delete;
  fd_limit_scope &operator=(const fd_limit_scope &) = delete;
  bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

// At its client limit the daemon resets each further connection: send fails
// with status 2 and says so, and it reports success only once the key is
// pressed.
TEST(DorvRemoteSend, AtTheDaemonsClientLimitFailsUntilItIsServed) {
  daemon_root root;
  std::unique_ptr<daemon_process> process;
  {
    // (40 - 16) / 2: twelve clients at a time.
    fd_limit_scope limit(40);
    ASSERT_TRUE(limit.lowered()) << std::strerror(errno);
    process = std::make_unique<daemon_process>(DORVD_PATH, root);
  }
  int port = process->wait_until_ready();
  ASSERT_GT(port, 0) << process->err();
  std::string address = "127.0.0.1:" + std::to_string(port);

  // Clients that each sent a pause of their number of milliseconds, until the
  // daemon ends a connection without processing its line.
  std::vector<unique_fd> served;
  bool refused = false;
  for (int id = 1; id <= 100 && !refused; ++id) {
    unique_fd client(connect_loopback(port));
    ASSERT_TRUE(client.valid()) << std::strerror(errno);
    std::string line = std::to_string(id) + "\n";
    send_all(client.get(), line); // fails when the reset came first
    std::string unused;
    bool decided = wait_until(
        [&] {
          if (process->out().find("Processing: " + line) != std::string::npos) return true;
          refused = !receive_some(client.get(), unused, milliseconds(5));
          return refused;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(decided) << "connection " << id << " neither served nor closed";
    if (!refused) served.push_back(std::move(client));
  }
  ASSERT_TRUE(refused);
  ASSERT_GE(served.size(), 1u);
  ASSERT_LE(served.size(), 12u) << process->err();

  for (int attempt = 0; attempt < 20; ++attempt) {
    program_result result = run_program(DORV_REMOTE_PATH, {address, "send", "UP"});
    EXPECT_EQ(result.exit_status, 2) << "attempt " << attempt;
    EXPECT_TRUE(is_reset_message(result.err, address)) << "attempt " << attempt << ": " << result.err;
  }
  EXPECT_EQ(root.received(), std::vector<uint32_t>{});

  // Room for one more: once the daemon has let a client go, a send goes
  // through, and only a send that pressed the key reports success.
  served.pop_back();
  int status = -1;
  for (int attempt = 0; attempt < 200 && status != 0; ++attempt) {
    program_result result = run_program(DORV_REMOTE_PATH, {address, "send", "UP"});
    status = result.exit_status;
    if (status != 0) {
      ASSERT_EQ(status, 2) << result.err;
      ASSERT_TRUE(is_reset_message(result.err, address)) << result.err;
      ASSERT_EQ(root.received(), std::vector<uint32_t>{});
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(root.received(), std::vector<uint32_t>{UP});
}

// An end of the connection that cannot follow the line's execution is a
// failure: a reset, or a close before the line's pauses could be over.
TEST(DorvRemoteSend, AResetOrAnEarlyCloseIsAFailure) {
  struct ending_case {
    one_shot_daemon::ending how;
    std::string message_start; // "" where several reports fit the race
    std::string message_end;
  } cases[] = {
      {one_shot_daemon::CLOSE_UNREAD, "", ""},
      {one_shot_daemon::CLOSE_AFTER_LINE, " closed the connection after ",
       " ms, before the line's 500 ms of pauses were over: the line was not executed whole\n"},
      {one_shot_daemon::RESET_AFTER_LINE, " reset the connection: ", ""},
  };
  for (const ending_case &c : cases) {
    one_shot_daemon server(c.how);
    ASSERT_GT(server.port(), 0);
    std::string address = "127.0.0.1:" + std::to_string(server.port());
    program_result result = run_program(DORV_REMOTE_PATH, {address, "send", "HOME", "500", "DOWN"});
    EXPECT_EQ(result.exit_status, 2) << c.how << ": " << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("dorv-remote: " + address + c.message_start, 0), 0u) << c.how << ": " << result.err;
    ASSERT_GE(result.err.size(), c.message_end.size());
    EXPECT_EQ(result.err.compare(result.err.size() - c.message_end.size(), std::string::npos, c.message_end), 0)
        << c.how << ": " << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.how << ": one line: " << result.err;
  }
}

TEST(DorvRemote, ConnectionFailuresGiveOneLineAndStatusTwo) {
  loopback_port closed(-1); // bound, not listening: connections are refused
  ASSERT_GT(closed.port, 0);
  std::string address = "127.0.0.1:" + std::to_string(closed.port);
  for (const std::vector<std::string> &command : {std::vector<std::string>{"watch"}, {"watch", "--raw"},
                                                  {"send", "HOME"}, {"press", "HOME"}}) {
    std::vector<std::string> args{address};
    args.insert(args.end(), command.begin(), command.end());
    program_result result = run_program(DORV_REMOTE_PATH, args);
    EXPECT_EQ(result.exit_status, 2) << command[0];
    EXPECT_EQ(result.err, "dorv-remote: cannot connect to " + address + ": " + std::strerror(ECONNREFUSED) + "\n");
    EXPECT_EQ(result.out, "");
  }
  program_result unknown = run_program(DORV_REMOTE_PATH, {"nosuch.invalid", "send", "HOME"});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_EQ(unknown.err.rfind("dorv-remote: cannot resolve nosuch.invalid: ", 0), 0u) << unknown.err;
  EXPECT_EQ(unknown.err.find('\n'), unknown.err.size() - 1) << unknown.err;
}

TEST(DorvRemote, RefusesABadCommandLineBeforeConnecting) {
  // 127.0.0.1:1 refuses connections: a message about connecting would show
  // that the command line was not checked first.
  struct usage_case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "dorv-remote: needs the HOST that runs dorvd\n"},
      {{"--raw"}, "dorv-remote: unknown option --raw\n"},
      {{"127.0.0.1:0", "watch"}, "dorv-remote: '127.0.0.1:0' has no port of 1 to 65535 after the colon\n"},
      {{"127.0.0.1:1", "watch", "--raw", "x"}, "dorv-remote: watch takes no argument but --raw\n"},
      {{"127.0.0.1:1", "prezz", "HOME"}, "dorv-remote: unknown command prezz\n"},
      {{"127.0.0.1:1", "send"}, "dorv-remote: send needs at least one token\n"},
      {{"127.0.0.1:1", "press"}, "dorv-remote: press needs at least one key\n"},
      {{"127.0.0.1:1", "press", "HOME", "5000"},
       "dorv-remote: '5000' is a pause: press takes KEY or KEY:MS (send takes pauses)\ndorv-remote: nothing sent\n"},
      {{"--repeat-every", "5", "127.0.0.1:1", "press", "HOME"},
       "dorv-remote: the repeat period '5' is not 10 to 1000 ms\n"},
      {{"--repeat-every"}, "dorv-remote: --repeat-every needs a number of ms\n"},
      {{"--repeat-every", "100"}, "dorv-remote: needs the HOST that runs dorvd\n"},
      {{"127.0.0.1:1", "--repeat-every", "100"}, "dorv-remote: unknown command --repeat-every\n"},
      {{"127.0.0.1:1"}, "dorv-remote: remote needs a terminal on standard input: "}, // standard input is /dev/null
  };
  for (const usage_case &c : cases) {
    program_result result = run_program(DORV_REMOTE_PATH, c.args);
    EXPECT_EQ(result.exit_status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("cannot connect"), std::string::npos) << result.err;
  }
  program_result help = run_program(DORV_REMOTE_PATH, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("usage: dorv-remote [--repeat-every MS] HOST[:PORT] [watch [--raw] | send TOKEN... | "
                           "press KEY[:MS]...]\n",
                           0),
            0u)
      << help.out;
}

// The texts of the lines the stand-in got, and the moments they came.
std::vector<std::string> texts(const std::vector<recording_daemon::line> &lines) {
  std::vector<std::string> result;
  for (const recording_daemon::line &line : lines) result.push_back(line.text);
  return result;
}

// The mean time between the lines of a hold, from its first to its last.
long long mean_period(const std::vector<recording_daemon::line> &lines, size_t first, size_t last) {
  return (lines[last].at_ms - lines[first].at_ms) / static_cast<long long>(last - first);
}

TEST(DorvRemotePress, SendsPressLinesAndRepeatsAHeldKey) {
  recording_daemon daemon;
  ASSERT_GT(daemon.port(), 0);
  std::string address = "127.0.0.1:" + std::to_string(daemon.port());
  program_result pressed = run_program(DORV_REMOTE_PATH, {address, "press", "HOME", "STOP:1000", "EJECT"});
  EXPECT_EQ(pressed.exit_status, 0) << pressed.err;
  EXPECT_EQ(pressed.out, "");
  EXPECT_EQ(pressed.err, "");
  std::vector<recording_daemon::line> lines = daemon.lines();
  std::vector<std::string> expected{"REMOTE HOME\n"};
  for (int i = 0; i <= 10; ++i) expected.push_back("REMOTE STOP\n");
  expected.push_back("REMOTE EJECT\n");
  ASSERT_EQ(texts(lines), expected);
  // STOP held for a second, sent again every 100 ms (on a busy machine a
  // line may come late, not early); the presses apart, so that dorvd takes
  // none for a repeat of the one before.
  EXPECT_GE(mean_period(lines, 1, 11), 95);
  EXPECT_LE(mean_period(lines, 1, 11), 200);
  EXPECT_GE(lines[1].at_ms - lines[0].at_ms, 250);
  EXPECT_GE(lines[12].at_ms - lines[11].at_ms, 250);

  program_result faster = run_program(DORV_REMOTE_PATH, {"--repeat-every", "40", address, "press", "UP:400"});
  EXPECT_EQ(faster.exit_status, 0) << faster.err;
  lines = daemon.lines();
  ASSERT_EQ(lines.size(), 13u + 11u);
  for (size_t i = 13; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, "REMOTE UP\n");
  EXPECT_GE(mean_period(lines, 13, 23), 38);
  EXPECT_LE(mean_period(lines, 13, 23), 100);
}

TEST(DorvRemotePress, RefusesWhatIsNoKeyWithoutSendingAnything) {
  recording_daemon daemon;
  ASSERT_GT(daemon.port(), 0);
  std::string address = "127.0.0.1:" + std::to_string(daemon.port());
  struct refusal_case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"HOME", "PLAYY"},
       "dorv-remote: 'PLAYY' is not a key name\ndorv-remote: key names: POWER HOME UP LEFT ENTER RIGHT DOWN BACK "
       "STOP OPTION REWIND PLAY PAUSE FORWARD PREVIOUS NEXT SEARCH EJECT\ndorv-remote: nothing sent\n"},
      {{"HOME", "500", "DOWN"},
       "dorv-remote: '500' is a pause: press takes KEY or KEY:MS (send takes pauses)\ndorv-remote: nothing sent\n"},
      {{"3977410948"},
       "dorv-remote: '3977410948' is a raw code: press takes key names (send takes raw codes)\n"
       "dorv-remote: nothing sent\n"},
      {{"STOP:2s"},
       "dorv-remote: 'STOP:2s': the hold after the colon is not 0 to 600000 ms\ndorv-remote: nothing sent\n"},
      {{"HOME\nDOWN"},
       "dorv-remote: 'HOME\\nDOWN' is not a key name\ndorv-remote: key names: POWER HOME UP LEFT ENTER RIGHT DOWN "
       "BACK STOP OPTION REWIND PLAY PAUSE FORWARD PREVIOUS NEXT SEARCH EJECT\ndorv-remote: nothing sent\n"},
  };
  for (const refusal_case &c : cases) {
    std::vector<std::string> args{address, "press"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    program_result refused = run_program(DORV_REMOTE_PATH, args);
    EXPECT_EQ(refused.exit_status, 1) << testing::PrintToString(c.words);
    EXPECT_EQ(refused.err, c.err);
  }
  // The press sent afterwards is the only line the stand-in ever got.
  ASSERT_EQ(run_program(DORV_REMOTE_PATH, {address, "press", "UP"}).exit_status, 0);
  EXPECT_EQ(texts(daemon.lines()), std::vector<std::string>{"REMOTE UP\n"});
}

// Against dorvd itself: a held STOP whose long press is POWER gives POWER
// once and no STOP; EJECT held with "repeat = no" runs its command once.
TEST(DorvRemotePress, HeldKeysGoThroughTheDaemonsLongPressesAndRepeatNo) {
  daemon_root root;
  std::string log = root.file("tmp/shell.log");
  write_file(root.file("tmp/dorv.conf"), long_press_and_press_only_config(log));
  // An IR delay of 300 ms: a window of 360 ms between two of the 100 ms
  // repeats leaves room for a loaded machine.
  daemon_process process(DORVD_PATH, root, daemon_options{"300"});
  int port = process.wait_until_ready();
  ASSERT_GT(port, 0) << process.err();
  std::string address = "127.0.0.1:" + std::to_string(port);
  program_result pressed = run_program(DORV_REMOTE_PATH, {address, "press", "STOP:2500"});
  EXPECT_EQ(pressed.exit_status, 0) << pressed.err;
  ASSERT_TRUE(process.wait_for_out("Long press of STOP after ")) << process.out();
  constexpr uint32_t POWER = 0xED127984u;
  EXPECT_TRUE(wait_until([&] { return root.received() == std::vector<uint32_t>{POWER}; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(milliseconds(1000));
  pressed = run_program(DORV_REMOTE_PATH, {address, "press", "EJECT:1000"});
  EXPECT_EQ(pressed.exit_status, 0) << pressed.err;
  ASSERT_TRUE(process.wait_for_out("Executed echo x >> " + log + " with result 0\n")) << process.out();
  // Let the last release pass: nothing more may come.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(read_file(log), "x\n");
  EXPECT_EQ(root.received(), std::vector<uint32_t>{POWER});
  const std::string out = process.out();
  EXPECT_EQ(out.find("Long press of STOP after "), out.rfind("Long press of STOP after ")) << out;
  EXPECT_EQ(out.find("Executed "), out.rfind("Executed ")) << out;
}

// A daemon that goes away in the middle of a hold: the keys may not all
// have been pressed, and press says so.
TEST(DorvRemotePress, ADaemonThatClosesDuringAHoldIsAFailure) {
  one_shot_daemon daemon(one_shot_daemon::CLOSE_AFTER_LINE);
  ASSERT_GT(daemon.port(), 0);
  std::string address = "127.0.0.1:" + std::to_string(daemon.port());
  program_result result = run_program(DORV_REMOTE_PATH, {address, "press", "STOP:2000"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "dorv-remote: " + address + " closed the connection before it took the line\n");
}

// The terminal repeats a held key by itself, after its own delay; the remote
// holds the key from then until the terminal's bytes stop.
TEST(DorvRemoteTerminal, HoldsAKeyThatTheTerminalRepeatsAndLetsItGoWhenTheBytesStop) {
  recording_daemon daemon;
  ASSERT_GT(daemon.port(), 0);
  std::string address = "127.0.0.1:" + std::to_string(daemon.port());
  pty_process remote(DORV_REMOTE_PATH, {address});
  ASSERT_TRUE(remote.wait_for("q=quit")) << remote.output();
  EXPECT_NE(remote.output().find("keys go through dorvd's events"), std::string::npos) << remote.output();

  // One key typed: one press.
  ASSERT_TRUE(remote.type("h"));
  ASSERT_TRUE(daemon.wait_for_lines(1));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(texts(daemon.lines()), std::vector<std::string>{"REMOTE HOME\n"});

  // Held for a second, as a terminal repeats it: a byte every 30 ms.
  auto end = steady_clock::now() + milliseconds(1000);
  while (steady_clock::now() < end) {
    ASSERT_TRUE(remote.type("\x1b[A"));
    std::this_thread::sleep_for(milliseconds(30));
  }
  ASSERT_TRUE(remote.wait_for("let go    UP        4194662788  after ")) << remote.output();
  size_t after_release = daemon.lines().size();
  std::this_thread::sleep_for(milliseconds(1000));
  std::vector<recording_daemon::line> lines = daemon.lines();
  EXPECT_EQ(lines.size(), after_release) << "UP goes on after its bytes stopped";
  ASSERT_GE(lines.size(), 1u + 6u);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, "REMOTE UP\n");
  // A press every 100 ms (one every 30 ms would be the terminal's rhythm).
  EXPECT_GE(mean_period(lines, 1, lines.size() - 1), 80);
  EXPECT_LE(mean_period(lines, 1, lines.size() - 1), 200);
  EXPECT_NE(remote.output().find("pressed   UP        4194662788\r\nheld      UP        4194662788  repeating "
                                 "every 100 ms\r\n"),
            std::string::npos)
      << remote.output();
  ASSERT_TRUE(remote.type("q"));
  int status = -1, signal = -1;
  ASSERT_TRUE(remote.wait_exit(status, signal)) << remote.output();
  EXPECT_EQ(status, 0);
}

TEST(DorvRemoteTerminal, PressesKeysThroughTheDaemonAndShowsItsNotifications) {
  running_daemon daemon;
  ASSERT_GT(daemon.port, 0) << daemon.process.err();
  pty_process remote(DORV_REMOTE_PATH, {daemon.address()});
  ASSERT_TRUE(remote.started());
  ASSERT_TRUE(remote.wait_for("q=quit")) << remote.output();
  EXPECT_NE(remote.output().find("Remote of " + daemon.address()), std::string::npos) << remote.output();

  ASSERT_TRUE(remote.type("h\x1b[B"));
  EXPECT_TRUE(remote.wait_for("pressed   HOME      4177951108\r\npressed   DOWN      4278221188\r\n"))
      << remote.output();
  EXPECT_TRUE(wait_until([&] { return daemon.root.received().size() >= 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(daemon.root.received(), (std::vector<uint32_t>{HOME, DOWN}));

  // The daemon has served this client's lines, so it lists the client: a key
  // of the player's own remote is reported to it.
  ASSERT_TRUE(press_key(daemon.remote.get(), PLAY));
  EXPECT_TRUE(remote.wait_for("remote    PLAY      4111104388  repeat 0\r\n")) << remote.output();

  ASSERT_EQ(kill(daemon.process.pid(), SIGTERM), 0);
  int status = -1, signal = -1;
  ASSERT_TRUE(remote.wait_exit(status, signal)) << remote.output();
  EXPECT_EQ(status, 2);
  EXPECT_NE(remote.output().find("dorv-remote: " + daemon.address() + " closed the connection"), std::string::npos)
      << remote.output();
  EXPECT_EQ(remote.settings_not_restored(), "");
}

TEST(DorvRemoteTerminal, QuitsOnQAndRefusesAnUnreachableDaemon) {
  running_daemon daemon;
  ASSERT_GT(daemon.port, 0) << daemon.process.err();
  pty_process remote(DORV_REMOTE_PATH, {daemon.address()});
  ASSERT_TRUE(remote.wait_for("q=quit")) << remote.output();
  ASSERT_TRUE(remote.type("q"));
  int status = -1, signal = -1;
  ASSERT_TRUE(remote.wait_exit(status, signal)) << remote.output();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(remote.settings_not_restored(), "");
  EXPECT_EQ(daemon.root.received(), std::vector<uint32_t>{});

  loopback_port closed(-1);
  std::string address = "127.0.0.1:" + std::to_string(closed.port);
  pty_process unreachable(DORV_REMOTE_PATH, {address});
  ASSERT_TRUE(unreachable.wait_exit(status, signal)) << unreachable.output();
  EXPECT_EQ(status, 2);
  EXPECT_NE(unreachable.output().find("dorv-remote: cannot connect to " + address), std::string::npos)
      << unreachable.output();
  EXPECT_EQ(unreachable.settings_not_restored(), "");
}

} // namespace
