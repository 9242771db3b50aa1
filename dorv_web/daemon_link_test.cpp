// dorv-web's daemon connection against a stand-in daemon on loopback:
// notifications become key events, lines go out, a lost connection is
// reported and opened again.
#include "dorv_web/daemon_link.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dorv_remote/connection.h"
#include "dorv_remote/stand_in_daemon.h"
#include "dorv_web/web_core.h"
#include "platform/unique_fd.h"
#include "test_support/test_support.h"

namespace {

// Reads from fd until received ends with a newline; false after 20 seconds.
bool receive_line(int fd, std::string &received) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buffer[256];
  while ((received.empty() || received.back() != '\n') && std::chrono::steady_clock::now() < end) {
    ssize_t got = receive_within(fd, buffer, sizeof buffer, 100);
    if (got == 0) return false;
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
  }
  return !received.empty() && received.back() == '\n';
}

// Collects the hub's events until one holds text; returns all seen so far.
bool hub_shows(event_hub &hub, uint64_t &after, std::string &seen, const std::string &text) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::vector<std::string> events;
    hub.wait_after(&after, events, 100);
    for (const std::string &event : events) seen += event;
  }
  return seen.find(text) != std::string::npos;
}

TEST(DaemonLink, PassesLinesBothWaysAndReconnectsAfterALoss) {
  loopback_port daemon(4);
  ASSERT_GT(daemon.port, 0);
  event_hub hub;
  uint64_t after = 0;
  std::string seen;
  daemon_link link({"127.0.0.1", daemon.port}, hub);

  unique_fd first(daemon.accept_client());
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(hub_shows(hub, after, seen, state_event_text(true)));
  // A notification split over two sends, and a line that is none.
  ASSERT_TRUE(send_all(first.get(), "hello\n4111104388:PL"));
  ASSERT_TRUE(send_all(first.get(), "AY:3\n"));
  ASSERT_TRUE(hub_shows(hub, after, seen, "\"name\":\"PLAY\",\"repeat\":3"));
  EXPECT_EQ(seen.find("hello"), std::string::npos);

  std::string message;
  ASSERT_TRUE(link.send_line("HOME 500 DOWN\n", message)) << message;
  std::string received;
  ASSERT_TRUE(receive_line(first.get(), received));
  EXPECT_EQ(received, "HOME 500 DOWN\n");

  first.reset(); // the daemon goes away
  ASSERT_TRUE(hub_shows(hub, after, seen, state_event_text(false)));
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(link.send_line("HOME\n", message));
  EXPECT_NE(message.find("not connected"), std::string::npos) << message;

  unique_fd second(daemon.accept_client()); // and comes back
  ASSERT_TRUE(second.valid());
  seen.clear();
  ASSERT_TRUE(hub_shows(hub, after, seen, state_event_text(true)));
  ASSERT_TRUE(link.send_line("EJECT\n", message)) << message;
  received.clear();
  ASSERT_TRUE(receive_line(second.get(), received));
  EXPECT_EQ(received, "EJECT\n");
}

TEST(DaemonLink, PressesGoThroughTheKeptConnection) {
  recording_daemon daemon;
  ASSERT_GT(daemon.port(), 0);
  event_hub hub;
  uint64_t after = 0;
  std::string seen;
  daemon_link link(daemon.address(), hub, 100);
  ASSERT_TRUE(link.started());
  ASSERT_TRUE(hub_shows(hub, after, seen, state_event_text(true)));
  std::string message;
  press_request tap;
  tap.key = "HOME";
  ASSERT_EQ(link.press(tap, message), key_presser::DONE) << message;
  press_request hold = tap;
  hold.verb = press_request::HOLD;
  hold.key = "PLAY";
  ASSERT_EQ(link.press(hold, message), key_presser::DONE) << message;
  ASSERT_TRUE(daemon.wait_for_lines(4)); // PLAY and two repeats
  press_request release = hold;
  release.verb = press_request::RELEASE;
  ASSERT_EQ(link.press(release, message), key_presser::DONE) << message;
  std::vector<recording_daemon::line> lines = daemon.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "REMOTE HOME\n");
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, "REMOTE PLAY\n");
}

} // namespace
