// The kept connection to dorvd against a stand-in daemon on loopback: what
// its listener hears, and how soon it tries again.
#include "dorv_remote/daemon_connection.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "dorv_remote/stand_in_daemon.h"

namespace {

// What the listener heard, one word per call.
struct heard {
  std::mutex mutex;
  std::vector<std::string> words;

  static void changed(bool connected, void *self) {
    static_cast<heard *>(self)->add(connected ? "connected" : "lost");
  }
  static void key(const key_notification &notification, void *self) {
    static_cast<heard *>(self)->add(notification.name + ":" + std::to_string(notification.repeat_count));
  }
  void add(const std::string &word) {
    std::lock_guard<std::mutex> lock(mutex);
    words.push_back(word);
  }
  std::vector<std::string> so_far() {
    std::lock_guard<std::mutex> lock(mutex);
    return words;
  }
  // Waits at most 20 seconds until count words were heard.
  bool wait_for(size_t count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (so_far().size() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return so_far().size() >= count;
  }
};

TEST(DaemonConnection, TellsChangesOnlyAndPassesNotificationsOnly) {
  heard listener;
  auto daemon = std::make_unique<loopback_port>(4);
  ASSERT_GT(daemon->port, 0);
  const std::string label = "127.0.0.1:" + std::to_string(daemon->port);
  daemon_connection connection(daemon->address(), {heard::changed, heard::key, &listener});
  ASSERT_TRUE(connection.started());
  unique_fd first(daemon->accept_client());
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(listener.wait_for(1));
  EXPECT_TRUE(connection.connected());
  // A line that is no notification, and one split over two sends.
  ASSERT_EQ(send(first.get(), "hello\n4111104388:PL", 19, MSG_NOSIGNAL), 19);
  ASSERT_EQ(send(first.get(), "AY:3\n", 5, MSG_NOSIGNAL), 5);
  ASSERT_TRUE(listener.wait_for(2));

  // The daemon goes away, its port first, so that every attempt to
  // reconnect is refused.
  daemon.reset();
  first.reset();
  ASSERT_TRUE(listener.wait_for(3));
  EXPECT_FALSE(connection.connected());
  std::string message;
  EXPECT_FALSE(connection.send_line("HOME\n", message));
  EXPECT_EQ(message, "dorvd at " + label + " is not connected (reconnecting)");
  // Refused attempts (100, 200, 400 ms apart) tell nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(listener.so_far(), (std::vector<std::string>{"connected", "PLAY:3", "lost"}));
}

TEST(Reconnection, WaitsLongerAfterEachFailureUpToTwoSeconds) {
  const int expected[] = {100, 200, 400, 800, 1600, 2000, 2000};
  for (int failures = 0; failures < 7; ++failures) EXPECT_EQ(reconnect_delay_ms(failures), expected[failures]);
  EXPECT_EQ(reconnect_delay_ms(1000000), 2000);
}

} // namespace
