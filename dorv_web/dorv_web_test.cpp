// dorv-web against dorvd on the simulated player: the API presses keys, key
// events stream out, other web sites and rebound host names are refused,
// the password, reconnection, and the arguments; its presses against a
// stand-in daemon that records the lines.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dorv_remote/stand_in_daemon.h"
#include "platform/cloexec.h"
#include "platform/unique_fd.h"
#include "test_support/daemon.h"
#include "test_support/test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t HOME = 0xF9067984u, PLAY = 0xF50A7984u, DOWN = 0xFF007984u, EJECT = 0xEF107984u;

// dorvd on its own simulated player.
struct running_daemon {
  daemon_root root;
  daemon_process process;
  int port;
  unique_fd remote;
  explicit running_daemon(const daemon_options &options = {})
      : process(DORVD_PATH, root, options), port(process.wait_until_ready()), remote(open_remote(root)) {}
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// dorv-web on a free loopback port; port is 0 when it did not come up.
struct running_web {
  child_process process;
  int port = 0;
  explicit running_web(const std::vector<std::string> &args)
      : process(DORV_WEB_PATH, with_listen(args)) {
    std::string marker = "serving http://127.0.0.1:";
    if (!process.wait_for_out(marker, seconds(30))) return;
    size_t at = process.out().find(marker) + marker.size();
    port = std::atoi(process.out().c_str() + at);
  }
  // Stopped as a user stops it, so that sanitizer builds watch the whole
  // shutdown too; nothing may have been reported on the way.
  ~running_web() {
    program_result end = process.stop(SIGTERM);
    for (const char *report : {"Sanitizer", "runtime error"})
      EXPECT_EQ(end.err.find(report), std::string::npos) << end.err;
  }
  running_web(const running_web &) = delete;
  running_web &operator=(const running_web &) = delete;
  static std::vector<std::string> with_listen(std::vector<std::string> args) {
    args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    return args;
  }
};

struct http_reply {
  int status = 0;
  std::string headers; // lower case
  std::string body;
};

// The text of an HTTP/1.1 request; head holds the request line and headers
// up to, not including, the blank line. Host is added unless given.
std::string request_text(int port, const std::string &head, const std::string &body) {
  std::string request = head + "\r\n";
  if (head.find("\r\nHost:") == std::string::npos) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty() || head.rfind("POST", 0) == 0) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "Connection: close\r\n\r\n" + body;
}

// A connection to dorv-web at 127.0.0.1:port from the loopback address
// source: on Linux every address of 127.0.0.0/8 is the machine itself, so a
// test can play several hosts of a network.
unique_fd connect_from(const char *source, int port) {
  unique_fd fd(socket_cloexec(AF_INET, SOCK_STREAM, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(port));
  if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      connect(fd.get(), reinterpret_cast<sockaddr *>(&server), sizeof server) != 0)
    return unique_fd();
  return fd;
}

// One request on a new connection from source, and its answer.
http_reply http_from(const char *source, int port, const std::string &head, const std::string &body = "") {
  http_reply reply;
  unique_fd fd(connect_from(source, port));
  if (!fd.valid()) return reply;
  std::string received;
  if (!send_all(fd.get(), request_text(port, head, body)) || !receive_until_closed(fd.get(), received, seconds(30)))
    return reply;
  size_t end = received.find("\r\n\r\n");
  if (received.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(received.c_str() + 9);
  reply.headers = received.substr(0, end);
  for (char &c : reply.headers) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  reply.body = received.substr(end + 4);
  return reply;
}

http_reply http(int port, const std::string &head, const std::string &body = "") {
  return http_from("127.0.0.1", port, head, body);
}

http_reply post_line(int port, const std::string &line, const std::string &extra_headers = "X-Dorv: 1",
                     const char *source = "127.0.0.1") {
  std::string head = "POST /api/send HTTP/1.1";
  if (!extra_headers.empty()) head += "\r\n" + extra_headers;
  return http_from(source, port, head, line);
}

// Posts line until the bridge has its daemon connection (503 before).
http_reply post_when_connected(int port, const std::string &line) {
  http_reply reply;
  wait_until([&] { return (reply = post_line(port, line)).status != 503; }, seconds(30));
  return reply;
}

testing::AssertionResult player_received(const running_daemon &daemon, const std::vector<uint32_t> &codes) {
  if (wait_until([&] { return daemon.root.received() == codes; }, seconds(20))) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << "the player received";
  for (uint32_t code : daemon.root.received()) failure << " " << code;
  return failure;
}

// An open event stream, read as it comes.
struct event_stream {
  unique_fd fd;
  std::string received;
  explicit event_stream(int port, const char *source = "127.0.0.1") : fd(connect_from(source, port)) {
    send_all(fd.get(), "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  }
  bool wait_for(const std::string &text, size_t from = 0, milliseconds timeout = seconds(20)) {
    return wait_until(
        [&] {
          receive_some(fd.get(), received, milliseconds(50));
          return received.find(text, from) != std::string::npos;
        },
        timeout);
  }
};

TEST(DorvWeb, PostedCommandLineReachesThePlayer) {
  running_daemon daemon;
  ASSERT_GT(daemon.port, 0);
  running_web web({"--daemon", daemon.address()});
  ASSERT_GT(web.port, 0) << web.process.err();
  http_reply reply = post_when_connected(web.port, "HOME 50 DOWN");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(player_received(daemon, {HOME, DOWN}));
}

// Posts line and leaves the answer to come on the returned connection.
unique_fd start_post(int port, const std::string &line, const char *source = "127.0.0.1") {
  unique_fd fd(connect_from(source, port));
  send_all(fd.get(), request_text(port, "POST /api/send HTTP/1.1\r\nX-Dorv: 1", line));
  return fd;
}

TEST(DorvWeb, LinesWithPausesHoldUpNoOtherKeys) {
  running_daemon daemon;
  running_web web({"--daemon", daemon.address()});
  ASSERT_GT(web.port, 0);
  ASSERT_EQ(post_when_connected(web.port, "EJECT").status, 200);
  ASSERT_TRUE(player_received(daemon, {EJECT})); // before the lines below, which go on other connections
  // Each of these would keep dorvd busy for half a minute once it has
  // pressed PLAY; two hosts send two each, as many as one host may run.
  std::vector<unique_fd> long_lines;
  for (const char *host : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"})
    long_lines.push_back(start_post(web.port, "PLAY 9999 9999 9999 STOP", host));
  ASSERT_TRUE(player_received(daemon, {EJECT, PLAY, PLAY, PLAY, PLAY})); // all four running
  EXPECT_EQ(post_line(web.port, "HOME").status, 200);
  EXPECT_TRUE(player_received(daemon, {EJECT, PLAY, PLAY, PLAY, PLAY, HOME}));
  http_reply fifth = post_line(web.port, "9999 STOP");
  EXPECT_EQ(fifth.status, 503);
  EXPECT_NE(fifth.body.find("too many command lines with pauses"), std::string::npos) << fifth.body;
  EXPECT_EQ(post_line(web.port, "DOWN").status, 200);
  EXPECT_TRUE(player_received(daemon, {EJECT, PLAY, PLAY, PLAY, PLAY, HOME, DOWN}));
  // Stopping does not wait for them; their requests end unanswered.
  program_result end = web.process.stop(SIGTERM);
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_status, 0);
  for (unique_fd &fd : long_lines) {
    std::string reply;
    EXPECT_TRUE(receive_until_closed(fd.get(), reply, seconds(5)));
    EXPECT_EQ(reply.find(" 200 "), std::string::npos) << reply;
  }
}

TEST(DorvWeb, OneHostGetsHalfTheEventStreamsAndLinesWithPauses) {
  running_daemon daemon;
  running_web web({"--daemon", daemon.address()});
  ASSERT_GT(web.port, 0);
  ASSERT_EQ(post_when_connected(web.port, "EJECT").status, 200);
  std::vector<std::unique_ptr<event_stream>> streams;
  for (int i = 0; i < 4; ++i) {
    streams.push_back(std::make_unique<event_stream>(web.port, "127.0.0.2"));
    ASSERT_TRUE(streams.back()->wait_for("text/event-stream")) << streams.back()->received;
  }
  event_stream fifth(web.port, "127.0.0.2");
  ASSERT_TRUE(fifth.wait_for("\r\n\r\n")) << fifth.received;
  EXPECT_EQ(fifth.received.rfind("HTTP/1.1 503 ", 0), 0u) << fifth.received;
  EXPECT_NE(fifth.received.find("from 127.0.0.2"), std::string::npos) << fifth.received;
  event_stream other(web.port, "127.0.0.1");
  EXPECT_TRUE(other.wait_for("data: connected")) << other.received;

  ASSERT_TRUE(player_received(daemon, {EJECT}));
  std::vector<unique_fd> long_lines;
  for (int i = 0; i < 2; ++i) long_lines.push_back(start_post(web.port, "PLAY 9999 9999 9999 STOP", "127.0.0.2"));
  ASSERT_TRUE(player_received(daemon, {EJECT, PLAY, PLAY})); // both running
  http_reply third = post_line(web.port, "9999 STOP", "X-Dorv: 1", "127.0.0.2");
  EXPECT_EQ(third.status, 503);
  EXPECT_NE(third.body.find("from 127.0.0.2"), std::string::npos) << third.body;
  EXPECT_EQ(post_line(web.port, "50 HOME").status, 200);
  EXPECT_TRUE(player_received(daemon, {EJECT, PLAY, PLAY, HOME}));
}

// A request that keeps arriving: its head, then a byte every second for as
// long as the server keeps the connection open.
struct trickling_request {
  std::string what;
  unique_fd fd;
  std::string received;
  bool closed = false;
};

// Trickles a byte into each request every second until the server has closed
// them all or limit has passed; whatever the server sends is kept.
void trickle_until_closed(std::vector<trickling_request> &requests, seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<pollfd> open;
    std::vector<trickling_request *> owners;
    for (trickling_request &request : requests) {
      if (request.closed) continue;
      send(request.fd.get(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      open.push_back({request.fd.get(), POLLIN, 0});
      owners.push_back(&request);
    }
    if (open.empty()) return;
    auto next = std::chrono::steady_clock::now() + seconds(1);
    while (!open.empty() && std::chrono::steady_clock::now() < std::min(next, end)) {
      auto left = std::chrono::duration_cast<milliseconds>(std::min(next, end) - std::chrono::steady_clock::now());
      if (poll(open.data(), open.size(), static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
      for (size_t i = open.size(); i-- > 0;) {
        if (open[i].revents == 0) continue;
        char chunk[4096];
        ssize_t got = recv(open[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
          owners[i]->received.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          owners[i]->closed = true; // an end of stream or a reset
          open.erase(open.begin() + static_cast<long>(i));
          owners.erase(owners.begin() + static_cast<long>(i));
        }
      }
    }
    if (std::chrono::steady_clock::now() >= end) return;
  }
}

trickling_request start_trickle(const std::string &what, int port, const std::string &head,
                                const char *source = "127.0.0.1") {
  trickling_request request;
  request.what = what;
  request.fd = connect_from(source, port);
  send_all(request.fd.get(), head);
  return request;
}

// Whatever a request is answered, its connection is closed at once when its
// body is not read, and a request that takes longer than 5 seconds to arrive
// is cut off: a body trickled a byte at a time holds no worker for longer.
TEST(DorvWeb, NoRequestHoldsItsConnectionWhileItsBodyTrickles) {
  temp_dir dir;
  std::string file = dir.file("password");
  write_file(file, "sofa secret\n");
  chmod(file.c_str(), 0600);
  running_web open({});
  running_web guarded({"--password-file", file});
  ASSERT_GT(open.port, 0);
  ASSERT_GT(guarded.port, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(open.port) + "\r\n";
  const std::string big = "Content-Length: 1000000\r\n\r\n";
  struct refusal {
    const char *what;
    int port;
    std::string head;
    const char *answer; // the start of the status line, "" for any or none
  } cases[] = {
      {"a name this server does not answer to", open.port,
       "POST /api/send HTTP/1.1\r\nHost: evil.example\r\nX-Dorv: 1\r\n" + big, "HTTP/1.1 403 "},
      {"a page posted to", open.port, "POST / HTTP/1.1\r\n" + host + big, "HTTP/1.1 405 "},
      {"a post without X-Dorv", open.port, "POST /api/send HTTP/1.1\r\n" + host + big, "HTTP/1.1 403 "},
      {"a command line too long", open.port, "POST /api/send HTTP/1.1\r\n" + host + "X-Dorv: 1\r\n" + big,
       "HTTP/1.1 413 "},
      {"a chunked post", open.port,
       "POST /api/send HTTP/1.1\r\n" + host + "X-Dorv: 1\r\nTransfer-Encoding: chunked\r\n\r\nf4240\r\n",
       "HTTP/1.1 400 "},
      {"a page asked for with a body", open.port, "GET / HTTP/1.1\r\n" + host + big, "HTTP/1.1 200 "},
      {"nothing there", open.port, "GET /nothing HTTP/1.1\r\n" + host + big, "HTTP/1.1 404 "},
      {"no password", guarded.port, "POST /api/send HTTP/1.1\r\n" + host + "X-Dorv: 1\r\n" + big,
       "HTTP/1.1 401 "},
      {"a body of 100 bytes a byte a second", open.port,
       "POST /api/send HTTP/1.1\r\n" + host + "X-Dorv: 1\r\nContent-Length: 100\r\n\r\n", "HTTP/1.1 413 "},
      {"a head that never ends", open.port, "GET / HTTP/1.1\r\n" + host + "X-Slow: ", ""},
      {"nothing sent at all", open.port, "", ""},
  };
  // Each from a host of its own: together they are more than one host may
  // hold at once.
  std::vector<trickling_request> requests;
  for (const refusal &c : cases) {
    std::string host_address = "127.0.0." + std::to_string(10 + requests.size());
    requests.push_back(start_trickle(c.what, c.port, c.head, host_address.c_str()));
  }
  // Today's limit is 5 s; each is trickled up to 15 s (a closed one is let
  // be), well short of the 1000000 s the largest body would take.
  trickle_until_closed(requests, seconds(15));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].closed) << cases[i].what << ": still open after 15 s";
    EXPECT_EQ(requests[i].received.rfind(cases[i].answer, 0), 0u) << cases[i].what << ": " << requests[i].received;
  }
}

// One host of the network keeps 40 connections open, some idle, some with a
// head that never ends; another host's keys are answered all the same.
TEST(DorvWeb, OneHostCannotKeepTheKeysOfAnother) {
  running_daemon daemon;
  running_web web({"--daemon", daemon.address()});
  ASSERT_GT(web.port, 0);
  ASSERT_EQ(post_when_connected(web.port, "EJECT").status, 200);
  auto held_since = std::chrono::steady_clock::now();
  std::vector<unique_fd> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(connect_from("127.0.0.2", web.port));
    ASSERT_TRUE(held.back().valid()) << strerror(errno);
    if (i % 2 == 1) send_all(held.back().get(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  for (const char *line : {"HOME", "DOWN", "PLAY"}) EXPECT_EQ(post_line(web.port, line).status, 200) << line;
  // A server that let them take every worker would answer nothing before one
  // of them had gone, which takes 5 s; what is answered within 4 s was
  // answered by a worker that they could not take.
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - held_since).count(), 4000);
  EXPECT_TRUE(player_received(daemon, {EJECT, HOME, DOWN, PLAY}));
  // The host that holds them gets no more than its share.
  http_reply more = http_from("127.0.0.2", web.port, "GET / HTTP/1.1");
  EXPECT_NE(more.status, 200);
}

TEST(DorvWeb, BadTokenIsRefusedWithTheReasonAndNothingIsSent) {
  running_daemon daemon;
  running_web web({"--daemon", daemon.address()});
  ASSERT_GT(web.port, 0);
  ASSERT_EQ(post_when_connected(web.port, "EJECT").status, 200);
  ASSERT_TRUE(player_received(daemon, {EJECT}));
  http_reply reply = post_line(web.port, "HOME PLAYY DOWN");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("'PLAYY' is not a key name"), std::string::npos) << reply.body;
  ASSERT_EQ(post_line(web.port, "PLAY").status, 200);
  EXPECT_TRUE(player_received(daemon, {EJECT, PLAY})); // HOME and DOWN of the bad line never went
}

TEST(DorvWeb, KeysOfTheRemoteStreamOutAsEvents) {
  running_daemon daemon;
  running_web web({"--daemon", daemon.address()});
  ASSERT_GT(web.port, 0);
  event_stream stream(web.port);
  ASSERT_TRUE(stream.wait_for("text/event-stream"));
  ASSERT_TRUE(stream.wait_for("event: state\ndata: connected\n\n")) << stream.received;
  // The daemon lists the bridge shortly after connecting: press until seen.
  size_t from = stream.received.size();
  ASSERT_TRUE(wait_until(
      [&] {
        press_key(daemon.remote.get(), PLAY);
        return stream.wait_for("\"name\":\"PLAY\"", from, milliseconds(300));
      },
      seconds(20)))
      << stream.received;
  EXPECT_NE(stream.received.find("event: key\ndata: {\"code\":4111104388,\"name\":\"PLAY\",\"repeat\":", from),
            std::string::npos)
      << stream.received;
}

// What the mode file says is in the status and streams out as it changes:
// no file is no mode, each change is one event within a few seconds.
TEST(DorvWeb, TheModeFileShowsInTheStatusAndTheEventStream) {
  temp_dir dir;
  std::string mode_file = dir.file("dorvd.mode");
  running_web web({"--daemon", "127.0.0.1:1", "--mode-file", mode_file});
  ASSERT_GT(web.port, 0);
  http_reply status = http(web.port, "GET /api/status HTTP/1.1");
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.headers.find("content-type: application/json"), std::string::npos) << status.headers;
  EXPECT_EQ(status.body, "{\"connected\":false,\"mode\":null}\n");
  event_stream stream(web.port);
  ASSERT_TRUE(stream.wait_for("event: mode\ndata: {\"mode\":null}\n\n")) << stream.received;
  size_t from = stream.received.size();
  write_file(mode_file, "music\n");
  ASSERT_TRUE(stream.wait_for("event: mode\ndata: {\"mode\":\"music\"}\n\n", from)) << stream.received;
  EXPECT_EQ(http(web.port, "GET /api/status HTTP/1.1").body, "{\"connected\":false,\"mode\":\"music\"}\n");
  from = stream.received.size();
  ASSERT_EQ(unlink(mode_file.c_str()), 0);
  ASSERT_TRUE(stream.wait_for("event: mode\ndata: {\"mode\":null}\n\n", from)) << stream.received;
  EXPECT_EQ(http(web.port, "POST /api/status HTTP/1.1\r\nX-Dorv: 1").status, 405);
}

TEST(DorvWeb, OtherSitesAndReboundHostNamesAreRefused) {
  running_daemon daemon;
  running_web web({"--daemon", daemon.address(), "--allow-host", "wdtv.lan"});
  ASSERT_GT(web.port, 0);
  std::string own = "http://127.0.0.1:" + std::to_string(web.port);
  ASSERT_EQ(post_when_connected(web.port, "EJECT").status, 200);
  ASSERT_TRUE(player_received(daemon, {EJECT}));

  // State changes from another site: refused, with or without our header.
  EXPECT_EQ(post_line(web.port, "HOME", "X-Dorv: 1\r\nOrigin: http://evil.example").status, 403);
  EXPECT_EQ(post_line(web.port, "HOME", "Origin: http://evil.example").status, 403);
  EXPECT_EQ(post_line(web.port, "HOME", "X-Dorv: 1\r\nOrigin: null").status, 403);
  // The form a page can send without asking first: no custom header.
  EXPECT_EQ(post_line(web.port, "HOME", "Content-Type: text/plain\r\nOrigin: " + own).status, 403);
  EXPECT_EQ(post_line(web.port, "HOME", "").status, 403);
  // A CORS preflight is not answered with any permission.
  http_reply preflight = http(web.port, "OPTIONS /api/send HTTP/1.1\r\nOrigin: http://evil.example\r\n"
                                        "Access-Control-Request-Method: POST\r\n"
                                        "Access-Control-Request-Headers: x-dorv");
  EXPECT_NE(preflight.status, 200);
  EXPECT_EQ(preflight.headers.find("access-control-"), std::string::npos) << preflight.headers;
  // No WebSocket is offered to anyone.
  http_reply upgrade = http(web.port, "GET /api/events HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                      "Origin: http://evil.example");
  EXPECT_NE(upgrade.status, 101);
  // A name that an attacker's DNS could point at this machine.
  EXPECT_EQ(http(web.port, "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(web.port)).status, 403);
  EXPECT_EQ(post_line(web.port, "HOME", "X-Dorv: 1\r\nHost: evil.example\r\nOrigin: http://evil.example").status,
            403);
  // The page itself may, by address and by an allowed name.
  http_reply page = http(web.port, "GET / HTTP/1.1");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("data-key=\"HOME\""), std::string::npos);
  EXPECT_NE(page.headers.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(http(web.port, "GET / HTTP/1.1\r\nHost: WDTV.lan:14248").status, 200);
  EXPECT_EQ(post_line(web.port, "PLAY", "X-Dorv: 1\r\nOrigin: " + own).status, 200);
  EXPECT_TRUE(player_received(daemon, {EJECT, PLAY}));
  EXPECT_EQ(http(web.port, "GET /../../etc/passwd HTTP/1.1").status, 404);
}

TEST(DorvWeb, PasswordIsNeededForEveryRequestAndNeverShown) {
  running_daemon daemon;
  temp_dir dir;
  std::string file = dir.file("password");
  write_file(file, "sofa secret\n");
  chmod(file.c_str(), 0600);
  running_web web({"--daemon", daemon.address(), "--password-file", file});
  ASSERT_GT(web.port, 0) << web.process.err();
  http_reply refused = http(web.port, "GET / HTTP/1.1");
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.headers.find("www-authenticate: basic"), std::string::npos);
  EXPECT_EQ(http(web.port, "GET / HTTP/1.1\r\nAuthorization: Basic dTpzb2ZhIHNlY3JldDI=").status, 401); // u:sofa secret2
  EXPECT_EQ(post_line(web.port, "HOME").status, 401);
  const std::string right = "Authorization: Basic dTpzb2ZhIHNlY3JldA=="; // u:sofa secret
  EXPECT_EQ(http(web.port, "GET / HTTP/1.1\r\n" + right).status, 200);
  http_reply sent;
  wait_until([&] { return (sent = post_line(web.port, "HOME", "X-Dorv: 1\r\n" + right)).status != 503; }, seconds(30));
  EXPECT_EQ(sent.status, 200);
  EXPECT_TRUE(player_received(daemon, {HOME}));
  program_result end = web.process.stop(SIGTERM);
  EXPECT_EQ(end.exit_status, 0) << end.err;
  EXPECT_EQ(end.out.find("sofa"), std::string::npos);
  EXPECT_EQ(end.err.find("sofa"), std::string::npos);
}

TEST(DorvWeb, PasswordFileOpenToOthersIsRefused) {
  temp_dir dir;
  std::string file = dir.file("password");
  write_file(file, "sofa secret\n");
  chmod(file.c_str(), 0644);
  program_result result = run_program(DORV_WEB_PATH, {"--listen", "127.0.0.1:0", "--password-file", file});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.err.find("open to others"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("sofa"), std::string::npos);
}

TEST(DorvWeb, ReconnectsWhenTheDaemonComesBack) {
  auto first = std::make_unique<running_daemon>();
  int port = first->port;
  ASSERT_GT(port, 0);
  running_web web({"--daemon", first->address()});
  ASSERT_GT(web.port, 0);
  ASSERT_EQ(post_when_connected(web.port, "HOME").status, 200);
  event_stream stream(web.port);
  ASSERT_TRUE(stream.wait_for("data: connected"));
  size_t from = stream.received.size();
  // dorvd sets no SO_REUSEADDR: a connection that it closes in order would
  // hold its port for a minute. One that still holds unread bytes when the
  // daemon dies is reset instead; the pause keeps EJECT unread.
  ASSERT_EQ(post_line(web.port, "3000").status, 200);
  ASSERT_EQ(post_line(web.port, "EJECT").status, 200);
  first.reset(); // the daemon is killed
  ASSERT_TRUE(stream.wait_for("event: state\ndata: reconnecting\n\n", from)) << stream.received;
  EXPECT_EQ(post_line(web.port, "HOME").status, 503);
  from = stream.received.size();
  running_daemon second(daemon_options{"0", {"DORV_SIM_PORT=" + std::to_string(port)}});
  ASSERT_EQ(second.port, port);
  ASSERT_TRUE(stream.wait_for("event: state\ndata: connected\n\n", from, seconds(30))) << stream.received;
  EXPECT_EQ(post_when_connected(web.port, "DOWN").status, 200);
  EXPECT_TRUE(player_received(second, {DOWN}));
}

// ---- Presses ----

http_reply post_press(int port, const std::string &body, const std::string &extra_headers = "X-Dorv: 1") {
  std::string head = "POST /api/press HTTP/1.1";
  if (!extra_headers.empty()) head += "\r\n" + extra_headers;
  return http(port, head, body);
}

std::vector<std::string> texts(const std::vector<recording_daemon::line> &lines) {
  std::vector<std::string> result;
  for (const recording_daemon::line &line : lines) result.push_back(line.text);
  return result;
}

// dorv-web with the stand-in as its daemon, connected to it.
struct web_on_stand_in {
  recording_daemon daemon;
  running_web web;
  explicit web_on_stand_in(std::vector<std::string> args = {})
      : web(with_daemon(std::move(args), daemon.port())) {}
  static std::vector<std::string> with_daemon(std::vector<std::string> args, int port) {
    args.insert(args.end(), {"--daemon", "127.0.0.1:" + std::to_string(port)});
    return args;
  }
  // Presses PLAY until dorv-web has its daemon connection; then the stand-in
  // has recorded it and nothing else.
  bool connected() {
    http_reply reply;
    return wait_until([&] { return (reply = post_press(web.port, "PLAY")).status != 503; }, seconds(30)) &&
           reply.status == 200 && daemon.wait_for_lines(1) &&
           texts(daemon.lines()) == std::vector<std::string>{"REMOTE PLAY\n"};
  }
};

// The mean time between lines first and last.
long long mean_period(const std::vector<recording_daemon::line> &lines, size_t first, size_t last) {
  return (lines[last].at_ms - lines[first].at_ms) / static_cast<long long>(last - first);
}

TEST(DorvWebPress, PressesAndHoldsGoToTheDaemonAsPressLines) {
  web_on_stand_in setup;
  ASSERT_GT(setup.web.port, 0) << setup.web.process.err();
  ASSERT_TRUE(setup.connected());
  http_reply tap = post_press(setup.web.port, "HOME");
  EXPECT_EQ(tap.status, 200);
  EXPECT_EQ(tap.body, "pressed HOME\n");

  // STOP held for a second, the way the page holds it: kept every 150 ms.
  http_reply hold = post_press(setup.web.port, "hold STOP");
  EXPECT_EQ(hold.status, 200);
  EXPECT_EQ(hold.body, "holding STOP\n");
  auto end = std::chrono::steady_clock::now() + seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(150));
    ASSERT_EQ(post_press(setup.web.port, "keep STOP").status, 200);
  }
  http_reply release = post_press(setup.web.port, "release STOP");
  EXPECT_EQ(release.status, 200);
  size_t at_release = setup.daemon.lines().size();
  EXPECT_EQ(release.body, "released STOP after " + std::to_string(at_release - 3) + " repeats\n");
  std::this_thread::sleep_for(milliseconds(800));
  std::vector<recording_daemon::line> lines = setup.daemon.lines();
  EXPECT_EQ(lines.size(), at_release) << "STOP goes on after its release";
  ASSERT_GE(lines.size(), 2u + 8u);
  EXPECT_LE(lines.size(), 2u + 14u);
  std::vector<std::string> expected{"REMOTE PLAY\n", "REMOTE HOME\n"};
  expected.resize(lines.size(), "REMOTE STOP\n");
  EXPECT_EQ(texts(lines), expected);
  // A press every 100 ms, whatever the requests' own rhythm.
  EXPECT_GE(mean_period(lines, 2, lines.size() - 1), 95);
  EXPECT_LE(mean_period(lines, 2, lines.size() - 1), 200);

  // Keeping a key that is no longer held does not press it again.
  http_reply late = post_press(setup.web.port, "keep STOP");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body, "STOP is not held\n");
  // The command lines of /api/send still go straight to the player.
  EXPECT_EQ(post_line(setup.web.port, "HOME DOWN").status, 200);
  ASSERT_TRUE(setup.daemon.wait_for_lines(lines.size() + 1));
  EXPECT_EQ(setup.daemon.lines().back().text, "HOME DOWN\n");
}

// Against dorvd itself: a STOP held through the API whose long press is POWER
// gives POWER once and no STOP; EJECT held with "repeat = no" runs its
// command once.
TEST(DorvWebPress, HeldKeysGoThroughTheDaemonsLongPressesAndRepeatNo) {
  daemon_root root;
  std::string log = root.file("tmp/shell.log");
  write_file(root.file("tmp/dorv.conf"), long_press_and_press_only_config(log));
  // An IR delay of 300 ms: a window of 360 ms between two of the 100 ms
  // repeats leaves room for a loaded machine.
  daemon_process daemon(DORVD_PATH, root, daemon_options{"300"});
  int port = daemon.wait_until_ready();
  ASSERT_GT(port, 0) << daemon.err();
  running_web web({"--daemon", "127.0.0.1:" + std::to_string(port)});
  ASSERT_GT(web.port, 0) << web.process.err();
  constexpr uint32_t LEFT = 0xF8077984u, POWER = 0xED127984u;
  // A tap once dorv-web has its daemon connection.
  http_reply reply;
  ASSERT_TRUE(wait_until([&] { return (reply = post_press(web.port, "LEFT")).status != 503; }, seconds(30)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto hold = [&](const std::string &key, int hold_ms) {
    ASSERT_EQ(post_press(web.port, "hold " + key).status, 200);
    auto end = std::chrono::steady_clock::now() + milliseconds(hold_ms);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(150));
      ASSERT_EQ(post_press(web.port, "keep " + key).status, 200);
    }
    ASSERT_EQ(post_press(web.port, "release " + key).status, 200);
  };
  std::this_thread::sleep_for(milliseconds(500));
  hold("STOP", 2500);
  ASSERT_TRUE(daemon.wait_for_out("Long press of STOP after ")) << daemon.out();
  std::vector<uint32_t> expected{LEFT, POWER};
  EXPECT_TRUE(wait_until([&] { return root.received() == expected; }, seconds(20)));
  std::this_thread::sleep_for(milliseconds(1000));
  hold("EJECT", 1000);
  ASSERT_TRUE(daemon.wait_for_out("Executed echo x >> " + log + " with result 0\n")) << daemon.out();
  // Let the last release pass: nothing more may come.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(read_file(log), "x\n");
  EXPECT_EQ(root.received(), expected);
  const std::string out = daemon.out();
  EXPECT_EQ(out.find("Long press of STOP after "), out.rfind("Long press of STOP after ")) << out;
  EXPECT_EQ(out.find("Executed "), out.rfind("Executed ")) << out;
}

// A page that vanished while it held a key (its release lost, the phone
// gone): the key is let go by itself, half a second after its last keep.
TEST(DorvWebPress, AHoldNobodyKeepsEndsByItself) {
  web_on_stand_in setup({"--repeat-every", "50"});
  ASSERT_GT(setup.web.port, 0) << setup.web.process.err();
  ASSERT_TRUE(setup.connected());
  ASSERT_EQ(post_press(setup.web.port, "hold UP").status, 200);
  std::this_thread::sleep_for(milliseconds(1500));
  std::vector<recording_daemon::line> lines = setup.daemon.lines();
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(setup.daemon.lines().size(), lines.size()) << "UP goes on 1.5 s after its last hold";
  // Held for the lease of 500 ms, every 50 ms.
  ASSERT_GE(lines.size(), 1u + 6u);
  EXPECT_LE(lines.size(), 1u + 11u);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, "REMOTE UP\n");
  EXPECT_GE(mean_period(lines, 1, lines.size() - 1), 45);
  EXPECT_LE(mean_period(lines, 1, lines.size() - 1), 120);
}

TEST(DorvWebPress, RefusesWhatIsNoKeyAndOrdersFromElsewhere) {
  temp_dir dir;
  std::string file = dir.file("password");
  write_file(file, "sofa secret\n");
  chmod(file.c_str(), 0600);
  web_on_stand_in setup;
  running_web guarded({"--daemon", "127.0.0.1:" + std::to_string(setup.daemon.port()), "--password-file", file});
  ASSERT_GT(setup.web.port, 0) << setup.web.process.err();
  ASSERT_GT(guarded.port, 0) << guarded.process.err();
  ASSERT_TRUE(setup.connected());
  int port = setup.web.port;
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct refusal {
    const char *what;
    http_reply reply;
    int status;
    const char *body; // the start of the answer
  } cases[] = {
      {"an unknown key", post_press(port, "PLAYY"), 400, "'PLAYY' is not a key name; the key names are POWER "},
      {"a NUL byte", post_press(port, std::string("PLAY\0", 5)), 400, "the press holds a NUL byte"},
      {"a pause", post_press(port, "500"), 400, "'500' is a pause"},
      {"a raw code", post_press(port, "hold 4111104388"), 400, "'4111104388' is a raw code"},
      {"two keys", post_press(port, "HOME DOWN"), 400, "a press is one key name"},
      {"a press line", post_press(port, "REMOTE HOME"), 400, "a press is one key name"},
      {"a huge body", post_press(port, "HOME" + std::string(100000, ' ')), 413, "the press is too long"},
      {"no X-Dorv", post_press(port, "HOME", ""), 403, "the header X-Dorv is missing"},
      {"another site", post_press(port, "HOME", "X-Dorv: 1\r\nOrigin: http://evil.example"), 403, "requests from"},
      {"a rebound name", post_press(port, "HOME", "X-Dorv: 1\r\nHost: evil.example\r\nOrigin: " + own), 403,
       "this server answers only"},
      {"a GET", http(port, "GET /api/press HTTP/1.1"), 405, "only POST"},
      {"no password", post_press(guarded.port, "HOME"), 401, "the password is needed"},
  };
  for (const refusal &c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
    EXPECT_EQ(c.reply.body.rfind(c.body, 0), 0u) << c.what << ": " << c.reply.body;
  }
  // The page's own origin and the password are let through.
  EXPECT_EQ(post_press(port, "EJECT", "X-Dorv: 1\r\nOrigin: " + own).status, 200);
  EXPECT_EQ(post_press(guarded.port, "EJECT", "X-Dorv: 1\r\nAuthorization: Basic dTpzb2ZhIHNlY3JldA==").status,
            200);
  ASSERT_TRUE(setup.daemon.wait_for_lines(3));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(texts(setup.daemon.lines()),
            (std::vector<std::string>{"REMOTE PLAY\n", "REMOTE EJECT\n", "REMOTE EJECT\n"}));
}

TEST(DorvWeb, BadArgumentsAndABusyPortEndWithStatus2) {
  // One line each, which names where the options are listed.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--listen", "http"}, {"--bogus"}, {"--repeat-every", "0"}}) {
    program_result bad = run_program(DORV_WEB_PATH, args);
    EXPECT_EQ(bad.exit_status, 2) << args[0];
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
    EXPECT_NE(bad.err.find("--help lists the options"), std::string::npos) << bad.err;
  }
  EXPECT_NE(run_program(DORV_WEB_PATH, {"--listen", "http"}).err.find("PORT must be 0 to 65535"), std::string::npos);

  running_web web({});
  ASSERT_GT(web.port, 0);
  program_result busy = run_program(DORV_WEB_PATH, {"--listen", "127.0.0.1:" + std::to_string(web.port)});
  EXPECT_EQ(busy.exit_status, 2);
  EXPECT_NE(busy.err.find("cannot listen on 127.0.0.1:" + std::to_string(web.port) + ": " + strerror(EADDRINUSE)),
            std::string::npos)
      << busy.err;
  // Without a daemon it serves the page and says so.
  EXPECT_NE(web.process.out().find("for dorvd at localhost:14247"), std::string::npos) << web.process.out();
  EXPECT_EQ(http(web.port, "GET /style.css HTTP/1.1").status, 200);
}

} // namespace
