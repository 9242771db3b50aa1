// Who may hold dorv-web's workers: how many connections one address keeps
// open, how many event streams and lines with pauses run (in all and from
// one address), and by when a request must have arrived. Plain decisions over
// a table of the open connections; connection_guard keeps the table under its
// lock and carries them out.
#pragma once

#include <cstddef>

// CivetWeb serves each connection on a worker of its own, from the moment a
// worker takes it until it is closed, and a request that has not arrived yet
// holds its worker as much as one being answered.
//
// Of the workers, at most MAX_EVENT_STREAMS are event streams and at most
// MAX_PAUSED_LINES run lines with pauses: the other OTHER_REQUEST_WORKERS are
// never either, and read and answer the requests that are answered at once
// (the page, the keys). One address holds at most CONNECTIONS_PER_ADDRESS
// connections of any kind, EVENT_STREAMS_PER_ADDRESS streams and
// PAUSED_LINES_PER_ADDRESS lines with pauses: whatever one host of the
// network does, the rest of the workers, of the streams and of the lines
// with pauses stay for the others.
constexpr int MAX_EVENT_STREAMS = 8;
constexpr int MAX_PAUSED_LINES = 4;
constexpr int OTHER_REQUEST_WORKERS = 12;
constexpr int WEB_WORKERS = MAX_EVENT_STREAMS + MAX_PAUSED_LINES + OTHER_REQUEST_WORKERS;
// A browser opens at most 6 connections to one server.
constexpr int CONNECTIONS_PER_ADDRESS = 8;
constexpr int EVENT_STREAMS_PER_ADDRESS = MAX_EVENT_STREAMS / 2;
constexpr int PAUSED_LINES_PER_ADDRESS = MAX_PAUSED_LINES / 2;
// How long a request, head and body, may take to arrive, from the moment a
// worker takes its connection.
constexpr int REQUEST_TIMEOUT_MS = 5000;

// What a connection's worker is doing once its request has arrived.
enum class worker_use { request, event_stream, paused_line };

// The longest IP address text, with its terminating NUL (INET6_ADDRSTRLEN).
constexpr size_t ADDRESS_SIZE = 46;

struct open_connection {
  const void *id = nullptr;        // the server's handle of the connection; null: a free entry
  int socket = -1;                 // its socket, to cut it off with; not owned
  char address[ADDRESS_SIZE] = {}; // the client's IP address
  long long deadline_ms = 0;       // its request must have arrived by then
  bool refused = false;            // over its address's limit: to be closed unserved
  bool arriving = true;            // its request is still being read
  bool cut = false;                // its reading has been cut off
  worker_use use = worker_use::request;
};

// One entry per worker: a worker serves one connection at a time.
struct connection_table {
  open_connection connections[WEB_WORKERS];
};

// Enters a connection that a worker took at now_ms; its request is due
// REQUEST_TIMEOUT_MS later. Returns false, and enters it refused and cut,
// when its address (cut to ADDRESS_SIZE - 1 bytes) holds
// CONNECTIONS_PER_ADDRESS connections already, refused ones not counted.
// Returns false without entering it when the table is full.
bool admit_connection(connection_table &table, const void *id, int socket, const char *address, long long now_ms);

// The entry of id, or null when there is none.
open_connection *find_connection(connection_table &table, const void *id);

// Frees the entry of id, if there is one.
void forget_connection(connection_table &table, const void *id);

// Whether a worker may become an event stream or a line with pauses.
enum class use_answer { granted, all_taken, address_has_its_share };

// Lets connection id be used as use (worker_use::request: ends an earlier
// use). Returns all_taken when as many run already as may in all,
// address_has_its_share when as many run from its address as one may, and
// leaves the entry as it was then; all_taken for an unknown id.
use_answer take_use(connection_table &table, const void *id, worker_use use);

// Puts into sockets (room for WEB_WORKERS) the sockets of the connections
// whose request is still arriving at now_ms, past its deadline, and not cut
// off yet; marks them cut. Returns how many.
size_t sockets_to_cut(connection_table &table, long long now_ms, int *sockets);

// The earliest deadline of a request still arriving and not cut off; -1
// when there is none.
long long next_deadline(const connection_table &table);
