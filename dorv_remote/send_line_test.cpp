// A line sent alone: how the errors seen decide the outcome, and the whole
// send and wait against stand-in daemons on loopback.
#include "dorv_remote/send_line.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>

#include "dorv_remote/stand_in_daemon.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(SendLineOutcome, TheSendsErrorTellsAResetFromAnEarlyCloseAndOtherFailures) {
  struct {
    int error, pending_error;
    line_outcome outcome;
  } cases[] = {
      {ECONNRESET, 0, line_outcome::reset},
      // A shutdown after the reset: the connection is gone, its error pending.
      {ENOTCONN, ECONNRESET, line_outcome::reset},
      {ENOTCONN, EPIPE, line_outcome::reset},
      {ENOTCONN, 0, line_outcome::send_failed},
      {EPIPE, 0, line_outcome::closed_first},
      {ETIMEDOUT, 0, line_outcome::send_failed}, // the connection took nothing
      {EHOSTUNREACH, 0, line_outcome::send_failed},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(send_failure_outcome(c.error, c.pending_error), c.outcome) << std::strerror(c.error);
  }
  EXPECT_EQ(receive_failure_outcome(ECONNRESET), line_outcome::reset);
  EXPECT_EQ(receive_failure_outcome(EHOSTUNREACH), line_outcome::lost);
  EXPECT_EQ(receive_failure_outcome(EPIPE), line_outcome::lost);
}

TEST(SendLineOutcome, AnEndOfStreamCountsOnlyAfterThePausesAndWithoutAResetBehindIt) {
  struct {
    int pending_error;
    long long took_ms;
    unsigned long pause_ms;
    line_outcome outcome;
  } cases[] = {
      {0, 0, 0, line_outcome::executed},
      {0, 500, 500, line_outcome::executed},
      {0, 12000, 500, line_outcome::executed},
      {0, 499, 500, line_outcome::closed_early},
      // The daemon had closed before the line came, and answered it with a
      // reset that arrived behind its end of stream: with pauses or without.
      {ECONNRESET, 0, 0, line_outcome::reset},
      {EPIPE, 3, 0, line_outcome::reset},
      {ECONNRESET, 600, 500, line_outcome::reset},
      {ECONNRESET, 10, 500, line_outcome::reset},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(end_of_stream_outcome(c.pending_error, c.took_ms, c.pause_ms), c.outcome)
        << c.pending_error << " " << c.took_ms << " " << c.pause_ms;
  }
}

// A line of HOME and a pause of pause_ms, as build_command_line makes it.
command_line checked_line(unsigned long pause_ms) {
  command_line line;
  line.text = pause_ms > 0 ? "HOME " + std::to_string(pause_ms) + "\n" : "HOME\n";
  line.pause_ms = pause_ms;
  return line;
}

TEST(SendLineAndWait, ReturnsOnceTheDaemonClosedAfterThePauses) {
  one_shot_daemon daemon(one_shot_daemon::EXECUTE_LINE, 300);
  ASSERT_GT(daemon.port(), 0);
  auto start = steady_clock::now();
  line_result result = send_line_and_wait(daemon.address(), checked_line(300), {});
  EXPECT_EQ(result.outcome, line_outcome::executed) << result.error;
  EXPECT_GE(result.took_ms, 300);
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ(result.limit_ms, 300 + LINE_DONE_MARGIN_MS);
}

TEST(SendLineAndWait, AnEndThatCannotFollowTheLineIsAFailure) {
  struct {
    one_shot_daemon::ending how;
    unsigned long pause_ms;
    line_outcome outcome;
  } cases[] = {
      {one_shot_daemon::CLOSE_AFTER_LINE, 5000, line_outcome::closed_early},
      {one_shot_daemon::RESET_AFTER_LINE, 0, line_outcome::reset},
      {one_shot_daemon::RESET_AFTER_LINE, 5000, line_outcome::reset},
  };
  for (const auto &c : cases) {
    one_shot_daemon daemon(c.how);
    ASSERT_GT(daemon.port(), 0);
    line_result result = send_line_and_wait(daemon.address(), checked_line(c.pause_ms), {});
    EXPECT_EQ(result.outcome, c.outcome) << c.how << " " << c.pause_ms << ": " << std::strerror(result.error);
  }
  // A daemon that closed before the line arrived: the line answered with a
  // reset (in the send, or behind the end of stream), or the close seen
  // before the pauses; never success.
  one_shot_daemon closed(one_shot_daemon::CLOSE_UNREAD);
  ASSERT_GT(closed.port(), 0);
  line_result result = send_line_and_wait(closed.address(), checked_line(5000), {});
  EXPECT_NE(result.outcome, line_outcome::executed);
}

TEST(SendLineAndWait, GivesUpAtTheLimitOrWhenAskedToStop) {
  one_shot_daemon holding(one_shot_daemon::HOLD_AFTER_LINE);
  ASSERT_GT(holding.port(), 0);
  line_send_options options;
  options.margin_ms = 300;
  auto start = steady_clock::now();
  line_result result = send_line_and_wait(holding.address(), checked_line(0), options);
  EXPECT_EQ(result.outcome, line_outcome::not_closed);
  EXPECT_EQ(result.limit_ms, 300);
  // It waited for the limit (counted in whole milliseconds).
  EXPECT_GE(steady_clock::now() - start, milliseconds(250));

  one_shot_daemon stopping(one_shot_daemon::HOLD_AFTER_LINE);
  ASSERT_GT(stopping.port(), 0);
  int asked = 0;
  options.margin_ms = LINE_DONE_MARGIN_MS;
  options.stop_requested = [](void *count) { return ++*static_cast<int *>(count) > 2; };
  options.context = &asked;
  start = steady_clock::now();
  result = send_line_and_wait(stopping.address(), checked_line(0), options);
  EXPECT_EQ(result.outcome, line_outcome::stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_LT(steady_clock::now() - start, milliseconds(LINE_DONE_MARGIN_MS));
}

TEST(SendLinesAndWait, SendsEachLineAtItsMomentThenWaitsForTheClose) {
  recording_daemon daemon;
  ASSERT_GT(daemon.port(), 0);
  std::vector<timed_line> lines{{0, "REMOTE STOP\n"}, {200, "REMOTE STOP\n"}, {400, "REMOTE HOME\n"}};
  line_result result = send_lines_and_wait(daemon.address(), lines.data(), lines.size(), 0, {});
  EXPECT_EQ(result.outcome, line_outcome::executed) << std::strerror(result.error);
  std::vector<recording_daemon::line> seen = daemon.lines();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].text, lines[i].text);
  // Not sent at once: each waited for its moment (200 ms, with room for a
  // slow machine's clock reading).
  EXPECT_GE(seen[1].at_ms - seen[0].at_ms, 150);
  EXPECT_GE(seen[2].at_ms - seen[1].at_ms, 150);
}

TEST(SendLinesAndWait, ADaemonThatClosesBetweenTheLinesIsAFailure) {
  one_shot_daemon daemon(one_shot_daemon::CLOSE_AFTER_LINE);
  ASSERT_GT(daemon.port(), 0);
  timed_line lines[] = {{0, "REMOTE UP\n"}, {1000, "REMOTE UP\n"}};
  line_result result = send_lines_and_wait(daemon.address(), lines, 2, 0, {});
  EXPECT_EQ(result.outcome, line_outcome::closed_first) << std::strerror(result.error);
}

TEST(SendLineAndWait, SaysWhyThereIsNoConnection) {
  loopback_port refusing(-1);
  ASSERT_GT(refusing.port, 0);
  line_result result = send_line_and_wait(refusing.address(), checked_line(0), {});
  EXPECT_EQ(result.outcome, line_outcome::not_connected);
  EXPECT_EQ(result.message,
            "cannot connect to 127.0.0.1:" + std::to_string(refusing.port) + ": " + std::strerror(ECONNREFUSED));
}

} // namespace
