// Loading the event file again on a thread of its own; see reload.h.
#include "dorvd/reload.h"

#include <atomic>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Enough for the loader; a thread's default stack may be 8 MiB of address
// space on a 32-bit player.
size_t loader_stack_size() {
  size_t size = 256 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  size *= 16; // instrumented code takes far more stack
#endif
  long smallest = sysconf(_SC_THREAD_STACK_MIN);
  if (smallest > 0 && size < static_cast<size_t>(smallest)) size = static_cast<size_t>(smallest);
  return size;
}

void *run_load(void *) {
  // The player has one processor: the key path must win it whenever a key
  // comes. On Linux the nice value of a thread is its own.
  setpriority(PRIO_PROCESS, 0, 19);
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
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, loader_stack_size());
  int error = pthread_create(&loader.thread, &attributes, run_load, nullptr);
  pthread_attr_destroy(&attributes);
  loader.running = error == 0;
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
