// dorvd under faults: clients that reset or half-close, a failing device, a
// configuration file that changes while the daemon starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "test_support/daemon.h"

namespace {

constexpr auto TIMEOUT = std::chrono::seconds(30);
const named_key &UP = DAEMON_TEST_KEYS[0];
const named_key &DOWN = DAEMON_TEST_KEYS[1];
const named_key &LEFT = DAEMON_TEST_KEYS[2];
const named_key &RIGHT = DAEMON_TEST_KEYS[3];

// A daemon on its own player, with its resources before any client.
class DorvdFault : public ::testing::Test {
 protected:
  void start(const daemon_options &options = {}) {
    daemon = std::make_unique<daemon_process>(DORVD_PATH, root, options);
    port = daemon->wait_until_ready();
    ASSERT_GT(port, 0) << daemon->err();
    baseline = read_process_usage(daemon->pid());
    remote = open_remote(root);
    ASSERT_GE(remote, 0);
  }
  void TearDown() override {
    if (remote >= 0) close(remote);
  }
  // Waits until the daemon serves exactly clients connections (one thread and
  // one descriptor each).
  bool serving(int clients) {
    return wait_until(
        [&] {
          process_usage now = read_process_usage(daemon->pid());
          return now.threads == baseline.threads + clients && now.fds == baseline.fds + clients;
        },
        TIMEOUT);
  }
  bool device_holds(uint32_t code) {
    return wait_until(
        [&] {
          std::vector<uint32_t> words = root.received();
          return std::find(words.begin(), words.end(), code) != words.end();
        },
        TIMEOUT);
  }

  daemon_root root;
  std::unique_ptr<daemon_process> daemon;
  int port = -1;
  int remote = -1;
  process_usage baseline;
};

TEST_F(DorvdFault, ClientResetMidLineLosesOnlyItsPartialLine) {
  start();
  int watcher = connect_loopback(port);
  int client = connect_loopback(port);
  ASSERT_TRUE(watcher >= 0 && client >= 0);
  ASSERT_TRUE(serving(2));
  ASSERT_TRUE(send_all(client, "1000000001\n1000000002 10"));
  ASSERT_TRUE(device_holds(1000000001));
  close_with_reset(client);
  EXPECT_TRUE(serving(1)) << "the reset connection was not released";

  int next = connect_loopback(port);
  ASSERT_GE(next, 0);
  ASSERT_TRUE(send_all(next, "1000000003\n"));
  shutdown(next, SHUT_WR);
  std::string ignored;
  EXPECT_TRUE(receive_until_closed(next, ignored, TIMEOUT));
  close(next);
  ASSERT_TRUE(press_key(remote, UP.code));
  std::string lines;
  EXPECT_TRUE(receive_lines(watcher, lines, 1, TIMEOUT));
  EXPECT_EQ(lines, notification_line(UP, 0));
  close(watcher);

  EXPECT_TRUE(serving(0));
  EXPECT_EQ(root.received(), (std::vector<uint32_t>{1000000001, 1000000003, UP.code}));
  EXPECT_TRUE(daemon->running());
  EXPECT_NE(daemon->err().find(std::string("Error receiving data from client: ") + std::strerror(ECONNRESET) + "\n"), std::string::npos)
      << daemon->err();
  EXPECT_FALSE(has_sanitizer_report(daemon->err())) << daemon->err();
}

TEST_F(DorvdFault, HalfCloseRunsTheCompleteLinesAndEndsTheConnection) {
  start();
  int client = connect_loopback(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(send_all(client, "1000000004\n1000000005"));
  shutdown(client, SHUT_WR);
  std::string ignored;
  EXPECT_TRUE(receive_until_closed(client, ignored, TIMEOUT)) << "the daemon kept a half-closed connection";
  close(client);
  EXPECT_TRUE(serving(0));
  EXPECT_EQ(root.received(), std::vector<uint32_t>{1000000004});
  EXPECT_NE(daemon->out().find("zero read\n"), std::string::npos);
  EXPECT_TRUE(daemon->running());
}

// The n-th write to "/dev/ir" fails: a failed forward is only reported, a
// failed write of a command line or a sequence ends the daemon with status 1.
TEST_F(DorvdFault, FailingDeviceWriteEndsTheDaemonOnlyForCommands) {
  struct write_fault {
    const char *what;
    const char *config;              // "" for none
    std::vector<uint32_t> keys;      // pressed on the remote
    const char *command_line;        // sent by a client, "" for none
    int status;                      // -1: the daemon goes on
    std::vector<uint32_t> received;  // what the player got
    std::string message;
  };
  const std::string io_error = std::strerror(EIO);
  const write_fault cases[] = {
      {"forward", "", {UP.code, DOWN.code, LEFT.code}, "", -1, {UP.code, LEFT.code},
       "error writing to ir: " + io_error + "\n"},
      {"client command line", "", {}, "UP DOWN LEFT\n", 1, {UP.code},
       "error writing to /dev/ir: " + io_error + "\n"},
      {"sequence event", "[Seq]\ncode = RIGHT\ntype = sequence\nsequence = UP DOWN LEFT\n", {RIGHT.code}, "", 1,
       {UP.code}, "error writing to /dev/ir: " + io_error + "\n"},
  };
  for (const write_fault &fault : cases) {
    SCOPED_TRACE(fault.what);
    daemon_root player;
    if (*fault.config != '\0') {
      int fd = open(player.file("tmp/dorv.conf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, fault.config, strlen(fault.config)), static_cast<ssize_t>(strlen(fault.config)));
      close(fd);
    }
    daemon_process faulty(DORVD_PATH, player, {"0", {"DORV_SIM_FAIL=write:2"}});
    int faulty_port = faulty.wait_until_ready();
    ASSERT_GT(faulty_port, 0) << faulty.err();
    int threads = read_process_usage(faulty.pid()).threads;
    int watcher = connect_loopback(faulty_port);
    ASSERT_GE(watcher, 0);
    ASSERT_TRUE(wait_until([&] { return read_process_usage(faulty.pid()).threads == threads + 1; }, TIMEOUT));
    int keys = open_remote(player);
    for (uint32_t key : fault.keys) ASSERT_TRUE(press_key(keys, key));
    if (*fault.command_line != '\0') {
      int client = connect_loopback(faulty_port);
      ASSERT_TRUE(send_all(client, fault.command_line));
      close(client);
    }
    if (fault.status >= 0) {
      EXPECT_EQ(faulty.wait_for_exit(), fault.status) << faulty.err();
    } else {
      // Every event is still reported to the clients, forwarded or not.
      std::string lines;
      EXPECT_TRUE(receive_lines(watcher, lines, fault.keys.size(), TIMEOUT));
      EXPECT_EQ(lines, notification_line(UP, 0) + notification_line(DOWN, 0) + notification_line(LEFT, 0));
      EXPECT_TRUE(faulty.running());
    }
    close(keys);
    close(watcher);
    EXPECT_EQ(player.received(), fault.received);
    EXPECT_NE(faulty.err().find(fault.message), std::string::npos) << faulty.err();
    EXPECT_FALSE(has_sanitizer_report(faulty.err())) << faulty.err();
  }
}

// Writes text to path in place (truncating), keeping the file's mode.
void rewrite_in_place(const std::string &path, const std::string &text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Two writes, so that readers also meet a half-written file.
  size_t half = text.size() / 2;
  if (write(fd, text.data(), half) < 0 || write(fd, text.data() + half, text.size() - half) < 0) {
    ADD_FAILURE() << "cannot write " << path;
  }
  close(fd);
}

// Replaces path by a complete new file in one step.
void replace_file(const std::string &path, const std::string &text) {
  rewrite_in_place(path + ".new", text);
  rename((path + ".new").c_str(), path.c_str());
}

// The INI reader opens the file anew for every value, so a file that changes
// during the load can give a table of mixed parts. Whatever it reads, the
// daemon must start, and apply one of the aliases or none.
TEST(DorvdConfiguration, FileChangingDuringStartYieldsAWorkingDaemon) {
  const std::string versions[] = {
      "[Right]\ncode = RIGHT\ntype = alias\nalias = UP\n",
      "; another\n[Right]\ncode = RIGHT\ntype = alias\nalias = DOWN\n[Home]\ncode = 61455\ntype = shell\nshell = true\n",
      "[Zap]\ncode = RIGHT\ntype = alias\nalias = LEFT\n[A]\n[B]\n[C]\ncode = 1\n",
  };
  const int starts = std::max(2, 12 / STRESS_SLOWDOWN);
  for (int start = 0; start < starts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    daemon_root player;
    std::string config = player.file("tmp/dorv.conf");
    replace_file(config, versions[0]);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (size_t i = 0; !stop; ++i) {
        if (i % 2 == 0) rewrite_in_place(config, versions[i % 3]);
        else replace_file(config, versions[i % 3]);
      }
    });
    daemon_process daemon(DORVD_PATH, player);
    int port = daemon.wait_until_ready();
    stop = true;
    writer.join();
    ASSERT_GT(port, 0) << daemon.err();
    process_usage baseline = read_process_usage(daemon.pid());
    int watcher = connect_loopback(port);
    ASSERT_GE(watcher, 0);
    ASSERT_TRUE(wait_until([&] { return read_process_usage(daemon.pid()).threads == baseline.threads + 1; },
                           TIMEOUT));
    int keys = open_remote(player);
    ASSERT_TRUE(press_key(keys, RIGHT.code));
    std::string line;
    EXPECT_TRUE(receive_lines(watcher, line, 1, TIMEOUT)) << daemon.err();
    close(keys);
    close(watcher);
    const named_key *outcome = nullptr;
    for (const named_key *key : {&UP, &DOWN, &LEFT, &RIGHT}) {
      if (line == notification_line(*key, 0)) outcome = key;
    }
    ASSERT_NE(outcome, nullptr) << "notified: " << line;
    EXPECT_TRUE(wait_until([&] { return !player.received().empty(); }, TIMEOUT));
    EXPECT_EQ(player.received(), std::vector<uint32_t>{outcome->code});
    EXPECT_TRUE(daemon.running());
    EXPECT_FALSE(has_sanitizer_report(daemon.err())) << daemon.err();
  }
}

} // namespace
