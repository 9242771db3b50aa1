// dorv-web's limits on who holds its workers, over the table of connections.
#include "dorv_web/connection_limits.h"

#include <algorithm>

namespace {

// Connections from address that are not refused and, unless use is
// worker_use::request, are used as use.
int count_from(const connection_table &table, const std::string *address, worker_use use) {
  int count = 0;
  for (const open_connection &connection : table.connections) {
    if (connection.refused || (address != nullptr && connection.address != *address)) continue;
    if (use == worker_use::request || connection.use == use) ++count;
  }
  return count;
}

int limit_in_all(worker_use use) { return use == worker_use::event_stream ? MAX_EVENT_STREAMS : MAX_PAUSED_LINES; }

int limit_per_address(worker_use use) {
  return use == worker_use::event_stream ? EVENT_STREAMS_PER_ADDRESS : PAUSED_LINES_PER_ADDRESS;
}

} // namespace

bool admit_connection(connection_table &table, const void *id, int socket, const std::string &address,
                      long long now_ms) {
  open_connection connection;
  connection.id = id;
  connection.socket = socket;
  connection.address = address;
  connection.deadline_ms = now_ms + REQUEST_TIMEOUT_MS;
  connection.refused = count_from(table, &address, worker_use::request) >= CONNECTIONS_PER_ADDRESS;
  connection.cut = connection.refused;
  table.connections.push_back(connection);
  return !connection.refused;
}

open_connection *find_connection(connection_table &table, const void *id) {
  for (open_connection &connection : table.connections)
    if (connection.id == id) return &connection;
  return nullptr;
}

void forget_connection(connection_table &table, const void *id) {
  auto &connections = table.connections;
  connections.erase(std::remove_if(connections.begin(), connections.end(),
                                   [id](const open_connection &connection) { return connection.id == id; }),
                    connections.end());
}

use_answer take_use(connection_table &table, const void *id, worker_use use) {
  open_connection *connection = find_connection(table, id);
  if (connection == nullptr) return use_answer::all_taken;
  if (use != worker_use::request && connection->use != use) {
    if (count_from(table, nullptr, use) >= limit_in_all(use)) return use_answer::all_taken;
    if (count_from(table, &connection->address, use) >= limit_per_address(use))
      return use_answer::address_has_its_share;
  }
  connection->use = use;
  return use_answer::granted;
}

std::vector<int> sockets_to_cut(connection_table &table, long long now_ms) {
  std::vector<int> sockets;
  for (open_connection &connection : table.connections) {
    if (!connection.arriving || connection.cut || now_ms < connection.deadline_ms) continue;
    connection.cut = true;
    sockets.push_back(connection.socket);
  }
  return sockets;
}

long long next_deadline(const connection_table &table) {
  long long next = -1;
  for (const open_connection &connection : table.connections)
    if (connection.arriving && !connection.cut && (next < 0 || connection.deadline_ms < next))
      next = connection.deadline_ms;
  return next;
}
