// A TCP connection to dorvd's command port, for every client: connecting with
// a time limit, sending and receiving without ever waiting unbounded.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "dorv_remote/client_core.h"
#include "dorv_remote/clock.h"

// Resolves the address's host and connects to each address it gives in turn,
// waiting at most timeout_ms for each. Returns a non-blocking, close-on-exec
// socket (the caller owns it), or -1 with a one-line message: "cannot
// resolve HOST: ..." or "cannot connect to HOST:PORT: ..." with the error
// text of the last address tried (and after a reset, that dorvd resets the
// connections beyond its client limit).
int connect_daemon(const daemon_address &address, int timeout_ms, std::string &message);

// Has the kernel probe an idle connection, so that a player that vanished
// without closing (switched off, unplugged) ends a receive with an error
// within about a minute instead of never.
void probe_idle_connection(int fd);

// Sends all size bytes of data on the non-blocking socket fd (no SIGPIPE),
// waiting at most stall_ms whenever the connection takes nothing. Returns
// true, or false with errno set (ETIMEDOUT after a stall).
bool send_within(int fd, const char *data, size_t size, int stall_ms);

// Waits at most timeout_ms (-1: no limit) for fd to be readable, then reads
// at most size bytes. Returns the count, 0 at the end of the stream, or -1
// with errno set (ETIMEDOUT when nothing came, EAGAIN when nothing was there
// after all, EINTR when a signal came).
ssize_t receive_within(int fd, char *buffer, size_t size, int timeout_ms);
