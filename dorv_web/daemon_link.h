// dorv-web's connection to dorvd's command port (the client library's kept
// connection): its key notifications handed to any number of event streams,
// command lines and presses sent through it; a line with pauses goes on a
// connection of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <pthread.h>
#include <string>
#include <vector>

#include "dorv_remote/daemon_connection.h"
#include "dorv_web/key_presser.h"

// The recent server-sent events (key presses and connection states), each
// with a sequence number, for the event streams to follow at their own pace.
// A stream that falls further behind than the recent ones loses the oldest.
// (POSIX threads directly: the C++ library's thread types would bring its
// exception machinery into the player's program.)
class event_hub {
 public:
  // Appends an event text (already in server-sent form).
  void publish(const std::string &text);
  // Waits at most timeout_ms for events numbered after *after, appends their
  // texts to out and moves *after to the last one. Returns false once
  // stopping.
  bool wait_after(uint64_t *after, std::vector<std::string> &out, int timeout_ms);
  // The number of the latest event (0 before the first).
  uint64_t latest();
  // Wakes every waiter for good.
  void stop();

 private:
  static constexpr size_t KEEP = 64;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
  std::deque<std::string> recent_; // events latest_ - size + 1 .. latest_
  uint64_t latest_ = 0;
  bool stopping_ = false;
};

// dorv-web's side of the daemon connection: the kept connection's news
// published to the hub, its lines and presses sent, and lines with pauses
// sent alone.
class daemon_link {
 public:
  // Starts the connection's thread, which keeps reconnecting to address, and
  // the thread that presses a held key again every repeat_ms.
  daemon_link(const daemon_address &address, event_hub &hub, int repeat_ms = REMOTE_REPEAT_MS);
  daemon_link(const daemon_link &) = delete;
  daemon_link &operator=(const daemon_link &) = delete;
  // false when a thread could not be created
  bool started() const { return connection_.started() && presser_.started(); }

  // Sends one checked line (with its newline) to the daemon. Returns false
  // with a message when there is no connection or the send fails.
  bool send_line(const std::string &text, std::string &message) { return connection_.send_line(text, message); }
  // Sends one checked line that holds pauses on a connection of its own, so
  // that its pauses hold up no other line, and waits until dorvd has executed
  // it (dorvd closes the connection once the line is done). Returns false
  // with a message when dorvd cannot be reached or takes nothing, resets the
  // connection, closes it before the pauses are over or keeps it past them,
  // or when the link is stopped first.
  bool send_line_alone(const command_line &line, std::string &message);
  // Presses, holds, keeps or lets go a key as the request asks, through the
  // kept connection (key_presser::act).
  key_presser::outcome press(const press_request &request, std::string &message) {
    return presser_.act(request, message);
  }
  bool connected() { return connection_.connected(); }
  // Ends the waits of send_line_alone and lets a held key go; the destructor
  // does it too.
  void stop() {
    presser_.stop();
    connection_.stop();
  }

 private:
  daemon_connection connection_;
  key_presser presser_; // sends through connection_, so goes before it
};
