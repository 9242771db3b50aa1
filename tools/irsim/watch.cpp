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
#include "dorvd/key_path.h"
#include "dorvd/repeats.h"
#include "ir_config/event_match.h"
#include "tools/irsim/check.h"
#include "tools/irsim/press.h"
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
  // Milliseconds since the timeline began.
  uint64_t now_ms() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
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

void show_console_line(const timeline &out, watch_state &state, const std::string &root, const std::string &line,
                       uint64_t now_ms) {
  wdtvcode code;
  int repeat_count;
  if (!parse_key_line(line, code, repeat_count)) {
    out.print("console", line);
    for (const std::string &text : watch_other_line(state, line)) out.print("event", text);
    return;
  }
  // dorvd gives the driver its delay before it reads a key.
  if (state.delay_ms < 0) {
    long delay = daemon_delay(root);
    if (delay >= 0) state.delay_ms = delay < 2147483647L ? static_cast<int>(delay) : 2147483647;
  }
  out.print("remote", "dorvd reads " + key_text(code) + ", repeat " + std::to_string(repeat_count));
  for (const std::string &text : watch_key_line(state, code, repeat_count, now_ms)) out.print("event", text);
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

namespace {

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// What a section does when it acts, as "shell: runs ...".
std::string action_text(const ir_event &event) {
  switch (event.type) {
  case IR_EVENT_ALIAS: return std::string("alias: sends ") + key_text(event.alias);
  case IR_EVENT_SEQUENCE: return std::string("sequence: sends ") + text_or_empty(event.sequence);
  case IR_EVENT_MODE: return std::string("mode: switches to ") + text_or_empty(event.mode);
  default: return std::string("shell: runs ") + text_or_empty(event.shell);
  }
}

} // namespace

std::vector<std::string> describe_events(const ir_event_table *table, wdtvcode code, bool repeat, int presses,
                                         const char *mode) {
  std::vector<std::string> texts;
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{code, repeat, presses, mode});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    const ir_event &event = *match.event;
    std::string section = std::string("[") + event.name + "] ";
    switch (match.role) {
    case ir_match_role::long_press:
    case ir_match_role::other_count:
      break; // dorvd prints its decision when it acts
    case ir_match_role::takes_repeat:
      texts.push_back(section + "on the press only: takes this repeat of " + key_text(match.code) +
                      "; runs nothing and does not pass the key on");
      break;
    case ir_match_role::alias:
    case ir_match_role::action:
      if (event.press_only) section += "on the press only, ";
      if (event.type == IR_EVENT_ALIAS) {
        texts.push_back(section + "alias: " + key_text(match.code) + " becomes " + key_text(event.alias));
      } else if (event.type == IR_EVENT_SEQUENCE) {
        texts.push_back(section + "sequence: sends " + text_or_empty(event.sequence) + " instead of the key");
      } else if (event.type == IR_EVENT_MODE) {
        texts.push_back(section + "mode: switches to " + text_or_empty(event.mode) + " instead of passing the key on");
      } else {
        texts.push_back(section + "shell: runs " + text_or_empty(event.shell) + " instead of passing the key on");
      }
      break;
    }
  }
  return texts;
}

std::vector<std::string> describe_long_presses(const ir_event_table *table, wdtvcode code, const char *mode) {
  std::vector<std::string> texts;
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{code, false, 1, mode});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    if (match.role != ir_match_role::long_press) continue;
    const ir_event &event = *match.event;
    texts.push_back(std::string("[") + event.name + "] after " + std::to_string(event.hold_ms) + " ms held, " +
                    action_text(event));
  }
  return texts;
}

std::vector<std::string> describe_counted_presses(const ir_event_table *table, wdtvcode code, const char *mode) {
  std::vector<std::string> texts;
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{code, false, 1, mode});
  ir_match match;
  while (ir_walk_next(walk, match)) {
    const ir_event &event = *match.event;
    if (match.role != ir_match_role::other_count || event.presses < 2) continue;
    texts.push_back(std::string("[") + event.name + "] on a " + (event.presses == 2 ? "double" : "triple") +
                    " press, " + action_text(event));
  }
  return texts;
}

std::vector<std::string> describe_count(const ir_event_table *table, wdtvcode code, int presses, const char *mode) {
  ir_event_walk walk = ir_walk_begin(table, ir_key_event{code, false, presses, mode});
  ir_match match;
  bool counted = false;
  while (!counted && ir_walk_next(walk, match)) counted = match.event->presses == presses;
  if (counted) return describe_events(table, code, false, presses, mode);
  std::vector<std::string> texts;
  for (int i = 0; i < presses; ++i) {
    std::vector<std::string> one = describe_events(table, code, false, 1, mode);
    if (one.empty()) one.push_back("press " + std::to_string(i + 1) + ": " + key_text(code) + " goes to the player");
    texts.insert(texts.end(), one.begin(), one.end());
  }
  return texts;
}

std::vector<std::string> watch_key_line(watch_state &state, wdtvcode code, int repeat_count, uint64_t now_ms) {
  bool repeat = state.any_key && code == state.key && repeat_count > 0;
  if (repeat && state.delay_ms >= 0) {
    repeat = within_repeat_window(static_cast<uint32_t>(now_ms), static_cast<uint32_t>(state.key_ms), state.delay_ms);
  }
  state.any_key = true;
  state.key = code;
  state.key_ms = now_ms;
  if (repeat) {
    if (state.held_back) return {}; // the hold's own: dorvd prints its decision
    return describe_events(state.table, code, true, 1, state.mode.c_str());
  }
  std::vector<std::string> texts = describe_long_presses(state.table, code, state.mode.c_str());
  bool long_press = !texts.empty();
  std::vector<std::string> counted = describe_counted_presses(state.table, code, state.mode.c_str());
  texts.insert(texts.end(), counted.begin(), counted.end());
  state.held_back = !texts.empty();
  if (!state.held_back) return describe_events(state.table, code, false, 1, state.mode.c_str());
  state.undecided.push_back(code);
  std::string held = "the press of " + key_text(code) + " is held back until it is long or released";
  if (!counted.empty()) {
    wdtvcode told = code;
    gesture_profile profile = key_path_profile(state.table, code, told, state.mode.c_str());
    held = "the press of " + key_text(code) + " is held back until " + (long_press ? "it is long, or " : "") +
           "the next press or " + std::to_string(profile.gap_ms) + " ms after its release";
  }
  texts.push_back(held);
  return texts;
}

std::vector<std::string> watch_other_line(watch_state &state, const std::string &line) {
  static const std::string mode = "Mode ";
  if (line.compare(0, mode.size(), mode) == 0) {
    state.mode = line.substr(mode.size());
    return {};
  }
  // The decision lines, and how many presses each decides.
  static const struct {
    const char *start;
    int presses;
  } decisions[] = {{"Short press of ", 1}, {"Double press of ", 2}, {"Triple press of ", 3}, {"Long press of ", 1}};
  for (const auto &decision : decisions) {
    size_t length = std::strlen(decision.start);
    if (line.compare(0, length, decision.start) != 0) continue;
    bool is_long = decision.start[0] == 'L';
    std::string rest = line.substr(length);
    for (auto at = state.undecided.begin(); at != state.undecided.end(); ++at) {
      std::string name = wdtvcode_to_str(*at);
      bool named = is_long ? rest.compare(0, name.size() + 1, name + " ") == 0 : rest == name;
      if (!named) continue;
      wdtvcode key = *at;
      // The presses it decides: the first ones of that key still undecided.
      int left = decision.presses;
      for (auto press = at; press != state.undecided.end() && left > 0;) {
        if (*press == key) {
          press = state.undecided.erase(press);
          --left;
        } else {
          ++press;
        }
      }
      // A long press acts by its long-press sections, whose commands dorvd
      // prints as they run; the others act as the presses they count.
      if (is_long) return {};
      return describe_count(state.table, key, decision.presses, state.mode.c_str());
    }
    return {};
  }
  return {};
}

int run_watch(const std::string &root) {
  std::string message;
  ir_event_table *table = load_config((root + CONFIG_FILE).c_str()).table;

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
  watch_state state;
  state.table = table;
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
      read_lines(console, [&](const std::string &line) { show_console_line(out, state, root, line, out.now_ms()); });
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
