// dorv-web's request handling: every request passes the Host and password
// checks, then goes to the page, the event stream, or the send and press
// APIs.
#include "dorv_web/web_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "civetweb.h"
#include "dorv_remote/connection.h"
#include "dorv_web/connection_limits.h"
#include "dorv_web/page_assets.h"
#include "platform/cloexec.h"
#include "platform/number_text.h"
#include "platform/unique_fd.h"

namespace {

// Headers of every answer: the page may load only its own files and may not
// be framed by another site.
const char *const COMMON_HEADERS =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action 'self'\r\n"
    "Referrer-Policy: no-referrer\r\n";

const char *reason_phrase(int status) {
  switch (status) {
  case 200: return "OK";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 409: return "Conflict";
  case 413: return "Payload Too Large";
  case 503: return "Service Unavailable";
  default: return "Error";
  }
}

web_server_state &server_state(const mg_connection *conn) {
  return *static_cast<web_server_state *>(mg_get_user_data(mg_get_context(conn)));
}

// The answer goes out in one write: the connection is closed right after it,
// maybe with a request body still coming, and an answer in one piece is on
// its way before then.
int respond(mg_connection *conn, int status, const char *content_type, const void *body, size_t size,
            const char *extra_headers = "") {
  char head[1024]; // the longest head, with a password asked for, takes about 400
  int length = snprintf(head, sizeof head,
                        "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %lu\r\n%sConnection: close\r\n%s\r\n",
                        status, reason_phrase(status), content_type, static_cast<unsigned long>(size), COMMON_HEADERS,
                        extra_headers);
  std::string answer(head, length > 0 && static_cast<size_t>(length) < sizeof head ? static_cast<size_t>(length) : 0);
  if (strcmp(mg_get_request_info(conn)->request_method, "HEAD") != 0)
    answer.append(static_cast<const char *>(body), size);
  mg_write(conn, answer.data(), answer.size());
  return status;
}

// (Text as a C string: a literal makes no std::string at each call.)
int respond_text(mg_connection *conn, int status, const char *text, const char *extra_headers = "") {
  std::string body = text;
  body += '\n';
  return respond(conn, status, "text/plain; charset=utf-8", body.data(), body.size(), extra_headers);
}

int respond_text(mg_connection *conn, int status, const std::string &text) {
  return respond_text(conn, status, text.c_str());
}

bool method_is(const mg_request_info *request, const char *method) {
  return strcmp(request->request_method, method) == 0;
}

int serve_asset(mg_connection *conn, const page_asset &asset) {
  return respond(conn, 200, asset.content_type, asset.data, asset.size);
}

// Answers 503 to a request whose address has its share of what already.
int refuse_share(mg_connection *conn, const char *what, const char *address, int share, int limit,
                 const char *more = "") {
  char text[200];
  snprintf(text, sizeof text, "too many %s from %s: one address may have %d of the %d%s", what, address, share, limit,
           more);
  return respond_text(conn, 503, text);
}

int serve_events(mg_connection *conn, web_server_state &state) {
  switch (state.guard.take_use(conn, worker_use::event_stream)) {
  case use_answer::granted: break;
  case use_answer::all_taken: return respond_text(conn, 503, "too many event streams open");
  case use_answer::address_has_its_share:
    return refuse_share(conn, "event streams open", state.guard.request(conn).address, EVENT_STREAMS_PER_ADDRESS,
                        MAX_EVENT_STREAMS);
  }
  uint64_t after = state.hub->latest();
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n%sConnection: close\r\n\r\n",
            COMMON_HEADERS);
  std::string first =
      "retry: 1000\n\n" + state_event_text(state.link->connected()) + mode_event_text(state.mode->current());
  bool open = mg_write(conn, first.data(), first.size()) > 0;
  std::vector<std::string> events;
  // A comment every 5 seconds finds browsers that went away, and so frees
  // their place among the streams.
  while (open && state.hub->wait_after(&after, events, 5000)) {
    if (events.empty()) events.push_back(": keep-alive\n\n");
    for (const std::string &event : events)
      if (mg_write(conn, event.data(), event.size()) <= 0) open = false;
    events.clear();
  }
  return 200;
}

// Reads the whole body of a request of at most limit bytes; false when it is
// larger, shorter than announced, unannounced, or not all there by the
// request's deadline. CivetWeb returns from a read only once it has every
// byte asked for, and its own time limit counts from each piece that
// arrives: a body sent a byte at a time would hold the read for as long as
// it trickles. At the deadline the guard shuts the reading down, which ends
// the read with what has come.
bool read_body(mg_connection *conn, size_t limit, long long deadline_ms, std::string &body) {
  long long length = mg_get_request_info(conn)->content_length;
  if (length < 0 || static_cast<unsigned long long>(length) > limit) return false;
  body.resize(static_cast<size_t>(length));
  for (size_t got = 0; got < body.size();) {
    if (now_ms() >= deadline_ms) return false;
    int count = mg_read(conn, &body[got], body.size() - got);
    if (count <= 0) return false;
    got += static_cast<size_t>(count);
  }
  return true;
}

// A line with pauses runs on a connection of its own (see daemon_link), and
// the answer waits until it is done.
bool send_paused_line(mg_connection *conn, web_server_state &state, const command_line &line, int &status) {
  switch (state.guard.take_use(conn, worker_use::paused_line)) {
  case use_answer::granted: break;
  case use_answer::all_taken:
    status = respond_text(conn, 503,
                          "too many command lines with pauses are running; send it again when one has ended");
    return false;
  case use_answer::address_has_its_share:
    status = refuse_share(conn, "command lines with pauses running", state.guard.request(conn).address,
                          PAUSED_LINES_PER_ADDRESS, MAX_PAUSED_LINES, "; send it again when one has ended");
    return false;
  }
  std::string message;
  bool sent = state.link->send_line_alone(line, message);
  state.guard.take_use(conn, worker_use::request);
  if (!sent) status = respond_text(conn, 503, message);
  return sent;
}

// The checks of a request that changes state: another site's page may not
// send it, and its body arrives whole, at most limit bytes. Returns true with
// body; otherwise answers (too_long is the answer to a body too long) and
// sets status.
bool read_order(mg_connection *conn, web_server_state &state, size_t limit, const char *too_long, std::string &body,
                int &status) {
  if (!origin_allowed(mg_get_header(conn, "Origin"), mg_get_header(conn, "Host"))) {
    status = respond_text(conn, 403, "requests from other web sites are refused");
    return false;
  }
  // A header of our own: no other site's page can send it without asking
  // first, and such questions (CORS preflights) are never answered.
  const char *marker = mg_get_header(conn, "X-Dorv");
  if (marker == nullptr || *marker == '\0') {
    status = respond_text(conn, 403, "the header X-Dorv is missing");
    return false;
  }
  if (mg_get_request_info(conn)->content_length < 0) {
    status = respond_text(conn, 400, "the request has no Content-Length");
    return false;
  }
  bool whole = read_body(conn, limit, state.guard.request(conn).deadline_ms, body);
  state.guard.request_arrived(conn);
  if (!whole) status = respond_text(conn, 413, too_long);
  return whole;
}

int serve_send(mg_connection *conn, web_server_state &state) {
  std::string body;
  int status = 0;
  if (!read_order(conn, state, MAX_LINE_CHARACTERS + 2, "the command line is too long or incomplete", body, status))
    return status;
  command_line line;
  std::string reason;
  if (!check_command_text(body, line, reason)) return respond_text(conn, 400, reason);
  if (line.pause_ms > 0) {
    if (!send_paused_line(conn, state, line, status)) return status;
  } else {
    std::string message;
    if (!state.link->send_line(line.text, message)) return respond_text(conn, 503, message);
  }
  return respond_text(conn, 200, "sent " + line.text.substr(0, line.text.size() - 1));
}

int serve_press(mg_connection *conn, web_server_state &state) {
  std::string body;
  int status = 0;
  if (!read_order(conn, state, MAX_PRESS_BODY, "the press is too long or incomplete", body, status)) return status;
  press_request request;
  std::string text;
  if (!parse_press_request(body, request, text)) return respond_text(conn, 400, text);
  switch (state.link->press(request, text)) {
  case key_presser::DONE: return respond_text(conn, 200, text);
  case key_presser::NOT_HELD: return respond_text(conn, 409, text);
  case key_presser::NOT_SENT: break;
  }
  return respond_text(conn, 503, text);
}

int handle_request(mg_connection *conn) {
  web_server_state &state = server_state(conn);
  const mg_request_info *request = mg_get_request_info(conn);
  // The connection is closed after the answer, whatever is left of the
  // request: CivetWeb would otherwise read the rest of a body that is not
  // wanted, for as long as it trickles in.
  mg_disable_connection_keep_alive(conn);
  connection_guard::request_state guarded = state.guard.request(conn);
  if (guarded.refused)
    return refuse_share(conn, "connections open", guarded.address, CONNECTIONS_PER_ADDRESS, WEB_WORKERS);
  if (!host_allowed(mg_get_header(conn, "Host"), state.own_host_name, state.options.allowed_hosts))
    return respond_text(conn, 403, "this server answers only to its address or its own names (see --allow-host)");
  if (!state.password.empty()) {
    std::string given;
    if (!basic_auth_password(mg_get_header(conn, "Authorization"), given) ||
        !password_matches(given, state.password))
      return respond_text(conn, 401, "the password is needed",
                          "WWW-Authenticate: Basic realm=\"dorv-web\", charset=\"UTF-8\"\r\n");
  }
  const char *path = request->local_uri != nullptr ? request->local_uri : "";
  bool reading = method_is(request, "GET") || method_is(request, "HEAD");
  if (mg_get_header(conn, "Upgrade") != nullptr) return respond_text(conn, 404, "no WebSocket here");
  if (const page_asset *asset = find_page_asset(path))
    return reading ? serve_asset(conn, *asset) : respond_text(conn, 405, "only GET", "Allow: GET, HEAD\r\n");
  if (strcmp(path, "/api/status") == 0) {
    if (!reading) return respond_text(conn, 405, "only GET", "Allow: GET, HEAD\r\n");
    std::string body = status_json(state.link->connected(), state.mode->current()) + "\n";
    return respond(conn, 200, "application/json", body.data(), body.size());
  }
  if (strcmp(path, "/api/events") == 0) {
    if (!method_is(request, "GET")) return respond_text(conn, 405, "only GET", "Allow: GET\r\n");
    if (!origin_allowed(mg_get_header(conn, "Origin"), mg_get_header(conn, "Host")))
      return respond_text(conn, 403, "requests from other web sites are refused");
    state.guard.request_arrived(conn);
    return serve_events(conn, state);
  }
  bool send = strcmp(path, "/api/send") == 0, press = strcmp(path, "/api/press") == 0;
  if (send || press) {
    if (!method_is(request, "POST")) return respond_text(conn, 405, "only POST", "Allow: POST\r\n");
    return send ? serve_send(conn, state) : serve_press(conn, state);
  }
  return respond_text(conn, 404, "nothing here");
}

// CivetWeb's own messages may quote requests; they are not printed.
int quiet(const mg_connection *, const char *) { return 1; }

int connection_taken(const mg_connection *conn, void **) {
  server_state(conn).guard.connection_taken(conn);
  return 0;
}

void connection_closing(const mg_connection *conn) { server_state(conn).guard.connection_closing(conn); }

// Whether address:port can be bound; false with the system's error text.
// CivetWeb reports a failed bind without it.
bool can_listen(const listen_address &address, std::string &message) {
  unique_fd fd(socket_cloexec(AF_INET, SOCK_STREAM, 0));
  if (!fd.valid()) {
    message = std::string("cannot open a socket: ") + strerror(errno);
    return false;
  }
  int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(static_cast<uint16_t>(address.port));
  inet_pton(AF_INET, address.host.c_str(), &socket_address.sin_addr);
  if (bind(fd.get(), reinterpret_cast<sockaddr *>(&socket_address), sizeof socket_address) != 0) {
    message = "cannot listen on " + address.host + ":" + decimal_text(address.port) + ": " + strerror(errno);
    return false;
  }
  return true;
}

} // namespace

mg_context *start_web_server(web_server_state &state, int &port, std::string &message) {
  const listen_address &listen = state.options.listen;
  if (!can_listen(listen, message)) return nullptr;
  std::string ports = listen.host + ":" + decimal_text(listen.port);
  std::string workers = decimal_text(WEB_WORKERS);
  std::string request_timeout = decimal_text(REQUEST_TIMEOUT_MS);
  const char *options[] = {
      "listening_ports", ports.c_str(),
      "num_threads", workers.c_str(),
      "max_request_size", "8192", // the request line and headers
      "request_timeout_ms", request_timeout.c_str(),
      "enable_keep_alive", "no",
      "access_control_allow_origin", "",
      "access_control_allow_methods", "",
      "access_control_allow_headers", "",
      "enable_directory_listing", "no",
      nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = handle_request;
  callbacks.log_message = quiet;
  callbacks.init_connection = connection_taken;
  callbacks.connection_close = connection_closing;
  if (!state.guard.start()) {
    message = "cannot start the thread that watches the connections";
    return nullptr;
  }
  mg_context *server = mg_start(&callbacks, &state, options);
  if (server == nullptr) {
    state.guard.stop();
    message = "cannot start the web server on " + ports;
    return nullptr;
  }
  mg_server_port server_ports[4];
  int count = mg_get_server_ports(server, 4, server_ports);
  port = count > 0 ? server_ports[0].port : listen.port;
  return server;
}

void stop_web_server(mg_context *server, web_server_state &state) {
  state.mode->stop();
  state.hub->stop();
  state.link->stop();
  mg_stop(server);
  state.guard.stop();
}
