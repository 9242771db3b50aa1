// Unit tests of dorv-web's connection limits: shares per address, uses of
// workers, deadlines.
#include "dorv_web/connection_limits.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The sockets that sockets_to_cut gives at now_ms.
std::vector<int> cut_at(connection_table &table, long long now_ms) {
  int sockets[WEB_WORKERS];
  return std::vector<int>(sockets, sockets + sockets_to_cut(table, now_ms, sockets));
}

// Connection handles: the table only compares them.
const void *handle(int number) {
  static char handles[64];
  return &handles[number];
}

TEST(ConnectionLimits, OneAddressHoldsItsShareOfConnectionsAndNoMore) {
  connection_table table;
  for (int i = 0; i < CONNECTIONS_PER_ADDRESS; ++i)
    EXPECT_TRUE(admit_connection(table, handle(i), 100 + i, "192.168.1.7", 0)) << i;
  EXPECT_FALSE(admit_connection(table, handle(20), 120, "192.168.1.7", 0));
  const open_connection *refused = find_connection(table, handle(20));
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(refused->refused);
  EXPECT_TRUE(refused->cut); // closed at once, not at the deadline
  EXPECT_FALSE(admit_connection(table, handle(21), 121, "192.168.1.7", 0));
  // Another host is not counted with it.
  EXPECT_TRUE(admit_connection(table, handle(30), 130, "192.168.1.8", 0));
  // Once one of its own closes, the host may open one more; refused ones
  // took nothing from it.
  forget_connection(table, handle(3));
  EXPECT_EQ(find_connection(table, handle(3)), nullptr);
  EXPECT_TRUE(admit_connection(table, handle(22), 122, "192.168.1.7", 0));
  EXPECT_FALSE(admit_connection(table, handle(23), 123, "192.168.1.7", 0));
}

TEST(ConnectionLimits, StreamsAndPausedLinesAreCappedInAllAndPerAddress) {
  struct step {
    int connection;
    const char *address;
    worker_use use;
    use_answer answer;
  };
  const worker_use stream = worker_use::event_stream, paused = worker_use::paused_line, done = worker_use::request;
  const use_answer yes = use_answer::granted, full = use_answer::all_taken,
                   share = use_answer::address_has_its_share;
  const step steps[] = {
      // Streams: 4 from one host, then its share is taken; another host
      // takes the other 4, and then a third host finds them all taken.
      {0, "a", stream, yes}, {1, "a", stream, yes}, {2, "a", stream, yes}, {3, "a", stream, yes},
      {4, "a", stream, share},
      {5, "b", stream, yes}, {6, "b", stream, yes}, {7, "b", stream, yes},
      {7, "b", stream, yes}, // the same stream again counts once
      {8, "b", stream, yes}, {9, "c", stream, full},
      // One that ends makes room for the third host.
      {0, "a", done, yes}, {9, "c", stream, yes}, {4, "a", stream, full},
      // Lines with pauses have caps of their own: 2 from one host of 4.
      {10, "d", paused, yes}, {11, "d", paused, yes}, {12, "d", paused, share},
      {13, "e", paused, yes}, {14, "e", paused, yes}, {15, "f", paused, full},
      {10, "d", done, yes}, {15, "f", paused, yes},
  };
  connection_table table;
  for (int i = 0; i < 16; ++i) {
    const char *address = "a";
    for (const step &s : steps)
      if (s.connection == i) address = s.address;
    admit_connection(table, handle(i), i, address, 0);
  }
  for (const step &s : steps)
    EXPECT_EQ(take_use(table, handle(s.connection), s.use), s.answer) << "connection " << s.connection;
  // A refusal leaves the connection as it was.
  EXPECT_EQ(find_connection(table, handle(4))->use, worker_use::request);
  EXPECT_EQ(find_connection(table, handle(12))->use, worker_use::request);
  EXPECT_EQ(take_use(table, handle(40), stream), full); // unknown
}

TEST(ConnectionLimits, RequestsStillArrivingAreCutOnceAtTheirDeadline) {
  connection_table table;
  EXPECT_EQ(next_deadline(table), -1);
  admit_connection(table, handle(0), 10, "a", 1000);
  admit_connection(table, handle(1), 11, "a", 3000);
  admit_connection(table, handle(2), 12, "a", 2000);
  find_connection(table, handle(2))->arriving = false; // its request came whole
  EXPECT_EQ(next_deadline(table), 1000 + REQUEST_TIMEOUT_MS);
  EXPECT_TRUE(cut_at(table, 1000 + REQUEST_TIMEOUT_MS - 1).empty());
  EXPECT_EQ(cut_at(table, 1000 + REQUEST_TIMEOUT_MS), std::vector<int>{10});
  EXPECT_TRUE(cut_at(table, 1000 + REQUEST_TIMEOUT_MS).empty()); // once
  EXPECT_EQ(next_deadline(table), 3000 + REQUEST_TIMEOUT_MS);
  EXPECT_EQ(cut_at(table, 100000), std::vector<int>{11});
  EXPECT_EQ(next_deadline(table), -1);
  // A refused connection is cut when it is taken, not again later.
  for (int i = 3; i < 3 + CONNECTIONS_PER_ADDRESS; ++i) admit_connection(table, handle(i), 10 + i, "b", 0);
  EXPECT_FALSE(admit_connection(table, handle(30), 40, "b", 0));
  std::vector<int> late = cut_at(table, 100000);
  EXPECT_EQ(late.size(), static_cast<size_t>(CONNECTIONS_PER_ADDRESS));
  EXPECT_EQ(std::count(late.begin(), late.end(), 40), 0);
}

TEST(ConnectionLimits, ATableFullOfWorkersEntersNoMore) {
  connection_table table;
  for (int i = 0; i < WEB_WORKERS; ++i) {
    char address[16];
    snprintf(address, sizeof address, "10.0.0.%d", i);
    ASSERT_TRUE(admit_connection(table, handle(i), i, address, 0));
  }
  EXPECT_FALSE(admit_connection(table, handle(40), 40, "10.0.0.99", 0));
  EXPECT_EQ(find_connection(table, handle(40)), nullptr);
  forget_connection(table, handle(5));
  EXPECT_TRUE(admit_connection(table, handle(40), 40, "10.0.0.99", 0));
  // An address longer than any IP address is cut, not overrun.
  forget_connection(table, handle(6));
  const std::string long_address(100, '7');
  EXPECT_TRUE(admit_connection(table, handle(41), 41, long_address.c_str(), 0));
  EXPECT_EQ(std::string(find_connection(table, handle(41))->address), long_address.substr(0, ADDRESS_SIZE - 1));
}

} // namespace
