// dorv-web's presses (POST /api/press): press lines sent for the page and the
// API, and the repeats of a held key sent on dorv-web's own clock, so that
// they reach dorvd at the remote's rhythm whatever the network between the
// phone and dorv-web does. A held key is pressed again only while its holder
// keeps it (dorv_remote/key_hold.h): one that vanished holds it at most
// HOLD_LEASE_MS longer.
#pragma once

#include <pthread.h>
#include <string>

#include "dorv_remote/key_hold.h"
#include "dorv_web/web_core.h"

class key_presser {
 public:
  // Sends one press line; false with a message when it could not go.
  typedef bool (*line_sender)(const std::string &line, std::string &message, void *context);

  // Starts the thread that sends the repeats, through send, every period_ms
  // while a key is held, which lease_ms after the last hold or keep lets it
  // go.
  key_presser(line_sender send, void *context, int period_ms, int lease_ms);
  ~key_presser(); // stops and ends the thread
  key_presser(const key_presser &) = delete;
  key_presser &operator=(const key_presser &) = delete;
  bool started() const { return started_; } // false when the thread could not be created

  enum outcome {
    DONE,     // done; message says what ("pressed HOME", "holding HOME", ...)
    NOT_HELD, // a keep of a key that is not held (any more): nothing done
    NOT_SENT, // the press could not go (message says why); nothing is held
  };
  // Carries out request. One key is held at a time, as the remote sends one:
  // a press or a hold of another key lets the held one go first. Lines go
  // out one at a time, in the order they are decided.
  outcome act(const press_request &request, std::string &message);
  // Lets any held key go and ends the thread's waits for good.
  void stop();

 private:
  static void *thread_main(void *presser);
  void run();
  bool send_press(const char *key, std::string &message); // with mutex_ held

  line_sender send_;
  void *context_;
  int period_ms_, lease_ms_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER; // guards hold_ and stopping_, orders the sends
  pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
  key_hold hold_;
  bool stopping_ = false;
  bool started_ = false;
  pthread_t thread_;
};
