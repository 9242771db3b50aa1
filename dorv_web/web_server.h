// dorv-web's HTTP side on CivetWeb: the embedded page, the API (send a
// command line, press a key, stream key events) and the checks every request
// passes.
#pragma once

#include <string>

#include "dorv_web/connection_guard.h"
#include "dorv_web/daemon_link.h"
#include "dorv_web/mode_follower.h"
#include "dorv_web/web_core.h"

struct mg_context;

// What the request handlers need; lives as long as the server.
struct web_server_state {
  web_options options;
  std::string password;      // empty: none asked for
  std::string own_host_name; // gethostname
  event_hub *hub = nullptr;
  daemon_link *link = nullptr;
  mode_follower *mode = nullptr;
  connection_guard guard; // the limits of connection_limits.h
};

// Starts serving on state.options.listen, with WEB_WORKERS workers held to
// the limits of connection_limits.h. Returns the server (stop it with
// stop_web_server) and sets port to the port it listens on, or null with a
// one-line message ("cannot listen on 0.0.0.0:14248: Address already in use").
mg_context *start_web_server(web_server_state &state, int &port, std::string &message);

// Ends the event streams, stops the server and its guard.
void stop_web_server(mg_context *server, web_server_state &state);
