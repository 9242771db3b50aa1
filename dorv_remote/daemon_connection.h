// A connection to dorvd's command port that is kept open: opened again after
// every loss, its key notifications handed to a listener, command lines sent
// through it. For clients that serve others for as long as they run
// (dorv-web); dorv-remote's commands take one connection each instead.
#pragma once

#include <pthread.h>
#include <string>

#include "dorv_remote/client_core.h"

// What a daemon_connection tells its owner, on the connection's own thread.
struct daemon_listener {
  // The connection is made (true) or lost (false); called on changes only.
  void (*connection_changed)(bool connected, void *context);
  // dorvd reported a key press; lines that are no notification are dropped.
  void (*key_pressed)(const key_notification &notification, void *context);
  void *context;
};

class daemon_connection {
 public:
  // Starts the thread that connects to address and keeps reconnecting (after
  // reconnect_delay_ms), telling listener what happens.
  daemon_connection(const daemon_address &address, const daemon_listener &listener);
  ~daemon_connection(); // ends the thread and closes the connection
  daemon_connection(const daemon_connection &) = delete;
  daemon_connection &operator=(const daemon_connection &) = delete;
  bool started() const { return started_; } // false when the thread could not be created
  const daemon_address &address() const { return address_; }

  // Sends one checked line (with its newline). Returns false with a message
  // when there is no connection or the send fails; a failed send ends the
  // connection, and the thread opens a new one.
  bool send_line(const std::string &text, std::string &message);
  bool connected();
  // Ends the thread's waits for good; the destructor does it too.
  void stop();
  bool stopping();

 private:
  static void *thread_main(void *connection);
  void run();
  void serve_connection(int fd);
  void set_connection(int fd); // -1: none; tells the listener of a change

  daemon_address address_;
  daemon_listener listener_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER; // guards fd_ and stopping_
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  int fd_ = -1; // owned by the thread; used by send_line under mutex_
  bool stopping_ = false;
  bool started_ = false;
  pthread_t thread_;
};

// How long to wait before connection attempt number failures + 1 after
// failures failed attempts in a row: 100 ms, doubling, at most 2 s.
int reconnect_delay_ms(int failures);
