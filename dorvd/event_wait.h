// How the event loop waits: for the next code word of "/dev/ir.native", the
// deadline of a held-back press, a reload request (SIGHUP) or a wake from
// another thread, whether the driver supports poll or not.
//
// SIGHUP and SIGALRM are blocked in every thread and get through only while
// the loop waits, so that they cut short nothing else (a pause of a sequence,
// a write, a client's receive). A driver without poll is readable for ppoll
// at once and its read blocks; the read is therefore made with both signals
// let through, a timer (SIGALRM) ending it at the deadline.
#pragma once

#include <csignal>
#include <sys/types.h>

#include "ir_io/ir_io.h"

// Installs the handlers of SIGHUP and SIGALRM, without SA_RESTART so that a
// wait ends on them, and blocks both in the calling thread, the event loop's.
// Call before any other thread starts, so that every thread inherits the mask.
void event_wait_set_up();

// Whether SIGHUP came since the last call; clears the request.
bool take_reload_request();

// Ends the event loop's wait, from any thread; when the loop is not waiting,
// its next wait ends at once.
void wake_event_loop();

enum class wait_result {
  event,       // a read returned: got holds its result, code the bytes read
  timeout,     // wait_ms passed first
  interrupted, // SIGHUP, a wake or another signal came first
};

// Waits up to wait_ms (-1: no limit) for a code word of native_fd and reads
// it. Returns event also when the read failed (got -1 with errno set) or
// gave less than a word.
wait_result wait_for_key(int native_fd, int wait_ms, wdtvcode &code, ssize_t &got);

// The loop's signal mask while it waits: the one the daemon started with,
// SIGHUP and SIGALRM let through. A shell command starts with it; a signal
// meanwhile only sets its flag.
const sigset_t &event_wait_mask();
