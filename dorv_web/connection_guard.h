// Holds CivetWeb's workers to dorv-web's connection limits
// (connection_limits.h): counts each connection from the moment a worker
// takes it, closes at once those over their address's limit, and cuts off
// the reading of a request that has not arrived by its deadline.
#pragma once

#include <pthread.h>

#include "dorv_web/connection_limits.h"

struct mg_connection;

// (POSIX threads directly, as in daemon_link.h.)
class connection_guard {
 public:
  connection_guard() = default;
  ~connection_guard(); // stops the watch
  connection_guard(const connection_guard &) = delete;
  connection_guard &operator=(const connection_guard &) = delete;

  // Starts the thread that cuts off late requests; false when it cannot be
  // created. Call once, before the server starts.
  bool start();
  // Ends that thread; after the server has stopped.
  void stop();

  // On the worker that has taken conn, before it reads anything (CivetWeb's
  // init_connection): enters it, and when its address holds its share of
  // connections already, shuts its reading down so that CivetWeb ends it at
  // once (a request already there is answered 503 by the handler). A client
  // address other than IPv4 counts as "" (dorv-web listens on IPv4).
  void connection_taken(const mg_connection *conn);
  // On that worker as CivetWeb closes conn (connection_close): forgets it, and
  // throws away the input already there, so that closing does not reset the
  // connection, which could lose the answer on its way.
  void connection_closing(const mg_connection *conn);

  struct request_state {
    bool refused = true;             // over its address's limit
    long long deadline_ms = 0;       // the request must have arrived by then (now_ms)
    char address[ADDRESS_SIZE] = {}; // the client's IP address
  };
  // What the guard holds of conn, whose request the handler answers; refused
  // and past its deadline when the guard could not enter it.
  request_state request(const mg_connection *conn);
  // The request of conn has arrived whole, or will not be read further: its
  // reading is no longer cut off at the deadline.
  void request_arrived(const mg_connection *conn);
  // take_use for conn (connection_limits.h).
  use_answer take_use(const mg_connection *conn, worker_use use);

 private:
  static void *thread_main(void *guard);
  void watch();

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER; // guards all below
  pthread_cond_t wake_;                               // on the monotonic clock, made by start
  connection_table table_;
  bool stopping_ = false;
  bool started_ = false;
  pthread_t thread_;
};
