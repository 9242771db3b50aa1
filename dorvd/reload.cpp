// Loading the event file again on a thread of its own; see reload.h.
#include "dorvd/reload.h"

#include <atomic>
#include <pthread.h>

#include "dorvd/console.h"
#include "dorvd/event_wait.h"

namespace {

// The load's thread and its result: started and taken by the event loop
// alone; the result is written before finished is set.
struct load_thread {
  pthread_t thread;
  event_file_loader load = nullptr;
  ir_event_table *table = nullptr;
  std::atomic<bool> finished{false};
  bool running = false;
};
load_thread loader;

// The loader keeps the daemon's priority: at a lower one, it would hold up
// the event loop whenever other programs keep it from the processor while it
// holds a lock that both use (the standard output's). It gives way after each
// message instead, so that a key does not wait for its time slice.
void *run_load(void *) {
  console_give_way();
  loader.table = loader.load();
  loader.finished.store(true);
  wake_event_loop();
  return nullptr;
}

} // namespace

bool reload_start(event_file_loader load) {
  loader.load = load;
  loader.table = nullptr;
  loader.finished.store(false);
  loader.running = pthread_create(&loader.thread, nullptr, run_load, nullptr) == 0;
  return loader.running;
}

bool reload_running() { return loader.running; }

bool reload_take(ir_event_table *&table) {
  if (!loader.running || !loader.finished.load()) return false;
  pthread_join(loader.thread, nullptr); // it has returned, or is about to
  loader.running = false;
  table = loader.table;
  return true;
}
