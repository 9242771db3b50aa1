// One command line, or lines sent at their moments, on a connection of
// their own, and the wait until dorvd has executed them: dorvd closes such a
// connection once it has read its end and executed the lines, pauses
// included. For dorv-remote send and press, and dorv-web's lines with pauses.
#pragma once

#include <cstddef>
#include <string>

#include "dorv_remote/client_core.h"

// How long past its pauses a line may take before dorvd closes the
// connection (its keys, and a busy machine).
constexpr long long LINE_DONE_MARGIN_MS = 10000;

// How a line sent alone ended.
enum class line_outcome {
  executed,      // dorvd closed the connection after the line's pauses: it ran whole
  not_connected, // no connection was made (line_result::message says why)
  reset,         // dorvd reset the connection, at once or behind its end of
                 // stream: it may not have taken the line (dorvd resets the
                 // connections beyond its client limit)
  closed_first,  // dorvd had closed the connection before the line arrived,
                 // or between two lines sent at their moments
  send_failed,   // the line could not be sent (line_result::error)
  closed_early,  // dorvd closed before the line's pauses could be over
  not_closed,    // dorvd kept the connection open past the limit
  stopped,       // the caller's stop came first; the rest of the line may not run
  lost,          // the connection failed while waiting (line_result::error)
};

struct line_result {
  line_outcome outcome = line_outcome::executed;
  int error = 0;          // errno, for send_failed and lost
  long long took_ms = 0;  // from the send to dorvd's close
  long long limit_ms = 0; // the line's pauses plus margin_ms
  std::string message;    // for not_connected: connect_daemon's one line
};

struct line_send_options {
  int connect_timeout_ms = 5000;
  int send_stall_ms = 10000; // the longest time the connection may take no byte
  long long margin_ms = LINE_DONE_MARGIN_MS;
  // Asked every 200 ms while waiting: true ends the wait with stopped. Null:
  // the wait is never stopped.
  bool (*stop_requested)(void *context) = nullptr;
  void *context = nullptr;
};

// Connects to address, sends line.text (a checked line with its newline),
// ends the sending side and reads (and drops) what comes until dorvd closes,
// at most line.pause_ms + options.margin_ms. Returns executed only when dorvd
// closed in order once the pauses could be over; otherwise how it failed.
line_result send_line_and_wait(const daemon_address &address, const command_line &line,
                               const line_send_options &options);

// Connects to address and sends each of the count lines (checked lines with
// their newlines) at its moment, at_ms after the first, reading and dropping what
// comes meanwhile; then ends the sending side and waits for dorvd's close
// as send_line_and_wait does, counting from the last line, which holds
// pause_ms of pauses. The outcome is send_line_and_wait's, and closed_first
// when dorvd closes before the last line has gone.
line_result send_lines_and_wait(const daemon_address &address, const timed_line *lines, size_t count,
                                unsigned long pause_ms, const line_send_options &options);

// ---- The decisions, on the errors seen --------------------------------------

// The outcome of a send or shutdown that failed with error, while the socket
// held pending_error (SO_ERROR): reset, closed_first or send_failed.
line_outcome send_failure_outcome(int error, int pending_error);

// The outcome of a receive that failed with error while waiting for the close
// (not a time-out): reset or lost.
line_outcome receive_failure_outcome(int error);

// The outcome of dorvd's end of stream, took_ms after the send, with the
// socket's pending_error read behind it: reset, closed_early or executed.
line_outcome end_of_stream_outcome(int pending_error, long long took_ms, unsigned long pause_ms);
