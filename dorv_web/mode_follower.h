// dorv-web's view of dorvd's mode: a thread that looks at the mode file once
// a second and publishes each change to the event hub as a mode event.
#pragma once

#include <pthread.h>
#include <string>

#include "dorv_remote/mode_watch.h"
#include "dorv_web/daemon_link.h"

class mode_follower {
 public:
  // Reads the file at path at once, then starts the thread that follows it
  // and publishes a mode event (mode_event_text) to hub at each change.
  mode_follower(const std::string &path, event_hub &hub);
  ~mode_follower();
  mode_follower(const mode_follower &) = delete;
  mode_follower &operator=(const mode_follower &) = delete;
  bool started() const { return started_; }

  // The mode the file held when last looked at; "" for none.
  std::string current();
  // Ends the thread; the destructor does it too.
  void stop();

 private:
  static void *run(void *self);
  event_hub &hub_;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t stopping_changed_ = PTHREAD_COND_INITIALIZER;
  mode_watch watch_; // under mutex_
  bool stopping_ = false;
  bool started_ = false;
  pthread_t thread_;
};
