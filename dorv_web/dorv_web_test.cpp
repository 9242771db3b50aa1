// dorv-web against dorvd on the simulated player: the API presses keys, key
// events stream out, other web sites and rebound host names are refused,
// the password, reconnection, and the arguments.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One request on a new connection, and its answer.
http_reply http(int port, const std::string &head, const std::string &body = "") {
  http_reply reply;
  unique_fd fd(connect_loopback(port));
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

http_reply post_line(int port, const std::string &line, const std::string &extra_headers = "X-Dorv: 1") {
  std::string head = "POST /api/send HTTP/1.1";
  if (!extra_headers.empty()) head += "\r\n" + extra_headers;
  return http(port, head, line);
}

// Posts line until the bridge has its daemon connection (503 before).
http_reply post_when_connected(int port, const std::string &line) {
  http_reply reply;
  wait_until([&] { return (reply = post_line(port, line)).status != 503; }, seconds(30));
  return reply;
}

bool player_received(const running_daemon &daemon, const std::vector<uint32_t> &codes) {
  return wait_until([&] { return daemon.root.received() == codes; }, seconds(20));
}

// An open event stream, read as it comes.
struct event_stream {
  unique_fd fd;
  std::string received;
  explicit event_stream(int port) : fd(connect_loopback(port)) {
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
unique_fd start_post(int port, const std::string &line) {
  unique_fd fd(connect_loopback(port));
  send_all(fd.get(), request_text(port, "POST /api/send HTTP/1.1\r\nX-Dorv: 1", line));
  return fd;
}

TEST(DorvWeb, LinesWithPausesHoldUpNoOtherKeys) {
  running_daemon daemon;
  running_web web({"--daemon", daemon.address()});
  ASSERT_GT(web.port, 0);
  ASSERT_EQ(post_when_connected(web.port, "EJECT").status, 200);
  // Each of these would keep dorvd busy for half a minute.
  std::vector<unique_fd> long_lines;
  for (int i = 0; i < 4; ++i) long_lines.push_back(start_post(web.port, "9999 9999 9999 STOP"));
  EXPECT_EQ(post_line(web.port, "HOME").status, 200);
  EXPECT_TRUE(player_received(daemon, {EJECT, HOME}));
  http_reply fifth = post_line(web.port, "9999 STOP");
  EXPECT_EQ(fifth.status, 503);
  EXPECT_NE(fifth.body.find("too many command lines with pauses"), std::string::npos) << fifth.body;
  EXPECT_EQ(post_line(web.port, "DOWN").status, 200);
  EXPECT_TRUE(player_received(daemon, {EJECT, HOME, DOWN}));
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

TEST(DorvWeb, ABodySentAByteAtATimeIsCutOff) {
  running_web web({});
  ASSERT_GT(web.port, 0);
  unique_fd fd(connect_loopback(web.port));
  ASSERT_TRUE(send_all(fd.get(), "POST /api/send HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web.port) +
                                     "\r\nX-Dorv: 1\r\nContent-Length: 100\r\n\r\n"));
  // At a byte a second the body would take 100 s; the answer comes long before.
  std::string reply;
  bool answered = wait_until(
      [&] {
        send_all(fd.get(), "H");
        receive_some(fd.get(), reply, milliseconds(1000));
        return !reply.empty();
      },
      seconds(30));
  EXPECT_TRUE(answered);
  EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply;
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

TEST(DorvWeb, BadArgumentsAndABusyPortEndWithStatus2) {
  // One line each, which names where the options are listed.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--listen", "http"}, {"--bogus"}}) {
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
