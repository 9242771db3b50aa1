// The clients' connection against loopback listeners: refusals, time
// limits, and sends and receives that never wait unbounded.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dorv_remote/connection.h"
#include "dorv_remote/stand_in_daemon.h"
#include "platform/unique_fd.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Runs connect_daemon, send_within and receive_within against real listeners on loopback, each set
// up to answer in one way: refusing, leaving requests unanswered, accepting, or accepting without
// reading. The time checks have wide upper bounds, so that a slow machine does not fail them.
// Sockets are held in unique_fd, which also keeps the peer's end open for as long as a test needs
// it.
TEST(ConnectDaemon, ReportsARefusedConnection) {
  loopback_port closed(-1);
  ASSERT_GT(closed.port, 0);
  std::string message;
  EXPECT_EQ(connect_daemon(closed.address(), 5000, message), -1);
  EXPECT_EQ(message, "cannot connect to 127.0.0.1:" + std::to_string(closed.port) + ": " + std::strerror(ECONNREFUSED));
}

TEST(ConnectDaemon, GivesUpAtTheTimeLimit) {
  // A listener whose queue is full drops further connection requests, as a
  // host that does not answer would.
  loopback_port full(0);
  ASSERT_GT(full.port, 0);
  std::vector<unique_fd> queued;
  // Connections that succeed stay open in queued and keep the listener's queue full, as nothing
  // accepts them. Attempts that fail cost 200 ms each and add only an invalid entry.
  for (int i = 0; i < 4; ++i) {
    std::string message;
    queued.emplace_back(connect_daemon(full.address(), 200, message));
  }
  std::string message;
  auto start = steady_clock::now();
  EXPECT_EQ(connect_daemon(full.address(), 300, message), -1);
  auto elapsed = steady_clock::now() - start;
  // The limit is 300 ms; 50 ms of slack allow for rounding between the clocks.
  EXPECT_GE(elapsed, milliseconds(250));
  EXPECT_LT(elapsed, milliseconds(5000));
  EXPECT_NE(message.find(std::strerror(ETIMEDOUT)), std::string::npos) << message;
}

TEST(ConnectDaemon, GivesANonBlockingCloseOnExecSocket) {
  loopback_port listener(5);
  ASSERT_GT(listener.port, 0);
  std::string message;
  unique_fd client(connect_daemon(listener.address(), 5000, message));
  ASSERT_TRUE(client.valid()) << message;
  EXPECT_NE(fcntl(client.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(client.get(), F_GETFD) & FD_CLOEXEC, 0);
  unique_fd server(accept(listener.fd.get(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());

  char buffer[64];
  // Cleared so that ETIMEDOUT can only come from the call below.
  errno = 0;
  EXPECT_EQ(receive_within(client.get(), buffer, sizeof buffer, 100), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_EQ(write(server.get(), "4111104388:PLAY:0\n", 18), 18);
  EXPECT_EQ(receive_within(client.get(), buffer, sizeof buffer, 5000), 18);
  ASSERT_TRUE(send_within(client.get(), "HOME\n", 5, 5000));
  // Reading the line also matters for the close below: closing with unread data would reset the
  // connection, and the client would get an error instead of the end of the stream.
  EXPECT_EQ(read(server.get(), buffer, sizeof buffer), 5);
  server.reset();
  EXPECT_EQ(receive_within(client.get(), buffer, sizeof buffer, 5000), 0);
}

TEST(SendWithin, GivesUpWhenThePeerTakesNothing) {
  loopback_port listener(5);
  ASSERT_GT(listener.port, 0);
  int small = 4096;
  // Set on the listener before the client connects, because an accepted socket takes its buffer
  // size from the listener.
  setsockopt(listener.fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string message;
  unique_fd client(connect_daemon(listener.address(), 5000, message));
  ASSERT_TRUE(client.valid()) << message;
  setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  unique_fd server(accept(listener.fd.get(), nullptr, nullptr)); // and never read
  ASSERT_TRUE(server.valid());

  std::vector<char> chunk(1 << 20, 'x');
  auto start = steady_clock::now();
  bool sent = true;
  // At most 256 sends of 1 MiB each; the loop ends at the first that stalls, once the buffers of
  // both ends are full.
  for (int i = 0; i < 256 && sent; ++i) sent = send_within(client.get(), chunk.data(), chunk.size(), 200);
  EXPECT_FALSE(sent);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));
}

} // namespace
