// dorv-web's presses against a recorder of the lines it sends: a tap, a held
// key kept and let go, a holder that vanished, another key, and a daemon
// connection that fails. The times are the real clock's, with wide margins.
#include "dorv_web/key_presser.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "dorv_remote/clock.h"

namespace {

using std::chrono::milliseconds;

// Records each line sent and when; fails every send from fail_from on.
struct line_recorder {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<long long> times;
  size_t fail_from = 1000000;

  static bool send(const std::string &line, std::string &message, void *recorder) {
    line_recorder &self = *static_cast<line_recorder *>(recorder);
    std::lock_guard<std::mutex> lock(self.mutex);
    if (self.lines.size() >= self.fail_from) {
      message = "not connected";
      return false;
    }
    self.lines.push_back(line);
    self.times.push_back(now_ms());
    return true;
  }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  size_t count() { return sent().size(); }
};

press_request request(press_request::verb_type verb, const char *key) {
  press_request made;
  made.verb = verb;
  made.key = key;
  return made;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

TEST(KeyPresser, ATapIsOnePressLine) {
  line_recorder recorder;
  key_presser presser(line_recorder::send, &recorder, 100, 500);
  ASSERT_TRUE(presser.started());
  std::string message;
  EXPECT_EQ(presser.act(request(press_request::PRESS, "HOME"), message), key_presser::DONE);
  EXPECT_EQ(message, "pressed HOME");
  // A page's tap: held and let go at once.
  EXPECT_EQ(presser.act(request(press_request::HOLD, "DOWN"), message), key_presser::DONE);
  EXPECT_EQ(message, "holding DOWN");
  EXPECT_EQ(presser.act(request(press_request::RELEASE, "DOWN"), message), key_presser::DONE);
  EXPECT_EQ(message, "released DOWN after 0 repeats");
  sleep_ms(700);
  EXPECT_EQ(recorder.sent(), (std::vector<std::string>{"REMOTE HOME\n", "REMOTE DOWN\n"}));
}

TEST(KeyPresser, AKeptKeyRepeatsAtThePeriodUntilItIsLetGo) {
  line_recorder recorder;
  key_presser presser(line_recorder::send, &recorder, 100, 500);
  std::string message;
  ASSERT_EQ(presser.act(request(press_request::HOLD, "STOP"), message), key_presser::DONE);
  long long start = now_ms();
  while (now_ms() - start < 1000) {
    sleep_ms(150);
    ASSERT_EQ(presser.act(request(press_request::KEEP, "STOP"), message), key_presser::DONE) << message;
  }
  ASSERT_EQ(presser.act(request(press_request::RELEASE, "STOP"), message), key_presser::DONE);
  size_t at_release = recorder.count();
  EXPECT_EQ(message, "released STOP after " + std::to_string(at_release - 1) + " repeats");
  sleep_ms(700);
  std::vector<std::string> sent = recorder.sent();
  EXPECT_EQ(sent.size(), at_release) << "STOP goes on after its release";
  EXPECT_EQ(sent, std::vector<std::string>(sent.size(), "REMOTE STOP\n"));
  // Held for about a second: a press every 100 ms, none early.
  ASSERT_GE(sent.size(), 8u);
  EXPECT_LE(sent.size(), 14u);
  {
    // Not held while the presser is called: it takes its own lock, then the
    // recorder's.
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // The repeats keep to the rhythm of the first press: one that went out
    // late on a busy machine may be followed by the next on time, closer
    // than a period, but none goes before its moment.
    for (size_t i = 1; i < recorder.times.size(); ++i)
      EXPECT_GE(recorder.times[i] - recorder.times[0], static_cast<long long>(i) * 100 - 10) << "repeat " << i;
  }
  EXPECT_EQ(presser.act(request(press_request::KEEP, "STOP"), message), key_presser::NOT_HELD);
  EXPECT_EQ(message, "STOP is not held");
}

TEST(KeyPresser, AHoldThatNobodyKeepsEndsWithItsLease) {
  line_recorder recorder;
  key_presser presser(line_recorder::send, &recorder, 100, 500);
  std::string message;
  ASSERT_EQ(presser.act(request(press_request::HOLD, "UP"), message), key_presser::DONE);
  sleep_ms(1500);
  size_t sent = recorder.count();
  // Pressed, then repeated until the lease of 500 ms ran out.
  EXPECT_GE(sent, 3u);
  EXPECT_LE(sent, 6u);
  sleep_ms(500);
  EXPECT_EQ(recorder.count(), sent);
  EXPECT_EQ(presser.act(request(press_request::KEEP, "UP"), message), key_presser::NOT_HELD);
  EXPECT_EQ(presser.act(request(press_request::RELEASE, "UP"), message), key_presser::DONE);
  EXPECT_EQ(message, "UP was not held");
}

TEST(KeyPresser, AnotherKeyLetsTheHeldOneGo) {
  line_recorder recorder;
  key_presser presser(line_recorder::send, &recorder, 100, 5000);
  std::string message;
  ASSERT_EQ(presser.act(request(press_request::HOLD, "UP"), message), key_presser::DONE);
  sleep_ms(350);
  ASSERT_EQ(presser.act(request(press_request::PRESS, "HOME"), message), key_presser::DONE);
  sleep_ms(500);
  std::vector<std::string> sent = recorder.sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), "REMOTE HOME\n") << "UP goes on after HOME";
  ASSERT_EQ(presser.act(request(press_request::HOLD, "DOWN"), message), key_presser::DONE);
  sleep_ms(250);
  ASSERT_EQ(presser.act(request(press_request::HOLD, "LEFT"), message), key_presser::DONE);
  sleep_ms(250);
  presser.stop(); // lets LEFT go
  sent = recorder.sent();
  sleep_ms(300);
  EXPECT_EQ(recorder.sent(), sent) << "LEFT goes on after the stop";
  size_t first_left = std::find(sent.begin(), sent.end(), "REMOTE LEFT\n") - sent.begin();
  ASSERT_LT(first_left, sent.size());
  for (size_t i = first_left; i < sent.size(); ++i) EXPECT_EQ(sent[i], "REMOTE LEFT\n");
  EXPECT_EQ(presser.act(request(press_request::PRESS, "HOME"), message), key_presser::NOT_SENT);
}

TEST(KeyPresser, ALineThatCannotGoHoldsNothing) {
  line_recorder recorder;
  recorder.fail_from = 0;
  key_presser presser(line_recorder::send, &recorder, 100, 500);
  std::string message;
  EXPECT_EQ(presser.act(request(press_request::PRESS, "HOME"), message), key_presser::NOT_SENT);
  EXPECT_EQ(message, "not connected");
  EXPECT_EQ(presser.act(request(press_request::HOLD, "UP"), message), key_presser::NOT_SENT);
  EXPECT_EQ(presser.act(request(press_request::KEEP, "UP"), message), key_presser::NOT_HELD);

  // A repeat that cannot go (the connection was lost) ends the hold.
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.fail_from = 2;
  }
  ASSERT_EQ(presser.act(request(press_request::HOLD, "UP"), message), key_presser::DONE);
  sleep_ms(400);
  EXPECT_EQ(recorder.count(), 2u);
  EXPECT_EQ(presser.act(request(press_request::KEEP, "UP"), message), key_presser::NOT_HELD);
}

} // namespace
