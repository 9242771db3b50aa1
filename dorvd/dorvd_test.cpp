// dorvd against the simulated player: keys from the remote, TCP clients, what
// the player received, what the clients were sent and what the console shows.
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/cloexec.h"
#include "test_support/daemon.h"

namespace {

using namespace std::chrono;

// Characters of the longest command line that a client may send.
constexpr size_t LINE_LIMIT = 16382;
using words = std::vector<uint32_t>;

constexpr uint32_t POWER = 0xED127984u, HOME = 0xF9067984u, UP = 0xFA057984u, LEFT = 0xF8077984u,
                   DOWN = 0xFF007984u, BACK = 0xE41B7984u, STOP = 0xFB047984u, OPTION = 0xE51A7984u,
                   PLAY = 0xF50A7984u, SEARCH = 0xF00F7984u, EJECT = 0xEF107984u, RIGHT = 0xF6097984u;

// The console line of one event: bytes read, key name, code, repeat count.
std::string console_line(const char *name, uint32_t code, int count) {
  char line[80];
  std::snprintf(line, sizeof line, "4: %10s %14lu %d\n", name, static_cast<unsigned long>(code), count);
  return line;
}

std::string notification(const char *name, uint32_t code, int count) { return notification_line({code, name}, count); }

size_t count_of(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

program_result run_dorvd(const sim_root &root, const std::vector<std::string> &args,
                         std::vector<std::string> env = {}) {
  env.push_back(root.env());
  env.push_back("DORV_SIM_PORT=0");
  return run_program(DORVD_PATH, args, {env});
}

// Waits until the player received exactly expected; returns what it got.
words wait_received(const sim_root &root, const words &expected, milliseconds timeout = seconds(20)) {
  words got;
  wait_until([&] { return (got = root.received()) == expected; }, timeout);
  return got;
}

// The sockets that process pid holds open.
long socket_count(pid_t pid) {
  std::vector<std::string> targets = process_fd_targets(pid);
  return std::count_if(targets.begin(), targets.end(), [](const std::string &t) { return t.rfind("socket:", 0) == 0; });
}

// Lowers the soft limit of open descriptors of this process while it lives,
// so that a program started meanwhile inherits the lower limit.
class fd_limit_scope {
 public:
  explicit fd_limit_scope(rlim_t soft) {
    if (soft == 0 || getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    EXPECT_TRUE(lowered_) << std::strerror(errno);
  }
  ~fd_limit_scope() {
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  fd_limit_scope(const fd_limit_scope &) = delete;
  fd_limit_scope &operator=(const fd_limit_scope &) = delete;

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

class Dorvd : public testing::Test {
 protected:
  sim_root root;
  std::unique_ptr<daemon_process> daemon;
  int port = -1;

  void TearDown() override {
    if (daemon == nullptr) return;
    program_result result = daemon->stop(SIGKILL);
    EXPECT_FALSE(has_sanitizer_report(result.err)) << result.err;
  }

  void write_config(const std::string &text, mode_t mode = 0644) {
    write_file(root.file("tmp/dorv.conf"), text);
    ASSERT_EQ(chmod(root.file("tmp/dorv.conf").c_str(), mode), 0);
  }

  // Starts the daemon and waits until it listens and has set up the devices.
  // A fd_limit above 0 is its soft limit of open descriptors.
  void start(const std::string &delay = "0", std::vector<std::string> env = {}, rlim_t fd_limit = 0) {
    {
      fd_limit_scope limit(fd_limit);
      daemon = std::make_unique<daemon_process>(DORVD_PATH, root, daemon_options{delay, env});
    }
    port = daemon->wait_until_ready();
    ASSERT_GT(port, 0) << daemon->err();
  }

  // A client whose record is in the daemon's list: its first line, a pause of
  // id milliseconds, has been processed.
  std::unique_ptr<tcp_client> connect_client(int id, int receive_buffer = 0) {
    auto client = std::make_unique<tcp_client>(port, receive_buffer);
    std::string line = std::to_string(id) + "\n";
    EXPECT_TRUE(client->send_text(line));
    EXPECT_TRUE(daemon->wait_for_out("Processing: " + line)) << daemon->out();
    return client;
  }

  // Waits until the player received exactly expected; returns what it got.
  words wait_received(const words &expected, milliseconds timeout = seconds(20)) {
    return ::wait_received(root, expected, timeout);
  }
};

// The two kinds of native driver: one with poll support, and one without,
// which poll finds readable at all times and whose read blocks until the next
// key (the simulation's fault "nopoll").
enum class native_driver { polled, without_poll };

std::string driver_name(const testing::TestParamInfo<native_driver> &info) {
  return info.param == native_driver::polled ? "Polled" : "WithoutPoll";
}

// The tests of presses, holds and reloads: each runs against both kinds of
// driver, since the loop waits for holds and SIGHUP differently on each.
class DorvdOnDriver : public Dorvd, public testing::WithParamInterface<native_driver> {
 protected:
  std::vector<std::string> driver_env() const {
    if (GetParam() == native_driver::polled) return {};
    return {"DORV_SIM_FAIL=nopoll"};
  }
  void start(const std::string &delay = "0") { Dorvd::start(delay, driver_env()); }
};

INSTANTIATE_TEST_SUITE_P(Drivers, DorvdOnDriver, testing::Values(native_driver::polled, native_driver::without_poll),
                         driver_name);

// ---- Command line and start-up ----

TEST(DorvdStart, WrongArgumentCountPrintsUsageWithoutReadingTheConfiguration) {
  sim_root root;
  write_file(root.file("tmp/dorv.conf"), "[Home]\ncode = HOME\ntype = shell\nshell = true\n");
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"150", "150"}}) {
    program_result result = run_dorvd(root, args);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, std::string(DORVD_PATH) + ": illegal arguments\nusage: " + DORVD_PATH + " <IR delay>");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(root.requests(), "");
  }
}

TEST(DorvdStart, DeviceAndRequestFailuresEndWithStatusOne) {
  struct {
    const char *what;
    const char *removed;
    const char *fault;
    std::string out_end, err;
  } cases[] = {
      {"native device missing", "dev/ir.native", "",
       "", std::string("Could not open device /dev/ir.native: ") + std::strerror(ENOENT)},
      {"output device missing", "dev/ir", "", "", std::string("Could not open device /dev/ir: ") + std::strerror(ENOENT)},
      {"key list request fails", nullptr, "DORV_SIM_FAIL=keylist", std::string("ioctl error: ") + std::strerror(EINVAL) + "\n", ""},
      {"delay request fails", nullptr, "DORV_SIM_FAIL=delay", std::string("2 ioctl error: ") + std::strerror(EINVAL) + "\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    sim_root root;
    if (c.removed != nullptr) {
      ASSERT_EQ(std::remove(root.file(c.removed).c_str()), 0);
    }
    program_result result = run_dorvd(root, {"150"}, {c.fault});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.err);
    ASSERT_GE(result.out.size(), c.out_end.size());
    EXPECT_EQ(result.out.substr(result.out.size() - c.out_end.size()), c.out_end);
  }
}

TEST(DorvdStart, PassesKeyListAndDelayAsAtoiReadsIt) {
  struct {
    const char *argument;
    const char *delay;
  } cases[] = {{"150", "150"}, {" -20x", "-20"}, {"fast", "0"}, {"1000", "1000"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argument);
    sim_root root;
    daemon_process daemon(DORVD_PATH, root, {c.argument});
    std::string expected = "IR_IOC_KEY_LIST 4 4194662788 4278221188 4161239428 4127816068\nIR_IOC_DELAY " +
                           std::string(c.delay) + "\n";
    wait_until([&] { return root.requests() == expected; }, seconds(20));
    EXPECT_EQ(root.requests(), expected);
    EXPECT_TRUE(daemon.running());
  }
}

TEST(DorvdStart, TakenPortEndsWithStatusTwo) {
  sim_root root;
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&address), length), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length), 0);
  std::string port = std::to_string(ntohs(address.sin_port));
  program_result result = run_program(DORVD_PATH, {"150"}, {{root.env(), "DORV_SIM_PORT=" + port}});
  close(taken);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, std::string("Could not bind socket: ") + std::strerror(EADDRINUSE) + "\n");
}

// A daemon stopped while a client was connected leaves the connection in
// TIME_WAIT on its port for a while; a new daemon binds the port at once. A
// second daemon beside a running one is still refused.
TEST(DorvdStart, RestartBindsAtOnceButNotBesideARunningDaemon) {
  sim_root root;
  auto first = std::make_unique<daemon_process>(DORVD_PATH, root);
  int port = first->wait_until_ready();
  ASSERT_GT(port, 0) << first->err();
  std::string fixed_port = "DORV_SIM_PORT=" + std::to_string(port);
  {
    tcp_client client(port);
    ASSERT_TRUE(client.send_text("1\n"));
    ASSERT_TRUE(first->wait_for_out("Processing: 1\n")) << first->out();
    first->stop(SIGTERM);
    // The daemon's side closed first; the client's close completes it.
    EXPECT_TRUE(client.wait_for_close());
  }
  ASSERT_EQ(unlink(root.file("tmp/dorvd.port").c_str()), 0);
  daemon_process restarted(DORVD_PATH, root, {"0", {fixed_port}});
  ASSERT_EQ(restarted.wait_until_ready(), port) << restarted.err();
  tcp_client client(port);
  ASSERT_TRUE(client.send_text("UP\n"));
  ASSERT_TRUE(restarted.wait_for_out("Processing: UP\n")) << restarted.out() << restarted.err();
  EXPECT_EQ(wait_received(root, {UP}), words{UP});
  EXPECT_EQ(restarted.err(), "");

  sim_root beside_root;
  program_result beside = run_program(DORVD_PATH, {"0"}, {{beside_root.env(), fixed_port}});
  EXPECT_EQ(beside.exit_status, 2);
  EXPECT_EQ(beside.err, std::string("Could not bind socket: ") + std::strerror(EADDRINUSE) + "\n");
  EXPECT_TRUE(restarted.running());
}

TEST_F(Dorvd, UnusableConfigurationLeavesTheDaemonWithoutEvents) {
  // The loader refuses a file that others may write.
  write_config("[Up]\ncode = UP\ntype = shell\nshell = true\n", 0666);
  start();
  ASSERT_TRUE(daemon->wait_for_err("Could not parse config file, advanced features not available\n"));
  // Named by the player's path, not the simulated one.
  EXPECT_EQ(daemon->err(), "Refusing event file /tmp/dorv.conf: writable by group or others\n"
                           "Could not parse config file, advanced features not available\n");
  sim_remote remote(root);
  remote.press(UP);
  EXPECT_EQ(wait_received({UP}), words{UP});
}

// ---- The road of a key press ----

TEST_P(DorvdOnDriver, ForwardsPrintsAndNotifiesEveryKey) {
  start("0");
  auto first = connect_client(1);
  auto second = connect_client(2);
  sim_remote remote(root);
  for (uint32_t code : {UP, PLAY, PLAY, 0x12345u, 0u}) remote.press(code);
  EXPECT_EQ(wait_received({UP, PLAY, PLAY, 0x12345u, 0u}), (words{UP, PLAY, PLAY, 0x12345u, 0u}));
  // A delay of 0 repeats nothing by time, but an equal code counts on.
  std::string expected_out = console_line("UP", UP, 0) + console_line("PLAY", PLAY, 0) +
                             console_line("PLAY", PLAY, 1) + console_line("UNKNOWN", 0x12345u, 0) +
                             console_line("UNKNOWN", 0, 0);
  std::string expected_sent = notification("UP", UP, 0) + notification("PLAY", PLAY, 0) +
                              notification("PLAY", PLAY, 1) + notification("UNKNOWN", 0x12345u, 0) +
                              notification("UNKNOWN", 0, 0);
  EXPECT_TRUE(daemon->wait_for_out(expected_out)) << daemon->out();
  for (tcp_client *client : {first.get(), second.get()}) {
    EXPECT_TRUE(client->wait_for(expected_sent));
    EXPECT_EQ(client->received(), expected_sent);
  }
  EXPECT_EQ(daemon->err(), "");
}

TEST_P(DorvdOnDriver, KeyWithinOnePointTwoDelaysRepeatsThePreviousKey) {
  start("1000");
  auto client = connect_client(1);
  sim_remote remote(root);
  remote.press(UP);
  std::this_thread::sleep_for(milliseconds(50));
  remote.press(DOWN);
  ASSERT_TRUE(daemon->wait_for_out(console_line("UP", UP, 1))) << daemon->out();
  std::this_thread::sleep_for(seconds(3));
  remote.press(DOWN);
  remote.press(DOWN);
  EXPECT_EQ(wait_received({UP, UP, DOWN, DOWN}), (words{UP, UP, DOWN, DOWN}));
  std::string sent = notification("UP", UP, 0) + notification("UP", UP, 1) + notification("DOWN", DOWN, 0) +
                     notification("DOWN", DOWN, 1);
  EXPECT_TRUE(client->wait_for(sent));
  EXPECT_EQ(client->received(), sent);
}

TEST_F(Dorvd, AppliesAliasSequenceAndShellEventsInTableOrder) {
  std::string log = root.file("tmp/shell.log");
  write_config("[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n"
               "[Movies]\ncode = HOME\ntype = sequence\nsequence = UP 20  DOWN\n"
               "[One]\ncode = PLAY\ntype = shell\nshell = echo one >> " + log + "\n"
               "[Two]\ncode = PLAY\ntype = shell\nshell = echo two >> " + log + "; exit 1\n"
               "[Back]\ncode = OPTION\ntype = sequence\nsequence = LEFT\n"
               "[Opt]\ncode = EJECT\ntype = alias\nalias = OPTION\n"
               "[Off]\ncode = STOP\ntype = macro\n");
  start("0");
  auto client = connect_client(1);
  sim_remote remote(root);
  // SEARCH becomes HOME, whose sequence runs; nothing is forwarded.
  remote.press(SEARCH);
  EXPECT_EQ(wait_received({UP, DOWN}), (words{UP, DOWN}));
  // Both shell events run, in order; PLAY is not forwarded.
  remote.press(PLAY);
  ASSERT_TRUE(daemon->wait_for_out("with result 256\n")) << daemon->out();
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  // The OPTION sequence stands before the alias to OPTION: EJECT is forwarded as OPTION.
  remote.press(EJECT);
  // A disabled event never acts.
  remote.press(STOP);
  EXPECT_EQ(wait_received({UP, DOWN, OPTION, STOP}), (words{UP, DOWN, OPTION, STOP}));
  std::string sent = notification("HOME", HOME, 0) + notification("PLAY", PLAY, 0) +
                     notification("OPTION", OPTION, 0) + notification("STOP", STOP, 0);
  EXPECT_TRUE(client->wait_for(sent));
  EXPECT_EQ(client->received(), sent);
  EXPECT_TRUE(daemon->wait_for_out(console_line("STOP", STOP, 0)));
  // The console line shows the code as read, before aliases.
  std::string out = daemon->out();
  std::string search_line = console_line("SEARCH", SEARCH, 0);
  EXPECT_NE(out.find(search_line), std::string::npos) << out;
  EXPECT_NE(out.find(console_line("PLAY", PLAY, 0) + "Executed echo one >> " + log + " with result 0\n" +
                     "Executed echo two >> " + log + "; exit 1 with result 256\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(console_line("EJECT", EJECT, 0)), std::string::npos) << out;
}

// A shell event's command inherits no descriptor of the daemon: no device,
// not the listening socket, not a client's socket.
struct inherit_case {
  const char *name;
  // On Linux 2.6.22 a new client's socket is close-on-exec only after a
  // second call; with DORV_SIM_FAIL=accept-gap the simulation holds the
  // accepting thread between the two while tmp/accept-gap exists, so that
  // the command starts in the gap.
  bool accept_gap;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const inherit_case &c, std::ostream *out) { *out << c.name; }

class DorvdShellCommands : public Dorvd, public testing::WithParamInterface<inherit_case> {};

TEST_P(DorvdShellCommands, InheritNoDescriptorOfTheDaemon) {
  std::string listing = root.file("tmp/fds");
  write_config("[Fds]\ncode = BACK\ntype = shell\nshell = ls -l /proc/$$/fd > " + listing + "\n");
  std::string gap = root.file("tmp/accept-gap");
  if (GetParam().accept_gap) {
    write_file(gap, "");
    start("0", {"DORV_SIM_FAIL=accept-gap"});
  } else {
    start("0");
  }
  // A client that sends nothing, so that no command line holds "/dev/ir" open
  // while the shell starts.
  tcp_client client(port);
  ASSERT_TRUE(wait_until([&] { return socket_count(daemon->pid()) == 2; }, seconds(20)))
      << "the listening socket and the client's (not yet close-on-exec in the gap)";
  sim_remote remote(root);
  remote.press(BACK);
  ASSERT_TRUE(daemon->wait_for_out("with result 0\n")) << daemon->out() << daemon->err();
  if (GetParam().accept_gap) {
    ASSERT_EQ(std::remove(gap.c_str()), 0);
  }
  std::string fds = read_file(listing);
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("/dev/ir"), std::string::npos) << fds;
  // The connection is served (after the gap, once the flag is set).
  ASSERT_TRUE(client.send_text("UP\n"));
  EXPECT_EQ(wait_received({UP}), words{UP});
}

INSTANTIATE_TEST_SUITE_P(Dorvd, DorvdShellCommands,
                         testing::Values(inherit_case{"ClientConnectedBefore", false},
                                         inherit_case{"ClientAcceptedWhileTheCommandStarts", true}),
                         [](const testing::TestParamInfo<inherit_case> &info) { return std::string(info.param.name); });

// ---- Failures on the way ----

TEST_F(Dorvd, FailedForwardIsReportedAndTheLoopGoesOn) {
  start("0", {"DORV_SIM_FAIL=write:1"});
  auto client = connect_client(1);
  sim_remote remote(root);
  remote.press(UP);
  EXPECT_TRUE(daemon->wait_for_err(std::string("error writing to ir: ") + std::strerror(EIO) + "\n"));
  remote.press(DOWN);
  EXPECT_EQ(wait_received({DOWN}), words{DOWN});
  std::string sent = notification("UP", UP, 0) + notification("DOWN", DOWN, 0);
  EXPECT_TRUE(client->wait_for(sent));
  EXPECT_EQ(client->received(), sent);
}

TEST_F(Dorvd, FailedWriteOfAClientCommandEndsTheDaemon) {
  start("0", {"DORV_SIM_FAIL=write:1"});
  tcp_client client(port);
  ASSERT_TRUE(client.send_text("UP\n"));
  program_result result = daemon->finish();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, std::string("error writing to /dev/ir: ") + std::strerror(EIO) + "\n");
  daemon.reset();
}

TEST_F(Dorvd, ShortReadIsReportedAndDropped) {
  start("0");
  auto client = connect_client(1);
  sim_remote remote(root);
  remote.write_bytes(std::string("\x84\x79", 2));
  ASSERT_TRUE(daemon->wait_for_err("received illegal number of bytes: expected 4, got 2\n"));
  remote.press(UP);
  EXPECT_EQ(wait_received({UP}), words{UP});
  EXPECT_TRUE(client->wait_for(notification("UP", UP, 0)));
  EXPECT_EQ(client->received(), notification("UP", UP, 0));
  EXPECT_EQ(daemon->out().find("2: "), std::string::npos) << daemon->out();
}

TEST_F(Dorvd, ClockThatCannotBeReadIsReportedInsideTheEventLine) {
  start("0", {"DORV_SIM_FAIL=clock"});
  sim_remote remote(root);
  remote.press(UP);
  EXPECT_EQ(wait_received({UP}), words{UP});
  std::string line = console_line("UP", UP, 0);
  EXPECT_TRUE(daemon->wait_for_out("4: Error getting time\n" + line.substr(3))) << daemon->out();
}

// With a real delay, an event without a clock reading must not count as a
// repeat of the last time, nor of the initial time 0 and code 0.
TEST_F(Dorvd, ClockThatCannotBeReadTurnsNoKeyIntoARepeat) {
  start("150", {"DORV_SIM_FAIL=clock"});
  sim_remote remote(root);
  for (uint32_t code : {UP, DOWN, DOWN}) remote.press(code);
  EXPECT_EQ(wait_received({UP, DOWN, DOWN}), (words{UP, DOWN, DOWN}));
  std::string lines;
  for (const std::string &line : {console_line("UP", UP, 0), console_line("DOWN", DOWN, 0),
                                  console_line("DOWN", DOWN, 1)}) {
    lines += "4: Error getting time\n" + line.substr(3);
  }
  EXPECT_TRUE(daemon->wait_for_out(lines)) << daemon->out();
}

// "dorvd 0 | head -1": the console's reader goes away.
TEST(DorvdConsole, ConsoleThatGoesAwayLosesNoKeys) {
  sim_root root;
  daemon_process daemon(DORVD_PATH, root, {"0", {}, daemon_streams::reader_gone});
  int port = daemon.wait_until_ready();
  ASSERT_GT(port, 0);
  sim_remote remote(root);
  remote.press(UP);
  remote.press(DOWN);
  tcp_client client(port);
  ASSERT_TRUE(client.send_text("LEFT\n"));
  wait_until([&] { return root.received().size() >= 3; }, seconds(20));
  words got = root.received();
  std::sort(got.begin(), got.end());
  words expected{UP, DOWN, LEFT};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(daemon.running());
}

// "dorvd 0 <&- >&- 2>&-": no device or socket may become a standard stream.
TEST(DorvdConsole, ClosedStandardStreamsKeepTheDevicesApart) {
  sim_root root;
  daemon_process daemon(DORVD_PATH, root, {"0", {}, daemon_streams::closed});
  int port = daemon.wait_until_ready();
  ASSERT_GT(port, 0);
  for (int fd = 0; fd <= 2; ++fd) {
    std::string link = "/proc/" + std::to_string(daemon.pid()) + "/fd/" + std::to_string(fd);
    char target[512] = "";
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    std::string stream = length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
    EXPECT_EQ(stream.find("/dev/ir"), std::string::npos) << "descriptor " << fd;
    EXPECT_NE(stream.rfind("socket:", 0), 0u) << "descriptor " << fd;
  }
  sim_remote remote(root);
  remote.press(UP);
  wait_until([&] { return !root.received().empty(); }, seconds(20));
  tcp_client client(port);
  ASSERT_TRUE(client.send_text("DOWN\n"));
  wait_until([&] { return root.received().size() >= 2; }, seconds(20));
  std::this_thread::sleep_for(milliseconds(200)); // room for stray words
  EXPECT_EQ(root.received(), (words{UP, DOWN}));
  EXPECT_TRUE(daemon.running());
}

TEST(DorvdDevice, NativeDeviceThatKeepsFailingDoesNotSpin) {
  sim_root root;
  // A regular empty file in place of the driver: every read gives 0 bytes.
  ASSERT_EQ(std::remove(root.file("dev/ir.native").c_str()), 0);
  write_file(root.file("dev/ir.native"), "");
  daemon_process daemon(DORVD_PATH, root);
  ASSERT_TRUE(daemon.wait_for_err("got 0\n"));
  std::this_thread::sleep_for(milliseconds(1600));
  EXPECT_TRUE(daemon.running());
  program_result result = daemon.stop(SIGKILL);
  size_t reports = count_of(result.err, "received illegal number of bytes: expected 4, got 0\n");
  EXPECT_GE(reports, 2u) << result.err;
  EXPECT_LE(reports, 25u);
  EXPECT_EQ(count_of(result.err, "\n"), reports);
}

// ---- Client lines ----

TEST_F(Dorvd, ExecutesClientLinesAsTheyArrive) {
  start("0");
  tcp_client client(port);
  struct {
    std::string sent;
    std::string processing; // what follows "Processing: " on the console
    words received;         // what the player has received by then
    std::string err;
  } steps[] = {
      {"  UP   DOWN  \n", "  UP   DOWN  \n", {UP, DOWN}, ""},
      {"\n", "\n", {UP, DOWN}, ""},
      {"LEFT\nHOME\n", "HOME\n", {UP, DOWN, LEFT, HOME}, ""},
      {"UP\r\n", "UP\r\n", {UP, DOWN, LEFT, HOME}, "Unknown command: UP\r"},
      {"UP\tDOWN\n", "UP\tDOWN\n", {UP, DOWN, LEFT, HOME}, "Unknown command: UP\tDOWN"},
      {std::string("STOP\0DOWN\nBACK\n", 15), "BACK\n", {UP, DOWN, LEFT, HOME, STOP, BACK}, ""},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.sent));
    ASSERT_TRUE(client.send_text(step.sent));
    EXPECT_TRUE(daemon->wait_for_out("Processing: " + step.processing)) << daemon->out();
    EXPECT_EQ(wait_received(step.received), step.received);
    if (!step.err.empty()) {
      EXPECT_TRUE(daemon->wait_for_err(step.err)) << daemon->err();
    }
  }
  // The text after a zero byte is dropped, so that console line has no line end.
  EXPECT_NE(daemon->out().find("Processing: STOPProcessing: BACK\n"), std::string::npos) << daemon->out();
  // A line in pieces, with pauses between them, is executed once whole.
  for (const char *piece : {"PO", "WER 10", "0 EJ", "ECT\n"}) {
    ASSERT_TRUE(client.send_text(piece));
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(daemon->wait_for_out("Processing: POWER 100 EJECT\n"));
  EXPECT_EQ(wait_received({UP, DOWN, LEFT, HOME, STOP, BACK, POWER, EJECT}),
            (words{UP, DOWN, LEFT, HOME, STOP, BACK, POWER, EJECT}));
  // Bytes after the last newline are dropped when the client closes.
  ASSERT_TRUE(client.send_text("PLAY"));
  client.close();
  EXPECT_TRUE(daemon->wait_for_out("zero read\n"));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(root.received().size(), 8u);
  EXPECT_EQ(daemon->out().find("Processing: PLAY"), std::string::npos);
}

TEST_F(Dorvd, ServesClientsAndKeysAtTheSameTime) {
  start("0");
  auto slow = connect_client(1);
  auto quick = connect_client(2);
  auto start_time = steady_clock::now();
  ASSERT_TRUE(slow->send_text("UP 3000 DOWN\n"));
  EXPECT_EQ(wait_received({UP}), words{UP});
  // While the slow line pauses, another client and the remote get through.
  ASSERT_TRUE(quick->send_text("HOME\n"));
  EXPECT_EQ(wait_received({UP, HOME}), (words{UP, HOME}));
  sim_remote remote(root);
  remote.press(PLAY);
  EXPECT_EQ(wait_received({UP, HOME, PLAY}), (words{UP, HOME, PLAY}));
  EXPECT_EQ(wait_received({UP, HOME, PLAY, DOWN}), (words{UP, HOME, PLAY, DOWN}));
  EXPECT_GE(steady_clock::now() - start_time, milliseconds(3000));
  // Both clients were notified of the remote's key.
  EXPECT_TRUE(slow->wait_for(notification("PLAY", PLAY, 0)));
  EXPECT_TRUE(quick->wait_for(notification("PLAY", PLAY, 0)));
}

TEST_F(Dorvd, RejectsOverlongLinesWholeAndGoesOn) {
  start("0");
  tcp_client client(port);
  std::string longest_line = "UP" + std::string(LINE_LIMIT - 2, ' ') + "\n";
  ASSERT_TRUE(client.send_text(longest_line));
  EXPECT_EQ(wait_received({UP}), words{UP});
  EXPECT_TRUE(daemon->wait_for_out("Processing: " + longest_line)) << "the console cut the longest line";
  // One character more: not executed, not even in part.
  ASSERT_TRUE(client.send_text("DOWN" + std::string(LINE_LIMIT - 4, ' ') + "x\nLEFT\n"));
  EXPECT_EQ(wait_received({UP, LEFT}), (words{UP, LEFT}));
  EXPECT_TRUE(daemon->wait_for_err(
      "Command line from client longer than 16382 characters, line not executed\n"));
  // Exactly as many tokens as the daemon takes, then one more.
  std::string most_tokens, too_many;
  for (int i = 0; i < 4095; ++i) most_tokens += "0 ";
  too_many = most_tokens + "0 RIGHT\n";
  most_tokens += "HOME\n";
  ASSERT_TRUE(client.send_text(too_many + most_tokens));
  EXPECT_EQ(wait_received({UP, LEFT, HOME}), (words{UP, LEFT, HOME}));
  EXPECT_TRUE(daemon->wait_for_err("Command line of more than 4096 tokens, line not executed\n"));
  EXPECT_EQ(count_of(daemon->err(), "\n"), 2u) << daemon->err();
}

// ---- Clients that misbehave ----

// Idle connections beyond a cap well below the descriptor limit are closed at
// once, so that descriptors remain for sequences and client lines.
TEST_F(Dorvd, CrowdOfIdleClientsLeavesDescriptorsForSequencesAndLines) {
  constexpr rlim_t FD_LIMIT = 40;
  // What the limit leaves beside the daemon's own descriptors.
  constexpr int CLIENTS = 34;
  write_config("[Seq]\ncode = RIGHT\ntype = sequence\nsequence = UP DOWN\n");
  start("0", {}, FD_LIMIT);
  // Connects a client that sends a pause of id milliseconds. Either its line
  // is processed (served), or the daemon ends the connection unprocessed.
  enum fate { SERVED, CLOSED, WAITING };
  auto connect_and_see = [&](int id, std::unique_ptr<tcp_client> &client) {
    client = std::make_unique<tcp_client>(port);
    std::string processing = "Processing: " + std::to_string(id) + "\n";
    client->send_text(std::to_string(id) + "\n");
    fate result = WAITING;
    wait_until(
        [&] {
          if (daemon->out().find(processing) != std::string::npos) result = SERVED;
          else if (client->wait_for_close(milliseconds(5))) result = CLOSED;
          return result != WAITING;
        },
        seconds(20));
    return result;
  };
  std::vector<std::unique_ptr<tcp_client>> served;
  auto crowd_start = steady_clock::now();
  for (int id = 1; id <= CLIENTS; ++id) {
    std::unique_ptr<tcp_client> client;
    fate result = connect_and_see(id, client);
    ASSERT_NE(result, WAITING) << "connection " << id << " waits, neither served nor closed";
    if (result == SERVED) served.push_back(std::move(client));
  }
  double crowd_seconds = duration<double>(steady_clock::now() - crowd_start).count();
  ASSERT_GE(served.size(), 1u);
  EXPECT_LE(served.size(), FD_LIMIT / 2) << "served connections";
  std::this_thread::sleep_for(milliseconds(100));
  size_t reports = count_of(daemon->err(), "Too many clients: connection closed (at most " +
                                               std::to_string(served.size()) + " at a time)\n");
  EXPECT_GE(reports, 1u) << daemon->err();
  EXPECT_LE(reports, 1 + static_cast<size_t>(crowd_seconds)) << daemon->err();
  // A key with a sequence event, and a line from a client, reach the player.
  sim_remote remote(root);
  remote.press(RIGHT);
  EXPECT_EQ(wait_received({UP, DOWN}), (words{UP, DOWN}));
  ASSERT_TRUE(served.back()->send_text("LEFT\n"));
  EXPECT_EQ(wait_received({UP, DOWN, LEFT}), (words{UP, DOWN, LEFT}));
  EXPECT_TRUE(served.front()->wait_for(notification("RIGHT", RIGHT, 0)));
  // A connection that ends makes room for the next one, once the daemon has
  // let it go.
  served.front()->close();
  std::unique_ptr<tcp_client> next;
  fate result = CLOSED;
  for (int id = CLIENTS + 1; result == CLOSED && id < CLIENTS + 1000; ++id) result = connect_and_see(id, next);
  ASSERT_EQ(result, SERVED);
  ASSERT_TRUE(next->send_text("HOME\n"));
  EXPECT_EQ(wait_received({UP, DOWN, LEFT, HOME}), (words{UP, DOWN, LEFT, HOME}));
  EXPECT_EQ(daemon->err().find(std::strerror(EMFILE)), std::string::npos) << daemon->err();
}

// What a browser sends when a web page posts text/plain to the command port:
// a request line, headers and a body of key commands.
std::string browser_post(int port, const std::string &body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
         "Accept: */*\r\nAccept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\n"
         "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Origin: http://attacker.example\r\nConnection: keep-alive\r\nReferer: http://attacker.example/\r\n\r\n" +
         body;
}

const char HTTP_CLOSED[] = "Client sent an HTTP request: connection closed, nothing executed\n";

TEST_F(Dorvd, WebPagePostingToThePortPressesNoKey) {
  start("0");
  auto watcher = connect_client(1);
  tcp_client page(port);
  page.send_text(browser_post(port, "HOME\nPOWER\n")); // the daemon may close before the end
  EXPECT_TRUE(page.wait_for_close());
  EXPECT_EQ(page.received(), "");
  ASSERT_TRUE(daemon->wait_for_err(HTTP_CLOSED)) << daemon->err();
  // A line of a real client after it is the first key the player gets.
  ASSERT_TRUE(watcher->send_text("UP\n"));
  EXPECT_EQ(wait_received({UP}), words{UP});
  ASSERT_TRUE(daemon->wait_for_out("Processing: UP\n"));
  EXPECT_EQ(count_of(daemon->out(), "Processing: "), 2u) << daemon->out();
  EXPECT_EQ(count_of(daemon->err(), "\n"), 1u) << daemon->err();
}

TEST_F(Dorvd, HttpClientPostingToThePortPressesNoKey) {
  const char *curl = "/usr/bin/curl";
  if (access(curl, X_OK) != 0) GTEST_SKIP() << "no " << curl << " (Debian package curl)";
  start("0");
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  program_result posted = run_program(curl, {"-sS", "--max-time", "20", "--data-binary", "HOME\n", url});
  // No answer: the daemon ends the connection ("Empty reply from server", or
  // a reset while curl still sends).
  EXPECT_TRUE(posted.exit_status == 52 || posted.exit_status == 55 || posted.exit_status == 56)
      << posted.exit_status << " " << posted.err;
  ASSERT_TRUE(daemon->wait_for_err(HTTP_CLOSED)) << daemon->err();
  tcp_client client(port);
  ASSERT_TRUE(client.send_text("UP\n"));
  EXPECT_EQ(wait_received({UP}), words{UP});
  ASSERT_TRUE(daemon->wait_for_out("Processing: UP\n"));
  EXPECT_EQ(count_of(daemon->out(), "Processing: "), 1u) << daemon->out();
}

TEST_F(Dorvd, RecurringAcceptFailureIsReportedOnceASecond) {
  start("0", {"DORV_SIM_FAIL=accept"});
  auto started = steady_clock::now();
  std::this_thread::sleep_for(milliseconds(2500));
  double seconds_run = duration<double>(steady_clock::now() - started).count();
  std::string report = std::string("Error accepting connection from client: ") + std::strerror(EMFILE) + "\n";
  size_t reports = count_of(daemon->err(), report);
  EXPECT_GE(reports, 1u) << daemon->err();
  EXPECT_LE(reports, 2 + static_cast<size_t>(seconds_run)) << daemon->err();
  EXPECT_EQ(count_of(daemon->err(), "\n"), reports) << daemon->err();
  sim_remote remote(root);
  remote.press(UP);
  EXPECT_EQ(wait_received({UP}), words{UP});
}

TEST_F(Dorvd, ClientGoneWhileItsLineRunsOnlyCostsAMessage) {
  start("0");
  auto client = connect_client(1);
  // The connection thread is busy with a pause while its peer resets.
  ASSERT_TRUE(client->send_text("4000\n"));
  ASSERT_TRUE(daemon->wait_for_out("Processing: 4000\n"));
  client->reset();
  std::this_thread::sleep_for(milliseconds(100));
  sim_remote remote(root);
  remote.press(UP);
  remote.press(DOWN);
  remote.press(LEFT);
  EXPECT_EQ(wait_received({UP, DOWN, LEFT}), (words{UP, DOWN, LEFT}));
  EXPECT_TRUE(daemon->wait_for_err("Could not write to client: "));
  EXPECT_EQ(count_of(daemon->err(), "Could not write to client: "), 1u) << daemon->err();
  EXPECT_TRUE(daemon->running());
}

TEST_F(Dorvd, ClientThatNeverReadsHoldsUpNothing) {
  start("0");
  // A small receive buffer makes the daemon's sends to it fail soon.
  auto stalled = connect_client(1, 2048);
  std::unique_ptr<tcp_client> readers[] = {connect_client(2), connect_client(3)};
  constexpr int KEYS = 2000;
  words pressed;
  std::string expected_sent;
  std::vector<size_t> line_ends;
  for (int i = 0; i < KEYS; ++i) {
    bool up = i % 2 == 0;
    pressed.push_back(up ? UP : DOWN);
    expected_sent += notification(up ? "UP" : "DOWN", up ? UP : DOWN, 0);
    line_ends.push_back(expected_sent.size());
  }
  // Keys come in batches, as from a remote held down, and the reading clients
  // keep up with them; the stalled client falls ever further behind.
  constexpr int BATCH = 100;
  auto start_time = steady_clock::now();
  sim_remote remote(root);
  for (int first = 0; first < KEYS; first += BATCH) {
    for (int i = first; i < first + BATCH; ++i) remote.press(pressed[static_cast<size_t>(i)]);
    std::string sent_so_far = expected_sent.substr(0, line_ends[static_cast<size_t>(first + BATCH - 1)]);
    for (auto &reader : readers) EXPECT_TRUE(reader->wait_for(sent_so_far));
  }
  words got = wait_received(pressed, seconds(60));
  auto elapsed = steady_clock::now() - start_time;
  EXPECT_EQ(got.size(), pressed.size());
  EXPECT_TRUE(got == pressed);
  EXPECT_LT(elapsed, seconds(30));
  for (auto &reader : readers) EXPECT_TRUE(reader->received() == expected_sent) << reader->received().size();
  // The stalled client was cut off after whole lines only.
  EXPECT_EQ(count_of(daemon->err(), "Could not write to client: Resource temporarily unavailable\n"), 1u)
      << daemon->err();
  ASSERT_TRUE(stalled->wait_for_close());
  // Its connection ended because it did not read, not because it left.
  EXPECT_TRUE(daemon->wait_for_err("Client disconnected: a notification could not be sent to it\n")) << daemon->err();
  EXPECT_EQ(daemon->out().find("zero read"), std::string::npos);
  const std::string &partial = stalled->received();
  EXPECT_LT(partial.size(), expected_sent.size());
  EXPECT_EQ(partial, expected_sent.substr(0, partial.size()));
  EXPECT_TRUE(partial.empty() || partial.back() == '\n');
}

TEST_F(Dorvd, ConnectionsThatEndLeaveNothingBehind) {
  start("0");
  pid_t pid = daemon->pid();
  // The daemon at rest: devices, listening socket, main and server threads.
  wait_until([&] { return process_thread_count(pid) >= 2; }, seconds(5));
  int fds = process_fd_count(pid), threads = process_thread_count(pid), mappings = process_mapping_count(pid);
  constexpr int CYCLES = 1000, IN_FLIGHT = 3;
  for (int i = 0; i < CYCLES; ++i) {
    {
      tcp_client client(port);
      ASSERT_TRUE(client.send_text("0\n"));
    }
    // A few connections in flight, fewer than the listening backlog of 5, as
    // a connection beyond it waits a second for the next try.
    ASSERT_TRUE(wait_until(
        [&] { return count_of(daemon->out(), "zero read\n") + IN_FLIGHT >= static_cast<size_t>(i); }, seconds(20)))
        << "connection " << i;
  }
  wait_until([&] { return count_of(daemon->out(), "zero read\n") >= CYCLES; }, seconds(20));
  EXPECT_EQ(count_of(daemon->out(), "Processing: 0\n"), static_cast<size_t>(CYCLES));
  EXPECT_EQ(count_of(daemon->out(), "zero read\n"), static_cast<size_t>(CYCLES));
  wait_until([&] { return process_fd_count(pid) <= fds && process_thread_count(pid) <= threads; }, seconds(20));
  EXPECT_LE(process_fd_count(pid), fds);
  EXPECT_LE(process_thread_count(pid), threads);
  // A thread that is never reclaimed keeps its stack and guard mapped: two
  // mappings per connection. (Sanitizer runtimes keep a few of their own.)
  EXPECT_LT(process_mapping_count(pid), mappings + CYCLES / 2);
  // The list holds no stale record: a key reaches the next client alone.
  auto client = connect_client(1);
  sim_remote remote(root);
  remote.press(UP);
  EXPECT_TRUE(client->wait_for(notification("UP", UP, 0)));
  EXPECT_EQ(daemon->err(), "");
}

// ---- Long and short presses, reloads ----

// Presses keys with irsim press (held keys as KEY:MS/PERIOD) and waits for it.
void irsim_press(const sim_root &root, const std::vector<std::string> &words) {
  std::vector<std::string> args{"press"};
  args.insert(args.end(), words.begin(), words.end());
  program_result result = run_program(IRSIM_PATH, args, {{root.env()}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
}

// The IR delay of these tests: a window of 1200 ms, so that a key held with
// repeats every 100 ms stays one hold even on a slow machine, with a hold of
// 1500 ms that a tap never reaches and a hold of 3500 ms always passes.
constexpr const char *HOLD_TEST_DELAY = "1000";

TEST_P(DorvdOnDriver, LongAndShortPressesOfHeldKeys) {
  std::string log = root.file("tmp/shell.log");
  write_config("[Lock]\ncode = HOME\ntype = shell\nshell = echo locked >> " + log + "\nhold = 1500\n"
               "[Menu]\ncode = HOME\ntype = sequence\nsequence = UP\n"
               "[Once]\ncode = PLAY\ntype = shell\nshell = echo once >> " + log + "\nrepeat = no\n"
               "[Found]\ncode = SEARCH\ntype = alias\nalias = LEFT\nrepeat = no\n");
  start(HOLD_TEST_DELAY);
  EXPECT_TRUE(daemon->wait_for_out("Using hold 1500 ms\n"));
  auto client = connect_client(1);
  // A tap: a short press, decided once the window has passed.
  irsim_press(root, {"HOME"});
  ASSERT_TRUE(daemon->wait_for_out("Short press of HOME\n")) << daemon->out();
  EXPECT_EQ(wait_received({UP}), words{UP});
  // Held well past the hold: a long press, once.
  irsim_press(root, {"HOME:3500/100"});
  ASSERT_TRUE(daemon->wait_for_out("with result 0\n")) << daemon->out();
  EXPECT_EQ(read_file(log), "locked\n");
  EXPECT_NE(daemon->out().find("Long press of HOME after "), std::string::npos);
  // Held keys whose sections act on the press only. A key read within the
  // window of the one before repeats that one, hence the pauses.
  irsim_press(root, {"1500", "PLAY:1000/100", "1500", "SEARCH:1000/100"});
  EXPECT_EQ(wait_received({UP, LEFT}), (words{UP, LEFT}));
  // Let the last release pass: nothing more may come.
  std::this_thread::sleep_for(milliseconds(1600));
  const std::string out = daemon->out();
  EXPECT_EQ(read_file(log), "locked\nonce\n");
  EXPECT_EQ(root.received(), (words{UP, LEFT}));
  EXPECT_EQ(count_of(out, "Short press of HOME\n"), 1u) << out;
  EXPECT_EQ(count_of(out, "Long press of HOME after "), 1u) << out;
  // Every event is told to the clients once: as many lines as the console
  // has event lines, the repeats of SEARCH with their own code.
  ASSERT_TRUE(client->wait_for(notification("SEARCH", SEARCH, 1)));
  std::this_thread::sleep_for(milliseconds(200));
  client->wait_for("never sent", milliseconds(100));
  EXPECT_EQ(count_of(client->received(), "\n"), count_of(out, "\n4: ")) << client->received() << out;
  EXPECT_EQ(count_of(client->received(), ":HOME:"), count_of(out, "\n4:       HOME ")) << client->received();
  EXPECT_NE(client->received().find(notification("LEFT", LEFT, 0)), std::string::npos) << client->received();
}

// A key with a double-press section waits, after each release, for the
// next press: here up to 2000 ms, which a pause of 200 ms between two taps
// never reaches even on a slow machine.
TEST_P(DorvdOnDriver, DoublePressRunsItsSectionOnceAndASinglePressActsAfterTheGap) {
  std::string log = root.file("tmp/shell.log");
  write_config("[Twice]\ncode = ENTER\ntype = shell\nshell = echo twice >> " + log + "\npresses = 2\ngap = 2000\n"
               "[Once]\ncode = ENTER\ntype = sequence\nsequence = UP\n");
  start();
  EXPECT_TRUE(daemon->wait_for_out("Using gap 2000 ms\n"));
  irsim_press(root, {"ENTER", "200", "ENTER"});
  ASSERT_TRUE(daemon->wait_for_out("with result 0\n")) << daemon->out();
  EXPECT_EQ(read_file(log), "twice\n");
  EXPECT_EQ(count_of(daemon->out(), "Double press of ENTER\n"), 1u) << daemon->out();
  irsim_press(root, {"ENTER"});
  ASSERT_TRUE(daemon->wait_for_out("Short press of ENTER\n")) << daemon->out();
  EXPECT_EQ(wait_received({UP}), words{UP});
  EXPECT_EQ(read_file(log), "twice\n");
  EXPECT_EQ(count_of(daemon->out(), "Double press of ENTER\n"), 1u) << daemon->out();
}

// SEARCH switches to music, where NEXT becomes FORWARD, for 3 s without a
// key; OPTION switches to video for good. Each change is a console line and
// the content of the mode file; a reload keeps a mode that the new file
// still names.
TEST_P(DorvdOnDriver, ModesSwitchActTimeOutAndOutliveReloadsThatKeepThem) {
  constexpr uint32_t NEXT = 0xFE017984u, FORWARD = 0xE11E7984u;
  const std::string video = "[Video]\ncode = OPTION\ntype = mode\nmode = video\n";
  write_config("[Music]\ncode = SEARCH\ntype = mode\nmode = music\ntimeout = 3000\n"
               "[Next in music]\ncode = NEXT\ntype = alias\nalias = FORWARD\nin = music\n" + video);
  start();
  const std::string mode_file = root.file("tmp/dorvd.mode");
  EXPECT_EQ(read_file(mode_file), "default\n") << "written at start";
  irsim_press(root, {"NEXT", "SEARCH", "NEXT"});
  ASSERT_TRUE(daemon->wait_for_out("Mode music\n")) << daemon->out();
  EXPECT_EQ(wait_received({NEXT, FORWARD}), (words{NEXT, FORWARD})) << "SEARCH itself is not forwarded";
  EXPECT_EQ(read_file(mode_file), "music\n");
  ASSERT_TRUE(daemon->wait_for_out("Mode default\n")) << "the timeout: " << daemon->out();
  EXPECT_EQ(read_file(mode_file), "default\n");
  irsim_press(root, {"NEXT"});
  EXPECT_EQ(wait_received({NEXT, FORWARD, NEXT}), (words{NEXT, FORWARD, NEXT}));

  irsim_press(root, {"OPTION"});
  ASSERT_TRUE(daemon->wait_for_out("Mode video\n")) << daemon->out();
  size_t before = daemon->out().size();
  write_config("[Other]\ncode = UP\ntype = alias\nalias = DOWN\n" + video);
  ASSERT_EQ(kill(daemon->pid(), SIGHUP), 0);
  ASSERT_TRUE(daemon->wait_for_out("Reloaded 2 events\n")) << daemon->out();
  write_config("[Other]\ncode = UP\ntype = alias\nalias = DOWN\n");
  ASSERT_EQ(kill(daemon->pid(), SIGHUP), 0);
  ASSERT_TRUE(daemon->wait_for_out("Reloaded 1 event\nMode default\n")) << daemon->out();
  EXPECT_EQ(count_of(daemon->out().substr(before), "Mode "), 1u) << "the first reload kept video: "
                                                                 << daemon->out().substr(before);
  EXPECT_EQ(read_file(mode_file), "default\n");
  EXPECT_EQ(daemon->err(), "");
}

TEST_F(Dorvd, AModeFileThatCannotBeWrittenIsSaidAndChangesNothingElse) {
  ASSERT_EQ(mkdir(root.file("tmp/dorvd.mode").c_str(), 0755), 0);
  write_config("[Music]\ncode = SEARCH\ntype = mode\nmode = music\n");
  start();
  const std::string failed =
      "Could not write the mode to /tmp/dorvd.mode: " + std::string(std::strerror(EISDIR)) + "\n";
  EXPECT_TRUE(daemon->wait_for_err(failed)) << daemon->err();
  irsim_press(root, {"SEARCH", "UP"});
  EXPECT_EQ(wait_received({UP}), words{UP});
  EXPECT_TRUE(daemon->wait_for_out("Mode music\n")) << daemon->out();
  EXPECT_TRUE(daemon->wait_for_err(failed + failed)) << daemon->err();
  EXPECT_TRUE(daemon->running());
}

TEST_P(DorvdOnDriver, HangUpReloadsTheConfiguration) {
  write_config("[Up]\ncode = UP\ntype = alias\nalias = DOWN\n");
  start("0");
  sim_remote remote(root);
  remote.press(UP);
  EXPECT_EQ(wait_received({DOWN}), words{DOWN});
  struct {
    const char *what;
    std::function<void()> change;
    std::string out, err; // what the reload adds to standard output and error
    uint32_t up_becomes;
  } steps[] = {
      {"a good file", [&] { write_config("[Left]\ncode = UP\ntype = alias\nalias = LEFT\n[x]\n"); },
       "Parsing section Left\nUsing ir code 4194662788\nUsing alias code 4161239428\nParsing section x\n"
       "Reloaded 2 events\n",
       "x does not contain code attribute, skipping\n", LEFT},
      {"a refused file", [&] { write_config("[Right]\ncode = UP\ntype = alias\nalias = RIGHT\n", 0666); }, "",
       "Refusing event file /tmp/dorv.conf: writable by group or others\n"
       "Reload failed: /tmp/dorv.conf refused or unreadable, keeping the 2 events loaded before\n",
       LEFT},
      // A file that is there but cannot be opened (a socket here: open gives
      // ENXIO even to root) is no missing file: the events stay.
      {"an unreadable file",
       [&] {
         ASSERT_EQ(std::remove(root.file("tmp/dorv.conf").c_str()), 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = root.file("tmp/dorv.conf");
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         int socket_file = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(bind(socket_file, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
         close(socket_file); // the socket file stays
       },
       "",
       "Refusing event file /tmp/dorv.conf: cannot open it: " + std::string(std::strerror(ENXIO)) +
           "\nReload failed: /tmp/dorv.conf refused or unreadable, keeping the 2 events loaded before\n",
       LEFT},
      // A link of root's (of the daemon's user) to a safe file is followed.
      {"a link to a file elsewhere",
       [&] {
         ASSERT_EQ(std::remove(root.file("tmp/dorv.conf").c_str()), 0);
         ASSERT_EQ(mkdir(root.file("usb").c_str(), 0755), 0);
         write_file(root.file("usb/dorv.conf"), "[Right]\ncode = UP\ntype = alias\nalias = RIGHT\n");
         ASSERT_EQ(chmod(root.file("usb/dorv.conf").c_str(), 0644), 0);
         ASSERT_EQ(symlink("../usb/dorv.conf", root.file("tmp/dorv.conf").c_str()), 0);
       },
       "Parsing section Right\nUsing ir code 4194662788\nUsing alias code 4127816068\nReloaded 1 event\n", "",
       RIGHT},
      {"a missing file", [&] { ASSERT_EQ(std::remove(root.file("tmp/dorv.conf").c_str()), 0); }, "Reloaded 0 events\n",
       "", UP},
      {"a file again", [&] { write_config("[Home]\ncode = UP\ntype = alias\nalias = HOME\n"); },
       "Parsing section Home\nUsing ir code 4194662788\nUsing alias code 4177951108\nReloaded 1 event\n", "", HOME},
  };
  words expected{DOWN};
  for (auto &step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    std::this_thread::sleep_for(milliseconds(50));
    size_t out_before = daemon->out().size(), err_before = daemon->err().size();
    // No key is pressed: the signal alone wakes the daemon.
    ASSERT_EQ(kill(daemon->pid(), SIGHUP), 0);
    bool failed = step.err.find("Reload failed") != std::string::npos;
    ASSERT_TRUE(failed ? daemon->wait_for_err(step.err.substr(step.err.find("Reload failed")))
                       : daemon->wait_for_out(step.out.substr(step.out.find("Reloaded"))))
        << daemon->out() << daemon->err();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(daemon->out().substr(out_before), step.out);
    EXPECT_EQ(daemon->err().substr(err_before), step.err);
    remote.press(UP);
    expected.push_back(step.up_becomes);
    EXPECT_EQ(wait_received(expected), expected);
  }
  EXPECT_TRUE(daemon->running());
}

TEST_P(DorvdOnDriver, HangUpDuringAShellCommandIsTakenAfterIt) {
  std::string log = root.file("tmp/shell.log");
  write_config("[Slow]\ncode = BACK\ntype = shell\nshell = echo started >> " + log + "; sleep 1; echo done >> " + log +
               "\n");
  start("0");
  sim_remote remote(root);
  remote.press(BACK);
  ASSERT_FALSE(wait_for_file(log).empty());
  ASSERT_EQ(kill(daemon->pid(), SIGHUP), 0);
  ASSERT_TRUE(daemon->wait_for_out("Reloaded 1 event\n")) << daemon->out();
  std::string out = daemon->out();
  size_t executed = out.find(" with result 0\n");
  ASSERT_NE(executed, std::string::npos) << out;
  EXPECT_LT(executed, out.find("Reloaded 1 event\n")) << out;
  EXPECT_EQ(read_file(log), "started\ndone\n");
}

TEST_P(DorvdOnDriver, ReloadDuringAHoldDecidesItWithTheTableItBeganWith) {
  std::string log = root.file("tmp/shell.log");
  auto config = [&](const char *word) {
    return "[Lock]\ncode = HOME\ntype = shell\nshell = echo " + std::string(word) + " >> " + log + "\nhold = 3000\n";
  };
  write_config(config("old"));
  start(HOLD_TEST_DELAY);
  child_process press(IRSIM_PATH, {"press", "HOME:4500/100"}, {root.env()});
  ASSERT_TRUE(daemon->wait_for_out(console_line("HOME", HOME, 0))) << daemon->out();
  write_config(config("new"));
  ASSERT_EQ(kill(daemon->pid(), SIGHUP), 0);
  ASSERT_TRUE(daemon->wait_for_out("Reloaded 1 event\n")) << daemon->out();
  EXPECT_EQ(press.finish().exit_status, 0);
  ASSERT_TRUE(daemon->wait_for_out("with result 0\n")) << daemon->out();
  std::string out = daemon->out();
  ASSERT_NE(out.find("Long press of HOME after "), std::string::npos) << out;
  EXPECT_LT(out.find("Reloaded 1 event\n"), out.find("Long press of HOME after ")) << out;
  EXPECT_EQ(read_file(log), "old\n");
  // The next hold, after the release, works with the new table.
  irsim_press(root, {"1500", "HOME:4500/100"});
  ASSERT_TRUE(daemon->wait_for_out("Executed echo new")) << daemon->out();
  EXPECT_EQ(read_file(log), "old\nnew\n");
  EXPECT_EQ(root.received(), words{});
}

// The sections of an event file whose loader messages on standard error fill
// a pipe of capacity bytes twice over ("Unknown type x..., skipping"), each
// with UP as its code, followed by [Left], an alias of UP to LEFT.
std::string event_file_with_long_messages(size_t capacity, int &sections) {
  const std::string type(480, 'x');
  const size_t message = std::string("Unknown type , skipping\n").size() + type.size();
  sections = static_cast<int>(2 * capacity / message) + 1;
  std::string text;
  for (int i = 0; i < sections; ++i) text += "[Gate" + std::to_string(i) + "]\ncode = UP\ntype = " + type + "\n";
  return text + "[Left]\ncode = UP\ntype = alias\nalias = LEFT\n";
}

// A reload reads and checks the new file away from the key path: a key
// pressed while the file loads goes through with the table in use. The test
// holds the load up: it does not read the loader's messages on standard error
// until the key is through, so their pipe fills and the loader waits in its
// write; a loader on the key path would hold the key as long. A SIGHUP
// meanwhile has the file read once more after this load.
TEST_P(DorvdOnDriver, KeysGoOnWhileTheEventFileLoads) {
  write_config("[Up]\ncode = UP\ntype = alias\nalias = DOWN\n");
  auto running = std::make_unique<daemon_process>(DORVD_PATH, root,
                                                  daemon_options("0", driver_env(), daemon_streams::error_pipe));
  const int err_reader = running->error_reader();
  ASSERT_GE(err_reader, 0);
  int capacity = fcntl(err_reader, F_GETPIPE_SZ);
  auto waits_for = [](const std::function<bool()> &condition) { return wait_until(condition, seconds(20)); };
  ASSERT_GT(running->wait_until_ready(), 0);
  sim_remote remote(root);
  remote.press(UP);
  ASSERT_TRUE(waits_for([&] { return root.received() == words{DOWN}; }));

  int sections = 0;
  write_config(event_file_with_long_messages(capacity > 0 ? static_cast<size_t>(capacity) : 65536, sections));
  ASSERT_EQ(kill(running->pid(), SIGHUP), 0);
  ASSERT_TRUE(waits_for([&] { return running->out().find("Parsing section Gate0\n") != std::string::npos; }))
      << "the load did not begin";
  remote.press(UP);
  EXPECT_TRUE(waits_for([&] { return root.received() == (words{DOWN, DOWN}); }))
      << "the key waited for the load";
  EXPECT_EQ(running->out().find("Reloaded"), std::string::npos) << "the load was not held up";
  // Put in place of the file being read, not written into it.
  write_file(root.file("tmp/dorv.conf.new"), "[Right]\ncode = UP\ntype = alias\nalias = RIGHT\n");
  ASSERT_EQ(chmod(root.file("tmp/dorv.conf.new").c_str(), 0644), 0);
  ASSERT_EQ(std::rename(root.file("tmp/dorv.conf.new").c_str(), root.file("tmp/dorv.conf").c_str()), 0);
  ASSERT_EQ(kill(running->pid(), SIGHUP), 0);

  // The messages are let out: the load ends, its table is taken, and the
  // file is read once more.
  std::string err;
  const std::string reloaded = "Reloaded " + std::to_string(sections + 1) + " events\n";
  const std::string reloaded_again = "Parsing section Right\nUsing ir code 4194662788\n"
                                     "Using alias code 4127816068\nReloaded 1 event\n";
  fcntl(err_reader, F_SETFL, O_NONBLOCK);
  EXPECT_TRUE(waits_for([&] {
    char chunk[65536];
    for (ssize_t got; (got = read(err_reader, chunk, sizeof chunk)) > 0;) err.append(chunk, static_cast<size_t>(got));
    return running->out().find(reloaded_again) != std::string::npos;
  }));
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(count_of(err, ", skipping\n"), static_cast<size_t>(sections)) << err.substr(0, 2000);
  EXPECT_EQ(count_of(err, "\n"), static_cast<size_t>(sections)) << err.substr(0, 2000);
  remote.press(UP);
  EXPECT_TRUE(waits_for([&] { return root.received() == (words{DOWN, DOWN, RIGHT}); }));
  const std::string out_text = running->out();
  EXPECT_LT(out_text.find(console_line("UP", UP, 1)), out_text.find(reloaded)) << out_text.substr(0, 2000);
  EXPECT_LT(out_text.find(reloaded), out_text.find(reloaded_again));
  EXPECT_GT(out_text.find(console_line("UP", UP, 2)), out_text.find(reloaded_again));
  EXPECT_TRUE(running->running());
}

} // namespace

// ---- Press lines: keys of the clients through the events ----

namespace {

// Holds key as a client of the daemon does: "REMOTE KEY" again every
// 100 ms for hold_ms, then no more.
void hold_as_client(tcp_client &client, const std::string &key, int hold_ms) {
  auto end = steady_clock::now() + milliseconds(hold_ms);
  do {
    ASSERT_TRUE(client.send_text("REMOTE " + key + "\n"));
    std::this_thread::sleep_for(milliseconds(100));
  } while (steady_clock::now() < end);
}

// The IR delay of the holds through a client: its window of 360 ms leaves
// room for a loaded machine between two lines 100 ms apart.
constexpr const char *CLIENT_HOLD_DELAY = "300";

} // namespace

TEST_P(DorvdOnDriver, PressLinesActAsTheRemoteAndPlainLinesStayAsTheyWere) {
  write_config("[Red]\ncode = SEARCH\ntype = alias\nalias = HOME\n");
  start("0");
  auto watcher = connect_client(1);
  auto presser = connect_client(2);
  // The alias applies, the key is printed and told to every client.
  ASSERT_TRUE(presser->send_text("REMOTE SEARCH\n"));
  EXPECT_EQ(wait_received({HOME}), words{HOME});
  ASSERT_TRUE(daemon->wait_for_out("Processing: REMOTE SEARCH\n" + console_line("SEARCH", SEARCH, 0)))
      << daemon->out();
  for (tcp_client *client : {watcher.get(), presser.get()}) {
    EXPECT_TRUE(client->wait_for(notification("HOME", HOME, 0))) << client->received();
  }
  // Keys by name and by code, a pause between them, an unknown token
  // reported as a plain line reports it; leading spaces before REMOTE.
  std::string code_of_up = std::to_string(UP);
  ASSERT_TRUE(presser->send_text("  REMOTE PLAY 30 " + code_of_up + " NOKEY\n"));
  EXPECT_EQ(wait_received({HOME, PLAY, UP}), (words{HOME, PLAY, UP}));
  EXPECT_TRUE(daemon->wait_for_err("Unknown command: NOKEY")) << daemon->err();
  EXPECT_TRUE(watcher->wait_for(notification("PLAY", PLAY, 0) + notification("UP", UP, 0))) << watcher->received();
  // A plain line goes straight to the player: no event, no alias, no
  // notification; so does a line whose first token only starts with REMOTE.
  ASSERT_TRUE(presser->send_text("SEARCH\n"));
  ASSERT_TRUE(presser->send_text("REMOTELY DOWN\n"));
  EXPECT_EQ(wait_received({HOME, PLAY, UP, SEARCH, DOWN}), (words{HOME, PLAY, UP, SEARCH, DOWN}));
  ASSERT_TRUE(daemon->wait_for_err("Unknown command: REMOTELY")) << daemon->err();
  // A last press shows that nothing came in between.
  ASSERT_TRUE(presser->send_text("REMOTE LEFT\n"));
  ASSERT_TRUE(watcher->wait_for(notification("LEFT", LEFT, 0))) << watcher->received();
  EXPECT_EQ(watcher->received(), notification("HOME", HOME, 0) + notification("PLAY", PLAY, 0) +
                                     notification("UP", UP, 0) + notification("LEFT", LEFT, 0));
  EXPECT_EQ(count_of(daemon->out(), "\n4: "), 4u) << daemon->out();
}

TEST_P(DorvdOnDriver, KeysHeldByAClientGoThroughLongPressesAndRepeatNo) {
  std::string log = root.file("tmp/shell.log");
  write_config(long_press_and_press_only_config(log));
  start(CLIENT_HOLD_DELAY);
  auto watcher = connect_client(1);
  auto presser = connect_client(2);
  hold_as_client(*presser, "STOP", 2500);
  ASSERT_TRUE(daemon->wait_for_out("Long press of STOP after ")) << daemon->out();
  EXPECT_EQ(wait_received({POWER}), words{POWER});
  // Let the release pass, then hold EJECT: its command runs once.
  std::this_thread::sleep_for(milliseconds(1000));
  hold_as_client(*presser, "EJECT", 1000);
  ASSERT_TRUE(daemon->wait_for_out("Executed echo x >> " + log + " with result 0\n")) << daemon->out();
  std::this_thread::sleep_for(milliseconds(1000));
  const std::string out = daemon->out();
  EXPECT_EQ(read_file(log), "x\n");
  EXPECT_EQ(count_of(out, "Executed "), 1u) << out;
  EXPECT_EQ(count_of(out, "Long press of STOP after "), 1u) << out;
  EXPECT_EQ(root.received(), words{POWER});
  // The repeats were seen as repeats: one press of each key.
  EXPECT_EQ(count_of(out, console_line("STOP", STOP, 0)), 1u) << out;
  EXPECT_EQ(count_of(out, console_line("EJECT", EJECT, 0)), 1u) << out;
  EXPECT_GE(count_of(out, "      STOP "), 10u) << out;
  EXPECT_TRUE(watcher->wait_for(notification("EJECT", EJECT, 0))) << watcher->received();
}

TEST_P(DorvdOnDriver, AFullQueueDropsPressesWithOneLineAndTheDaemonGoesOn) {
  write_config("[Slow]\ncode = HOME\ntype = shell\nshell = sleep 1\n");
  start("0");
  auto presser = connect_client(1);
  // HOME keeps the loop in its command while the UPs arrive.
  std::string line = "REMOTE HOME";
  for (int i = 0; i < 300; ++i) line += " UP";
  ASSERT_TRUE(presser->send_text(line + "\n"));
  ASSERT_TRUE(daemon->wait_for_out("Executed sleep 1 with result 0\n")) << daemon->out();
  ASSERT_TRUE(presser->send_text("REMOTE LEFT\n"));
  words got;
  ASSERT_TRUE(wait_until([&] {
    got = root.received();
    return !got.empty() && got.back() == LEFT;
  }, seconds(20)));
  size_t ups = std::count(got.begin(), got.end(), UP);
  EXPECT_GE(ups, 1u);
  EXPECT_LE(ups, 64u);
  EXPECT_EQ(got.size(), ups + 1);
  EXPECT_EQ(count_of(daemon->err(), "Dropped a press from a client: too many waiting\n"), 1u) << daemon->err();
}
