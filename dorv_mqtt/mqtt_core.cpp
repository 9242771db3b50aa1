// dorv-mqtt's pure decisions: arguments, topics, discovery messages, command checks.
#include "dorv_mqtt/mqtt_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dorv_remote/client_input.h"
#include "ir_config/ir_config.h"
#include "ir_io/ir_keys.h"
#include "platform/number_text.h"

namespace {

// Turns arguments, node names and key names into options, MQTT topics and Home Assistant discovery
// payloads, and checks the payloads that arrive on the command topics. Nothing here opens a
// connection or keeps state between calls; results go back through return values or out
// parameters. parse_mqtt_arguments hands each option's value to take_value and fills the caller's
// options only once the whole list has passed. Discovery payloads start as an open "{" that
// add_json and add_text extend and with_device closes, while topics_for supplies the topics they
// name. An empty node name stays empty here, so the caller has to settle it with
// node_from_host_name before asking for topics.
bool is_node_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A discovery prefix: levels of letters, digits, '_', '-' and '.', joined
// by single '/'; no wildcards, blanks or empty levels.
bool valid_prefix(const std::string &prefix) {
  // The empty test comes first because front() and back() must not be called on an empty string. A
  // slash at either end would make an empty topic level.
  if (prefix.empty() || prefix.size() > 100 || prefix.front() == '/' || prefix.back() == '/') return false;
  // Catches an empty level in the middle, as in "home//x", which the test of the two ends cannot
  // see.
  if (prefix.find("//") != std::string::npos) return false;
  // MQTT's wildcards '+' and '#' fail here, since they are not among the bytes let through.
  for (char c : prefix)
    if (!is_node_byte(c) && c != '.' && c != '/') return false;
  return true;
}

// A number of milliseconds from low to high, in decimal digits only.
bool parse_milliseconds(const std::string &text, int low, int high, int &value) {
  // Six digits at most keep the sum below 1000000, so the int arithmetic cannot overflow. Leading
  // zeros count too: "0000800" is refused although 800 may be in range.
  if (text.empty() || text.size() > 6) return false;
  // Signs, blanks and decimal points are refused as well, so "-5" and "1.5" never reach the
  // arithmetic.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int parsed = 0;
  // For "250" parsed goes 2, 25, 250.
  for (char c : text) parsed = parsed * 10 + (c - '0');
  // The caller's value is written only after this test, so a refused text leaves the earlier
  // number in place.
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// Component and object together tell one player's messages apart; two messages that share both
// would land on the same topic. "ha", "sensor", "wdtv" and "mode" give
// "ha/sensor/dorv_wdtv/mode/config".
std::string discovery_topic(const std::string &prefix, const char *component, const std::string &node,
                            const std::string &object) {
  return joined({prefix, "/", component, "/dorv_", node, "/", object, "/config"});
}

// Appends ,"name":value (value already JSON) to an object being built.
void add_json(std::string &object, const char *name, std::string_view value) {
  // The object must already hold its "{": a size of 1 means that no member is in yet, so the first
  // one gets no comma. The name goes in unescaped and has to be plain text.
  object.append(object.size() > 1 ? ",\"" : "\"").append(name).append("\":").append(value.data(), value.size());
}

// Appends ,"name":"text" to an object being built.
void add_text(std::string &object, const char *name, const std::string &text) {
  // The quotes and escapes are added here, so a value that is already JSON must go through
  // add_json or it would be quoted twice.
  add_json(object, name, json_string(text));
}

// The fields that every discovery message ends with.
std::string with_device(std::string object, const std::string &node, const std::string &version) {
  // The object is taken by value and closed below, so this has to be the last step; a member added
  // afterwards would stand outside the braces.
  add_json(object, "device", device_json(node, version));
  add_json(object, "origin", origin_json(version));
  return object.append("}");
}

// Changes ASCII letters only and does not depend on the locale; other bytes pass through as they
// are.
std::string lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A NUL byte is not among the blanks, so it stays in the text for check_press_payload to refuse.
std::string trimmed(const std::string &text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  // For a text of blanks only, start is npos, and substr would throw with it.
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  // " HOME\r\n" has start 1 and end 4, which gives a length of 4.
  return text.substr(start, end - start + 1);
}

// The three dots count towards the limit: a longer reason keeps its first 297 bytes and comes out
// at exactly 300.
std::string shortened(const std::string &reason) {
  if (reason.size() <= MAX_REASON_CHARACTERS) return reason;
  return reason.substr(0, MAX_REASON_CHARACTERS - 3).append("...");
}

// The hint for a number of milliseconds out of range.
std::string milliseconds_hint(int low, int high) {
  return joined({"give milliseconds from ", decimal_text(low), " to ", decimal_text(high)});
}

// Reads the value of one option that takes a value into parsed. Returns
// false with what is wrong with the value in problem.
bool take_value(const char *option, const std::string &value, mqtt_options &parsed, std::string &problem) {
  auto is = [option](const char *name) { return std::strcmp(option, name) == 0; };
  if (is("--broker")) return parse_broker_address(value, parsed.broker, problem);
  if (is("--daemon")) return parse_daemon_address(value, parsed.daemon, problem);
  // The name is stored before it is judged. That does no harm because parsed is the caller's
  // working copy, dropped when this returns false. The problem is likewise set in advance and read
  // only after a refusal.
  if (is("--node")) {
    parsed.node = value;
    problem = "use 1 to 64 letters, digits, '_' and '-'";
    return valid_node_name(value);
  }
  if (is("--prefix")) {
    parsed.prefix = value;
    problem = "use letters, digits, '_', '-' and '.' in levels joined by single '/'";
    return valid_prefix(value);
  }
  // The conditional picks the member to assign to. An empty value is refused because an empty user
  // or password_file means "not given" to the pair check in parse_mqtt_arguments.
  if (is("--user") || is("--password-file") || is("--mode-file")) {
    (is("--user") ? parsed.user : is("--mode-file") ? parsed.mode_file : parsed.password_file) = value;
    problem = "give a name";
    return !value.empty();
  }
  if (is("--long-ms")) {
    problem = milliseconds_hint(HOLD_MS_MIN, HOLD_MS_MAX);
    return parse_milliseconds(value, HOLD_MS_MIN, HOLD_MS_MAX, parsed.long_ms);
  }
  if (is("--gap-ms")) {
    int low = static_cast<int>(GESTURE_GAP_MIN_MS), high = static_cast<int>(GESTURE_GAP_MAX_MS);
    problem = milliseconds_hint(low, high);
    return parse_milliseconds(value, low, high, parsed.gap_ms);
  }
  // What is left is --delay-ms, since the caller passes only names from its with_value table. An
  // option added to that table needs its own branch above, or its value would be read as a delay.
  problem = milliseconds_hint(DELAY_MS_MIN, DELAY_MS_MAX);
  return parse_milliseconds(value, DELAY_MS_MIN, DELAY_MS_MAX, parsed.delay_ms);
}

} // namespace

// After parse_daemon_address a port of 14247 may have been written or filled in, so the text
// itself has to tell. "[::1]:8883" contains "]:" and "broker:1884" has exactly one colon, so both
// carry a port; "fe80::1" has two colons and no bracket, so it is an address alone.
bool parse_broker_address(const std::string &text, broker_address &address, std::string &message) {
  daemon_address parsed;
  if (!parse_daemon_address(text, parsed, message)) return false;
  // The daemon's rules fill in the daemon's port; the broker's is another.
  bool has_port = !text.empty() && text[0] == '[' ? text.find("]:") != std::string::npos
                                                  : std::count(text.begin(), text.end(), ':') == 1;
  address.host = parsed.host;
  address.port = has_port ? parsed.port : MQTT_DEFAULT_PORT;
  return true;
}

std::string broker_label(const broker_address &address) { return address_label({address.host, address.port}); }

bool parse_mqtt_arguments(const std::vector<std::string> &args, mqtt_options &options, std::string &message) {
  static const char *const with_value[] = {"--broker",  "--node",   "--daemon",   "--user",
                                           "--password-file", "--prefix", "--long-ms", "--gap-ms",
                                           "--delay-ms", "--mode-file"};
  // Starts from the defaults and reaches options only at the end, so a refused list leaves the
  // caller's options as they were. An option given twice keeps its last value.
  mqtt_options parsed;
  bool broker_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Points into args, which does not change during the loop, so it still names the option after
    // i has moved on to the value.
    const char *option = args[i].c_str();
    if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
      // Reading goes on after --help: an unknown argument or bad value behind it is still refused.
      // Only the checks after the loop are waived.
      parsed.help = true;
      continue;
    }
    // The name is looked up before a value is asked for, so an unknown last argument is reported
    // as unknown and not as lacking a value.
    bool known = false;
    for (const char *name : with_value) known = known || std::strcmp(option, name) == 0;
    if (!known) {
      message = joined({"unknown argument '", printable(args[i]), "'"});
      return false;
    }
    if (i + 1 >= args.size()) {
      message = joined({option, " needs a value"});
      return false;
    }
    // The next argument is the value whatever it looks like, even if it begins with dashes. The
    // ++i keeps the loop from reading it again as an option.
    const std::string &value = args[++i];
    broker_given = broker_given || std::strcmp(option, "--broker") == 0;
    std::string problem;
    if (!take_value(option, value, parsed, problem)) {
      // The address parsers quote the value themselves.
      bool address = std::strcmp(option, "--broker") == 0 || std::strcmp(option, "--daemon") == 0;
      message = address ? joined({"bad ", option, ": ", problem})
                        : joined({"bad ", option, " '", printable(value), "': ", problem});
      return false;
    }
  }
  if (!parsed.help && !broker_given) {
    message = "--broker is required";
    return false;
  }
  // True when exactly one of the two is empty; both given or both left out pass.
  if (!parsed.help && parsed.user.empty() != parsed.password_file.empty()) {
    message = "--user and --password-file go together";
    return false;
  }
  options = parsed;
  return true;
}

// The numbers 1883, 14247, 800, 300 and 150 are written out in the text, so a changed default has
// to be changed here too. Only the mode file's path comes from its constant.
std::string mqtt_usage(const std::string &program) {
  return joined({"usage: ", program,
                 " --broker HOST[:PORT] [--node NAME] [--daemon HOST[:PORT]]\n"
                 "       [--user NAME --password-file FILE] [--prefix PREFIX]\n"
                 "       [--long-ms MS] [--gap-ms MS] [--delay-ms MS] [--mode-file PATH]\n"
                 "Makes the player a device of Home Assistant (or any hub that reads its MQTT\n"
                 "discovery under PREFIX, default homeassistant) on the MQTT broker at HOST:PORT\n"
                 "(port 1883 unless given): the key presses that dorvd reports at --daemon\n"
                 "(default localhost:14247) go out as one short, long or double press each,\n"
                 "and the presses that arrive on its topics go to dorvd. NAME (default: the\n"
                 "host name) names the player in the topics dorv/NAME/...\n"
                 "A key held --long-ms (default 800) is a long press; a second press less than\n"
                 "--gap-ms (default 300) after the first one is let go makes a double press.\n"
                 "A key is let go 1.2 times --delay-ms (default 150, dorvd's IR delay) after\n"
                 "its last report.\n"
                 "The mode that dorvd writes to PATH (default ", MODE_FILE, ") is the state of the\n"
                 "sensor Mode.\n"});
}

// A '/' would add a level to the player's topics, and '+' or '#' would be a wildcard. The test
// goes byte by byte, so letters outside ASCII are refused.
bool valid_node_name(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!is_node_byte(c)) return false;
  return true;
}

std::string node_from_host_name(const std::string &host_name) {
  // Without a dot, find returns npos and substr takes the whole name. ".local" leaves nothing and
  // ends as "player".
  std::string node = host_name.substr(0, host_name.find('.'));
  if (node.size() > 64) node.resize(64);
  // Works on bytes, so a letter of two UTF-8 bytes becomes two underscores.
  for (char &c : node)
    if (!is_node_byte(c)) c = '_';
  return node.empty() ? "player" : node;
}

// The values are matched to the fields of mqtt_topics by position. All are strings, so a swapped
// pair would still compile and send messages to the wrong topic.
mqtt_topics topics_for(const std::string &prefix, const std::string &node) {
  return {joined({"dorv/", node, "/availability"}), joined({"dorv/", node, "/remote"}),
          joined({"dorv/", node, "/press"}),        joined({"dorv/", node, "/send"}),
          joined({"dorv/", node, "/mode"}),         joined({prefix, "/status"})};
}

// Adds up the sizes first so that the text is allocated once. The pieces are only views:
// temporaries such as decimal_text(...) live to the end of the calling expression, which is long
// enough here, but the list must not be kept.
std::string joined(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece.data(), piece.size());
  return text;
}

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up is negative and would pass for a control
    // byte below 0x20.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      // Backslash, 'u', four hex digits and the closing NUL take 7 of the 8 bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out.append("\"");
}

std::string device_json(const std::string &node, const std::string &version) {
  std::string object = "{";
  // Home Assistant groups entities and triggers by this identifier, so it has to be the same in
  // each message of a player. A new node name makes a new device.
  add_json(object, "identifiers", joined({"[", json_string(joined({"dorv_", node})), "]"}));
  add_text(object, "name", node);
  add_text(object, "model", "WDTV media player");
  add_text(object, "sw_version", version);
  return object.append("}");
}

std::string origin_json(const std::string &version) {
  std::string object = "{";
  add_text(object, "name", "dorv-mqtt");
  add_text(object, "sw_version", version);
  return object.append("}");
}

std::vector<std::string> discovery_key_names() {
  std::vector<std::string> names;
  // Keeps a name only if its code translates back to that same name. PLAY and PAUSE share a code
  // that reads back as PLAY, so PAUSE drops out and gets no triggers that could never fire.
  for (int i = 0; i < ir_key_count; ++i)
    if (std::strcmp(wdtvcode_to_str(ir_keys[i].code), ir_keys[i].name) == 0) names.push_back(ir_keys[i].name);
  return names;
}

mqtt_message trigger_discovery(const std::string &prefix, const std::string &node, const std::string &version,
                               const std::string &key, press_gesture gesture) {
  // The type, such as "play_long", serves both as the payload to match and as the object in the
  // topic, so each gesture of a key gets a topic of its own.
  std::string type = event_type(key, gesture), object = "{";
  add_text(object, "automation_type", "trigger");
  add_text(object, "topic", topics_for(prefix, node).remote);
  add_text(object, "type", trigger_type(gesture));
  add_text(object, "subtype", key);
  // The remote topic carries JSON for the event entity; the trigger takes
  // its event type and compares it with its payload.
  add_text(object, "value_template", "{{ value_json.event_type }}");
  add_text(object, "payload", type);
  return {discovery_topic(prefix, "device_automation", node, type), with_device(object, node, version)};
}

mqtt_message event_discovery(const std::string &prefix, const std::string &node, const std::string &version) {
  mqtt_topics topics = topics_for(prefix, node);
  // Holds only "[" at first, so a size above 1 means that a comma is due. The closing bracket
  // follows where the list is added to the object.
  std::string types = "[";
  for (const std::string &key : discovery_key_names())
    for (press_gesture gesture : ALL_GESTURES)
      types.append(types.size() > 1 ? "," : "").append(json_string(event_type(key, gesture)));
  std::string object = "{";
  add_text(object, "name", "Remote");
  add_text(object, "unique_id", joined({"dorv_", node, "_remote"}));
  add_text(object, "device_class", "button");
  add_text(object, "state_topic", topics.remote);
  add_json(object, "event_types", types.append("]"));
  add_text(object, "availability_topic", topics.availability);
  return {discovery_topic(prefix, "event", node, "remote"), with_device(object, node, version)};
}

mqtt_message button_discovery(const std::string &prefix, const std::string &node, const std::string &version,
                              const std::string &key) {
  mqtt_topics topics = topics_for(prefix, node);
  // The lower-case form is for the identifier and the topic only. payload_press keeps the key as
  // the table spells it, because check_press_payload refuses "play".
  std::string object = "{", object_id = lower(key);
  add_text(object, "name", key);
  add_text(object, "unique_id", joined({"dorv_", node, "_press_", object_id}));
  add_text(object, "command_topic", topics.press);
  add_text(object, "payload_press", key);
  add_text(object, "availability_topic", topics.availability);
  return {discovery_topic(prefix, "button", node, object_id), with_device(object, node, version)};
}

// Sets no value_template, so the payload of the mode topic is the state just as it stands.
mqtt_message mode_discovery(const std::string &prefix, const std::string &node, const std::string &version) {
  mqtt_topics topics = topics_for(prefix, node);
  std::string object = "{";
  add_text(object, "name", "Mode");
  add_text(object, "unique_id", joined({"dorv_", node, "_mode"}));
  add_text(object, "state_topic", topics.mode);
  add_text(object, "icon", "mdi:remote");
  add_text(object, "availability_topic", topics.availability);
  return {discovery_topic(prefix, "sensor", node, "mode"), with_device(object, node, version)};
}

std::vector<mqtt_message> discovery_messages(const std::string &prefix, const std::string &node,
                                             const std::string &version) {
  std::vector<mqtt_message> messages;
  // One list feeds both loops, so triggers and buttons cover the same keys. With 17 keys and three
  // gestures that makes 51 + 1 + 17 + 1 = 70 messages.
  std::vector<std::string> keys = discovery_key_names();
  for (const std::string &key : keys)
    for (press_gesture gesture : ALL_GESTURES)
      messages.push_back(trigger_discovery(prefix, node, version, key, gesture));
  messages.push_back(event_discovery(prefix, node, version));
  for (const std::string &key : keys) messages.push_back(button_discovery(prefix, node, version, key));
  messages.push_back(mode_discovery(prefix, node, version));
  return messages;
}

bool check_press_payload(const std::string &payload, std::string &line, std::string &reason) {
  // Tested before anything is copied or quoted, so a huge payload costs nothing more. The 64 bytes
  // include the blanks around the name.
  if (payload.size() > 64) {
    reason = joined({"a payload of ", decimal_text(payload.size()), " bytes is no key name"});
    return false;
  }
  std::string key = trimmed(payload);
  // The NUL test must come before c_str(): the lookup would stop at the NUL and take "PLAY\0" for
  // PLAY. "PLAY DOWN" fails because the whole text is looked up as one name.
  if (key.empty() || key.find('\0') != std::string::npos || str_to_wdtvcode(key.c_str()) == 0) {
    reason = shortened(joined({"'", printable(key), "' is not a key name; the key names are ", key_names_text()}));
    return false;
  }
  line = joined({"REMOTE ", key, "\n"});
  return true;
}

bool check_send_payload(const std::string &payload, command_line &line, std::string &reason) {
  // The limit is one byte above MAX_LINE_CHARACTERS, so a full line with a newline at its end
  // still gets to the real check.
  if (payload.size() > MAX_COMMAND_PAYLOAD) {
    reason = joined({"a payload of ", decimal_text(payload.size()), " bytes is longer than a command line (at most ",
                     decimal_text(MAX_LINE_CHARACTERS), " characters)"});
    return false;
  }
  if (check_command_text(payload, line, reason)) return true;
  // The reason can quote a long token from the payload, so it is cut before it goes back.
  reason = shortened(reason);
  return false;
}
