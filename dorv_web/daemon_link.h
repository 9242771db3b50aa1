// dorv-web's connection to dorvd's command port: kept open, re-opened after
// every loss, its key notifications handed to any number of event streams,
// command lines sent through it; a line with pauses goes on a connection of
// its own.
#pragma once

#include <cstdint>
#include <deque>
#include <pthread.h>
#include <string>
#include <vector>

#include "dorv_remote/client_core.h"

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

class daemon_link {
 public:
  // Starts the thread that connects to address and keeps reconnecting.
  daemon_link(const daemon_address &address, event_hub &hub);
  ~daemon_link(); // ends the thread and closes the connection
  daemon_link(const daemon_link &) = delete;
  daemon_link &operator=(const daemon_link &) = delete;
  bool started() const { return started_; } // false when the thread could not be created

  // Sends one checked line (with its newline) to the daemon. Returns false
  // with a message when there is no connection or the send fails.
  bool send_line(const std::string &text, std::string &message);
  // Sends one checked line that holds pauses on a connection of its own, so
  // that its pauses hold up no other line, and waits until dorvd has executed
  // it (dorvd closes the connection once the line is done). Returns false
  // with a message when dorvd cannot be reached or takes nothing, resets the
  // connection, closes it before the pauses are over or keeps it past them,
  // or when the link is stopped first.
  bool send_line_alone(const command_line &line, std::string &message);
  bool connected();
  // Ends the waits of send_line_alone; the destructor does it too.
  void stop();

 private:
  static void *thread_main(void *link);
  void run();
  bool stopping();
  void serve_connection(int fd);
  void set_connection(int fd); // -1: none; publishes the state

  daemon_address address_;
  event_hub &hub_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER; // guards fd_ and stopping_
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  int fd_ = -1; // owned by the thread; used by send_line under mutex_
  bool stopping_ = false;
  bool started_ = false;
  pthread_t thread_;
};
