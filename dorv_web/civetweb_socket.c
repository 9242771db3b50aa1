/* CivetWeb built as one unit with the one accessor that dorv-web needs and
   its API lacks: a connection's socket. With it a connection is counted by
   its peer's address as soon as a worker takes it, before any byte of its
   request, and a request that is late is cut off from another thread
   (shutdown), which wakes the worker that waits for it. The sources are
   CivetWeb 1.15 as scripts/lib/civetweb-source fetches them (pinned by
   version and checksum); the accessor reads a field of its connection
   record. */
#include "civetweb.c"

#include "civetweb_socket.h"

int civetweb_connection_socket(const struct mg_connection *conn) { return (int)conn->client.sock; }
