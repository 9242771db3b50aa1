// The client list of the command server: one record per connection served,
// and how many connections the descriptor limit leaves room for.
#pragma once

#include <cstddef>
#include <pthread.h>
#include <sys/resource.h>

// One accepted connection.
struct server_cl {
  pthread_t *thread;      // handle of the connection's thread, owned by the record
  int sock;               // the connection's socket, owned by the connection's thread
  server_cl *next;        // next record, null at the last one
  bool dropped = false;   // notifications stopped after a failed send
  void *stack = nullptr;  // the thread's stack mapping, owned by the record
  size_t stack_size = 0;  // its size, guard page included
};

// Links record (whose next is null) behind the last record of the list at head.
void server_cls_append(server_cl *&head, server_cl *record);

// Unlinks record from the list at head. Returns false when it is not there.
bool server_cls_remove(server_cl *&head, server_cl *record);

// The number of connections the server takes at once under a descriptor limit
// of fd_limit (RLIM_INFINITY for none). Each connection holds its socket and,
// while one of its lines runs, a descriptor of "/dev/ir"; a reserve stays for
// the daemon's own descriptors, sequences and shell commands. At least 1, at
// most MAX_CONNECTIONS.
constexpr int MAX_CONNECTIONS = 256;
int connection_cap(rlim_t fd_limit);
