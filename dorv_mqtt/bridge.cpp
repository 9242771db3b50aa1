// dorv-mqtt's loop over libmosquitto (driven by hand, without its threads)
// and dorvd's command port.
#include "dorv_mqtt/bridge.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mosquitto.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "dorv_mqtt/gestures.h"
#include "dorv_remote/clock.h"
#include "dorv_remote/connection.h"
#include "dorv_remote/daemon_connection.h"
#include "dorv_remote/mode_watch.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

// The broker hears from the client at least this often; a broker that
// answers nothing for half as long again counts as lost.
constexpr int KEEPALIVE_S = 30;
// How long a connection attempt to dorvd and a send that makes no progress
// may hold up the loop.
constexpr int DAEMON_CONNECT_TIMEOUT_MS = 2000;
constexpr int SEND_STALL_MS = 2000;
// How long the loop sleeps at most, so that the broker's keepalive is kept.
constexpr int MAX_WAIT_MS = 1000;
// How long a stop waits for "offline" and the disconnection to go out.
constexpr int STOP_FLUSH_MS = 2000;

enum class broker_state { idle, connecting, up };

struct bridge {
  explicit bridge(const bridge_settings &given)
      : settings(given), topics(topics_for(given.options.prefix, given.options.node)),
        discovery(discovery_messages(given.options.prefix, given.options.node, given.version)),
        broker_name(joined({"the broker at ", printable(broker_label(given.options.broker))})),
        daemon_name(joined({"dorvd at ", printable(address_label(given.options.daemon))})),
        gestures(make_gesture_reader(given.options.long_ms, given.options.gap_ms, given.options.delay_ms)) {
    mode.path = given.options.mode_file;
  }

  const bridge_settings &settings;
  mqtt_topics topics;
  std::vector<mqtt_message> discovery;
  std::string broker_name; // "the broker at HOST:PORT", for the state lines
  std::string daemon_name; // "dorvd at HOST:PORT"
  mosquitto *client = nullptr;
  bool stopping = false;

  broker_state broker = broker_state::idle;
  int broker_failures = 0;        // failed attempts in a row
  long long broker_retry_at = 0;  // now_ms() of the next attempt
  bool broker_said_down = false;  // a line about it is out since it was last up
  std::string broker_refusal;     // why the broker refused the last connection
  unsigned long dropped = 0;      // gestures dropped while the broker was down
  int goodbye_id = -1;            // message id of the last "offline"
  bool goodbye_acknowledged = false;

  unique_fd daemon;
  int daemon_failures = 0;
  long long daemon_retry_at = 0;
  bool daemon_said_down = false;
  std::string pending; // received from dorvd, not yet a whole line
  gesture_reader gestures;
  mode_watch mode; // dorvd's mode file, looked at once a second
};

// Prints the pieces as one line on standard error.
void say(const bridge &b, std::initializer_list<std::string_view> pieces) {
  std::fprintf(stderr, "%s: %s\n", b.settings.program.c_str(), joined(pieces).c_str());
}

// ---- Broker ----------------------------------------------------------------

bool publish(bridge &b, const std::string &topic, const std::string &payload, int qos, bool retain) {
  return mosquitto_publish(b.client, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                           retain) == MOSQ_ERR_SUCCESS;
}

// "online" while both connections are up, "offline" while dorvd's is not.
void publish_availability(bridge &b) {
  if (b.broker != broker_state::up) return;
  publish(b, b.topics.availability, b.daemon.valid() ? "online" : "offline", 1, true);
}

// The mode sensor's state, retained as a sensor's state is: a hub that
// subscribes later (Home Assistant after a restart) gets the mode at once,
// instead of an unknown state until the next change. Nothing while the file
// holds no mode: the sensor keeps its last state, and goes unavailable with
// dorvd.
void publish_mode(bridge &b) {
  if (b.broker != broker_state::up || b.mode.mode.empty()) return;
  publish(b, b.topics.mode, b.mode.mode, 1, true);
}

void publish_discovery(bridge &b) {
  for (const mqtt_message &message : b.discovery) publish(b, message.topic, message.payload, 1, true);
}

void broker_failed(bridge &b, const std::string &reason) {
  b.broker = broker_state::idle;
  if (!b.broker_said_down) say(b, {b.broker_name, " cannot be reached: ", reason, "; retrying"});
  b.broker_said_down = true;
  b.broker_retry_at = now_ms() + reconnect_delay_ms(b.broker_failures++);
}

void start_broker_connection(bridge &b) {
  b.broker_refusal.clear();
  const broker_address &address = b.settings.options.broker;
  int status = mosquitto_connect_async(b.client, address.host.c_str(), address.port, KEEPALIVE_S);
  if (status != MOSQ_ERR_SUCCESS) {
    broker_failed(b, mosquitto_strerror(status));
    return;
  }
  b.broker = broker_state::connecting;
}

void on_connect(mosquitto *, void *context, int status) {
  bridge &b = *static_cast<bridge *>(context);
  if (status != 0) {
    // The broker closes the connection next; on_disconnect reports it.
    b.broker_refusal = joined({"refused: ", mosquitto_connack_string(status)});
    return;
  }
  b.broker = broker_state::up;
  b.broker_failures = 0;
  b.broker_said_down = false;
  say(b, {"connected to ", b.broker_name});
  if (b.dropped > 0) say(b, {decimal_text(b.dropped), " gestures dropped while the broker was unreachable"});
  b.dropped = 0;
  for (const std::string *topic : {&b.topics.hub_status, &b.topics.press, &b.topics.send})
    mosquitto_subscribe(b.client, nullptr, topic->c_str(), 1);
  publish_discovery(b);
  publish_availability(b);
  publish_mode(b);
}

void on_disconnect(mosquitto *, void *context, int status) {
  bridge &b = *static_cast<bridge *>(context);
  std::string reason = b.broker_refusal.empty() ? mosquitto_strerror(status) : b.broker_refusal;
  if (b.stopping) return;
  if (b.broker != broker_state::up) {
    broker_failed(b, reason);
    return;
  }
  b.broker = broker_state::idle;
  say(b, {"lost ", b.broker_name, ": ", reason, "; reconnecting"});
  b.broker_said_down = true;
  b.broker_failures = 0;
  b.broker_retry_at = now_ms() + reconnect_delay_ms(b.broker_failures++);
}

// ---- dorvd -----------------------------------------------------------------

void lose_daemon(bridge &b, const std::string &reason) {
  b.daemon.reset();
  b.pending.clear();
  say(b, {"lost ", b.daemon_name, ": ", reason, "; reconnecting"});
  b.daemon_said_down = true;
  b.daemon_failures = 0;
  b.daemon_retry_at = now_ms() + reconnect_delay_ms(b.daemon_failures++);
  publish_availability(b);
}

void connect_to_daemon(bridge &b) {
  std::string message;
  int fd = connect_daemon(b.settings.options.daemon, DAEMON_CONNECT_TIMEOUT_MS, message);
  if (fd < 0) {
    if (!b.daemon_said_down) say(b, {"dorvd: ", message, "; retrying"});
    b.daemon_said_down = true;
    b.daemon_retry_at = now_ms() + reconnect_delay_ms(b.daemon_failures++);
    return;
  }
  b.daemon.reset(fd);
  probe_idle_connection(fd);
  b.daemon_failures = 0;
  b.daemon_said_down = false;
  say(b, {"connected to ", b.daemon_name});
  publish_availability(b);
}

void send_to_daemon(bridge &b, const std::string &text, const std::string &topic) {
  if (!b.daemon.valid()) {
    say(b, {"nothing sent for ", topic, ": ", b.daemon_name, " is not connected"});
    return;
  }
  if (!send_within(b.daemon.get(), text.data(), text.size(), SEND_STALL_MS)) lose_daemon(b, std::strerror(errno));
}

// The clock of the gesture machine: the monotonic clock's ms, wrapping.
uint32_t gesture_clock() { return static_cast<uint32_t>(now_ms()); }

// Publishes gestures, or drops them while the broker is down: a press sent
// minutes late would be a phantom press.
void publish_gestures(bridge &b, const std::vector<key_gesture> &gestures) {
  for (const key_gesture &gesture : gestures) {
    if (b.broker == broker_state::up) {
      publish(b, b.topics.remote, gesture_payload(gesture), 0, false);
      continue;
    }
    if (b.dropped++ == 0)
      say(b, {"dropped ", event_type(gesture.key, gesture.gesture),
                 ": the broker is not connected (gestures are dropped until it is)"});
  }
}

// Takes one line from dorvd: a notification goes through the gesture
// machine, at the time it arrived.
void handle_daemon_line(bridge &b, const std::string &line, uint32_t arrived_ms) {
  key_notification notification;
  if (!parse_notification(line, notification)) return;
  std::vector<key_gesture> gestures;
  gestures_of_notification(b.gestures, notification, arrived_ms, gestures);
  publish_gestures(b, gestures);
}

// Publishes what the gesture machine decides by now without a notification.
void serve_gestures(bridge &b) {
  std::vector<key_gesture> gestures;
  gestures_of_time(b.gestures, gesture_clock(), gestures);
  publish_gestures(b, gestures);
}

void read_daemon(bridge &b) {
  char buffer[4096];
  ssize_t got = recv(b.daemon.get(), buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got <= 0) {
    lose_daemon(b, got == 0 ? "it closed the connection" : std::strerror(errno));
    return;
  }
  uint32_t arrived_ms = gesture_clock();
  b.pending.append(buffer, static_cast<size_t>(got));
  std::vector<std::string> lines;
  take_lines(b.pending, lines);
  for (const std::string &line : lines) handle_daemon_line(b, line, arrived_ms);
}

// ---- Messages from the broker ----------------------------------------------

void on_message(mosquitto *, void *context, const mosquitto_message *message) {
  bridge &b = *static_cast<bridge *>(context);
  std::string topic = message->topic;
  std::string payload(static_cast<const char *>(message->payload), message->payloadlen > 0 ? message->payloadlen : 0);
  if (topic == b.topics.hub_status) {
    if (payload != "online") return;
    say(b, {"the hub announced itself on ", topic, ": discovery published again"});
    publish_discovery(b);
    publish_availability(b);
    publish_mode(b);
    return;
  }
  if (topic != b.topics.press && topic != b.topics.send) return;
  // A retained command would press again at every connection.
  if (message->retain) {
    say(b, {"ignored a retained message on ", topic, ": commands are taken only as they are published"});
    return;
  }
  std::string line, reason;
  command_line checked;
  bool good = topic == b.topics.press ? check_press_payload(payload, line, reason)
                                      : check_send_payload(payload, checked, reason);
  if (!good) {
    say(b, {"refused a message on ", topic, ": ", reason});
    return;
  }
  send_to_daemon(b, topic == b.topics.press ? line : checked.text, topic);
}

// ---- The loop --------------------------------------------------------------

int wait_limit(const bridge &b, long long now) {
  long long limit = MAX_WAIT_MS;
  if (!b.daemon.valid()) limit = std::min(limit, b.daemon_retry_at - now);
  if (b.broker == broker_state::idle) limit = std::min(limit, b.broker_retry_at - now);
  int gesture_due = gesture_reader_wait_ms(b.gestures, static_cast<uint32_t>(now));
  if (gesture_due >= 0) limit = std::min<long long>(limit, gesture_due);
  limit = std::min(limit, mode_watch_wait_ms(b.mode, now));
  return limit < 0 ? 0 : static_cast<int>(limit);
}

// Does the broker connection's reading, writing and keepalive for what poll
// reported. Each step first checks that the connection is still there: a
// step on a closed one would report its loss once more.
void serve_broker(bridge &b, short events) {
  if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && mosquitto_socket(b.client) >= 0)
    mosquitto_loop_read(b.client, 1);
  if ((events & POLLOUT) != 0 && mosquitto_socket(b.client) >= 0) mosquitto_loop_write(b.client, 1);
  if (mosquitto_socket(b.client) >= 0) mosquitto_loop_misc(b.client);
}

void on_publish(mosquitto *, void *context, int message_id) {
  bridge &b = *static_cast<bridge *>(context);
  if (message_id == b.goodbye_id) b.goodbye_acknowledged = true;
}

// Serves the broker connection until done() or the deadline (a now_ms()
// value), or until the connection is gone.
template <typename condition>
void serve_broker_until(bridge &b, condition done, long long deadline) {
  while (!done() && mosquitto_socket(b.client) >= 0 && now_ms() < deadline) {
    pollfd p{mosquitto_socket(b.client), POLLIN, 0};
    if (mosquitto_want_write(b.client)) p.events |= POLLOUT;
    int ready = poll(&p, 1, static_cast<int>(deadline - now_ms()));
    serve_broker(b, ready > 0 ? p.revents : 0);
  }
}

// Publishes "offline" and leaves the broker in order, within STOP_FLUSH_MS.
// The disconnection waits for the broker to acknowledge "offline": by then
// it has read everything sent before, and nothing it sent is left unread. A
// socket closed with unread data ends in a reset, and a broker that is
// still behind then drops what it has not read yet, the goodbye with it
// (and publishes the last will instead).
void leave_broker(bridge &b) {
  b.stopping = true;
  if (b.broker != broker_state::up) return;
  long long deadline = now_ms() + STOP_FLUSH_MS;
  if (mosquitto_publish(b.client, &b.goodbye_id, b.topics.availability.c_str(), 7, "offline", 1, true) ==
      MOSQ_ERR_SUCCESS)
    serve_broker_until(b, [&b] { return b.goodbye_acknowledged; }, deadline);
  mosquitto_disconnect(b.client);
  serve_broker_until(b, [&b] { return !mosquitto_want_write(b.client); }, deadline);
}

void serve(bridge &b, int stop_fd) {
  for (;;) {
    long long now = now_ms();
    if (!b.daemon.valid() && now >= b.daemon_retry_at) connect_to_daemon(b);
    if (b.broker == broker_state::idle && now_ms() >= b.broker_retry_at) start_broker_connection(b);
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {b.daemon.get(), POLLIN, 0}, {mosquitto_socket(b.client), POLLIN, 0}};
    if (mosquitto_want_write(b.client)) fds[2].events |= POLLOUT;
    int ready = poll(fds, 3, wait_limit(b, now_ms()));
    if (ready < 0 && errno != EINTR) {
      say(b, {"poll failed: ", std::strerror(errno)});
      return;
    }
    if (ready > 0 && fds[0].revents != 0) return;
    if (ready > 0 && fds[1].revents != 0 && b.daemon.valid()) read_daemon(b);
    serve_gestures(b);
    if (mode_watch_poll(b.mode, now_ms())) publish_mode(b);
    serve_broker(b, ready > 0 ? fds[2].revents : 0);
  }
}

} // namespace

int run_bridge(const bridge_settings &settings, int stop_fd) {
  mosquitto_lib_init();
  bridge b(settings);
  std::string client_id = joined({"dorv-mqtt-", settings.options.node});
  b.client = mosquitto_new(client_id.c_str(), true, &b);
  if (b.client == nullptr) {
    say(b, {"cannot set up the MQTT client: ", std::strerror(errno)});
    mosquitto_lib_cleanup();
    return 1;
  }
  // Whenever the broker loses this client without a goodbye, it tells
  // every subscriber that the player is gone.
  mosquitto_will_set(b.client, b.topics.availability.c_str(), 7, "offline", 1, true);
  if (!settings.options.user.empty())
    mosquitto_username_pw_set(b.client, settings.options.user.c_str(), settings.password.c_str());
  mosquitto_connect_callback_set(b.client, on_connect);
  mosquitto_disconnect_callback_set(b.client, on_disconnect);
  mosquitto_message_callback_set(b.client, on_message);
  mosquitto_publish_callback_set(b.client, on_publish);
  serve(b, stop_fd);
  leave_broker(b);
  mosquitto_destroy(b.client);
  mosquitto_lib_cleanup();
  return 0;
}
