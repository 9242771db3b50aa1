// The decisions of dorv-mqtt that need no network: its arguments, its topics,
// the Home Assistant discovery messages it publishes, and the checks of the
// commands that arrive on its topics.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dorv_mqtt/gestures.h"
#include "dorv_remote/client_core.h"

// ---- Arguments -------------------------------------------------------------

constexpr int MQTT_DEFAULT_PORT = 1883;

// Where the broker listens.
struct broker_address {
  std::string host; // a name, an IPv4 address or an IPv6 address without brackets
  int port = MQTT_DEFAULT_PORT;
};

// Parses HOST, HOST:PORT, [IPV6] or [IPV6]:PORT as for --daemon, but with
// MQTT's port 1883 when none is given. Returns false with a one-line message
// otherwise.
bool parse_broker_address(const std::string &text, broker_address &address, std::string &message);

// The address as people write it: "broker:1883", "[::1]:1883".
std::string broker_label(const broker_address &address);

// The IR delay that the bridge takes a key as let go by (--delay-ms): the
// one dorvd is usually started with, and the range it may have here.
constexpr int DELAY_MS_DEFAULT = 150;
constexpr int DELAY_MS_MIN = 10;
constexpr int DELAY_MS_MAX = 10000;

struct mqtt_options {
  broker_address broker;    // --broker, required
  std::string node;         // --node; empty: made from the host name (node_from_host_name)
  daemon_address daemon{"localhost", 14247};
  std::string user;          // --user; empty: no user name and password
  std::string password_file; // --password-file, given together with --user
  std::string prefix = "homeassistant";
  int long_ms = 800;                                    // --long-ms: a press held this long is a long press
  int gap_ms = static_cast<int>(GESTURE_GAP_DEFAULT_MS); // --gap-ms: from a release to the second press
  int delay_ms = DELAY_MS_DEFAULT; // --delay-ms: a key is let go 1.2 times this after its last notification
  std::string mode_file = MODE_FILE; // --mode-file: where dorvd writes its mode
  bool help = false;
};

// Parses the arguments after the program name. Returns false with a one-line
// message for an unknown option, a missing or bad value (milliseconds out of
// their range: --long-ms as a hold of dorvd's events, --gap-ms as the gesture
// machine's gap, --delay-ms DELAY_MS_MIN to DELAY_MS_MAX), a missing
// --broker, or --user without --password-file (or the other way round).
bool parse_mqtt_arguments(const std::vector<std::string> &args, mqtt_options &options, std::string &message);

// The usage text, with program as the program's name.
std::string mqtt_usage(const std::string &program);

// Whether name may stand for the player in topics and identifiers: 1 to 64
// letters, digits, '_' and '-' (what Home Assistant takes as a node id).
bool valid_node_name(const std::string &name);

// The node name for a host name: the part before the first dot, each byte
// that valid_node_name does not take made '_', at most 64 bytes; "player"
// for an empty host name.
std::string node_from_host_name(const std::string &host_name);

// ---- Topics ----------------------------------------------------------------

// The topics of one player, all under "dorv/NODE/" but the hub's.
struct mqtt_topics {
  std::string availability; // "online" or "offline", retained; the last will
  std::string remote;       // one message per gesture: {"event_type":"play_long"}
  std::string press;        // takes a key name and presses it as the remote does
  std::string send;         // takes a checked command line for the player
  std::string mode;         // dorvd's mode as its mode file says ("music"), retained
  std::string hub_status;   // PREFIX/status, where Home Assistant says "online"
};

mqtt_topics topics_for(const std::string &prefix, const std::string &node);

// ---- Home Assistant discovery ----------------------------------------------

struct mqtt_message {
  std::string topic;
  std::string payload;
};

// The pieces one after the other, as one text.
std::string joined(std::initializer_list<std::string_view> pieces);

// text as a JSON string, quotes included: '"', '\' and control bytes
// escaped, other bytes as they stand.
std::string json_string(const std::string &text);

// The "device" object shared by every discovery message: identifiers,
// name, model and software version.
std::string device_json(const std::string &node, const std::string &version);

// The "origin" object: this program and its version.
std::string origin_json(const std::string &version);

// The key names that the discovery messages list: the key table's, one per
// distinct code in table order (PAUSE, which sends PLAY's code, is left out).
std::vector<std::string> discovery_key_names();

// The discovery message of the device trigger of one gesture of a key
// ("PLAY long press"), on PREFIX/device_automation/dorv_NODE/play_long/config.
mqtt_message trigger_discovery(const std::string &prefix, const std::string &node, const std::string &version,
                               const std::string &key, press_gesture gesture);

// The discovery message of the event entity "Remote", whose event types are
// every gesture of every key, on PREFIX/event/dorv_NODE/remote/config.
mqtt_message event_discovery(const std::string &prefix, const std::string &node, const std::string &version);

// The discovery message of the button entity of a key, which publishes the
// key's name on the press topic, on PREFIX/button/dorv_NODE/play/config.
mqtt_message button_discovery(const std::string &prefix, const std::string &node, const std::string &version,
                              const std::string &key);

// The discovery message of the sensor entity "Mode", whose state is dorvd's
// mode, on PREFIX/sensor/dorv_NODE/mode/config.
mqtt_message mode_discovery(const std::string &prefix, const std::string &node, const std::string &version);

// Every discovery message of a player: the triggers of every gesture of every
// key, the event entity, one button per key, the mode sensor.
std::vector<mqtt_message> discovery_messages(const std::string &prefix, const std::string &node,
                                             const std::string &version);

// ---- Commands arriving on the topics ---------------------------------------

// The largest payload looked at on the command topics; a longer one is
// refused whole.
constexpr size_t MAX_COMMAND_PAYLOAD = MAX_LINE_CHARACTERS + 1;

// Longest reason that the checks give, so that a payload full of bad tokens
// still makes one short line.
constexpr size_t MAX_REASON_CHARACTERS = 300;

// Checks a payload of the press topic: exactly one key name of the table,
// blanks around it allowed. Returns true with line "REMOTE KEY\n" (the key
// pressed as the remote does), or false with a one-line reason.
bool check_press_payload(const std::string &payload, std::string &line, std::string &reason);

// Checks a payload of the send topic with dorv-web's rules for a command line
// (key names, raw codes and pauses separated by blanks; nothing else, no NUL
// byte, within dorvd's limits). Returns true with line filled, or false with
// a one-line reason of at most MAX_REASON_CHARACTERS.
bool check_send_payload(const std::string &payload, command_line &line, std::string &reason);
