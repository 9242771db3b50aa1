// Stand-ins for dorvd in the client tests: loopback ports that refuse, take
// connections, or take one connection and end it as a daemon would or should
// not. No GoogleTest in here, so the programs' black-box tests use it too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dorv_remote/client_core.h"
#include "platform/unique_fd.h"

// A TCP socket bound to a free port of 127.0.0.1; listening with backlog
// unless backlog is negative, in which case connections to it are refused.
// port stays -1 when the socket cannot be set up.
struct loopback_port {
  unique_fd fd;
  int port = -1;
  explicit loopback_port(int backlog);
  daemon_address address() const { return daemon_address{"127.0.0.1", port}; }
  // The next connection, or -1 after 20 seconds.
  int accept_client();
};

// A port that takes one connection, on a thread of its own, and ends it as
// told.
class one_shot_daemon {
 public:
  enum ending {
    CLOSE_UNREAD,     // closes at once, before the line can arrive
    CLOSE_AFTER_LINE, // reads the line and closes at once
    RESET_AFTER_LINE, // reads the line and resets the connection
    EXECUTE_LINE,     // reads the line, sends a notification, waits pause_ms and closes
    HOLD_AFTER_LINE,  // reads the line and keeps the connection until destroyed
  };
  explicit one_shot_daemon(ending how, int pause_ms = 0);
  ~one_shot_daemon();
  one_shot_daemon(const one_shot_daemon &) = delete;
  one_shot_daemon &operator=(const one_shot_daemon &) = delete;
  int port() const { return listener_.port; }
  daemon_address address() const { return listener_.address(); }

 private:
  void serve(ending how, int pause_ms);

  loopback_port listener_{1};
  std::mutex mutex_;
  std::condition_variable finish_;
  bool finishing_ = false;
  std::thread thread_;
};

// A port that takes any number of connections, on a thread of its own, and
// records every line that they send with the moment it came; it closes a
// connection once its client has ended its sending side, as dorvd does once
// it has executed the lines.
class recording_daemon {
 public:
  struct line {
    std::string text; // with its newline
    long long at_ms;  // now_ms() when it had come whole
  };
  recording_daemon();
  ~recording_daemon();
  recording_daemon(const recording_daemon &) = delete;
  recording_daemon &operator=(const recording_daemon &) = delete;
  int port() const { return listener_.port; }
  daemon_address address() const { return listener_.address(); }
  // The lines so far, in the order they came.
  std::vector<line> lines();
  // Waits until count lines have come; false after timeout.
  bool wait_for_lines(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends text to every connection open now.
  void send_to_all(const std::string &text);

 private:
  void serve();

  loopback_port listener_{16};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<line> lines_;
  std::vector<int> clients_; // open connections, owned by the thread
  bool finishing_ = false;
  std::thread thread_;
};

// Ends a connection with a reset (SO_LINGER 0) instead of an orderly close.
void reset_connection(int fd);
