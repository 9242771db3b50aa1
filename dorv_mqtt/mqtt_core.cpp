// dorv-mqtt's pure decisions: arguments, topics, discovery messages, command checks.
#include "dorv_mqtt/mqtt_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dorv_web/web_core.h"
#include "ir_config/ir_config.h"
#include "ir_io/ir_io.h"
#include "platform/number_text.h"

namespace {

bool is_node_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A discovery prefix: levels of letters, digits, '_', '-' and '.', joined
// by single '/'; no wildcards, blanks or empty levels.
bool valid_prefix(const std::string &prefix) {
  if (prefix.empty() || prefix.size() > 100 || prefix.front() == '/' || prefix.back() == '/') return false;
  if (prefix.find("//") != std::string::npos) return false;
  for (char c : prefix)
    if (!is_node_byte(c) && c != '.' && c != '/') return false;
  return true;
}

// A number of milliseconds from low to high, in decimal digits only.
bool parse_milliseconds(const std::string &text, int low, int high, int &value) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int parsed = 0;
  for (char c : text) parsed = parsed * 10 + (c - '0');
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

std::string node_id(const std::string &node) { return "dorv_" + node; }

std::string base_topic(const std::string &node) { return "dorv/" + node; }

std::string discovery_topic(const std::string &prefix, const char *component, const std::string &node,
                            const std::string &object) {
  return prefix + "/" + component + "/" + node_id(node) + "/" + object + "/config";
}

// Appends ,"name":value (value already JSON) to an object being built.
void add_field(std::string &object, const char *name, const std::string &value) {
  if (object.size() > 1) object += ',';
  object += '"';
  object += name;
  object += "\":";
  object += value;
}

// The fields that every discovery message ends with.
std::string with_device(std::string object, const std::string &node, const std::string &version) {
  add_field(object, "device", device_json(node, version));
  add_field(object, "origin", origin_json(version));
  return object + "}";
}

std::string lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string trimmed(const std::string &text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

std::string shortened(const std::string &reason) {
  if (reason.size() <= MAX_REASON_CHARACTERS) return reason;
  return reason.substr(0, MAX_REASON_CHARACTERS - 3) + "...";
}

} // namespace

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
  mqtt_options parsed;
  bool broker_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &option = args[i];
    if (option == "-h" || option == "--help") {
      parsed.help = true;
      continue;
    }
    static const char *const with_value[] = {"--broker", "--node",    "--daemon",  "--user",
                                             "--password-file", "--prefix", "--long-ms", "--gap-ms"};
    if (std::find(std::begin(with_value), std::end(with_value), option) == std::end(with_value)) {
      message = "unknown argument '" + printable(option) + "'";
      return false;
    }
    if (i + 1 >= args.size()) {
      message = option + " needs a value";
      return false;
    }
    const std::string &value = args[++i];
    std::string problem;
    if (option == "--broker") {
      broker_given = true;
      if (!parse_broker_address(value, parsed.broker, problem)) message = "bad --broker: " + problem;
    } else if (option == "--daemon") {
      if (!parse_daemon_address(value, parsed.daemon, problem)) message = "bad --daemon: " + problem;
    } else if (option == "--node") {
      parsed.node = value;
      if (!valid_node_name(value))
        message = "bad --node '" + printable(value) + "': use 1 to 64 letters, digits, '_' and '-'";
    } else if (option == "--prefix") {
      parsed.prefix = value;
      if (!valid_prefix(value))
        message = "bad --prefix '" + printable(value) +
                  "': use letters, digits, '_', '-' and '.' in levels joined by single '/'";
    } else if (option == "--user") {
      parsed.user = value;
      if (value.empty()) message = "--user needs a user name";
    } else if (option == "--password-file") {
      parsed.password_file = value;
      if (value.empty()) message = "--password-file needs a file name";
    } else if (option == "--long-ms") {
      if (!parse_milliseconds(value, HOLD_MS_MIN, HOLD_MS_MAX, parsed.long_ms))
        message = "bad --long-ms '" + printable(value) + "': give milliseconds from " + decimal_text(HOLD_MS_MIN) +
                  " to " + decimal_text(HOLD_MS_MAX);
    } else if (!parse_milliseconds(value, GAP_MS_MIN, GAP_MS_MAX, parsed.gap_ms)) {
      message = "bad --gap-ms '" + printable(value) + "': give milliseconds from " + decimal_text(GAP_MS_MIN) +
                " to " + decimal_text(GAP_MS_MAX);
    }
    if (!message.empty()) return false;
  }
  if (parsed.help) {
    options = parsed;
    return true;
  }
  if (!broker_given) {
    message = "--broker is required";
    return false;
  }
  if (parsed.user.empty() != parsed.password_file.empty()) {
    message = "--user and --password-file go together";
    return false;
  }
  options = parsed;
  return true;
}

std::string mqtt_usage(const std::string &program) {
  return "usage: " + program +
         " --broker HOST[:PORT] [--node NAME] [--daemon HOST[:PORT]]\n"
         "       [--user NAME --password-file FILE] [--prefix PREFIX] [--long-ms MS] [--gap-ms MS]\n"
         "Makes the player a device of Home Assistant (or any hub that reads its MQTT\n"
         "discovery under PREFIX, default homeassistant) on the MQTT broker at HOST:PORT\n"
         "(port 1883 unless given): the key presses that dorvd reports at --daemon\n"
         "(default localhost:14247) go out as triggers and events, and the presses that\n"
         "arrive on its topics go to dorvd. NAME (default: the host name) names the\n"
         "player in the topics dorv/NAME/...\n"
         "--long-ms (default 800) and --gap-ms (default 300) are checked but not used\n"
         "yet: this version publishes every press as a short press.\n";
}

bool valid_node_name(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!is_node_byte(c)) return false;
  return true;
}

std::string node_from_host_name(const std::string &host_name) {
  std::string node = host_name.substr(0, host_name.find('.'));
  if (node.size() > 64) node.resize(64);
  for (char &c : node)
    if (!is_node_byte(c)) c = '_';
  return node.empty() ? "player" : node;
}

mqtt_topics topics_for(const std::string &prefix, const std::string &node) {
  std::string base = base_topic(node);
  return {base + "/availability", base + "/remote", base + "/press", base + "/send", prefix + "/status"};
}

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string device_json(const std::string &node, const std::string &version) {
  std::string object = "{";
  add_field(object, "identifiers", "[" + json_string(node_id(node)) + "]");
  add_field(object, "name", json_string(node));
  add_field(object, "model", json_string("WDTV media player"));
  add_field(object, "sw_version", json_string(version));
  return object + "}";
}

std::string origin_json(const std::string &version) {
  std::string object = "{";
  add_field(object, "name", json_string("dorv-mqtt"));
  add_field(object, "sw_version", json_string(version));
  return object + "}";
}

std::vector<std::string> discovery_key_names() {
  std::vector<std::string> names;
  for (int i = 0; i < ir_key_count; ++i)
    if (std::strcmp(wdtvcode_to_str(ir_keys[i].code), ir_keys[i].name) == 0) names.push_back(ir_keys[i].name);
  return names;
}

mqtt_message trigger_discovery(const std::string &prefix, const std::string &node, const std::string &version,
                               const std::string &key, press_gesture gesture) {
  mqtt_topics topics = topics_for(prefix, node);
  std::string type = event_type(key, gesture), object = "{";
  add_field(object, "automation_type", json_string("trigger"));
  add_field(object, "topic", json_string(topics.remote));
  add_field(object, "type", json_string(trigger_type(gesture)));
  add_field(object, "subtype", json_string(key));
  // The remote topic carries JSON for the event entity; the trigger takes
  // its event type and compares it with its payload.
  add_field(object, "value_template", json_string("{{ value_json.event_type }}"));
  add_field(object, "payload", json_string(type));
  return {discovery_topic(prefix, "device_automation", node, type), with_device(object, node, version)};
}

mqtt_message event_discovery(const std::string &prefix, const std::string &node, const std::string &version) {
  mqtt_topics topics = topics_for(prefix, node);
  std::string types;
  for (const std::string &key : discovery_key_names())
    for (press_gesture gesture : ALL_GESTURES) types += (types.empty() ? "" : ",") + json_string(event_type(key, gesture));
  std::string object = "{";
  add_field(object, "name", json_string("Remote"));
  add_field(object, "unique_id", json_string(node_id(node) + "_remote"));
  add_field(object, "device_class", json_string("button"));
  add_field(object, "state_topic", json_string(topics.remote));
  add_field(object, "event_types", "[" + types + "]");
  add_field(object, "availability_topic", json_string(topics.availability));
  return {discovery_topic(prefix, "event", node, "remote"), with_device(object, node, version)};
}

mqtt_message button_discovery(const std::string &prefix, const std::string &node, const std::string &version,
                              const std::string &key) {
  mqtt_topics topics = topics_for(prefix, node);
  std::string object = "{";
  add_field(object, "name", json_string(key));
  add_field(object, "unique_id", json_string(node_id(node) + "_press_" + lower(key)));
  add_field(object, "command_topic", json_string(topics.press));
  add_field(object, "payload_press", json_string(key));
  add_field(object, "availability_topic", json_string(topics.availability));
  return {discovery_topic(prefix, "button", node, lower(key)), with_device(object, node, version)};
}

std::vector<mqtt_message> discovery_messages(const std::string &prefix, const std::string &node,
                                             const std::string &version) {
  std::vector<mqtt_message> messages;
  std::vector<std::string> keys = discovery_key_names();
  for (const std::string &key : keys)
    for (press_gesture gesture : ALL_GESTURES) messages.push_back(trigger_discovery(prefix, node, version, key, gesture));
  messages.push_back(event_discovery(prefix, node, version));
  for (const std::string &key : keys) messages.push_back(button_discovery(prefix, node, version, key));
  return messages;
}

bool check_press_payload(const std::string &payload, std::string &line, std::string &reason) {
  if (payload.size() > 64) {
    reason = "a payload of " + decimal_text(payload.size()) + " bytes is no key name";
    return false;
  }
  std::string key = trimmed(payload);
  if (key.empty() || key.find('\0') != std::string::npos || str_to_wdtvcode(key.c_str()) == 0) {
    reason = shortened("'" + printable(key) + "' is not a key name; the key names are " + key_names_text());
    return false;
  }
  line = "REMOTE " + key + "\n";
  return true;
}

bool check_send_payload(const std::string &payload, command_line &line, std::string &reason) {
  if (payload.size() > MAX_COMMAND_PAYLOAD) {
    reason = "a payload of " + decimal_text(payload.size()) + " bytes is longer than a command line (at most " +
             decimal_text(MAX_LINE_CHARACTERS) + " characters)";
    return false;
  }
  if (check_command_text(payload, line, reason)) return true;
  reason = shortened(reason);
  return false;
}
