// The decisions of dorv-web that need no network: its arguments, which
// requests it accepts (Host, Origin, password), the command lines and
// presses it passes on, the events it streams and its answers when a line
// fails.
#pragma once

#include <string>
#include <vector>

#include "dorv_remote/client_core.h"
#include "dorv_remote/client_input.h"
#include "dorv_remote/send_line.h"

// ---- Arguments -------------------------------------------------------------

constexpr int WEB_DEFAULT_PORT = 14248;

struct listen_address {
  std::string host = "0.0.0.0"; // an IPv4 address
  int port = WEB_DEFAULT_PORT;  // 0: any free port
};

// Parses PORT or ADDR:PORT (ADDR an IPv4 address, PORT 0 to 65535). Returns
// false with a one-line message otherwise.
bool parse_listen_address(const std::string &text, listen_address &address, std::string &message);

struct web_options {
  listen_address listen;
  daemon_address daemon{"localhost", COMMAND_PORT};
  std::vector<std::string> allowed_hosts; // --allow-host names, lower case
  std::string password_file;              // empty: no password
  int repeat_ms = REMOTE_REPEAT_MS;       // --repeat-every: how often a held key is pressed again
  std::string mode_file = MODE_FILE;      // --mode-file: where dorvd writes its mode
  bool help = false;
};

// Parses the arguments after the program name. Returns false with a one-line
// message for an unknown option, a missing value or a bad address.
bool parse_web_arguments(const std::vector<std::string> &args, web_options &options, std::string &message);

// The usage text, with program as the program's name.
std::string web_usage(const std::string &program);

// ---- Which requests are accepted -------------------------------------------

// The host part of a Host header ("player:14248" -> "player", "[::1]:80" ->
// "::1"), lower case, a final dot removed; "" when the header is malformed.
std::string host_name_of(const std::string &host_header);

// Whether a Host header names this server in a way that DNS rebinding cannot
// fake: an IP literal, localhost, the machine's own host name or a name
// allowed on the command line. An absent or empty header is refused.
bool host_allowed(const char *host_header, const std::string &own_host_name,
                  const std::vector<std::string> &allowed_hosts);

// Whether a request may change state given its Origin header: an absent one
// (a program such as curl, not a browser) may; otherwise the origin must be
// this very server as the browser reached it, "http://" and the Host header.
bool origin_allowed(const char *origin_header, const char *host_header);

// ---- Password --------------------------------------------------------------

// Compares in a time that depends only on the lengths, not on where the texts
// first differ.
bool password_matches(const std::string &given, const std::string &expected);

// The password of an "Authorization: Basic ..." header (whatever the user
// name); false when the header is absent or not Basic credentials.
bool basic_auth_password(const char *authorization_header, std::string &password);

// ---- Command lines and events ----------------------------------------------

// ---- Presses ----------------------------------------------------------------

// The longest body of POST /api/press that is read.
constexpr size_t MAX_PRESS_BODY = 64;

// How long dorv-web holds a key after the last hold or keep of it: a holder
// that vanished (a lost release, a page gone) holds it no longer. The page
// keeps a held key every 150 ms.
constexpr int HOLD_LEASE_MS = 500;

// What a body of POST /api/press asks for.
struct press_request {
  enum verb_type {
    PRESS,   // "KEY": press the key once
    HOLD,    // "hold KEY": press it, then again every repeat period while kept
    KEEP,    // "keep KEY": go on holding it for HOLD_LEASE_MS from now
    RELEASE, // "release KEY": let it go
  } verb = PRESS;
  const char *key = nullptr; // a key name of the table (press_key_name)
};

// Reads a body of POST /api/press: "KEY", "hold KEY", "keep KEY" or "release
// KEY", the words separated and surrounded by blanks and line ends, KEY a key
// name of the table. Returns false with reason otherwise: a NUL byte, a
// pause or raw code (which /api/send takes), an unknown key name (with the
// key names), or other words.
bool parse_press_request(const std::string &body, press_request &request, std::string &reason);

// The server-sent event of one key press:
// "event: key\ndata: {"code":4111104388,"name":"PLAY","repeat":0}\n\n".
std::string key_event_text(const key_notification &notification);

// The server-sent event of the daemon connection's state
// ("connected" or "reconnecting").
std::string state_event_text(bool connected);

// The server-sent event of dorvd's mode, as its mode file says:
// "event: mode\ndata: {"mode":"music"}\n\n"; "mode":null without a mode
// (mode empty: no file, or one that holds no mode name).
std::string mode_event_text(const std::string &mode);

// The answer to GET /api/status: {"connected":true,"mode":"music"}, with
// "mode":null as above.
std::string status_json(bool connected, const std::string &mode);

// The answer to a line with pauses that did not run whole (sent alone with
// send_line_and_wait), where daemon names it ("dorvd at HOST:PORT").
std::string alone_line_failure_text(const std::string &daemon, const line_result &result);
