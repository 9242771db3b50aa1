// A command line sent alone, and the wait for dorvd's close behind it.
#include "dorv_remote/send_line.h"

#include <cerrno>
#include <sys/socket.h>

#include "dorv_remote/connection.h"
#include "platform/unique_fd.h"

namespace {

// How often the wait asks whether to stop.
constexpr long long STOP_POLL_MS = 200;

// The error that ended the connection and was not yet reported by a call
// (SO_ERROR), or 0.
int pending_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
  return error;
}

} // namespace

line_outcome send_failure_outcome(int error, int pending) {
  // A shutdown after the reset finds the connection gone (ENOTCONN), with the
  // reset's error still pending.
  if (error == ECONNRESET || (error == ENOTCONN && pending != 0)) return line_outcome::reset;
  // The daemon's close had come first, and its reset behind our line.
  if (error == EPIPE) return line_outcome::closed_first;
  return line_outcome::send_failed;
}

line_outcome receive_failure_outcome(int error) {
  return error == ECONNRESET ? line_outcome::reset : line_outcome::lost;
}

line_outcome end_of_stream_outcome(int pending, long long took_ms, unsigned long pause_ms) {
  // A daemon that closed before our line arrived answers the line with a
  // reset, which may come behind its end of stream.
  if (pending != 0) return line_outcome::reset;
  if (took_ms < static_cast<long long>(pause_ms)) return line_outcome::closed_early;
  return line_outcome::executed;
}

namespace {

// Waits until the moment at_ms (now_ms clock), reading and dropping what
// dorvd sends meanwhile (notifications). Returns false with result's outcome
// set when the wait is stopped or the connection ends first.
bool wait_for_moment(int fd, long long at_ms, const line_send_options &options, line_result &result) {
  char buffer[4096];
  for (;;) {
    long long left = at_ms - now_ms();
    if (left <= 0) return true;
    if (options.stop_requested != nullptr && options.stop_requested(options.context)) {
      result.outcome = line_outcome::stopped;
      return false;
    }
    ssize_t got = receive_within(fd, buffer, sizeof buffer, static_cast<int>(left < STOP_POLL_MS ? left : STOP_POLL_MS));
    if (got == 0) {
      result.outcome = line_outcome::closed_first;
      return false;
    }
    if (got > 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) continue;
    result.error = errno;
    result.outcome = receive_failure_outcome(result.error);
    return false;
  }
}


// Ends the sending side of fd, whose last line went at start (now_ms clock)
// holding pause_ms of pauses, and waits for dorvd's close. Fills result.
void finish_and_wait(int fd, long long start, unsigned long pause_ms, const line_send_options &options,
                     line_result &result) {
  if (shutdown(fd, SHUT_WR) != 0) {
    result.error = errno;
    result.outcome = send_failure_outcome(result.error, pending_error(fd));
    return;
  }
  // Waiting for the close returns only once the keys are pressed, so that
  // callers can chain lines; and reading what comes meanwhile (notifications)
  // keeps our close from turning into a reset.
  char buffer[4096];
  for (;;) {
    if (options.stop_requested != nullptr && options.stop_requested(options.context)) {
      result.outcome = line_outcome::stopped;
      return;
    }
    long long left = result.limit_ms - (now_ms() - start);
    long long wait_ms = left <= 0 ? 0 : left < STOP_POLL_MS ? left : STOP_POLL_MS;
    ssize_t got = receive_within(fd, buffer, sizeof buffer, static_cast<int>(wait_ms));
    if (got == 0) break;
    if (got > 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno != ETIMEDOUT) {
      result.error = errno;
      result.outcome = receive_failure_outcome(result.error);
      return;
    }
    if (left <= 0) {
      result.outcome = line_outcome::not_closed;
      return;
    }
  }
  result.took_ms = now_ms() - start;
  result.outcome = end_of_stream_outcome(pending_error(fd), result.took_ms, pause_ms);
}

// Sends text on fd; false with result's outcome set when it cannot.
bool send_text(int fd, const std::string &text, const line_send_options &options, line_result &result) {
  if (send_within(fd, text.data(), text.size(), options.send_stall_ms)) return true;
  result.error = errno;
  result.outcome = send_failure_outcome(result.error, pending_error(fd));
  return false;
}

} // namespace

line_result send_line_and_wait(const daemon_address &address, const command_line &line,
                               const line_send_options &options) {
  line_result result;
  result.limit_ms = static_cast<long long>(line.pause_ms) + options.margin_ms;
  unique_fd fd(connect_daemon(address, options.connect_timeout_ms, result.message));
  if (!fd.valid()) {
    result.outcome = line_outcome::not_connected;
    return result;
  }
  // The daemon begins the line once its newline has arrived, so not before
  // this moment: a close that comes before the line's pauses are over cannot
  // follow the whole line.
  long long start = now_ms();
  if (send_text(fd.get(), line.text, options, result)) finish_and_wait(fd.get(), start, line.pause_ms, options, result);
  return result;
}

line_result send_lines_and_wait(const daemon_address &address, const timed_line *lines, size_t count,
                                unsigned long pause_ms, const line_send_options &options) {
  line_result result;
  result.limit_ms = static_cast<long long>(pause_ms) + options.margin_ms;
  unique_fd fd(connect_daemon(address, options.connect_timeout_ms, result.message));
  if (!fd.valid()) {
    result.outcome = line_outcome::not_connected;
    return result;
  }
  long long first = now_ms(), start = first;
  for (const timed_line *line = lines; line != lines + count; ++line) {
    if (!wait_for_moment(fd.get(), first + line->at_ms, options, result)) return result;
    start = now_ms(); // as for a line alone
    if (!send_text(fd.get(), line->text, options, result)) return result;
  }
  finish_and_wait(fd.get(), start, pause_ms, options, result);
  return result;
}
