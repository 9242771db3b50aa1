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

pthread_t loop_thread;
// The loop's mask while it waits: what it had, less SIGHUP and SIGALRM.
sigset_t wait_mask;

volatile sig_atomic_t reload_requested = 0;
// A signal came since the current wait began.
volatile sig_atomic_t signal_arrived = 0;
// The loop has let the signals through for a read and may be in it.
volatile sig_atomic_t reading = 0;
// The timer may run: set for a read's deadline, or by a handler.
volatile sig_atomic_t timer_set = 0;

// A signal that lands after the loop looked at signal_arrived but before its
// read began would leave the read waiting for the next key. So while the loop
// is there, each signal sets the timer for another SIGALRM a millisecond
// later: the read is interrupted once it has begun. setitimer is a plain
// system call, safe in a handler.
void interrupt_the_read_soon() {
  itimerval soon{{0, 0}, {0, 1000}};
  setitimer(ITIMER_REAL, &soon, nullptr);
  timer_set = 1;
}

void on_signal(int number) {
  int saved_errno = errno;
  if (number == SIGHUP) reload_requested = 1;
  signal_arrived = 1;
  if (reading != 0) interrupt_the_read_soon();
  errno = saved_errno;
}

void install(int number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaddset(&action.sa_mask, SIGALRM);
  sigaction(number, &action, nullptr);
}

void event_signals(sigset_t &set) {
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGALRM);
}

// Sets the timer to send SIGALRM once after ms, or turns it off with 0.
void set_timer_ms(int ms) {
  itimerval timer{{0, 0}, {ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  timer_set = ms > 0;
}

// One read with SIGHUP and SIGALRM let through, ended by SIGALRM after
// limit_ms when that is 0 or more. Returns what read() returns (-1 with EINTR
// when a signal came first).
ssize_t read_until_signal(int native_fd, wdtvcode &code, int limit_ms) {
  if (limit_ms >= 0) set_timer_ms(limit_ms > 0 ? limit_ms : 1);
  sigset_t blocked;
  reading = 1;
  pthread_sigmask(SIG_SETMASK, &wait_mask, &blocked); // delivers what is pending
  ssize_t got = -1;
  int error = EINTR;
  if (signal_arrived == 0) {
    got = read(native_fd, &code, sizeof code);
    error = errno;
  }
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  reading = 0;
  if (timer_set != 0) set_timer_ms(0); // off, whoever set it
  errno = error;
  return got;
}

} // namespace

void event_wait_set_up() {
  loop_thread = pthread_self();
  install(SIGHUP);
  install(SIGALRM);
  sigset_t events;
  event_signals(events);
  pthread_sigmask(SIG_BLOCK, &events, &wait_mask);
  sigdelset(&wait_mask, SIGHUP);
  sigdelset(&wait_mask, SIGALRM);
}

bool take_reload_request() {
  if (reload_requested == 0) return false;
  reload_requested = 0;
  return true;
}

void wake_event_loop() { pthread_kill(loop_thread, SIGALRM); }

wait_result wait_for_key(int native_fd, int wait_ms, wdtvcode &code, ssize_t &got) {
  int64_t start_ms = wait_ms >= 0 ? monotonic_ms() : 0;
  // Signals are blocked until the wait lets them through: whatever came since
  // the loop last looked at its flags is still pending and ends the wait.
  signal_arrived = 0;
  int ready = platform_wait_native(native_fd, wait_ms, &wait_mask);
  if (ready == 0) return wait_result::timeout;
  // EINTR: SIGHUP, a wake or another signal that was let through. Anything
  // else is left to the read, which reports it.
  if (ready < 0 && errno == EINTR) return wait_result::interrupted;
  // Readable, or a driver without poll that always says so: the read may
  // block, so it gets the rest of the wait and the signals.
  int left_ms = wait_ms;
  if (wait_ms > 0) {
    int64_t waited_ms = monotonic_ms() - start_ms;
    left_ms = waited_ms < wait_ms ? wait_ms - static_cast<int>(waited_ms) : 0;
  }
  got = read_until_signal(native_fd, code, left_ms);
  if (got >= 0 || errno != EINTR) return wait_result::event;
  if (wait_ms >= 0 && monotonic_ms() - start_ms >= wait_ms) return wait_result::timeout;
  return wait_result::interrupted;
}

event_signals_let_through::event_signals_let_through() {
  sigset_t events;
  event_signals(events);
  pthread_sigmask(SIG_UNBLOCK, &events, &saved_);
}

event_signals_let_through::~event_signals_let_through() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
