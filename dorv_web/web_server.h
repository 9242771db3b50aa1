// dorv-web's HTTP side on CivetWeb: the embedded page, the API (send a
// command line, stream key events) and the checks every request passes.
#pragma once

#include <string>

#include "dorv_web/daemon_link.h"
#include "dorv_web/web_core.h"

struct mg_context;

// What the request handlers need; lives as long as the server.
struct web_server_state {
  web_options options;
  std::string password;      // empty: none asked for
  std::string own_host_name; // gethostname
  event_hub *hub = nullptr;
  daemon_link *link = nullptr;
};

// Each open request holds one of CivetWeb's workers until it is answered.
// The most event streams open at once, and the most command lines with
// pauses running at once: one more is answered 503, so that neither ever
// takes the workers that answer the page and the keys.
constexpr int MAX_EVENT_STREAMS = 8;
constexpr int MAX_PAUSED_LINES = 4;
constexpr int OTHER_REQUEST_WORKERS = 12;
// How long a client may take to send its request, headers and body.
constexpr int REQUEST_TIMEOUT_MS = 5000;

// Starts serving on state.options.listen. Returns the server (stop it with
// stop_web_server) and sets port to the port it listens on, or null with a
// one-line message ("cannot listen on 0.0.0.0:14248: Address already in use").
mg_context *start_web_server(web_server_state &state, int &port, std::string &message);

// Ends the event streams and stops the server.
void stop_web_server(mg_context *server, web_server_state &state);
