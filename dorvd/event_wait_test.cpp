// The event loop's wait on a device that poll sees as it is, and on one that
// poll finds readable at all times while its read blocks (a driver without
// poll): keys, deadlines, SIGHUP, and wakes from other threads at any moment.
#include "dorvd/event_wait.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "dorvd/monotonic_clock.h"
#include "platform/cloexec.h"

namespace {

using namespace std::chrono;

constexpr wdtvcode PLAY = 0xF50A7984u, UP = 0xFA057984u;

bool failed(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  return false;
}

// A pipe in place of the native device: the test presses keys into it.
struct pipe_device {
  int ends[2] = {-1, -1};
  pipe_device() {
    if (pipe_cloexec(ends) != 0) std::abort();
  }
  ~pipe_device() {
    close(ends[0]);
    close(ends[1]);
  }
  pipe_device(const pipe_device &) = delete;
  pipe_device &operator=(const pipe_device &) = delete;
  int fd() const { return ends[0]; }
  void press(wdtvcode code) const {
    if (write(ends[1], &code, sizeof code) != static_cast<ssize_t>(sizeof code)) std::abort();
  }
};

// Presses a key after a long time unless it is called off first: a wait
// that missed its signal ends with that key instead of hanging the test.
class rescue_key {
 public:
  explicit rescue_key(const pipe_device &device) : thread_([this, &device] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!called_off_.wait_for(lock, seconds(10), [this] { return off_; })) device.press(UP);
  }) {}
  ~rescue_key() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      off_ = true;
    }
    called_off_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_off_;
  bool off_ = false;
  std::thread thread_;
};

bool waits_for_keys_and_deadlines(const pipe_device &device) {
  wdtvcode code = 0;
  ssize_t got = 0;
  device.press(PLAY);
  if (wait_for_key(device.fd(), -1, code, got) != wait_result::event || got != 4 || code != PLAY) {
    return failed("a key that was waiting was not read");
  }
  device.press(UP);
  if (wait_for_key(device.fd(), 1000, code, got) != wait_result::event || code != UP) {
    return failed("a key within the limit was not read");
  }
  int64_t start_ms = monotonic_ms();
  if (wait_for_key(device.fd(), 100, code, got) != wait_result::timeout) return failed("no key: no timeout");
  if (monotonic_ms() - start_ms < 100) return failed("the timeout came early");
  if (wait_for_key(device.fd(), 0, code, got) != wait_result::timeout) return failed("a limit of 0 did not end");
  return true;
}

bool hangup_ends_the_wait(const pipe_device &device) {
  wdtvcode code = 0;
  ssize_t got = 0;
  rescue_key rescue(device);
  std::thread hangup([] {
    std::this_thread::sleep_for(milliseconds(50));
    kill(getpid(), SIGHUP);
  });
  wait_result result = wait_for_key(device.fd(), -1, code, got);
  hangup.join();
  if (result != wait_result::interrupted) return failed("SIGHUP did not end the wait");
  if (!take_reload_request()) return failed("SIGHUP did not ask for a reload");
  if (take_reload_request()) return failed("the reload request was not cleared");
  return true;
}

// ThreadSanitizer runs a signal's handler at points of its own choosing, not
// where the signal lands, which the wakes at random moments depend on.
#if defined(__SANITIZE_THREAD__)
constexpr int wakes_at_random_moments = 0;
#else
constexpr int wakes_at_random_moments = 400;
#endif

// Wakes come at every moment of the wait, before it begins, while it lets
// the signals through and once it waits in the read: none may be lost.
bool no_wake_is_lost(const pipe_device &device) {
  rescue_key rescue(device);
  for (int limit_ms : {-1, 60000}) {
    wdtvcode code = 0;
    ssize_t got = 0;
    wake_event_loop(); // while the loop is busy: the next wait ends at once
    if (wait_for_key(device.fd(), limit_ms, code, got) != wait_result::interrupted) {
      return failed("a wake before the wait was lost");
    }
  }
  for (int i = 0; i < wakes_at_random_moments; ++i) {
    wdtvcode code = 0;
    ssize_t got = 0;
    std::thread waker([i] {
      auto until = steady_clock::now() + microseconds(i % 100 * 3);
      while (steady_clock::now() < until) {
      }
      wake_event_loop();
    });
    wait_result result = wait_for_key(device.fd(), i % 2 == 0 ? -1 : 60000, code, got);
    waker.join();
    if (result != wait_result::interrupted) return failed("a wake was lost");
  }
  return !take_reload_request() || failed("a wake asked for a reload");
}

// Runs in the child of a death test, where DORV_SIM_FAIL is read afresh.
bool waits_end_as_they_should() {
  event_wait_set_up();
  pipe_device device;
  return waits_for_keys_and_deadlines(device) && hangup_ends_the_wait(device) && no_wake_is_lost(device);
}

TEST(EventWait, EndsAtKeysDeadlinesHangUpsAndWakesOnBothKindsOfDriver) {
  for (const char *faults : {"", "nopoll"}) {
    SCOPED_TRACE(std::string("DORV_SIM_FAIL=") + faults);
    setenv("DORV_SIM_FAIL", faults, 1);
    EXPECT_EXIT(std::exit(waits_end_as_they_should() ? 0 : 1), testing::ExitedWithCode(0), "");
  }
}

} // namespace
