// The command server of dorvd: accept loop, connection threads, client list.
#include "dorvd/command_server.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dorvd/console.h"
#include "dorvd/client_list.h"
#include "dorvd/command_line.h"
#include "protocol/protocol.h"
#include "dorvd/line_assembler.h"
#include "dorvd/monotonic_clock.h"
#include "dorvd/report_limit.h"
#include "ir_io/ir_io.h"
#include "platform/allocation.h"
#include "platform/cloexec.h"
#include "platform/mutex_guard.h"
#include "platform/platform.h"

namespace {

// The client list: appended to by the server thread, trimmed by connection
// threads as they end, walked by the event loop. Every access holds the lock.
// Lock order: server_cls_lock before the standard streams' locks.
pthread_mutex_t server_cls_lock = PTHREAD_MUTEX_INITIALIZER;
server_cl *server_cls = nullptr;
int connection_count = 0; // records in server_cls

// Connections served at once, set from the descriptor limit before the server
// thread starts: a crowd of idle clients must leave descriptors for "/dev/ir".
int connections_allowed = MAX_CONNECTIONS;
// The descriptor limit when it cannot be read: the player's.
constexpr rlim_t DEFAULT_FD_LIMIT = 1024;

pthread_t server_thread;
std::atomic<unsigned char> server_stop_requested{0};

constexpr int LISTEN_BACKLOG = 5;
// Kernel memory for notifications that a client has not read yet: a few
// hundred lines. A client that falls further behind is disconnected rather
// than allowed to pin memory on a small player (the kernel doubles the value).
constexpr int CLIENT_SEND_BUFFER = 16 * 1024;
// After a failure that would recur at once (no descriptors left, ...), the
// accept loop waits this long instead of spinning.
constexpr useconds_t ACCEPT_RETRY_PAUSE_US = 100 * 1000;

// Connection threads need little stack: their buffers are on the heap. The
// player is 32-bit with little memory, so they do not get the default 8 MiB.
size_t connection_stack_size() {
  size_t size = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  size *= 16; // instrumented code takes far more stack
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  size *= 16; // the same under clang, which names its sanitizers this way
#endif
#endif
  // A constant of the C library, where sysconf() would add its whole table to
  // the player's program.
  long smallest = PTHREAD_STACK_MIN;
  if (smallest > 0 && size < static_cast<size_t>(smallest)) size = static_cast<size_t>(smallest);
  return size;
}

// Connection threads run on stacks of the daemon's own. The C library keeps
// the stacks it allocates for ended threads, for reuse, so the memory of a
// crowd of clients would stay with the daemon after they leave. A stack of
// our own is released by the connection that ends next: it joins the thread
// that ended before it and unmaps that thread's stack, so at most one ended
// thread's stack is kept at any time.
bool allocate_stack(server_cl &record) {
  size_t page = static_cast<size_t>(getpagesize());
  size_t size = (connection_stack_size() + page - 1) / page * page + page; // with a guard page
  void *stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  mprotect(stack, page, PROT_NONE); // stacks grow down: an overflow faults here
  record.stack = stack;
  record.stack_size = size;
  return true;
}

void release_stack(void *stack, size_t size) {
  if (stack != nullptr) munmap(stack, size);
}

// The thread that ended last, not yet joined; under server_cls_lock.
struct ended_thread {
  pthread_t handle;
  void *stack = nullptr;
  size_t stack_size = 0;
};
ended_thread last_ended;
bool have_last_ended = false;

// Removes the connection's record, closes its socket and hands the thread to
// the connection that ends next, which reclaims it. Under the lock, so the
// event loop never sends on the socket once it is closed, and the server
// thread has finished with the record (it holds the lock across the thread's
// creation).
void end_connection(server_cl *record) {
  ended_thread previous;
  bool reclaim_previous = false;
  {
    mutex_guard guard(server_cls_lock);
    server_cls_remove(server_cls, record);
    --connection_count;
    close(record->sock);
    reclaim_previous = have_last_ended;
    previous = last_ended;
    last_ended.handle = *record->thread;
    last_ended.stack = record->stack;
    last_ended.stack_size = record->stack_size;
    have_last_ended = true;
    delete record->thread;
    delete record;
  }
  if (reclaim_previous) {
    pthread_join(previous.handle, nullptr); // it has returned, or is about to
    release_stack(previous.stack, previous.stack_size);
  }
#ifdef __GLIBC__
  malloc_trim(0); // give the connection's freed buffers back to the system
#endif
}

// Reads one byte; retries interrupted calls.
ssize_t receive_byte(int sock, char &byte) {
  for (;;) {
    ssize_t got = recv(sock, &byte, 1, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Whether the event loop gave up on the client (see notify_clients).
bool was_dropped(const server_cl *record) {
  mutex_guard guard(server_cls_lock);
  return record->dropped;
}

// Reports why the connection's stream ended.
void report_end_of_stream(const server_cl *record) {
  if (was_dropped(record)) {
    console_err("Client disconnected: a notification could not be sent to it\n");
  } else {
    console_out("zero read\n");
  }
}

void execute_line(line_assembler &assembler) {
  console_out("Processing: %s", assembler.buffer);
  assembler.buffer[assembler.fill - 1] = '\0';
  if (is_press_line(assembler.buffer)) {
    press_keys(assembler.buffer);
  } else {
    process_buffer(assembler.buffer);
  }
  line_assembler_clear(assembler);
}

// The body of a connection thread; arg is the connection's server_cl.
void *tcp_server_cl(void *arg) {
  server_cl *record = static_cast<server_cl *>(arg);
  int sock = record->sock;
  unique_line_assembler assembler(line_assembler_create());
  if (assembler == nullptr) {
    console_err("Could not serve client: %s\n", std::strerror(ENOMEM));
    end_connection(record);
    return nullptr;
  }
  for (;;) {
    char byte = 0;
    ssize_t got = receive_byte(sock, byte);
    if (got < 0) {
      console_err("Error receiving data from client: %s\n", std::strerror(errno));
      break;
    }
    if (got == 0) {
      report_end_of_stream(record);
      break;
    }
    line_status status = line_assembler_push(*assembler, byte);
    if (status == line_status::complete && looks_like_http(assembler->buffer)) {
      // A web page speaking through a browser: neither this line nor
      // anything after it is a command of the client's own.
      console_err("Client sent an HTTP request: connection closed, nothing executed\n");
      break;
    }
    switch (status) {
    case line_status::complete:
      execute_line(*assembler);
      break;
    case line_status::too_long:
      console_err("Command line from client longer than %zu characters, line not executed\n",
                  MAX_LINE_CHARACTERS);
      break;
    case line_status::incomplete:
      break;
    }
  }
  end_connection(record);
  return nullptr;
}

// Whether another connection may be served. Only the server thread adds
// connections, so the answer holds until it starts the next one.
bool below_cap() {
  mutex_guard guard(server_cls_lock);
  return connection_count < connections_allowed;
}

// Closes a connection beyond the cap at once, so that it waits neither in the
// backlog nor for a thread. A crowd of them is reported at most once a second.
// The close is a reset: a client that has sent its line sees it refused
// rather than an orderly end, which it would take for the line's execution.
void refuse_connection(int sock) {
  static report_limit crowd;
  linger reset_on_close{1, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
  close(sock);
  if (!report_allowed(crowd, monotonic_ms(), 1000)) return;
  console_err("Too many clients: connection closed (at most %d at a time)\n", connections_allowed);
}

// Appends a record for sock and starts its thread; on failure the socket is
// closed and the record removed again.
void start_connection(int sock) {
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &CLIENT_SEND_BUFFER, sizeof CLIENT_SEND_BUFFER);
  mutex_guard guard(server_cls_lock);
  std::unique_ptr<pthread_t> handle(new (no_throw) pthread_t);
  server_cl *record = handle != nullptr ? new (no_throw) server_cl{handle.get(), sock, nullptr} : nullptr;
  if (record == nullptr) {
    console_err("Could not start client handler: %s\n", std::strerror(ENOMEM));
    close(sock);
    return;
  }
  handle.release(); // the record owns it now
  server_cls_append(server_cls, record);
  ++connection_count;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  int error = ENOMEM;
  if (allocate_stack(*record)) {
    size_t page = static_cast<size_t>(getpagesize());
    pthread_attr_setstack(&attributes, static_cast<char *>(record->stack) + page, record->stack_size - page);
    error = pthread_create(record->thread, &attributes, tcp_server_cl, record);
  }
  pthread_attr_destroy(&attributes);
  if (error == 0) return;
  console_err("Could not start client handler: %s\n", std::strerror(error));
  close(sock);
  server_cls_remove(server_cls, record);
  --connection_count;
  release_stack(record->stack, record->stack_size);
  delete record->thread;
  delete record;
}

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  // Not exit(): the event loop may be running, and no exit handler or static
  // destructor may run under its feet.
  _exit(status);
}

int open_listening_socket() {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(platform_port()));
  int fd = socket_cloexec(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    console_err("Could not open socket: %s\n", std::strerror(errno));
    end_process(2);
  }
  // The connections of a daemon that just stopped linger in TIME_WAIT on the
  // port for a minute; reuse lets a new daemon bind meanwhile. A second
  // listener on the port is still refused.
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    console_err("Could not bind socket: %s\n", std::strerror(errno));
    end_process(2);
  }
  return fd;
}

bool accept_failure_recurs(int error) { return error != ECONNABORTED && error != EPROTO; }

// A failure that recurs (no descriptors left, ...) would come back at once:
// the loop waits a little, and reports it at most once a second.
void report_accept_failure(int error) {
  static report_limit recurring;
  if (!accept_failure_recurs(error)) {
    console_err("Error accepting connection from client: %s\n", std::strerror(error));
    return;
  }
  if (report_allowed(recurring, monotonic_ms(), 1000)) {
    console_err("Error accepting connection from client: %s\n", std::strerror(error));
  }
  usleep(ACCEPT_RETRY_PAUSE_US);
}

// The body of the server thread.
void *tcp_server(void *) {
  int fd = open_listening_socket();
  bool announced = false;
  while (server_stop_requested.load() != 1) {
    unsigned char peer[128];
    socklen_t peer_length = sizeof peer;
    if (listen(fd, LISTEN_BACKLOG) != 0) {
      console_err("Error listening for client: %s\n", std::strerror(errno));
      usleep(ACCEPT_RETRY_PAUSE_US);
      continue;
    }
    if (!announced) {
      platform_server_listening(fd);
      announced = true;
    }
    int sock = platform_accept_client(fd, reinterpret_cast<sockaddr *>(peer), &peer_length);
    if (sock < 0) {
      if (errno != EINTR) report_accept_failure(errno);
      continue;
    }
    if (below_cap()) {
      start_connection(sock);
    } else {
      refuse_connection(sock);
    }
  }
  return nullptr;
}

} // namespace

int start_server() {
  rlimit limit;
  connections_allowed = connection_cap(getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : DEFAULT_FD_LIMIT);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  int error = pthread_create(&server_thread, &attributes, tcp_server, nullptr);
  pthread_attr_destroy(&attributes);
  return error;
}

void stop_server() { server_stop_requested.store(1); }

void notify_clients(const char *text, size_t length) {
  mutex_guard guard(server_cls_lock);
  for (server_cl *client = server_cls; client != nullptr; client = client->next) {
    if (client->dropped) continue;
    ssize_t sent;
    do {
      sent = send(client->sock, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(length)) continue;
    // A part of a line would leave the client's stream corrupt: the rest
    // would have had to wait, so report that and end the connection.
    if (sent >= 0) errno = EAGAIN;
    console_err("Could not write to client: %s\n", std::strerror(errno));
    client->dropped = true;
    // The connection's thread sees the end of its stream and cleans up.
    shutdown(client->sock, SHUT_RDWR);
  }
}
