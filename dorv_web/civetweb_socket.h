/* The socket of a CivetWeb connection, which CivetWeb's API does not give. */
#pragma once

struct mg_connection;

#ifdef __cplusplus
extern "C" {
#endif

/* The socket of a server connection, from CivetWeb's init_connection
   callback until its connection_close callback has returned; CivetWeb owns
   and closes it. */
int civetweb_connection_socket(const struct mg_connection *conn);

#ifdef __cplusplus
}
#endif
