// dorv-mqtt's loop: one thread waits in poll on the broker's socket, dorvd's
// connection and a stop descriptor, and keeps both connections up.
#pragma once

#include <string>

#include "dorv_mqtt/mqtt_core.h"

struct bridge_settings {
  std::string program;  // the name the state lines start with
  mqtt_options options; // parsed, with options.node filled in
  std::string password; // read from options.password_file, when given
  std::string version;  // the software version the discovery messages carry
};

// Connects to the broker and to dorvd, reconnecting each with backoff when
// it is lost or cannot be reached, and bridges them (see mqtt_core.h and
// gestures.h for what goes where) until stop_fd becomes readable. Then
// publishes "offline" and disconnects from the broker within about two
// seconds. Prints one line on standard error per change of a connection's
// state and per refused command. Returns 0, or 1 when the MQTT client cannot
// be set up at all (with a line saying why).
int run_bridge(const bridge_settings &settings, int stop_fd);
