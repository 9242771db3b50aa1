// The command server of dorvd: TCP clients send lines of key commands, and
// receive the notification line of every key press.
#pragma once

#include <cstddef>

// Starts the server thread, which binds the command port and accepts clients,
// one thread per connection. At most connection_cap() of the descriptor limit
// are served at once; a connection beyond that is closed as soon as it is
// accepted. Returns 0 when the thread runs, else the error number of the
// thread creation. A socket that cannot be created or bound ends the whole
// process with status 2.
int start_server();

// Asks the server thread to stop after its next accept or failure.
void stop_server();

// Sends text (length bytes) to every connected client, in the order of
// acceptance, without ever waiting: a client whose send does not take the
// whole text at once is reported on standard error and disconnected.
void notify_clients(const char *text, size_t length);
