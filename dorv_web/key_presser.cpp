// dorv-web's presses and the repeats of its held key.
#include "dorv_web/key_presser.h"

#include <cerrno>

#include "dorv_remote/clock.h"
#include "platform/mutex_guard.h"

key_presser::key_presser(line_sender send, void *context, int period_ms, int lease_ms)
    : send_(send), context_(context), period_ms_(period_ms), lease_ms_(lease_ms) {
  // The thread may run before pthread_create() returns, so it starts once the members that run()
  // uses are set; run() does not read started_.
  started_ = pthread_create(&thread_, nullptr, thread_main, this) == 0;
}

key_presser::~key_presser() {
  // Without this, run() could wait on changed_ for ever and the join would not return.
  stop();
  if (started_) pthread_join(thread_, nullptr);
}

void *key_presser::thread_main(void *presser) {
  static_cast<key_presser *>(presser)->run();
  return nullptr;
}

void key_presser::stop() {
  mutex_guard lock(mutex_);
  stopping_ = true;
  hold_ = key_hold();
  pthread_cond_broadcast(&changed_);
}

bool key_presser::send_press(const char *key, std::string &message) {
  std::string line;
  if (!build_press_line(key, line)) {
    message = "not a key name";
    return false;
  }
  return send_(line, message, context_);
}

key_presser::outcome key_presser::act(const press_request &request, std::string &message) {
  mutex_guard lock(mutex_);
  if (stopping_) {
    message = "dorv-web is stopping";
    return NOT_SENT;
  }
  long long now = now_ms();
  // Read before the switch changes hold_, so that a release can still report the count.
  int repeats = hold_.repeats;
  const char *done = "holding %s";
  switch (request.verb) {
  case press_request::PRESS:
    // The held key goes before the line is sent, so a press that fails leaves nothing held either.
    hold_ = key_hold();
    if (!send_press(request.key, message)) return NOT_SENT;
    done = "pressed %s";
    break;
  case press_request::HOLD:
    // When hold_start() returns false no line goes out, yet the answer is still DONE with
    // "holding".
    if (hold_start(hold_, request.key, now, period_ms_, lease_ms_) && !send_press(request.key, message)) {
      hold_ = key_hold();
      return NOT_SENT;
    }
    break;
  case press_request::KEEP:
    if (!hold_keep(hold_, request.key, now, lease_ms_)) {
      message = format_text("%s is not held", request.key);
      return NOT_HELD;
    }
    break;
  case press_request::RELEASE:
    done = !hold_release(hold_, request.key) ? "%s was not held"
           : repeats == 1                    ? "released %s after %d repeat"
                                             : "released %s after %d repeats";
    break;
  }
  // run() may be asleep until a moment worked out from the old hold; waking it makes it ask
  // hold_next_due() again.
  pthread_cond_broadcast(&changed_);
  message = format_text(done, request.key, repeats);
  return DONE;
}

void key_presser::run() {
  // The mutex is given up only inside the two waits, so a repeat and a line from act() never go
  // out at once.
  mutex_guard lock(mutex_);
  while (!stopping_) {
    long long due = hold_next_due(hold_);
    if (due < 0) {
      pthread_cond_wait(&changed_, &mutex_);
      continue;
    }
    long long left = due - now_ms();
    if (left > 0) {
      timespec deadline = deadline_after(static_cast<int>(left));
      pthread_cond_timedwait(&changed_, &mutex_, &deadline);
      continue; // woken early or on time: look again
    }
    const char *key = hold_.key;
    std::string message;
    // A repeat that cannot go ends the hold: the connection is lost.
    if (hold_due(hold_, now_ms(), period_ms_) == hold_step::repeat && !send_press(key, message)) hold_ = key_hold();
  }
}
