// How the event loop waits; see event_wait.h.
#include "dorvd/event_wait.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include "dorvd/monotonic_clock.h"
#include "platform/platform.h"

namespace {

// The loop's mask while it waits: what it had, less SIGHUP and SIGALRM.
sigset_t wait_mask;

volatile sig_atomic_t reload_requested = 0;
// A signal came since the current wait began.
volatile sig_atomic_t signal_arrived = 0;
// The loop has let the signals through for a read and may be in it.
volatile sig_atomic_t reading = 0;

// Sets the timer to send SIGALRM once after ms, or turns it off with 0.
// setitimer is a plain system call, safe in a handler.
__attribute__((noinline)) void set_timer_ms(int ms) {
  itimerval timer{{0, 0}, {ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// Leaves errno alone: setitimer with valid values does not fail.
void on_signal(int number) {
  if (number == SIGHUP) reload_requested = 1;
  signal_arrived = 1;
  // A signal that lands after the loop looked at signal_arrived but before
  // its read began would leave the read waiting for the next key. So while
  // the loop is there, each signal sets the timer for another SIGALRM a
  // millisecond later: the read is interrupted once it has begun.
  if (reading != 0) set_timer_ms(1);
}

} // namespace

void event_wait_set_up() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaddset(&action.sa_mask, SIGALRM);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGALRM, &action, nullptr);
  pthread_sigmask(SIG_BLOCK, &action.sa_mask, &wait_mask);
  sigdelset(&wait_mask, SIGHUP);
  sigdelset(&wait_mask, SIGALRM);
}

bool take_reload_request() {
  if (reload_requested == 0) return false;
  reload_requested = 0;
  return true;
}

// Only the loop's thread ever lets SIGALRM through: a signal to the process
// reaches it in its wait, or waits for it.
void wake_event_loop() { kill(getpid(), SIGALRM); }

wait_result wait_for_key(int native_fd, int wait_ms, wdtvcode &code, ssize_t &got) {
  // Milliseconds wrap modulo 2^32: only the distance to the deadline counts.
  uint32_t deadline_ms = wait_ms >= 0 ? static_cast<uint32_t>(monotonic_ms()) + static_cast<uint32_t>(wait_ms) : 0;
  // Signals are blocked until the wait lets them through: whatever came since
  // the loop last looked at its flags is still pending and ends the wait.
  signal_arrived = 0;
  int ready = platform_wait_native(native_fd, wait_ms, &wait_mask);
  if (ready == 0) return wait_result::timeout;
  // EINTR: SIGHUP, a wake or another signal that was let through. Anything
  // else is left to the read, which reports it.
  if (ready < 0 && errno == EINTR) return wait_result::interrupted;
  // Readable, or a driver without poll that always says so and whose read
  // blocks: the read lets the signals through, and a timer ends it at the
  // deadline.
  if (wait_ms >= 0) set_timer_ms(wait_ms > 0 ? wait_ms : 1);
  sigset_t blocked;
  reading = 1;
  pthread_sigmask(SIG_SETMASK, &wait_mask, &blocked); // delivers what is pending
  got = -1;
  int error = EINTR;
  if (signal_arrived == 0) {
    got = read(native_fd, &code, sizeof code);
    error = errno;
  }
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  reading = 0;
  if (wait_ms >= 0 || signal_arrived != 0) set_timer_ms(0); // off, whoever set it
  errno = error;
  if (got >= 0 || error != EINTR) return wait_result::event;
  bool passed = static_cast<int32_t>(static_cast<uint32_t>(monotonic_ms()) - deadline_ms) >= 0;
  return wait_ms >= 0 && passed ? wait_result::timeout : wait_result::interrupted;
}

const sigset_t &event_wait_mask() { return wait_mask; }
