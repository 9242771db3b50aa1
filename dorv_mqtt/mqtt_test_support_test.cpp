// The tests' own JSON reader and schema check: they must catch what they are
// there to catch.
#include "dorv_mqtt/mqtt_test_support.h"

#include <gtest/gtest.h>

namespace {

// Exercises the JSON reader and the schema check that other tests depend on, mostly with input
// they must refuse. parse_json is checked on its own first, since schema_problems also has to
// report payloads that are not JSON. The schema test loads the rules once with load_schema and
// applies them to one good payload and to variants with a single defect each. The last test covers
// discovery_component, which takes the component name out of a discovery topic.
TEST(TestJson, ReadsValidDocuments) {
  json_value value;
  std::string error;
  ASSERT_TRUE(parse_json(" {\"a\":[1,-2.5e3,true,false,null],\"b\":{\"c\":\"\\u00e9\\n\\ud83d\\ude00\"}} ", value,
                         error))
      << error;
  ASSERT_EQ(value.kind, json_value::object);
  EXPECT_EQ(value.member("a")->items.size(), 5u);
  EXPECT_EQ(value.member("a")->items[1].text, "-2.5e3");
  EXPECT_EQ(value.member("b")->member("c")->text, "\xC3\xA9\n\xF0\x9F\x98\x80");
  EXPECT_EQ(value.member("missing"), nullptr);
}

TEST(TestJson, RefusesWhatIsNotJson) {
  // Some entries differ from valid JSON by one detail: a raw tab byte inside a string, the escape
  // \x, a leading zero, a duplicate key, or half a surrogate pair.
  const std::vector<std::string> bad_texts = {"", "{", "{\"a\":1,}", "[1,]", "{\"a\":1} x", "{\"a\":1,\"a\":2}",
                                             "{a:1}", "\"tab\there\"", "\"\\x41\"", "01", "1.", "-", "tru",
                                             std::string("\"nul\0\"", 7), "{\"a\" 1}", "\"\\ud800\""};
  for (const std::string &bad : bad_texts) {
    json_value value;
    std::string error;
    EXPECT_FALSE(parse_json(bad, value, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(TestSchema, FindsEachKindOfProblem) {
  std::vector<schema_rule> rules;
  std::string error;
  ASSERT_TRUE(load_schema(DORV_MQTT_SCHEMA, rules, error)) << error;
  std::string device = "\"device\":{\"identifiers\":[\"x\"],\"name\":\"x\"},\"origin\":{\"name\":\"dorv-mqtt\"}";
  std::string good = "{\"automation_type\":\"trigger\",\"topic\":\"t\",\"type\":\"button_short_press\","
                     "\"subtype\":\"PLAY\"," + device + "}";
  // The accepted payload shows that a problem reported below comes from the defect of that case
  // and not from the shared device and origin text.
  EXPECT_TRUE(schema_problems(rules, "device_automation", good).empty());
  struct {
    std::string payload;
    const char *problem;
  } cases[] = {
      {"{\"topic\":\"t\",\"type\":\"b\",\"subtype\":\"P\"," + device + "}", "automation_type is missing"},
      {"{\"automation_type\":\"action\",\"topic\":\"t\",\"type\":\"b\",\"subtype\":\"P\"," + device + "}",
       "automation_type is 'action', not 'trigger'"},
      {"{\"automation_type\":\"trigger\",\"topic\":[\"t\"],\"type\":\"b\",\"subtype\":\"P\"," + device + "}",
       "topic is no string"},
      {"{\"automation_type\":\"trigger\",\"topic\":\"\",\"type\":\"b\",\"subtype\":\"P\"," + device + "}",
       "topic is empty"},
      {"{\"automation_type\":\"trigger\",\"topic\":\"t\",\"type\":\"b\",\"subtype\":\"P\","
       "\"device\":{\"identifiers\":[],\"name\":\"x\"},\"origin\":{\"name\":\"dorv-mqtt\"}}",
       "device.identifiers is an empty list"},
      {"{\"automation_type\":\"trigger\",\"topic\":\"t\",\"type\":\"b\",\"subtype\":\"P\","
       "\"device\":{\"identifiers\":[\"x\"],\"name\":\"x\"}}",
       "origin.name is missing"},
      {"{\"automation_type\":\"trigger\"", "not JSON: "},
  };
  for (const auto &c : cases) {
    std::vector<std::string> problems = schema_problems(rules, "device_automation", c.payload);
    // Exactly one problem is expected, so a defect must not set off further reports. The assertion
    // also guards the access to problems[0] below.
    ASSERT_EQ(problems.size(), 1u) << c.problem << ": " << ::testing::PrintToString(problems);
    // rfind with position 0 matches only at the start, so a case may give just the beginning of
    // the message, as "not JSON: " does.
    EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
  }
  // The event's own rules apply to events only.
  EXPECT_FALSE(schema_problems(rules, "event", good).empty());
}

TEST(TestSchema, TheComponentOfADiscoveryTopic) {
  EXPECT_EQ(discovery_component("homeassistant/button/dorv_x/play/config", "homeassistant"), "button");
  // The prefix may itself hold a slash: "ha/x" has to be taken off whole, or "x" would pass for
  // the component.
  EXPECT_EQ(discovery_component("ha/x/event/dorv_x/remote/config", "ha/x"), "event");
  // One level too few before "config", another last level or a foreign prefix gives an empty
  // component.
  EXPECT_EQ(discovery_component("homeassistant/button/play/config", "homeassistant"), "");
  EXPECT_EQ(discovery_component("homeassistant/button/dorv_x/play/state", "homeassistant"), "");
  EXPECT_EQ(discovery_component("dorv/x/remote", "homeassistant"), "");
}

} // namespace
