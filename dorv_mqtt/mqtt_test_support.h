// Helpers for dorv-mqtt's tests and its benchmark: a strict JSON reader, the
// discovery schema of the test data, a Mosquitto broker of the test's own,
// and an MQTT client that watches and publishes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support/test_support.h"

// ---- JSON ------------------------------------------------------------------

struct json_value {
  enum kind_type { null_value, boolean, number, string, array, object };
  kind_type kind = null_value;
  bool truth = false;
  std::string text; // a string's decoded text, or a number as written
  std::vector<json_value> items;
  std::vector<std::pair<std::string, json_value>> members; // in the order written

  // The member called name, or null.
  const json_value *member(const std::string &name) const;
};

// Reads text as one JSON value (RFC 8259, nothing before or after but
// blanks). Returns false with error saying what and where when text is not
// JSON, or when an object names a member twice.
bool parse_json(const std::string &text, json_value &value, std::string &error);

// ---- Discovery schema ------------------------------------------------------

// One rule of the schema: in the discovery messages of component (or of
// every component, "*"), the member at path (names joined by dots) must be
// of the kind (string, list or map), and equal to value when one is given.
struct schema_rule {
  std::string component;
  std::string path;
  std::string kind;
  std::string value; // empty: any
  bool has_value = false;
};

// Reads the schema file: one rule a line, "COMPONENT PATH KIND[=VALUE]";
// '#' starts a comment. Returns false with error for a line of another form.
bool load_schema(const std::string &path, std::vector<schema_rule> &rules, std::string &error);

// The component of a discovery topic PREFIX/COMPONENT/NODE/OBJECT/config;
// "" for any other topic.
std::string discovery_component(const std::string &topic, const std::string &prefix);

// Checks payload, the discovery message of component, against the rules.
// Returns one problem per broken rule (none: it meets the schema).
std::vector<std::string> schema_problems(const std::vector<schema_rule> &rules, const std::string &component,
                                         const std::string &payload);

// ---- Broker ----------------------------------------------------------------

// Where Debian's broker is installed, or "" when it is not.
std::string mosquitto_program();

// A port that nothing listens on right now, on 127.0.0.1.
int free_loopback_port();

// Debian's mosquitto on 127.0.0.1:port with a configuration of its own in
// dir (anonymous clients allowed unless extra_config says otherwise, no
// persistence), logging to dir/broker.log. Stopped when the owner goes.
class mqtt_broker {
 public:
  mqtt_broker(const temp_dir &dir, int port, const std::string &extra_config = "");
  ~mqtt_broker();
  mqtt_broker(const mqtt_broker &) = delete;
  mqtt_broker &operator=(const mqtt_broker &) = delete;
  // Whether it accepts connections within the timeout.
  bool wait_until_listening(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void stop(); // SIGTERM, then waits for the end
  void start();
  int port() const { return port_; }
  std::string log() const;

 private:
  std::string config_;
  std::string log_path_;
  int port_;
  std::unique_ptr<child_process> process_;
};

// ---- Client ----------------------------------------------------------------

struct received_message {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::chrono::steady_clock::time_point at; // when it arrived
};

struct mosquitto;
struct mosquitto_message;

// An MQTT client on 127.0.0.1:port (libmosquitto, driven here), which keeps
// every message of its subscriptions in arrival order.
class mqtt_observer {
 public:
  explicit mqtt_observer(int port);
  ~mqtt_observer();
  mqtt_observer(const mqtt_observer &) = delete;
  mqtt_observer &operator=(const mqtt_observer &) = delete;
  // Whether the broker took the connection within the timeout.
  bool connected(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Subscribes and waits for the broker's acknowledgement; false when none came.
  bool subscribe(const std::string &pattern);
  bool publish(const std::string &topic, const std::string &payload, bool retain = false);
  // Serves the connection until condition holds; returns whether it did
  // within the timeout.
  bool wait_until(const std::function<bool()> &condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Serves the connection for a while, collecting what arrives.
  void serve_for(std::chrono::milliseconds time);
  const std::vector<received_message> &messages() const { return messages_; }
  // The messages on topic, in arrival order.
  std::vector<received_message> on(const std::string &topic) const;

 private:
  static void on_connect(mosquitto *, void *self, int status);
  static void on_subscribe(mosquitto *, void *self, int, int, const int *);
  static void on_publish(mosquitto *, void *self, int message_id);
  static void on_message(mosquitto *, void *self, const mosquitto_message *message);
  mosquitto *client_ = nullptr;
  bool connected_ = false;
  int subscriptions_acknowledged_ = 0;
  std::vector<int> acknowledged_; // message ids of the publications the broker has
  std::vector<received_message> messages_;
};
