// dorv-web's limits on who holds its workers, over the table of connections.
#include "dorv_web/connection_limits.h"

#include <cstring>

namespace {

// Connections from address (any, when null) that are not refused and, unless
// use is worker_use::request, are used as use.
int count_from(const connection_table &table, const char *address, worker_use use) {
  int count = 0;
  for (const open_connection &connection : table.connections) {
    if (connection.id == nullptr || connection.refused) continue;
    if (address != nullptr && strcmp(connection.address, address) != 0) continue;
    if (use == worker_use::request || connection.use == use) ++count;
  }
  return count;
}

int limit_in_all(worker_use use) { return use == worker_use::event_stream ? MAX_EVENT_STREAMS : MAX_PAUSED_LINES; }

int limit_per_address(worker_use use) {
  return use == worker_use::event_stream ? EVENT_STREAMS_PER_ADDRESS : PAUSED_LINES_PER_ADDRESS;
}

} // namespace

bool admit_connection(connection_table &table, const void *id, int socket, const char *address, long long now_ms) {
  open_connection *free_entry = find_connection(table, nullptr);
  if (free_entry == nullptr) return false;
  open_connection connection;
  connection.id = id;
  connection.socket = socket;
  size_t length = strnlen(address, ADDRESS_SIZE - 1);
  memcpy(connection.address, address, length);
  connection.address[length] = '\0';
  connection.deadline_ms = now_ms + REQUEST_TIMEOUT_MS;
  connection.refused = count_from(table, connection.address, worker_use::request) >= CONNECTIONS_PER_ADDRESS;
  connection.cut = connection.refused;
  *free_entry = connection;
  return !connection.refused;
}

open_connection *find_connection(connection_table &table, const void *id) {
  for (open_connection &connection : table.connections)
    if (connection.id == id) return &connection;
  return nullptr;
}

void forget_connection(connection_table &table, const void *id) {
  if (id == nullptr) return;
  if (open_connection *connection = find_connection(table, id)) connection->id = nullptr;
}

use_answer take_use(connection_table &table, const void *id, worker_use use) {
  open_connection *connection = id != nullptr ? find_connection(table, id) : nullptr;
  if (connection == nullptr) return use_answer::all_taken;
  if (use != worker_use::request && connection->use != use) {
    if (count_from(table, nullptr, use) >= limit_in_all(use)) return use_answer::all_taken;
    if (count_from(table, connection->address, use) >= limit_per_address(use)) return use_answer::address_has_its_share;
  }
  connection->use = use;
  return use_answer::granted;
}

size_t sockets_to_cut(connection_table &table, long long now_ms, int *sockets) {
  size_t count = 0;
  for (open_connection &connection : table.connections) {
    if (connection.id == nullptr || !connection.arriving || connection.cut || now_ms < connection.deadline_ms)
      continue;
    connection.cut = true;
    sockets[count++] = connection.socket;
  }
  return count;
}

long long next_deadline(const connection_table &table) {
  long long next = -1;
  for (const open_connection &connection : table.connections)
    if (connection.id != nullptr && connection.arriving && !connection.cut &&
        (next < 0 || connection.deadline_ms < next))
      next = connection.deadline_ms;
  return next;
}
