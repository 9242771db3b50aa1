// The client list and the connection cap.
#include "dorvd/client_list.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(ClientList, AppendsAtTheEndAndRemovesAnyRecord) {
  server_cl a{nullptr, 1, nullptr}, b{nullptr, 2, nullptr}, c{nullptr, 3, nullptr};
  server_cl *head = nullptr;
  auto socks = [&head] {
    std::vector<int> result;
    for (server_cl *r = head; r != nullptr; r = r->next) result.push_back(r->sock);
    return result;
  };
  server_cls_append(head, &a);
  server_cls_append(head, &b);
  server_cls_append(head, &c);
  EXPECT_EQ(socks(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(server_cls_remove(head, &b));
  EXPECT_EQ(socks(), (std::vector<int>{1, 3}));
  EXPECT_FALSE(server_cls_remove(head, &b));
  EXPECT_TRUE(server_cls_remove(head, &c)); // the last one, as after a failed thread start
  EXPECT_EQ(socks(), std::vector<int>{1});
  EXPECT_TRUE(server_cls_remove(head, &a)); // the only one
  EXPECT_EQ(head, nullptr);
  server_cls_append(head, &b);
  EXPECT_EQ(socks(), std::vector<int>{2});
}

TEST(ConnectionCap, LeavesTwoDescriptorsPerConnectionAndAReserve) {
  for (rlim_t limit = 0; limit <= 2048; ++limit) {
    int cap = connection_cap(limit);
    ASSERT_GE(cap, 1) << limit;
    ASSERT_LE(cap, MAX_CONNECTIONS) << limit;
    if (limit >= 18) {
      ASSERT_LE(2 * static_cast<rlim_t>(cap) + 16, limit) << limit;
    }
  }
  // The player's limit, and limits that do not fit an int.
  for (rlim_t limit : {rlim_t{1024}, rlim_t{1} << 40, static_cast<rlim_t>(RLIM_INFINITY)}) {
    EXPECT_EQ(connection_cap(limit), 256) << limit;
  }
}

} // namespace
