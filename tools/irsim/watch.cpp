// irsim watch: a running simulated player as a timeline, one line per event.
//
// One process reads all three sources in one poll loop, and in a round takes
// the console before the received-keys log and the log before the client
// connection: dorvd prints a key's console line before it forwards the key,
// and forwards it before it tells the clients, so the lines come out in the
// order the daemon did these things.
#include "tools/irsim/watch.h"

#include "dorv_remote/client_core.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/cloexec.h"
#include "platform/platform.h"
#include "platform/unique_fd.h"
#include "tools/irsim/check.h"
#include "platform/sim_root.h"

namespace {

constexpr int DAEMON_WAIT_MS = 10000;
constexpr int ACCEPT_SETTLE_MS = 250;
// How long the first part of a console line may hold up the other sources.
constexpr int PARTIAL_LINE_WAIT_MS = 500;

std::string key_text(wdtvcode code) {
  return std::string(wdtvcode_to_str(code)) + " (" + std::to_string(code) + ")";
}

// The port of the daemon on root, as the simulated daemon picks it:
// $DORV_SIM_PORT, the player's port without it, and for 0 the number the
// daemon wrote to tmp/dorvd.port once it listened (-1 while there is none).
int daemon_port(const std::string &root) {
  const char *text = std::getenv("DORV_SIM_PORT");
  if (text == nullptr || *text == '\0') return COMMAND_PORT;
  char *end = nullptr;
  long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 0 || port > 65535) return COMMAND_PORT;
  if (port != 0) return static_cast<int>(port);
  std::ifstream file(root + "/tmp/dorvd.port");
  int written = -1;
  if (!(file >> written) || written <= 0 || written > 65535) return -1;
  return written;
}

int connect_loopback(int port) {
  unique_fd fd(socket_cloexec(AF_INET, SOCK_STREAM, 0));
  if (!fd.valid()) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int result;
  do {
    result = connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? fd.release() : -1;
}

// Connects to the daemon, trying again while it is not listening yet.
int connect_to_daemon(const std::string &root, std::string &message) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DAEMON_WAIT_MS);
  for (;;) {
    int port = daemon_port(root);
    int fd = port > 0 ? connect_loopback(port) : -1;
    if (fd >= 0) return fd;
    if (port > 0 && errno != ECONNREFUSED) {
      message = "cannot connect to dorvd on port " + std::to_string(port) + ": " + std::strerror(errno);
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      message = port > 0 ? "no dorvd listens on port " + std::to_string(port)
                         : "dorvd wrote no port to " + root + "/tmp/dorvd.port";
      message += "; start it with DORV_SIM_ROOT=" + root;
      return -1;
    }
    usleep(20000);
  }
}

class timeline {
 public:
  timeline() : start_(std::chrono::steady_clock::now()) {}
  // what may hold a client's bytes (the console echoes its lines): control
  // bytes are shown escaped, never sent to the terminal.
  void print(const char *who, const std::string &what) const {
    std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
    std::printf("%8.3f  %-7s %s\n", since.count(), who, printable(what).c_str());
    std::fflush(stdout);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Bytes of a stream cut into lines.
struct line_stream {
  unique_fd fd;
  std::string pending;
  bool open = false;
};

// Reads what fd has and passes each whole line, without its newline, to
// show. At the end of the stream a last part without newline is passed too.
template <typename Show> void read_lines(line_stream &stream, Show show) {
  char chunk[4096];
  ssize_t got;
  do {
    got = read(stream.fd.get(), chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN) return;
  if (got > 0) stream.pending.append(chunk, static_cast<size_t>(got));
  size_t start = 0;
  for (size_t end; (end = stream.pending.find('\n', start)) != std::string::npos; start = end + 1) {
    show(stream.pending.substr(start, end - start));
  }
  stream.pending.erase(0, start);
  if (got <= 0) {
    if (!stream.pending.empty()) show(stream.pending);
    stream.pending.clear();
    stream.open = false;
  }
}

void show_console_line(const timeline &out, const ir_event_table *table, const std::string &line) {
  wdtvcode code;
  int repeat_count;
  if (!parse_key_line(line, code, repeat_count)) {
    out.print("console", line);
    return;
  }
  out.print("remote", "dorvd reads " + key_text(code) + ", repeat " + std::to_string(repeat_count));
  for (const std::string &text : describe_events(table, code)) out.print("event", text);
}

// Empties the notifications of an inotify descriptor; they only say "look".
void drain_notifications(int fd) {
  char events[4096];
  while (read(fd, events, sizeof events) > 0) {
  }
}

} // namespace

bool parse_key_line(const std::string &line, wdtvcode &code, int &repeat_count) {
  int bytes_read = 0;
  char name[32];
  unsigned long value = 0;
  int count = 0;
  int used = 0;
  if (std::sscanf(line.c_str(), "%d: %31s %lu %d%n", &bytes_read, name, &value, &count, &used) != 4) return false;
  if (static_cast<size_t>(used) != line.size() || value > 0xFFFFFFFFul) return false;
  if (std::strcmp(name, wdtvcode_to_str(static_cast<wdtvcode>(value))) != 0) return false;
  code = static_cast<wdtvcode>(value);
  repeat_count = count;
  return true;
}

std::vector<std::string> describe_events(const ir_event_table *table, wdtvcode code) {
  std::vector<std::string> texts;
  if (table == nullptr) return texts;
  for (int i = 0; i < table->count; ++i) {
    const ir_event *event = table->events[i];
    if (event == nullptr || event->type == IR_EVENT_NONE || event->code != code) continue;
    // A long-press section acts at the daemon's decision, which its console
    // shows; a press only section says so.
    if (event->hold_ms != 0) continue;
    std::string section = std::string("[") + event->name + "] " + (event->press_only ? "on the press only, " : "");
    if (event->type == IR_EVENT_ALIAS) {
      texts.push_back(section + "alias: " + key_text(code) + " becomes " + key_text(event->alias));
      code = event->alias;
    } else if (event->type == IR_EVENT_SEQUENCE) {
      const char *sequence = event->sequence != nullptr ? event->sequence : "";
      texts.push_back(section + "sequence: sends " + sequence + " instead of the key");
    } else if (event->type == IR_EVENT_SHELL) {
      const char *shell = event->shell != nullptr ? event->shell : "";
      texts.push_back(section + "shell: runs " + shell + " instead of passing the key on");
    }
  }
  return texts;
}

int run_watch(const std::string &root) {
  std::string message;
  std::string loader_text;
  ir_event_table *table = load_config_quietly((root + CONFIG_FILE).c_str(), loader_text);

  received_follower player;
  if (!sim_follow_from_end(root + "/dev/ir", player, message)) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    free_event_table(table);
    return 1;
  }
  // Without inotify the log is looked at a few times per poll second instead.
  unique_fd changes(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (changes.valid() && inotify_add_watch(changes.get(), (root + "/dev/ir").c_str(), IN_MODIFY) < 0) changes.reset();

  line_stream console, client;
  if (!isatty(STDIN_FILENO)) console.fd.reset(dup_cloexec(STDIN_FILENO, 3));
  console.open = console.fd.valid();
  // Read whenever the other sources are, without waiting.
  if (console.open) fcntl(console.fd.get(), F_SETFL, fcntl(console.fd.get(), F_GETFL) | O_NONBLOCK);
  client.fd.reset(connect_to_daemon(root, message));
  if (!client.fd.valid()) {
    std::fprintf(stderr, "irsim: %s\n", message.c_str());
    free_event_table(table);
    return 1;
  }
  client.open = true;
  // The daemon adds a connection to the clients it tells only after it has
  // accepted it, which nothing on the wire shows: give it a moment, so that
  // the header also says that every key from now on is told to this client.
  usleep(ACCEPT_SETTLE_MS * 1000);

  timeline out;
  std::printf("    time  who     what\n");
  std::fflush(stdout);
  // dorvd acts in one order: it writes a key's console line, then the word
  // to the player, then the line to its clients. The sources are read in the
  // reverse order and shown in dorvd's: whatever a later source held when it
  // was read, its causes had reached the earlier sources by the time those
  // were read. The console is read even when poll did not report it.
  std::vector<uint32_t> held_words;
  std::vector<std::string> held_client_lines;
  auto partial_since = std::chrono::steady_clock::now();
  bool partial = false;
  while (console.open || client.open || !held_words.empty() || !held_client_lines.empty()) {
    pollfd fds[3] = {{console.open ? console.fd.get() : -1, POLLIN, 0},
                     {changes.get(), POLLIN, 0},
                     {client.open ? client.fd.get() : -1, POLLIN, 0}};
    if (poll(fds, 3, changes.valid() ? 200 : 20) < 0 && errno != EINTR) {
      std::fprintf(stderr, "irsim: cannot wait for dorvd: %s\n", std::strerror(errno));
      break;
    }
    if (fds[1].revents != 0) drain_notifications(changes.get());
    if (fds[2].revents != 0) {
      read_lines(client, [&](const std::string &line) { held_client_lines.push_back(line); });
    }
    sim_read_new_words(player, held_words);
    if (console.open) {
      read_lines(console, [&](const std::string &line) { show_console_line(out, table, line); });
    }
    // dorvd writes an event's console line in two parts ("4: ", then the key
    // after reading the clock) and acts only after the second: while the
    // console holds the first part, what the player or a client got since is
    // that key's doing and is shown after it. A console line that stays
    // unfinished (a message without line end) holds nothing up for long.
    if (console.open && !console.pending.empty()) {
      auto now = std::chrono::steady_clock::now();
      if (!partial) partial_since = now;
      partial = true;
      if (now - partial_since < std::chrono::milliseconds(PARTIAL_LINE_WAIT_MS)) continue;
    } else {
      partial = false;
    }
    for (uint32_t word : held_words) out.print("player", "receives " + key_text(word));
    for (const std::string &line : held_client_lines) out.print("client", "is told " + line);
    held_words.clear();
    held_client_lines.clear();
  }
  free_event_table(table);
  return 0;
}
