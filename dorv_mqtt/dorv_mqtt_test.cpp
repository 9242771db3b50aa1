// dorv-mqtt between dorvd on the simulated player and a Mosquitto broker of
// the test's own: discovery, gestures, commands, availability and the loss
// of either side.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "dorv_mqtt/mqtt_test_support.h"
#include "platform/unique_fd.h"
#include "test_support/daemon.h"
#include "test_support/test_support.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t HOME = 0xF9067984u, PLAY = 0xF50A7984u, DOWN = 0xFF007984u, EJECT = 0xEF107984u;
// Keys that only the tests' warm-up presses.
constexpr uint32_t OPTION = 0xE51A7984u, SEARCH = 0xF00F7984u;

const std::string NODE = "testnode";
const std::string AVAILABILITY = "dorv/testnode/availability";
const std::string REMOTE = "dorv/testnode/remote";
const std::string PRESS = "dorv/testnode/press";
const std::string SEND = "dorv/testnode/send";
// 17 keys: three device triggers and a button each, and the event entity.
constexpr size_t DISCOVERY_COUNT = 17 * 3 + 17 + 1 + 1;

// The dorv-mqtt under test: this build's, or the one that DORV_MQTT_PROGRAM
// names, started through DORV_MQTT_RUNNER when that is set. So the host
// build runs these tests, with the host's broker, against the player build
// under the player's old kernel:
//   DORV_MQTT_PROGRAM=build-player/dorv_mqtt/dorv-mqtt
//   DORV_MQTT_RUNNER=build-tools/run-linux-2.6.22 (both in the environment of)
//   ctest --test-dir build -L dorv_mqtt
std::string bridge_program() {
  const char *given = std::getenv("DORV_MQTT_PROGRAM");
  return given != nullptr && *given != '\0' ? given : DORV_MQTT_PATH;
}

program_command bridge_command(const std::vector<std::string> &args) {
  const char *runner = std::getenv("DORV_MQTT_RUNNER");
  if (runner == nullptr || *runner == '\0') return {bridge_program(), args};
  std::vector<std::string> with_program{bridge_program()};
  with_program.insert(with_program.end(), args.begin(), args.end());
  return {runner, with_program};
}

// dorvd on its own simulated player, which can be killed and started again
// on the same port.
struct running_daemon {
  daemon_root root;
  std::unique_ptr<daemon_process> process;
  int port = -1;
  unique_fd remote;
  running_daemon() { start({}); }
  void start(const daemon_options &options) {
    process = std::make_unique<daemon_process>(DORVD_PATH, root, options);
    port = process->wait_until_ready();
    remote.reset(open_remote(root));
  }
  void kill_it() { process.reset(); }
  void restart() { start({"0", {"DORV_SIM_PORT=" + std::to_string(port)}}); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  void tap(uint32_t code) { press_key(remote.get(), code); }
  // The key held for duration: its press, then a repeat every 50 ms.
  void hold(uint32_t code, milliseconds duration) {
    for (auto end = std::chrono::steady_clock::now() + duration; std::chrono::steady_clock::now() < end;) {
      press_key(remote.get(), code);
      usleep(50 * 1000);
    }
  }
  bool player_received(const std::vector<uint32_t> &codes) {
    return wait_until([&] { return root.received() == codes; }, seconds(20));
  }
};

// A broker, dorvd, and dorv-mqtt between them once started.
struct bridge_setup {
  temp_dir dir;
  int port = free_loopback_port();
  mqtt_broker broker;
  running_daemon daemon;
  std::unique_ptr<child_process> bridge;

  explicit bridge_setup(const std::string &broker_config = "") : broker(dir, port, broker_config) {
    EXPECT_TRUE(broker.wait_until_listening()) << broker.log();
    EXPECT_GT(daemon.port, 0);
  }
  ~bridge_setup() {
    if (bridge == nullptr) return;
    program_result end = bridge->stop(SIGTERM);
    for (const char *report : {"Sanitizer", "runtime error"})
      EXPECT_EQ(end.err.find(report), std::string::npos) << end.err;
  }
  std::vector<std::string> arguments(const std::vector<std::string> &extra) const {
    std::vector<std::string> args{"--broker", "127.0.0.1:" + std::to_string(port), "--node", NODE, "--daemon",
                                  daemon.address()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  void start_bridge(const std::vector<std::string> &extra = {}) {
    program_command command = bridge_command(arguments(extra));
    bridge = std::make_unique<child_process>(command.path, command.argv);
  }
  std::unique_ptr<mqtt_observer> observer(const std::vector<std::string> &patterns) {
    auto watcher = std::make_unique<mqtt_observer>(port);
    for (const std::string &pattern : patterns) EXPECT_TRUE(watcher->subscribe(pattern)) << pattern;
    return watcher;
  }
  // Lines of dorv-mqtt's standard error so far.
  std::vector<std::string> err_lines() {
    bridge->drain();
    std::vector<std::string> lines;
    const std::string &err = bridge->err();
    for (size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(err.substr(start, end - start));
    return lines;
  }
};

// The payloads that arrived on topic, in order.
std::vector<std::string> payloads(const mqtt_observer &watcher, const std::string &topic) {
  std::vector<std::string> found;
  for (const received_message &message : watcher.on(topic)) found.push_back(message.payload);
  return found;
}

// dorvd takes a new client into its list of listeners a moment after the
// connection is made: a press in between passes the client by. Presses keys
// of no other use, alternately, until the bridge passes one on.
bool wait_until_heard(running_daemon &daemon, mqtt_observer &watcher) {
  for (int i = 0; i < 40; ++i) {
    daemon.tap(i % 2 == 0 ? OPTION : SEARCH);
    if (watcher.wait_until([&] { return !watcher.on(REMOTE).empty(); }, milliseconds(500))) return true;
  }
  return false;
}

// The gestures on the remote topic, without the warm-up's.
std::vector<std::string> presses(const mqtt_observer &watcher) {
  std::vector<std::string> found;
  for (const std::string &payload : payloads(watcher, REMOTE))
    if (payload.find("option") == std::string::npos && payload.find("search") == std::string::npos)
      found.push_back(payload);
  return found;
}

// Waits until the last message on topic is payload.
bool last_is(mqtt_observer &watcher, const std::string &topic, const std::string &payload,
             milliseconds timeout = seconds(20)) {
  return watcher.wait_until(
      [&] {
        std::vector<std::string> found = payloads(watcher, topic);
        return !found.empty() && found.back() == payload;
      },
      timeout);
}

std::vector<received_message> discovery_of(const mqtt_observer &watcher, const std::string &prefix) {
  std::vector<received_message> found;
  for (const received_message &message : watcher.messages())
    if (discovery_component(message.topic, prefix) != "") found.push_back(message);
  return found;
}

class DorvMqtt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mosquitto_program().empty())
      GTEST_SKIP() << "Debian's broker (package mosquitto) is not installed: the tests of dorv-mqtt against a "
                      "broker are skipped";
#ifdef DORV_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "this test runs inside the player's kernel profile, where the host's broker cannot serve; "
                    "the host build runs these tests against the player build (see bridge_program)";
#endif
  }
};

TEST_F(DorvMqtt, PublishesRetainedDiscoveryThatMeetsTheSchema) {
  bridge_setup setup;
  setup.start_bridge();
  auto availability = setup.observer({AVAILABILITY});
  ASSERT_TRUE(last_is(*availability, AVAILABILITY, "online")) << setup.bridge->err();

  // A hub that comes later gets everything from the broker's store.
  auto hub = setup.observer({"homeassistant/#", "dorv/#"});
  ASSERT_TRUE(hub->wait_until([&] { return discovery_of(*hub, "homeassistant").size() >= DISCOVERY_COUNT; }));
  hub->serve_for(milliseconds(300));
  std::vector<received_message> discovery = discovery_of(*hub, "homeassistant");
  EXPECT_EQ(discovery.size(), DISCOVERY_COUNT);

  std::vector<schema_rule> rules;
  std::string error;
  ASSERT_TRUE(load_schema(DORV_MQTT_SCHEMA, rules, error)) << error;
  std::map<std::string, json_value> by_topic;
  for (const received_message &message : discovery) {
    EXPECT_TRUE(message.retained) << message.topic;
    std::vector<std::string> problems =
        schema_problems(rules, discovery_component(message.topic, "homeassistant"), message.payload);
    EXPECT_TRUE(problems.empty()) << message.topic << ": " << ::testing::PrintToString(problems);
    ASSERT_TRUE(parse_json(message.payload, by_topic[message.topic], error)) << error;
  }
  const json_value &long_play = by_topic["homeassistant/device_automation/dorv_testnode/play_long/config"];
  EXPECT_EQ(long_play.member("type")->text, "button_long_press");
  EXPECT_EQ(long_play.member("subtype")->text, "PLAY");
  EXPECT_EQ(long_play.member("topic")->text, REMOTE);
  const json_value &remote = by_topic["homeassistant/event/dorv_testnode/remote/config"];
  ASSERT_NE(remote.member("event_types"), nullptr);
  EXPECT_EQ(remote.member("event_types")->items.size(), 17u * 3);
  const json_value &home = by_topic["homeassistant/button/dorv_testnode/home/config"];
  ASSERT_NE(home.member("command_topic"), nullptr);
  EXPECT_EQ(home.member("command_topic")->text, PRESS);
  EXPECT_EQ(home.member("payload_press")->text, "HOME");

  std::vector<received_message> state = hub->on(AVAILABILITY);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].payload, "online");
  EXPECT_TRUE(state[0].retained);
}

// The gestures with thresholds far apart, so that a busy machine cannot move
// a press across one: a key is let go 600 ms after its last notification
// (--delay-ms 500), is long once held 400 ms, and a second press up to 1500 ms
// after the first is let go makes a double press. The simulated remote's
// held key repeats every 50 ms; the two presses of the double press are
// 1100 ms apart. dorvd runs with an IR delay of 0, so that it counts every
// equal code as a repeat: the bridge's own window decides.
TEST_F(DorvMqtt, ATapALongPressAndADoublePressGiveOneTriggerMessageEach) {
  bridge_setup setup;
  setup.start_bridge({"--delay-ms", "500", "--long-ms", "400", "--gap-ms", "1500"});
  auto watcher = setup.observer({AVAILABILITY, REMOTE});
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  ASSERT_TRUE(wait_until_heard(setup.daemon, *watcher)) << setup.bridge->err();
  struct {
    const char *what;
    std::function<void()> press;
    std::string payload;
  } cases[] = {
      {"a tap", [&] { setup.daemon.tap(PLAY); }, "{\"event_type\":\"play\"}"},
      {"a key held for a second", [&] { setup.daemon.hold(HOME, milliseconds(1000)); },
       "{\"event_type\":\"home_long\"}"},
      {"two taps 1.1 s apart",
       [&] {
         setup.daemon.tap(DOWN);
         usleep(1100 * 1000);
         setup.daemon.tap(DOWN);
       },
       "{\"event_type\":\"down_double\"}"},
  };
  std::vector<std::string> expected;
  for (const auto &c : cases) {
    c.press();
    expected.push_back(c.payload);
    ASSERT_TRUE(watcher->wait_until([&] { return presses(*watcher).size() >= expected.size(); }))
        << c.what << "\n" << setup.bridge->err();
    EXPECT_EQ(presses(*watcher).back(), c.payload) << c.what;
  }
  // Long enough for any gesture still open to be decided (let go, then the gap).
  watcher->serve_for(milliseconds(2500));
  EXPECT_EQ(presses(*watcher), expected);
  for (const received_message &message : watcher->on(REMOTE)) EXPECT_FALSE(message.retained);

  // Presses are never kept: a hub that comes later hears none of them.
  auto late = setup.observer({REMOTE});
  late->serve_for(milliseconds(300));
  EXPECT_TRUE(late->on(REMOTE).empty());
}

// The mode that the mode file holds is the sensor's state, retained, and
// each change is published once; a file without a mode publishes nothing.
TEST_F(DorvMqtt, TheModeFileIsTheRetainedStateOfTheModeSensor) {
  const std::string MODE = "dorv/testnode/mode";
  bridge_setup setup;
  std::string mode_file = setup.dir.file("dorvd.mode");
  // Written whole, as dorvd writes it: a torn read would count as a change.
  auto write_mode = [&](const std::string &content) {
    write_file(mode_file + ".new", content);
    ASSERT_EQ(rename((mode_file + ".new").c_str(), mode_file.c_str()), 0);
  };
  write_mode("music\n");
  setup.start_bridge({"--mode-file", mode_file});
  auto watcher = setup.observer({MODE});
  ASSERT_TRUE(last_is(*watcher, MODE, "music")) << setup.bridge->err();
  write_mode("my music\n"); // no mode name: nothing to publish
  watcher->serve_for(milliseconds(2500));
  write_mode("video\n");
  ASSERT_TRUE(last_is(*watcher, MODE, "video")) << setup.bridge->err();
  EXPECT_EQ(payloads(*watcher, MODE), (std::vector<std::string>{"music", "video"}));

  // A hub that subscribes later gets the mode from the broker's store.
  auto later = setup.observer({MODE});
  ASSERT_TRUE(later->wait_until([&] { return !later->on(MODE).empty(); })) << setup.bridge->err();
  EXPECT_EQ(later->on(MODE).front().payload, "video");
  EXPECT_TRUE(later->on(MODE).front().retained);
}

TEST_F(DorvMqtt, ButtonsAndCommandLinesReachThePlayer) {
  bridge_setup setup;
  setup.start_bridge();
  auto watcher = setup.observer({AVAILABILITY});
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  // A button presses its key as the remote does, through dorvd's events (here
  // an alias of PLAY); a command line goes straight to the player.
  const std::string config = setup.daemon.root.file("tmp/dorv.conf");
  write_file(config, "[Play is home]\ncode = PLAY\ntype = alias\nalias = HOME\n");
  ASSERT_EQ(chmod(config.c_str(), 0644), 0);
  ASSERT_EQ(kill(setup.daemon.process->pid(), SIGHUP), 0);
  ASSERT_TRUE(setup.daemon.process->wait_for_out("Reloaded 1 event\n")) << setup.daemon.process->out();
  ASSERT_TRUE(watcher->publish(PRESS, "PLAY"));
  EXPECT_TRUE(setup.daemon.player_received({HOME})) << setup.bridge->err();
  ASSERT_TRUE(watcher->publish(SEND, "PLAY 50 DOWN"));
  EXPECT_TRUE(setup.daemon.player_received({HOME, PLAY, DOWN})) << setup.bridge->err();
  for (const std::string &line : setup.err_lines()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
}

TEST_F(DorvMqtt, BadCommandsAreRefusedWithOneLineAndNothingIsSent) {
  bridge_setup setup;
  setup.start_bridge();
  auto watcher = setup.observer({AVAILABILITY});
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  struct {
    std::string topic;
    std::string payload;
    std::string line;
  } cases[] = {
      {SEND, "HOME PLAYY DOWN", "refused a message on " + SEND + ": 'PLAYY' is not a key name"},
      {SEND, std::string("HOME\0DOWN", 9), "refused a message on " + SEND + ": 'HOME\\x00DOWN' is not a key name"},
      {SEND, std::string(1 << 20, 'H'),
       "refused a message on " + SEND + ": a payload of 1048576 bytes is longer than a command line"},
      {PRESS, "PLAYY", "refused a message on " + PRESS + ": 'PLAYY' is not a key name"},
      {PRESS, std::string("PLAY\0", 5), "refused a message on " + PRESS + ": 'PLAY\\x00' is not a key name"},
      {PRESS, std::string(1 << 20, 'P'), "refused a message on " + PRESS + ": a payload of 1048576 bytes"},
  };
  for (const auto &c : cases) {
    size_t before = setup.err_lines().size();
    ASSERT_TRUE(watcher->publish(c.topic, c.payload));
    ASSERT_TRUE(setup.bridge->wait_for_err(c.line)) << setup.bridge->err();
    // The end of the line may come in a write of its own.
    ASSERT_TRUE(wait_until([&] { return setup.err_lines().size() > before; }, seconds(20)));
    std::vector<std::string> lines = setup.err_lines();
    ASSERT_EQ(lines.size(), before + 1) << setup.bridge->err();
    EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
    EXPECT_LT(lines.back().size(), 500u);
  }
  ASSERT_TRUE(watcher->publish(PRESS, "EJECT"));
  EXPECT_TRUE(setup.daemon.player_received({EJECT})) << setup.bridge->err();
}

TEST_F(DorvMqtt, ARetainedCommandPressesNothing) {
  bridge_setup setup;
  auto watcher = setup.observer({AVAILABILITY});
  // Left on the broker by someone earlier: at every connection the broker
  // hands it out again.
  ASSERT_TRUE(watcher->publish(PRESS, "POWER", true));
  setup.start_bridge();
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  ASSERT_TRUE(setup.bridge->wait_for_err("ignored a retained message on " + PRESS)) << setup.bridge->err();
  ASSERT_TRUE(watcher->publish(PRESS, "EJECT"));
  EXPECT_TRUE(setup.daemon.player_received({EJECT})) << setup.bridge->err();
}

TEST_F(DorvMqtt, TheLastWillSaysOfflineWhenKilled) {
  bridge_setup setup;
  setup.start_bridge();
  auto watcher = setup.observer({AVAILABILITY});
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  kill(setup.bridge->pid(), SIGKILL);
  setup.bridge->finish();
  setup.bridge.reset();
  EXPECT_TRUE(last_is(*watcher, AVAILABILITY, "offline"));
  auto late = setup.observer({AVAILABILITY});
  ASSERT_TRUE(late->wait_until([&] { return !late->on(AVAILABILITY).empty(); }));
  EXPECT_EQ(late->on(AVAILABILITY)[0].payload, "offline");
  EXPECT_TRUE(late->on(AVAILABILITY)[0].retained);
}

TEST_F(DorvMqtt, StopsCleanlyOnSigtermSayingOffline) {
  bridge_setup setup;
  setup.start_bridge();
  auto watcher = setup.observer({AVAILABILITY});
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  program_result end = setup.bridge->stop(SIGTERM);
  setup.bridge.reset();
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_status, 0) << end.err;
  EXPECT_TRUE(last_is(*watcher, AVAILABILITY, "offline"));
  // A goodbye, not a lost client: the broker did not need the last will.
  EXPECT_TRUE(wait_until([&] { return setup.broker.log().find("Client dorv-mqtt-testnode disconnected.") !=
                                      std::string::npos; },
                         seconds(20)))
      << setup.broker.log();
  EXPECT_EQ(setup.broker.log().find("Client dorv-mqtt-testnode closed its connection"), std::string::npos)
      << setup.broker.log() << end.err;
}

TEST_F(DorvMqtt, RepublishesDiscoveryWhenTheHubAnnouncesItself) {
  bridge_setup setup;
  setup.start_bridge({"--prefix", "hub/test"});
  auto hub = setup.observer({"hub/test/+/dorv_testnode/+/config"});
  ASSERT_TRUE(hub->wait_until([&] { return discovery_of(*hub, "hub/test").size() >= DISCOVERY_COUNT; }))
      << setup.bridge->err();
  // Only "online" counts.
  ASSERT_TRUE(hub->publish("hub/test/status", "offline"));
  hub->serve_for(milliseconds(300));
  EXPECT_EQ(discovery_of(*hub, "hub/test").size(), DISCOVERY_COUNT);
  ASSERT_TRUE(hub->publish("hub/test/status", "online"));
  ASSERT_TRUE(hub->wait_until([&] { return discovery_of(*hub, "hub/test").size() >= 2 * DISCOVERY_COUNT; }))
      << setup.bridge->err();
  std::vector<received_message> all = discovery_of(*hub, "hub/test");
  for (size_t i = DISCOVERY_COUNT; i < all.size(); ++i) EXPECT_FALSE(all[i].retained) << all[i].topic;
  EXPECT_TRUE(setup.bridge->wait_for_err("the hub announced itself on hub/test/status"));
}

TEST_F(DorvMqtt, SurvivesABrokerRestartAndDropsThePressesMeanwhile) {
  bridge_setup setup;
  setup.start_bridge();
  {
    auto watcher = setup.observer({AVAILABILITY, REMOTE});
    ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
    ASSERT_TRUE(wait_until_heard(setup.daemon, *watcher)) << setup.bridge->err();
  }
  setup.broker.stop();
  ASSERT_TRUE(setup.bridge->wait_for_err("lost the broker at 127.0.0.1:" + std::to_string(setup.port)))
      << setup.bridge->err();
  setup.daemon.tap(PLAY);
  ASSERT_TRUE(setup.bridge->wait_for_err("dropped play: the broker is not connected")) << setup.bridge->err();
  setup.broker.start();
  ASSERT_TRUE(setup.broker.wait_until_listening());
  ASSERT_TRUE(setup.bridge->wait_for_err("1 gestures dropped while the broker was unreachable"))
      << setup.bridge->err();
  // The new broker knows nothing: the bridge told it everything again.
  auto watcher = setup.observer({"dorv/#", "homeassistant/#"});
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online"));
  ASSERT_TRUE(watcher->wait_until([&] { return discovery_of(*watcher, "homeassistant").size() >= DISCOVERY_COUNT; }));
  setup.daemon.tap(DOWN);
  ASSERT_TRUE(watcher->wait_until([&] { return !presses(*watcher).empty(); }));
  watcher->serve_for(milliseconds(300));
  EXPECT_EQ(presses(*watcher), std::vector<std::string>{"{\"event_type\":\"down\"}"});
}

TEST_F(DorvMqtt, FollowsADorvdRestart) {
  bridge_setup setup;
  setup.start_bridge();
  auto watcher = setup.observer({AVAILABILITY, REMOTE});
  ASSERT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  setup.daemon.kill_it();
  EXPECT_TRUE(last_is(*watcher, AVAILABILITY, "offline")) << setup.bridge->err();
  EXPECT_TRUE(setup.bridge->wait_for_err("lost dorvd at " + setup.daemon.address()));
  // Commands find no player meanwhile, and say so.
  ASSERT_TRUE(watcher->publish(PRESS, "HOME"));
  EXPECT_TRUE(setup.bridge->wait_for_err("nothing sent for " + PRESS + ": dorvd at " + setup.daemon.address() +
                                         " is not connected"));
  setup.daemon.restart();
  ASSERT_GT(setup.daemon.port, 0);
  EXPECT_TRUE(last_is(*watcher, AVAILABILITY, "online")) << setup.bridge->err();
  ASSERT_TRUE(wait_until_heard(setup.daemon, *watcher)) << setup.bridge->err();
  setup.daemon.tap(EJECT);
  EXPECT_TRUE(watcher->wait_until([&] { return !presses(*watcher).empty(); })) << setup.bridge->err();
  EXPECT_EQ(presses(*watcher), std::vector<std::string>{"{\"event_type\":\"eject\"}"});
  EXPECT_EQ(payloads(*watcher, AVAILABILITY), (std::vector<std::string>{"online", "offline", "online"}));
}

TEST_F(DorvMqtt, LogsInWithUserAndPassword) {
  std::string passwd = "/usr/bin/mosquitto_passwd";
  if (access(passwd.c_str(), X_OK) != 0) GTEST_SKIP() << passwd << " is missing";
  temp_dir files;
  std::string broker_passwords = files.file("broker.passwd");
  write_file(broker_passwords, "");
  ASSERT_EQ(run_program(passwd, {"-b", broker_passwords, "player", "s3cret"}).exit_status, 0);
  chmod(broker_passwords.c_str(), 0600);
  bridge_setup setup("allow_anonymous false\npassword_file " + broker_passwords + "\n");
  std::string right = files.file("right"), wrong = files.file("wrong");
  write_file(right, "s3cret\n");
  write_file(wrong, "guess\n");
  chmod(right.c_str(), 0600);
  chmod(wrong.c_str(), 0600);

  setup.start_bridge({"--user", "player", "--password-file", wrong});
  EXPECT_TRUE(setup.bridge->wait_for_err("cannot be reached: refused: Connection Refused: not authorised"))
      << setup.bridge->err();
  setup.bridge->stop(SIGTERM);
  setup.start_bridge({"--user", "player", "--password-file", right});
  EXPECT_TRUE(setup.bridge->wait_for_err("connected to the broker at 127.0.0.1:" + std::to_string(setup.port)))
      << setup.bridge->err();
}

TEST(DorvMqttArguments, BadArgumentsGiveOneLineAndStatus2) {
  temp_dir dir;
  std::string open_file = dir.file("open");
  write_file(open_file, "secret\n");
  chmod(open_file.c_str(), 0644);
  std::string program = bridge_program();
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "--broker is required (" + program + " --help lists the options)"},
      {{"--broker", "hub", "--gap-ms", "5"}, "bad --gap-ms '5': give milliseconds from 50 to 2000"},
      {{"--broker", "hub", "--node", "two words"}, "bad --node 'two words'"},
      {{"--broker", "hub", "--user", "u", "--password-file", "/nonexistent/pw"},
       "cannot open password file /nonexistent/pw: No such file or directory"},
      {{"--broker", "hub", "--user", "u", "--password-file", open_file}, "is open to others (chmod 600"},
  };
  for (const auto &c : cases) {
    program_command command = bridge_command(c.args);
    program_result result = run_program(command.path, command.argv);
    EXPECT_EQ(result.exit_status, 2) << c.message;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  program_command command = bridge_command({"--help"});
  program_result help = run_program(command.path, command.argv);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--broker HOST[:PORT]"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
}

} // namespace
