// The queue of the clients' presses; see press_queue.h.
#include "dorvd/press_queue.h"

#include "platform/mutex_guard.h"

push_result press_queue_push(press_queue &queue, const queued_press &press, int64_t now_ms) {
  mutex_guard guard(queue.lock);
  if (queue.count == PRESS_QUEUE_SIZE) {
    return report_allowed(queue.drops, now_ms, 1000) ? push_result::dropped_reported : push_result::dropped;
  }
  queue.presses[(queue.first + queue.count) % PRESS_QUEUE_SIZE] = press;
  ++queue.count;
  return push_result::queued;
}

namespace {

// Takes the oldest press, when there is one and take says so; under the lock.
template <typename Test> bool pop_if(press_queue &queue, queued_press &press, Test take) {
  mutex_guard guard(queue.lock);
  if (queue.count == 0 || !take(queue.presses[queue.first])) return false;
  press = queue.presses[queue.first];
  queue.first = (queue.first + 1) % PRESS_QUEUE_SIZE;
  --queue.count;
  return true;
}

} // namespace

bool press_queue_pop(press_queue &queue, queued_press &press) {
  return pop_if(queue, press, [](const queued_press &) { return true; });
}

bool press_queue_pop_until(press_queue &queue, uint32_t until_ms, queued_press &press) {
  return pop_if(queue, press, [until_ms](const queued_press &oldest) {
    return !oldest.timed || static_cast<int32_t>(until_ms - oldest.arrival_ms) >= 0;
  });
}
