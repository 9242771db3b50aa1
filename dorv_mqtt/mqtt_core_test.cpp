// dorv-mqtt's decisions: arguments, topics, discovery messages, command checks.
#include "dorv_mqtt/mqtt_core.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "dorv_mqtt/mqtt_test_support.h"

namespace {

// Checks the decisions of mqtt_core with tables of inputs and expected results, without a broker
// or a player. The discovery tests build messages, read them back with the JSON parser and hold
// them against the schema file named by DORV_MQTT_SCHEMA; schema, parsed and text_at are their
// shared helpers. Several tests feed one function's output to another, so that triggers, event
// types, buttons and the press check cannot drift apart. The tests share no state and can run in
// any order.
TEST(BrokerAddress, TakesMqttsPortUnlessGiven) {
  struct {
    const char *text;
    const char *host;
    int port;
  } cases[] = {
      {"broker", "broker", 1883},     {"broker:1884", "broker", 1884}, {"10.0.0.2", "10.0.0.2", 1883},
      {"[::1]", "::1", 1883},         {"[::1]:8883", "::1", 8883},     {"fe80::1", "fe80::1", 1883},
      {"broker:14247", "broker", 14247},
  };
  // "fe80::1" has colons but no brackets, so it is a host without a port. "broker:14247" asks for
  // the number that is the daemon's default; it has to survive and not be taken for a port that
  // was filled in.
  for (const auto &c : cases) {
    broker_address address;
    std::string message;
    ASSERT_TRUE(parse_broker_address(c.text, address, message)) << c.text << ": " << message;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
  // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. The other rows have no host,
  // a port that is no number, an open bracket, or text after the bracket that is no port.
  for (const char *bad : {"", ":1883", "broker:0", "broker:65536", "broker:x", "[::1", "[::1]x"}) {
    broker_address address;
    std::string message;
    EXPECT_FALSE(parse_broker_address(bad, address, message)) << bad;
    EXPECT_FALSE(message.empty()) << bad;
  }
  // The brackets must come back for an IPv6 host, or its last colon could not be told from the one
  // before the port.
  EXPECT_EQ(broker_label({"::1", 1883}), "[::1]:1883");
}

// Each value differs from its default, so an option that was accepted but not stored would show up
// below.
TEST(MqttArguments, ReadsEveryOption) {
  mqtt_options options;
  std::string message;
  ASSERT_TRUE(parse_mqtt_arguments({"--broker", "hub:1884", "--node", "living-room_2", "--daemon", "player:9000",
                                    "--user", "wdtv", "--password-file", "/etc/pw", "--prefix", "ha/discovery",
                                    "--long-ms", "1200", "--gap-ms", "250", "--delay-ms", "110", "--mode-file",
                                    "/run/m"},
                                   options, message))
      << message;
  EXPECT_EQ(options.broker.host, "hub");
  // The two ports, 1884 and 9000, differ from each other and from both defaults, so a mix-up of
  // broker and daemon would be seen.
  EXPECT_EQ(options.broker.port, 1884);
  EXPECT_EQ(options.node, "living-room_2");
  EXPECT_EQ(options.daemon.host, "player");
  EXPECT_EQ(options.daemon.port, 9000);
  EXPECT_EQ(options.user, "wdtv");
  EXPECT_EQ(options.password_file, "/etc/pw");
  EXPECT_EQ(options.prefix, "ha/discovery");
  EXPECT_EQ(options.long_ms, 1200);
  EXPECT_EQ(options.gap_ms, 250);
  EXPECT_EQ(options.delay_ms, 110);
  EXPECT_EQ(options.mode_file, "/run/m");
  EXPECT_FALSE(options.help);
}

// The defaults are written here as plain numbers and not taken from the constants, so a change of
// default has to be made here on purpose, and in the usage text with it.
TEST(MqttArguments, DefaultsAndHelp) {
  mqtt_options options;
  std::string message;
  ASSERT_TRUE(parse_mqtt_arguments({"--broker", "hub"}, options, message)) << message;
  EXPECT_EQ(options.broker.port, 1883);
  // Stays empty because the parser does not look up the host name; the caller fills it in.
  EXPECT_EQ(options.node, "");
  EXPECT_EQ(options.daemon.host, "localhost");
  EXPECT_EQ(options.daemon.port, 14247);
  EXPECT_EQ(options.prefix, "homeassistant");
  EXPECT_EQ(options.long_ms, 800);
  EXPECT_EQ(options.gap_ms, 300);
  EXPECT_EQ(options.delay_ms, 150);
  EXPECT_EQ(options.mode_file, "/tmp/dorvd.mode");
  mqtt_options help;
  // --help alone must pass although --broker is required otherwise.
  ASSERT_TRUE(parse_mqtt_arguments({"--help"}, help, message)) << message;
  EXPECT_TRUE(help.help);
  EXPECT_NE(mqtt_usage("dorv-mqtt").find("usage: dorv-mqtt --broker HOST[:PORT]"), std::string::npos);
}

TEST(MqttArguments, RefusesWithOneLine) {
  // The number rows sit one step outside each range: 0 and 60001, 49 and 2001, 9 and 10001. An
  // empty --user is refused as a value before the pair with --password-file is looked at. The last
  // row holds an escape byte, which must appear as the text \x1B and not reach a terminal raw.
  struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "--broker is required"},
      {{"--node", "x"}, "--broker is required"},
      {{"--broker"}, "--broker needs a value"},
      {{"--broker", "hub", "--verbose"}, "unknown argument '--verbose'"},
      {{"--broker", "hub:70000"}, "bad --broker: "},
      {{"--broker", "hub", "--daemon", "p:0"}, "bad --daemon: "},
      {{"--broker", "hub", "--node", "my player"}, "bad --node 'my player'"},
      {{"--broker", "hub", "--node", ""}, "bad --node ''"},
      {{"--broker", "hub", "--node", std::string(65, 'n')}, "bad --node"},
      {{"--broker", "hub", "--node", "a/b"}, "bad --node 'a/b'"},
      {{"--broker", "hub", "--prefix", "home/+/x"}, "bad --prefix 'home/+/x'"},
      {{"--broker", "hub", "--prefix", "home/#"}, "bad --prefix"},
      {{"--broker", "hub", "--prefix", "/home"}, "bad --prefix"},
      {{"--broker", "hub", "--prefix", "home//x"}, "bad --prefix"},
      {{"--broker", "hub", "--prefix", ""}, "bad --prefix"},
      {{"--broker", "hub", "--long-ms", "0"}, "bad --long-ms '0': give milliseconds from 1 to 60000"},
      {{"--broker", "hub", "--long-ms", "60001"}, "bad --long-ms"},
      {{"--broker", "hub", "--long-ms", "8x"}, "bad --long-ms"},
      {{"--broker", "hub", "--gap-ms", "49"}, "bad --gap-ms '49': give milliseconds from 50 to 2000"},
      {{"--broker", "hub", "--gap-ms", "2001"}, "bad --gap-ms"},
      {{"--broker", "hub", "--delay-ms", "9"}, "bad --delay-ms '9': give milliseconds from 10 to 10000"},
      {{"--broker", "hub", "--delay-ms", "10001"}, "bad --delay-ms"},
      {{"--broker", "hub", "--user", "u"}, "--user and --password-file go together"},
      {{"--broker", "hub", "--password-file", "f"}, "--user and --password-file go together"},
      {{"--broker", "hub", "--user", "", "--password-file", "f"}, "bad --user '': give a name"},
      {{"--broker", "hub", "--user", "u", "--password-file", ""}, "bad --password-file '': give a name"},
      {{"--broker", "hub", "--mode-file", ""}, "bad --mode-file '': give a name"},
      {{"--broker", "hub", "--node", "bad\x1b[2J"}, "bad --node 'bad\\x1B[2J'"},
  };
  for (const auto &c : cases) {
    mqtt_options options;
    std::string message;
    EXPECT_FALSE(parse_mqtt_arguments(c.args, options, message)) << c.message;
    // rfind with position 0 can match only at the start, so a row may give just the beginning of
    // the message it expects.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    // A message has to stay one line whatever the argument contained.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

TEST(NodeName, FromTheHostName) {
  // The accented letter is two bytes in UTF-8 and so becomes two underscores. ".local" has nothing
  // before its dot and falls back to "player", as the empty name does. The 80 letters are cut to
  // 64, the longest name that valid_node_name takes.
  struct {
    std::string host;
    std::string node;
  } cases[] = {
      {"wdtv", "wdtv"},
      {"wdtv.fritz.box", "wdtv"},
      {"living room", "living_room"},
      {"caf\xC3\xA9", "caf__"},
      {"", "player"},
      {".local", "player"},
      {std::string(80, 'h'), std::string(64, 'h')},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(node_from_host_name(c.host), c.node) << c.host;
    // Whatever the host name was, the result must pass the check that --node values go through,
    // because both end up in the same topics.
    EXPECT_TRUE(valid_node_name(node_from_host_name(c.host))) << c.host;
  }
}

TEST(MqttTopics, OnePlayersLayout) {
  mqtt_topics topics = topics_for("homeassistant", "wdtv");
  EXPECT_EQ(topics.availability, "dorv/wdtv/availability");
  EXPECT_EQ(topics.remote, "dorv/wdtv/remote");
  EXPECT_EQ(topics.press, "dorv/wdtv/press");
  EXPECT_EQ(topics.send, "dorv/wdtv/send");
  EXPECT_EQ(topics.mode, "dorv/wdtv/mode");
  EXPECT_EQ(topics.hub_status, "homeassistant/status");
  // The prefix affects only the hub's topic and may have more than one level.
  EXPECT_EQ(topics_for("ha/x", "n").hub_status, "ha/x/status");
}

TEST(JsonString, EscapesWhatJsonNeedsAndReadsBackTheSame) {
  // The NUL row gives its length of 8, since a string made from the bare literal would end at the
  // NUL. UTF-8 bytes are expected unchanged, while 0x7F is escaped along with the lower control
  // bytes.
  struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak\t", "\"line\\u000abreak\\u0009\""},
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
      {"\x1b\x7f", "\"\\u001b\\u007f\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"{{ value_json.event_type }}", "\"{{ value_json.event_type }}\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(json_string(c.text), c.json);
    json_value value;
    std::string error;
    // Reading the text back shows that the escapes mean the original bytes, which comparing the
    // spelling alone would not prove.
    ASSERT_TRUE(parse_json(json_string(c.text), value, error)) << error;
    EXPECT_EQ(value.text, c.text);
  }
}

// Uses EXPECT because googletest's ASSERT macros work only in functions that return void. After a
// failure the rules may be empty, so a caller that relies on them has to check.
std::vector<schema_rule> schema() {
  std::vector<schema_rule> rules;
  std::string error;
  EXPECT_TRUE(load_schema(DORV_MQTT_SCHEMA, rules, error)) << error;
  return rules;
}

// Reports a payload that does not parse together with its text, then still returns a value, so the
// caller's own comparisons go on.
json_value parsed(const std::string &payload) {
  json_value value;
  std::string error;
  EXPECT_TRUE(parse_json(payload, value, error)) << error << " in " << payload;
  return value;
}

// An absent member gives a text that matches no expected value, so the comparison fails with a
// readable message instead of following a null pointer.
std::string text_at(const json_value &object, const char *name) {
  const json_value *member = object.member(name);
  return member != nullptr ? member->text : "(missing)";
}

TEST(Discovery, EveryMessageMeetsTheSchema) {
  std::vector<schema_rule> rules = schema();
  // Without rules there would be nothing to hold the messages against, so the test stops here.
  ASSERT_FALSE(rules.empty());
  std::vector<mqtt_message> messages = discovery_messages("homeassistant", "wdtv", "1.2-3-gabc");
  // 17 distinct keys: three triggers each, one button each; the event and the mode sensor.
  ASSERT_EQ(messages.size(), 17u * 3 + 17 + 1 + 1);
  // insert(...).second is false for a value that is already in the set, which is how the loop
  // finds duplicates. Two messages on one topic would replace each other, and two entities must
  // not share a unique_id.
  std::set<std::string> topics, unique_ids;
  std::map<std::string, int> components;
  for (const mqtt_message &message : messages) {
    std::string component = discovery_component(message.topic, "homeassistant");
    ++components[component];
    EXPECT_TRUE(topics.insert(message.topic).second) << "twice: " << message.topic;
    std::vector<std::string> problems = schema_problems(rules, component, message.payload);
    EXPECT_TRUE(problems.empty()) << message.topic << ": " << ::testing::PrintToString(problems);
    json_value value = parsed(message.payload);
    // The triggers carry no unique_id, so only messages that have one take part in this check.
    if (value.member("unique_id") != nullptr) {
      EXPECT_TRUE(unique_ids.insert(text_at(value, "unique_id")).second);
    }
    const json_value *device = value.member("device");
    // ASSERT ends the test here, before the pointer is followed in the next lines.
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->member("identifiers")->items.size(), 1u);
    EXPECT_EQ(device->member("identifiers")->items[0].text, "dorv_wdtv");
    EXPECT_EQ(text_at(*device, "sw_version"), "1.2-3-gabc");
    EXPECT_EQ(text_at(*value.member("origin"), "sw_version"), "1.2-3-gabc");
  }
  // 17 keys with three gestures each make 51 triggers. Counting by component shows a shift between
  // kinds that the total of 70 would hide.
  EXPECT_EQ(components["device_automation"], 51);
  EXPECT_EQ(components["button"], 17);
  EXPECT_EQ(components["event"], 1);
  EXPECT_EQ(components["sensor"], 1);
}

TEST(Discovery, TheModeSensorTakesItsStateFromTheModeTopic) {
  mqtt_message sensor = mode_discovery("ha", "wdtv", "v");
  EXPECT_EQ(sensor.topic, "ha/sensor/dorv_wdtv/mode/config");
  json_value value = parsed(sensor.payload);
  EXPECT_EQ(text_at(value, "name"), "Mode");
  EXPECT_EQ(text_at(value, "unique_id"), "dorv_wdtv_mode");
  // Compared with topics_for and not with a literal, so the sensor has to listen where the mode is
  // published.
  EXPECT_EQ(text_at(value, "state_topic"), topics_for("ha", "wdtv").mode);
  EXPECT_EQ(text_at(value, "availability_topic"), "dorv/wdtv/availability");
}

TEST(Discovery, TriggersNameEveryGestureOfEveryKeyOnce) {
  // Pairs, because the same type appears once for each key and the same subtype once for each
  // gesture; only the two together are unique.
  std::set<std::pair<std::string, std::string>> type_and_subtype;
  std::set<std::string> payloads;
  std::string remote_topic = topics_for("homeassistant", "wdtv").remote;
  for (const mqtt_message &message : discovery_messages("homeassistant", "wdtv", "v")) {
    if (discovery_component(message.topic, "homeassistant") != "device_automation") continue;
    json_value value = parsed(message.payload);
    // Home Assistant wants type and subtype unique within a device.
    EXPECT_TRUE(type_and_subtype.insert({text_at(value, "type"), text_at(value, "subtype")}).second) << message.topic;
    // The payload is what tells the triggers apart on their one shared topic, so two with the same
    // payload would fire together.
    EXPECT_TRUE(payloads.insert(text_at(value, "payload")).second) << message.topic;
    EXPECT_EQ(text_at(value, "topic"), remote_topic);
    EXPECT_EQ(text_at(value, "value_template"), "{{ value_json.event_type }}");
  }
  EXPECT_EQ(type_and_subtype.count({"button_long_press", "PLAY"}), 1u);
  EXPECT_EQ(type_and_subtype.count({"button_double_press", "EJECT"}), 1u);
  EXPECT_EQ(type_and_subtype.count({"button_short_press", "POWER"}), 1u);
  // PAUSE sends PLAY's code: dorvd reports it as PLAY, so it gets nothing of its own.
  EXPECT_EQ(type_and_subtype.count({"button_short_press", "PAUSE"}), 0u);

  // Pins one whole payload byte by byte, including the order of its members. Moving a field fails
  // here even though the JSON would mean the same.
  mqtt_message long_play = trigger_discovery("homeassistant", "wdtv", "v", "PLAY", press_gesture::long_press);
  EXPECT_EQ(long_play.topic, "homeassistant/device_automation/dorv_wdtv/play_long/config");
  EXPECT_EQ(long_play.payload,
            "{\"automation_type\":\"trigger\",\"topic\":\"dorv/wdtv/remote\",\"type\":\"button_long_press\","
            "\"subtype\":\"PLAY\",\"value_template\":\"{{ value_json.event_type }}\",\"payload\":\"play_long\","
            "\"device\":{\"identifiers\":[\"dorv_wdtv\"],\"name\":\"wdtv\",\"model\":\"WDTV media player\","
            "\"sw_version\":\"v\"},\"origin\":{\"name\":\"dorv-mqtt\",\"sw_version\":\"v\"}}");
}

TEST(Discovery, TheEventEntityListsWhatTheTriggersMatch) {
  mqtt_message event = event_discovery("ha", "wdtv", "v");
  EXPECT_EQ(event.topic, "ha/event/dorv_wdtv/remote/config");
  json_value value = parsed(event.payload);
  EXPECT_EQ(text_at(value, "name"), "Remote");
  EXPECT_EQ(text_at(value, "state_topic"), "dorv/wdtv/remote");
  EXPECT_EQ(text_at(value, "availability_topic"), "dorv/wdtv/availability");
  // Triggers and event entity read the same messages on the remote topic, so their two sets must
  // be equal. A type in only one of them would be a gesture that the other does not know.
  std::set<std::string> event_types, trigger_payloads;
  // The set would swallow a type listed twice, so duplicates have to be caught while it is filled.
  for (const json_value &item : value.member("event_types")->items) EXPECT_TRUE(event_types.insert(item.text).second);
  for (const mqtt_message &message : discovery_messages("ha", "wdtv", "v"))
    if (discovery_component(message.topic, "ha") == "device_automation")
      trigger_payloads.insert(text_at(parsed(message.payload), "payload"));
  EXPECT_EQ(event_types, trigger_payloads);
  // A short press has the bare key name as its type, while long and double presses add a suffix.
  for (const char *type : {"play", "play_long", "play_double", "power", "previous_double"})
    EXPECT_EQ(event_types.count(type), 1u) << type;
}

TEST(Discovery, EachButtonPressesItsKeyThroughThePressTopic) {
  int buttons = 0;
  for (const mqtt_message &message : discovery_messages("homeassistant", "wdtv", "v")) {
    if (discovery_component(message.topic, "homeassistant") != "button") continue;
    ++buttons;
    json_value value = parsed(message.payload);
    EXPECT_EQ(text_at(value, "command_topic"), "dorv/wdtv/press");
    std::string line, reason;
    // What the button publishes is what the press topic takes.
    ASSERT_TRUE(check_press_payload(text_at(value, "payload_press"), line, reason)) << reason;
    // The visible name and the key that is sent must agree, so that a button presses what it says.
    EXPECT_EQ(line, "REMOTE " + text_at(value, "name") + "\n");
  }
  // Guards against a loop that skipped all the messages and so checked nothing.
  EXPECT_EQ(buttons, 17);
  // The key is "HOME", but its part of the topic is lower case.
  EXPECT_EQ(button_discovery("homeassistant", "wdtv", "v", "HOME").topic,
            "homeassistant/button/dorv_wdtv/home/config");
}

TEST(Discovery, TextsFromOutsideStayValidJson) {
  std::vector<schema_rule> rules = schema();
  // Holds quotes, a backslash, a newline and a control byte, each of which would break the JSON or
  // change the text if it went in unescaped.
  std::string version = "2.0 \"beta\"\\\n\x01";
  for (const mqtt_message &message : discovery_messages("homeassistant", "wdtv", version)) {
    json_value value = parsed(message.payload);
    // The parsed text must equal the original, so dropping the awkward bytes would not pass
    // either.
    EXPECT_EQ(text_at(*value.member("device"), "sw_version"), version);
    EXPECT_TRUE(schema_problems(rules, discovery_component(message.topic, "homeassistant"), message.payload).empty());
  }
}

TEST(PressPayload, OneKeyNameOnly) {
  struct {
    std::string payload;
    const char *line;
  } good[] = {{"PLAY", "REMOTE PLAY\n"}, {" HOME\r\n", "REMOTE HOME\n"}, {"PAUSE", "REMOTE PAUSE\n"}};
  // PAUSE is taken although it has no button of its own: the check goes by the names in the key
  // table and not by the discovery list. The line keeps the name that was sent, without the blanks
  // around it.
  for (const auto &c : good) {
    std::string line, reason;
    EXPECT_TRUE(check_press_payload(c.payload, line, reason)) << reason;
    EXPECT_EQ(line, c.line);
  }
  // Lower case does not count as a key name, and two names are not one. The row with a NUL gives
  // its length of 5 so that the byte is really in the payload. Raw codes and pauses such as "500"
  // belong to the send topic and are refused here.
  struct {
    std::string payload;
    const char *reason;
  } bad[] = {
      {"play", "'play' is not a key name; the key names are POWER HOME"},
      {"PLAY DOWN", "'PLAY DOWN' is not a key name"},
      {"", "'' is not a key name"},
      {std::string("PLAY\0", 5), "'PLAY\\x00' is not a key name"},
      {"4111104388", "'4111104388' is not a key name"},
      {"500", "'500' is not a key name"},
      {std::string(1 << 20, 'A'), "a payload of 1048576 bytes is no key name"},
  };
  for (const auto &c : bad) {
    // Filled beforehand so that a refusal which still wrote to the line would be noticed.
    std::string line = "untouched", reason;
    EXPECT_FALSE(check_press_payload(c.payload, line, reason)) << c.reason;
    EXPECT_EQ(line, "untouched");
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    // The list of key names at the end of the reason is what could make it long, so the limit is
    // checked on these rows too.
    EXPECT_LE(reason.size(), MAX_REASON_CHARACTERS);
  }
}

TEST(SendPayload, TheCommandLineRulesOfTheWebApi) {
  struct {
    std::string payload;
    const char *line;
  } good[] = {{"HOME 50 DOWN", "HOME 50 DOWN\n"},
              {"HOME\nDOWN\n", "HOME DOWN\n"},
              {" 4111104388\t", "4111104388\n"}};
  // A newline inside the payload separates keys as a blank does, so two lines become one command
  // line with a single newline at its end.
  for (const auto &c : good) {
    command_line line;
    std::string reason;
    EXPECT_TRUE(check_send_payload(c.payload, line, reason)) << reason;
    EXPECT_EQ(line.text, c.line);
  }
  // Grows in steps of 6 bytes to 16002, which is below the size limit of 16383. The payload
  // therefore gets past the length test and shows that a text full of bad tokens still gives a
  // short reason.
  std::string many_bad;
  while (many_bad.size() < 16000) many_bad += "NOKEY ";
  // Steps of 5 bytes end at 16385, the first multiple above the limit. Its words are all valid
  // keys, so only the length can be the ground for refusal.
  std::string long_good;
  while (long_good.size() < MAX_COMMAND_PAYLOAD) long_good += "HOME ";
  // "REMOTE PLAY" is refused because REMOTE is no key name; that form is what check_press_payload
  // builds itself. The payload of 1 << 20 bytes is 1048576 long, as its reason has to say.
  struct {
    std::string payload;
    const char *reason;
  } bad[] = {
      {"HOME PLAYY DOWN", "'PLAYY' is not a key name"},
      {std::string("HO\0ME", 5), "'HO\\x00ME' is not a key name"},
      {"", "no key command in the line"},
      {"REMOTE PLAY", "'REMOTE' is not a key name"},
      {std::string(1 << 20, 'H'), "a payload of 1048576 bytes is longer than a command line (at most 16382"},
      {long_good, "a payload of 16385 bytes is longer than a command line"},
      {many_bad, "'NOKEY' is not a key name"},
  };
  for (const auto &c : bad) {
    command_line line;
    // A refused payload must leave the caller's command line alone, so the old text has to be
    // there afterwards.
    line.text = "untouched";
    std::string reason;
    EXPECT_FALSE(check_send_payload(c.payload, line, reason)) << c.reason;
    EXPECT_EQ(line.text, "untouched");
    // Only the first 200 bytes are printed on failure, so an overlong reason does not flood the
    // test output.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason.substr(0, 200);
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_LE(reason.size(), MAX_REASON_CHARACTERS);
  }
}

} // namespace
