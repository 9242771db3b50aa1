// dorv-web's connection limits carried out on CivetWeb's connections.
#include "dorv_web/connection_guard.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>

#include "dorv_remote/connection.h"
#include "dorv_web/civetweb_socket.h"
#include "platform/mutex_guard.h"

namespace {

// The IPv4 address of the peer of socket as text, or "".
void peer_address(int socket, char (&text)[ADDRESS_SIZE]) {
  text[0] = '\0';
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &size) != 0 || peer.sin_family != AF_INET) return;
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&peer.sin_addr);
  snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The monotonic time wait_ms from now, as the guard's condition waits take it.
timespec monotonic_after(long long wait_ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(wait_ms / 1000);
  until.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  return until;
}

// The most input thrown away at a close: what a client sends along with a
// request that is refused, up to a body of the largest size accepted and more.
constexpr size_t MAX_DISCARDED_AT_CLOSE = 65536;

} // namespace

connection_guard::~connection_guard() { stop(); }

bool connection_guard::start() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&wake_, &attributes);
  pthread_condattr_destroy(&attributes);
  started_ = pthread_create(&thread_, nullptr, thread_main, this) == 0;
  if (!started_) pthread_cond_destroy(&wake_);
  return started_;
}

void connection_guard::stop() {
  if (!started_) return;
  {
    mutex_guard lock(mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&wake_);
  }
  pthread_join(thread_, nullptr);
  pthread_cond_destroy(&wake_);
  started_ = false;
}

void *connection_guard::thread_main(void *guard) {
  static_cast<connection_guard *>(guard)->watch();
  return nullptr;
}

// Cuts off each late request when its deadline comes. Shutting down the
// reading side wakes the worker that waits for more of the request: CivetWeb
// and read_body then see the end of the input and give up. It is done under
// the lock: a socket in the table is still open, as connection_closing takes
// it out before CivetWeb closes it.
void connection_guard::watch() {
  mutex_guard lock(mutex_);
  while (!stopping_) {
    long long now = now_ms();
    int late[WEB_WORKERS];
    size_t count = sockets_to_cut(table_, now, late);
    for (size_t i = 0; i < count; ++i) shutdown(late[i], SHUT_RD);
    // A connection taken meanwhile is due 5 s later: a wait of at most a
    // second never misses it.
    long long next = next_deadline(table_);
    long long wait_ms = next < 0 || next - now > 1000 ? 1000 : next - now;
    timespec until = monotonic_after(wait_ms < 1 ? 1 : wait_ms);
    pthread_cond_timedwait(&wake_, &mutex_, &until);
  }
}

void connection_guard::connection_taken(const mg_connection *conn) {
  int socket = civetweb_connection_socket(conn);
  char address[ADDRESS_SIZE];
  peer_address(socket, address);
  bool admitted;
  {
    mutex_guard lock(mutex_);
    admitted = admit_connection(table_, conn, socket, address, now_ms());
  }
  if (!admitted) shutdown(socket, SHUT_RD);
}

void connection_guard::connection_closing(const mg_connection *conn) {
  int socket = civetweb_connection_socket(conn);
  {
    mutex_guard lock(mutex_);
    forget_connection(table_, conn);
  }
  char discarded[4096];
  ssize_t got = 0;
  for (size_t total = 0; total < MAX_DISCARDED_AT_CLOSE; total += static_cast<size_t>(got))
    if ((got = recv(socket, discarded, sizeof discarded, MSG_DONTWAIT)) <= 0) break;
}

connection_guard::request_state connection_guard::request(const mg_connection *conn) {
  mutex_guard lock(mutex_);
  request_state state;
  if (const open_connection *connection = find_connection(table_, conn)) {
    state.refused = connection->refused;
    state.deadline_ms = connection->deadline_ms;
    memcpy(state.address, connection->address, sizeof state.address);
  }
  return state;
}

void connection_guard::request_arrived(const mg_connection *conn) {
  mutex_guard lock(mutex_);
  if (open_connection *connection = find_connection(table_, conn)) connection->arriving = false;
}

use_answer connection_guard::take_use(const mg_connection *conn, worker_use use) {
  mutex_guard lock(mutex_);
  return ::take_use(table_, conn, use);
}
