// The client list of the command server; see client_list.h.
#include "dorvd/client_list.h"

void server_cls_append(server_cl *&head, server_cl *record) {
  server_cl **link = &head;
  while (*link != nullptr) link = &(*link)->next;
  *link = record;
}

bool server_cls_remove(server_cl *&head, server_cl *record) {
  for (server_cl **link = &head; *link != nullptr; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      record->next = nullptr;
      return true;
    }
  }
  return false;
}

int connection_cap(rlim_t fd_limit) {
  // Standard streams, both devices, the listening socket, a sequence's
  // "/dev/ir", a shell command's spawn, and room for the C library.
  constexpr rlim_t reserve = 16;
  if (fd_limit == RLIM_INFINITY) return MAX_CONNECTIONS;
  rlim_t per_connection = fd_limit > reserve ? (fd_limit - reserve) / 2 : 0;
  if (per_connection < 1) return 1;
  return per_connection < MAX_CONNECTIONS ? static_cast<int>(per_connection) : MAX_CONNECTIONS;
}
