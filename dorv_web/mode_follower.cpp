// dorv-web's view of dorvd's mode; see mode_follower.h.
#include "dorv_web/mode_follower.h"

#include "dorv_remote/clock.h"
#include "dorv_web/web_core.h"
#include "platform/mutex_guard.h"

mode_follower::mode_follower(const std::string &path, event_hub &hub) : hub_(hub) {
  watch_.path = path;
  mode_watch_poll(watch_, now_ms());
  started_ = pthread_create(&thread_, nullptr, run, this) == 0;
}

mode_follower::~mode_follower() { stop(); }

std::string mode_follower::current() {
  mutex_guard lock(mutex_);
  return watch_.mode;
}

void mode_follower::stop() {
  {
    mutex_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    pthread_cond_broadcast(&stopping_changed_);
  }
  if (started_) pthread_join(thread_, nullptr);
}

void *mode_follower::run(void *self) {
  mode_follower &follower = *static_cast<mode_follower *>(self);
  mutex_guard lock(follower.mutex_);
  while (!follower.stopping_) {
    int wait_ms = static_cast<int>(mode_watch_wait_ms(follower.watch_, now_ms()));
    if (wait_ms > 0) {
      timespec deadline = deadline_after(wait_ms);
      pthread_cond_timedwait(&follower.stopping_changed_, &follower.mutex_, &deadline);
      continue;
    }
    // The file is read under the lock: a small regular file, read without
    // waiting, and current() waits no longer than that.
    if (mode_watch_poll(follower.watch_, now_ms())) follower.hub_.publish(mode_event_text(follower.watch_.mode));
  }
  return nullptr;
}
