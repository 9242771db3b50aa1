// dorvd_bench: latency of one key press through dorvd on the simulated
// player, next to a minimal relay process that moves the same bytes through
// the same kinds of descriptors (the floor), and the daemon's memory.
// Usage: dorvd_bench [--presses N] [--dorvd PATH] [--event-file FILE] [--program NAME=PATH]...
// With --event-file the daemon loads FILE as its event file; the keys
// pressed (UP, DOWN, LEFT, RIGHT) should have no sections in it, so that
// the run shows what the table costs the keys that pass through.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/unique_fd.h"
#include "test_support/daemon.h"
#include "test_support/test_support.h"

namespace {

using steady = std::chrono::steady_clock;
constexpr size_t KEY_COUNT = sizeof DAEMON_TEST_KEYS / sizeof DAEMON_TEST_KEYS[0];
constexpr int WARM_UP_PRESSES = 500;
constexpr auto PRESS_TIMEOUT = std::chrono::seconds(2);
// A code word that tells the relay to end; no key has it.
constexpr uint32_t RELAY_STOP = 0;

struct options {
  int presses = 10000;
  std::string dorvd = DORVD_PATH;
  std::string event_file; // empty: none
  std::vector<std::pair<std::string, std::string>> programs; // name, path of a stripped program
};

struct scenario {
  int clients;
  int never_reading;
};

// Durations of one stage of the key path, in microseconds.
struct samples {
  std::vector<double> us;
  void add(steady::time_point from, steady::time_point to) {
    us.push_back(std::chrono::duration<double, std::micro>(to - from).count());
  }
  double at(double fraction) {
    if (us.empty()) return NAN;
    std::sort(us.begin(), us.end());
    size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(us.size())));
    return us[std::min(us.size() - 1, index > 0 ? index - 1 : 0)];
  }
  double median() { return at(0.5); }
  double p99() { return at(0.99); }
  double max() { return at(1.0); }
};

struct path_result {
  samples device, first_client, last_client;
  long lost = 0;        // presses whose word or line did not come in time
  long wrong = 0;       // words or lines that were not the key pressed
  int readers_left = 0; // reading clients still connected at the end
};

// The descriptors one measurement runs through: the remote, the player's
// device and the command port of whatever relays between them.
struct key_path {
  int remote;
  int device;
  int port;
};

// ---- Clients -----------------------------------------------------------------

struct client {
  unique_fd fd;
  bool reads;
  bool open = true;
  std::string partial;
};

std::vector<client> connect_clients(int port, const scenario &s) {
  std::vector<client> clients;
  for (int i = 0; i < s.clients; ++i) {
    // A small receive buffer makes a client that never reads fill up within
    // the run, so that the cost of finding it full is measured too.
    bool reads = i >= s.never_reading;
    int fd = connect_loopback(port, reads ? 0 : 4096);
    if (fd < 0) {
      std::fprintf(stderr, "dorvd_bench: cannot connect to port %d: %s\n", port, std::strerror(errno));
      std::exit(1);
    }
    clients.push_back({unique_fd(fd), reads, true, ""});
  }
  return clients;
}

// ---- One key press -------------------------------------------------------------

struct press_state {
  steady::time_point start;
  bool device_done = false;
  int lines_due = 0;
  int lines_done = 0;
};

void take_device_word(int device, const named_key &key, press_state &press, path_result &result) {
  unsigned char word[4];
  ssize_t got = read(device, word, sizeof word);
  if (got != 4) return;
  uint32_t code = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
  if (code != key.code) ++result.wrong;
  result.device.add(press.start, steady::now());
  press.device_done = true;
}

void take_client_bytes(client &c, const std::string &expected, press_state &press, path_result &result) {
  char chunk[4096];
  ssize_t got = recv(c.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    c.open = false; // dropped by the relay: no more lines to wait for
    --press.lines_due;
    return;
  }
  if (got < 0) return;
  c.partial.append(chunk, static_cast<size_t>(got));
  size_t end = c.partial.find('\n');
  if (end == std::string::npos) return;
  steady::time_point now = steady::now();
  if (c.partial.compare(0, end + 1, expected) != 0) ++result.wrong;
  c.partial.erase(0, end + 1);
  if (++press.lines_done == 1) result.first_client.add(press.start, now);
  if (press.lines_done == press.lines_due) result.last_client.add(press.start, now);
}

// Presses key and waits until its word is on the device and its line at
// every reading client. epoll holds the device (data -1) and the clients.
void press_once(const key_path &path, int epoll_fd, std::vector<client> &clients, const named_key &key,
                path_result *result) {
  path_result scratch;
  path_result &into = result != nullptr ? *result : scratch;
  std::string expected = notification_line(key, 0);
  press_state press;
  for (const client &c : clients) press.lines_due += c.reads && c.open;
  press.start = steady::now();
  if (!press_key(path.remote, key.code)) {
    std::fprintf(stderr, "dorvd_bench: cannot press a key: %s\n", std::strerror(errno));
    std::exit(1);
  }
  steady::time_point give_up = press.start + PRESS_TIMEOUT;
  while (!press.device_done || press.lines_done < press.lines_due) {
    epoll_event events[64];
    int ready = epoll_wait(epoll_fd, events, 64, 100);
    for (int i = 0; i < ready; ++i) {
      int index = events[i].data.fd;
      if (index < 0) take_device_word(path.device, key, press, into);
      else if (clients[static_cast<size_t>(index)].open) take_client_bytes(clients[static_cast<size_t>(index)], expected, press, into);
    }
    if (steady::now() > give_up) {
      ++into.lost;
      return;
    }
  }
}

// One side of a measurement: a key path, its clients and what it gave.
struct measured_path {
  key_path path;
  std::vector<client> clients;
  unique_fd epoll_fd;
  path_result result;
};

// Puts the device (data -1) and the reading clients into an epoll set.
void watch(measured_path &m) {
  m.epoll_fd.reset(epoll_create1(EPOLL_CLOEXEC));
  epoll_event device_event{EPOLLIN, {}};
  device_event.data.fd = -1;
  epoll_ctl(m.epoll_fd.get(), EPOLL_CTL_ADD, m.path.device, &device_event);
  for (size_t i = 0; i < m.clients.size(); ++i) {
    if (!m.clients[i].reads) continue;
    epoll_event client_event{EPOLLIN, {}};
    client_event.data.fd = static_cast<int>(i);
    epoll_ctl(m.epoll_fd.get(), EPOLL_CTL_ADD, m.clients[i].fd.get(), &client_event);
  }
}

// Presses keys through the daemon and the floor by turns, so that both meet
// the same load from the rest of the machine.
void measure_by_turns(measured_path &daemon, measured_path &floor, int presses) {
  for (int i = -WARM_UP_PRESSES; i < presses; ++i) {
    const named_key &key = DAEMON_TEST_KEYS[static_cast<size_t>(i + WARM_UP_PRESSES) % KEY_COUNT];
    for (measured_path *m : {&daemon, &floor}) {
      press_once(m->path, m->epoll_fd.get(), m->clients, key, i >= 0 ? &m->result : nullptr);
    }
  }
  for (measured_path *m : {&daemon, &floor}) {
    for (const client &c : m->clients) m->result.readers_left += c.reads && c.open;
  }
}

// ---- The floor: a minimal relay ------------------------------------------------

const char *key_name(uint32_t code) {
  for (const named_key &key : DAEMON_TEST_KEYS) {
    if (key.code == code) return key.name;
  }
  return "UNKNOWN";
}

// Reads 4 bytes, writes 4 bytes, sends one line per client; takes every
// waiting client before it relays the next key. Clients whose send does not
// take the whole line are dropped, as the daemon does.
void relay_loop(int native, int device, int listener, std::atomic<int> *accepted) {
  std::vector<int> clients;
  pollfd fds[2] = {{native, POLLIN, 0}, {listener, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++*accepted) clients.push_back(fd);
    if (fds[0].revents == 0) continue;
    uint32_t code = 0;
    if (read(native, &code, sizeof code) != sizeof code || code == RELAY_STOP) break;
    if (write(device, &code, sizeof code) != sizeof code) break;
    char line[64];
    int length = std::snprintf(line, sizeof line, "%lu:%s:%d\n", static_cast<unsigned long>(code), key_name(code), 0);
    for (int &fd : clients) {
      if (fd < 0) continue;
      if (send(fd, line, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL) == length) continue;
      close(fd);
      fd = -1;
    }
  }
  for (int fd : clients) {
    if (fd >= 0) close(fd);
  }
}

// The relay in a process of its own, as the daemon is, on FIFOs and a
// listening socket of its own.
class floor_relay {
 public:
  explicit floor_relay(const daemon_root &root) {
    std::string native_path = root.file("floor.native"), device_path = root.file("floor.device");
    if (mkfifo(native_path.c_str(), 0600) != 0 || mkfifo(device_path.c_str(), 0600) != 0) fail("mkfifo");
    unique_fd relay_native(open(native_path.c_str(), O_RDWR | O_CLOEXEC));
    remote_.reset(open(native_path.c_str(), O_RDWR | O_CLOEXEC));
    device_.reset(open(device_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    unique_fd relay_device(open(device_path.c_str(), O_WRONLY | O_CLOEXEC));
    unlink(native_path.c_str()); // the open descriptors are all the relay needs
    unlink(device_path.c_str());
    unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!relay_native.valid() || !remote_.valid() || !device_.valid() || !relay_device.valid() ||
        bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener.get(), 128) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
      fail("relay set-up");
    }
    port_ = ntohs(address.sin_port);
    void *shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) fail("mmap");
    accepted_ = new (shared) std::atomic<int>(0);
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
      relay_loop(relay_native.get(), relay_device.get(), listener.get(), accepted_);
      _exit(0);
    }
  }
  ~floor_relay() {
    press_key(remote_.get(), RELAY_STOP);
    waitpid(pid_, nullptr, 0);
    munmap(accepted_, sizeof(std::atomic<int>));
  }
  floor_relay(const floor_relay &) = delete;
  floor_relay &operator=(const floor_relay &) = delete;
  key_path path() const { return {remote_.get(), device_.get(), port_}; }
  // Waits until the relay has taken count clients.
  bool serves(int count) {
    return wait_until([&] { return accepted_->load() == count; }, std::chrono::seconds(30));
  }

 private:
  [[noreturn]] static void fail(const char *what) {
    std::fprintf(stderr, "dorvd_bench: %s failed: %s\n", what, std::strerror(errno));
    std::exit(1);
  }
  unique_fd remote_, device_;
  int port_ = -1;
  std::atomic<int> *accepted_ = nullptr;
  pid_t pid_ = -1;
};

// ---- The table -------------------------------------------------------------------

std::string scenario_name(const scenario &s) {
  std::string name = std::to_string(s.clients);
  if (s.never_reading > 0) name += " (" + std::to_string(s.never_reading) + " never read)";
  return name;
}

void print_row(const std::string &clients, const char *stage, samples &daemon, samples &floor) {
  std::printf("| %-20s | %-12s | %8.0f | %8.0f | %8.0f | %8.0f | %8.0f | %8.0f | %5.2f |\n", clients.c_str(), stage,
              daemon.median(), daemon.p99(), daemon.max(), floor.median(), floor.p99(), floor.max(),
              daemon.median() / floor.median());
}

void print_latency(const scenario &s, path_result &daemon, path_result &floor) {
  std::string name = scenario_name(s);
  print_row(name, "device", daemon.device, floor.device);
  if (s.clients > s.never_reading) {
    print_row(name, "first client", daemon.first_client, floor.first_client);
    print_row(name, "last client", daemon.last_client, floor.last_client);
  }
  if (daemon.lost + daemon.wrong + floor.lost + floor.wrong > 0 ||
      daemon.readers_left != s.clients - s.never_reading) {
    std::printf("|   %s: dorvd lost %ld wrong %ld, reading clients left %d; floor lost %ld wrong %ld |\n", name.c_str(),
                daemon.lost, daemon.wrong, daemon.readers_left, floor.lost, floor.wrong);
  }
  std::fflush(stdout);
}

void print_memory(const char *what, const process_usage &usage) {
  std::printf("| %-28s | %8ld | %9ld | %3d | %7d |\n", what, usage.resident_kb, usage.virtual_kb, usage.fds,
              usage.threads);
}

bool parse_options(int argc, char **argv, options &o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--presses") o.presses = std::atoi(value.c_str());
    else if (name == "--dorvd") o.dorvd = value;
    else if (name == "--event-file") o.event_file = value;
    else if (name == "--program" && value.find('=') != std::string::npos)
      o.programs.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    else return false;
  }
  return argc % 2 == 1 && o.presses > 0;
}

// ---- The run ---------------------------------------------------------------------

struct daemon_under_test {
  daemon_root root{true};
  unique_fd device;
  std::unique_ptr<daemon_process> process;
  key_path path{};
  process_usage baseline;
};

void start_daemon(daemon_under_test &d, const std::string &program, const std::string &event_file) {
  if (!event_file.empty()) write_file(d.root.file("tmp/dorv.conf"), read_file(event_file));
  // Opened before the daemon, so that its write-only open finds a reader.
  d.device.reset(open(d.root.file("dev/ir").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  d.process = std::make_unique<daemon_process>(program, d.root);
  int port = d.process->wait_until_ready();
  int remote = open_remote(d.root);
  if (!d.device.valid() || port < 0 || remote < 0) {
    std::fprintf(stderr, "dorvd_bench: the daemon did not start:\n%s", d.process->err().c_str());
    std::exit(1);
  }
  d.path = {remote, d.device.get(), port};
  d.baseline = read_process_usage(d.process->pid());
}

bool daemon_serves(daemon_under_test &d, int clients) {
  return wait_until(
      [&] {
        process_usage now = read_process_usage(d.process->pid());
        return now.threads == d.baseline.threads + clients && now.fds == d.baseline.fds + clients;
      },
      std::chrono::seconds(30));
}

} // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s [--presses N] [--dorvd PATH] [--event-file FILE] [--program NAME=PATH]...\n",
                 argv[0]);
    return 2;
  }
  const scenario scenarios[] = {{0, 0}, {1, 0}, {10, 0}, {100, 0}, {100, 8}};
  daemon_under_test d;
  start_daemon(d, o.dorvd, o.event_file);
  std::printf("Key path latency, %d presses per row after %d to warm up, dorvd and floor by turns; "
              "microseconds; ratio = dorvd median / floor median\n\n",
              o.presses, WARM_UP_PRESSES);
  std::printf("| clients              | arrival at   | dorvd median | p99 | max | floor median | p99 | max | ratio |\n"
              "|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  process_usage fresh = read_process_usage(d.process->pid()), idle, loaded, first_left, left;
  for (const scenario &s : scenarios) {
    // The relay process first, so that it holds none of the clients' sockets.
    floor_relay relay(d.root);
    measured_path daemon{d.path, connect_clients(d.path.port, s), {}, {}};
    measured_path floor{relay.path(), connect_clients(relay.path().port, s), {}, {}};
    if (!daemon_serves(d, s.clients)) std::fprintf(stderr, "dorvd_bench: the daemon did not take the clients\n");
    if (!relay.serves(s.clients)) std::fprintf(stderr, "dorvd_bench: the relay did not take the clients\n");
    watch(daemon);
    watch(floor);
    measure_by_turns(daemon, floor, o.presses);
    if (s.clients == 100 && s.never_reading == 0) loaded = read_process_usage(d.process->pid());
    daemon.clients.clear();
    if (!daemon_serves(d, 0)) std::fprintf(stderr, "dorvd_bench: the daemon kept connections\n");
    if (s.clients == 0) idle = read_process_usage(d.process->pid());
    if (s.clients == 100 && s.never_reading == 0) first_left = read_process_usage(d.process->pid());
    print_latency(s, daemon.result, floor.result);
  }
  left = read_process_usage(d.process->pid());
  std::printf("\n| dorvd memory                 |  RSS kB | VmSize kB | fds | threads |\n|---|---:|---:|---:|---:|\n");
  print_memory("just started", fresh);
  print_memory("idle (after 0-client run)", idle);
  print_memory("100 clients connected", loaded);
  print_memory("after those 100 left", first_left);
  print_memory("after a second 100 left", left);
  std::printf("\nResident growth per connected client: %.1f KiB; after the clients left: %+ld kB against idle\n",
              static_cast<double>(loaded.resident_kb - idle.resident_kb) / 100.0, left.resident_kb - idle.resident_kb);
  if (!o.programs.empty()) {
    std::printf("\n| stripped player program | bytes |\n|---|---:|\n");
    for (const auto &[name, path] : o.programs) {
      struct stat st;
      std::printf("| %-23s | %9lld |\n", name.c_str(), stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL);
    }
  }
  std::string err = d.process->err();
  long dropped = 0;
  for (size_t at = 0; (at = err.find("Could not write to client", at)) != std::string::npos; ++at) ++dropped;
  std::printf("\ndorvd dropped %ld clients after a send they did not take whole (never-reading clients)\n", dropped);
  return 0;
}
