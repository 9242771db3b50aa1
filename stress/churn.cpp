// Load on dorvd: streaming keys, churning clients, clients that stay.
#include "stress/churn.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

// Raw codes of churn command lines: unique, at least 5 digits (so not a
// pause) and below every code of the key table.
constexpr uint32_t FIRST_CHURN_CODE = 1000000000u;
constexpr uint32_t LOWEST_KEY_CODE = 0xF0000000u;
constexpr size_t KEY_COUNT = sizeof DAEMON_TEST_KEYS / sizeof DAEMON_TEST_KEYS[0];

const named_key &key_at(long index) { return DAEMON_TEST_KEYS[static_cast<size_t>(index) % KEY_COUNT]; }

struct shared_state {
  const churn_config &config;
  int port;
  steady::time_point deadline;
  std::atomic<uint32_t> next_code{FIRST_CHURN_CODE};
  std::atomic<bool> churn_done{false};
  std::atomic<bool> keys_done{false};
  std::atomic<bool> stop_reading{false};
  std::atomic<bool> reading_done{false};
  std::atomic<long> keys_pressed{0};
  std::atomic<long> connections{0}, connect_failures{0}, reconnects{0}, unfinished{0}, commands_sent{0};
  std::atomic<long> lines_received{0}, lines_wrong{0};
};

bool timed(const churn_config &config) { return config.minutes > 0; }

// Three lines, sent in two parts cut inside the first line, so that the
// daemon assembles a line across segments: two codes among runs of spaces,
// one code with spaces around it, an empty line.
std::vector<std::string> churn_message(shared_state &state) {
  uint32_t code = state.next_code.fetch_add(3);
  std::string text = std::to_string(code) + "  " + std::to_string(code + 1) + "\n " + std::to_string(code + 2) +
                     " \n\n";
  state.commands_sent += 3;
  return {text.substr(0, 7), text.substr(7)};
}

// Sends the two parts of a client's message and ends its stream.
bool send_message(int fd, const std::vector<std::string> &parts) {
  return send_all(fd, parts[0]) && send_all(fd, parts[1]) && shutdown(fd, SHUT_WR) == 0;
}

// Waits until the daemon closes the connection, which it does once it has
// read the end of stream behind the lines: all of them have run by then. A
// connection that the listening queue let fall (the peer resets it before
// sending a byte) is made again, as a client would.
void finish_client(shared_state &state, int &fd, const std::vector<std::string> &parts) {
  constexpr int attempts = 5;
  std::string received;
  for (int attempt = 1;; ++attempt) {
    received.clear();
    if (receive_until_closed(fd, received, std::chrono::seconds(30))) return;
    bool never_served = errno == ECONNRESET && received.empty();
    if (!never_served || attempt == attempts) break;
    close(fd);
    ++state.reconnects;
    fd = connect_loopback(state.port);
    if (fd < 0 || !send_message(fd, parts)) break;
  }
  ++state.unfinished;
}

// One round of one churn thread: connect all its clients, send, end the
// streams, wait for the daemon to close them, close.
void churn_round(shared_state &state, int clients) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    int fd = connect_loopback(state.port);
    if (fd < 0) {
      ++state.connect_failures;
      continue;
    }
    ++state.connections;
    fds.push_back(fd);
  }
  std::vector<std::vector<std::string>> messages(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    messages[i] = churn_message(state);
    send_all(fds[i], messages[i][0]);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    send_all(fds[i], messages[i][1]);
    shutdown(fds[i], SHUT_WR);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    finish_client(state, fds[i], messages[i]);
    if (fds[i] >= 0) close(fds[i]);
  }
}

void churn_thread(shared_state &state, int clients) {
  for (int round = 0;; ++round) {
    if (timed(state.config) ? steady::now() >= state.deadline : round >= state.config.rounds) break;
    churn_round(state, clients);
  }
}

void key_thread(shared_state &state, int remote_fd) {
  for (long i = 0;; ++i) {
    bool enough = timed(state.config) ? steady::now() >= state.deadline
                                      : state.churn_done.load() && i >= state.config.keys;
    if (enough) break;
    if (!press_key(remote_fd, key_at(i).code)) break;
    ++state.keys_pressed;
    std::this_thread::sleep_for(std::chrono::microseconds(state.config.key_interval_us));
  }
  state.keys_done = true;
}

// What one staying client has seen so far.
struct stayer {
  int fd;
  std::string partial; // the start of a line whose newline has not come yet
  long lines = 0;
  bool open = true;
};

void check_lines(shared_state &state, stayer &client) {
  size_t start = 0;
  for (size_t end; (end = client.partial.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = client.partial.substr(start, end + 1 - start);
    if (line == notification_line(key_at(client.lines), 0)) ++state.lines_received;
    else ++state.lines_wrong;
    ++client.lines;
  }
  client.partial.erase(0, start);
}

bool all_lines_in(shared_state &state, const std::vector<stayer> &clients) {
  if (!state.keys_done) return false;
  long expected = state.keys_pressed.load();
  return std::all_of(clients.begin(), clients.end(),
                     [&](const stayer &c) { return !c.open || c.lines >= expected; });
}

// Reads the staying clients until every one has a line for every key pressed
// (or the main thread gives up on them).
void reader_thread(shared_state &state, std::vector<stayer> &clients) {
  std::vector<pollfd> fds;
  for (const stayer &c : clients) fds.push_back({c.fd, POLLIN, 0});
  while (!state.stop_reading && !all_lines_in(state, clients)) {
    if (poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!clients[i].open || fds[i].revents == 0) continue;
      char chunk[8192];
      ssize_t got = recv(clients[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        clients[i].partial.append(chunk, static_cast<size_t>(got));
        check_lines(state, clients[i]);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        clients[i].open = false;
        fds[i].fd = -1;
      }
    }
  }
  state.reading_done = true;
}

void track_peak(process_usage &peak, const process_usage &now) {
  peak.fds = std::max(peak.fds, now.fds);
  peak.threads = std::max(peak.threads, now.threads);
  peak.resident_kb = std::max(peak.resident_kb, now.resident_kb);
  peak.virtual_kb = std::max(peak.virtual_kb, now.virtual_kb);
}

// Samples the daemon until the load is over.
void sampler_thread(shared_state &state, pid_t pid, process_usage &peak) {
  auto next_report = steady::now() + std::chrono::seconds(state.config.sample_seconds);
  while (!state.churn_done || !state.keys_done) {
    process_usage now = read_process_usage(pid);
    track_peak(peak, now);
    if (state.config.sample_seconds > 0 && state.config.on_sample && steady::now() >= next_report) {
      state.config.on_sample(now, state.keys_pressed.load());
      next_report += std::chrono::seconds(state.config.sample_seconds);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Compares dev/ir with what was sent: the pressed keys in order, and every
// churn code exactly once.
void check_device(const daemon_root &root, shared_state &state, churn_report &report) {
  std::vector<uint32_t> words = root.received();
  uint32_t churn_end = state.next_code.load();
  std::vector<bool> seen(churn_end - FIRST_CHURN_CODE, false);
  long found = 0;
  bool in_order = true;
  for (uint32_t word : words) {
    if (word >= LOWEST_KEY_CODE) {
      in_order = in_order && word == key_at(report.forwarded).code;
      ++report.forwarded;
    } else if (word >= FIRST_CHURN_CODE && word < churn_end && !seen[word - FIRST_CHURN_CODE]) {
      seen[word - FIRST_CHURN_CODE] = true;
      ++found;
    } else {
      ++report.words_unexpected;
    }
  }
  report.forwarded_in_order = in_order && report.forwarded == report.keys_pressed;
  report.commands_missing = report.commands_sent - found;
}

std::vector<stayer> connect_stayers(int port, int count) {
  std::vector<stayer> clients;
  for (int i = 0; i < count; ++i) {
    int fd = connect_loopback(port);
    if (fd >= 0) clients.push_back({fd, "", 0, true});
  }
  return clients;
}

void run_load(shared_state &state, daemon_process &daemon, const daemon_root &root, churn_report &report) {
  const churn_config &config = state.config;
  int remote = open_remote(root);
  std::vector<stayer> stayers = connect_stayers(state.port, config.stayers);
  if (remote < 0 || static_cast<int>(stayers.size()) != config.stayers) {
    report.failure = "cannot open the remote or connect the staying clients";
  }
  // The daemon takes connections in its own time: wait until it serves them all.
  int expected_threads = report.baseline.threads + config.stayers;
  if (report.failure.empty() &&
      !wait_until([&] { return read_process_usage(daemon.pid()).threads >= expected_threads; },
                  std::chrono::seconds(30))) {
    report.failure = "the daemon did not take the staying clients";
  }
  if (report.failure.empty()) {
    report.peak = report.baseline;
    std::thread reader(reader_thread, std::ref(state), std::ref(stayers));
    std::thread sampler(sampler_thread, std::ref(state), daemon.pid(), std::ref(report.peak));
    std::thread keys(key_thread, std::ref(state), remote);
    std::vector<std::thread> churners;
    for (int t = 0; t < config.churn_threads; ++t) {
      int share = config.churn_clients / config.churn_threads + (t < config.churn_clients % config.churn_threads);
      churners.emplace_back(churn_thread, std::ref(state), share);
    }
    for (std::thread &t : churners) t.join();
    state.churn_done = true;
    keys.join();
    sampler.join();
    // Every key pressed has a line in flight; give the stayers time to get them.
    wait_until([&] { return state.reading_done.load(); }, std::chrono::seconds(60));
    state.stop_reading = true;
    reader.join();
  }
  for (const stayer &c : stayers) close(c.fd);
  if (remote >= 0) close(remote);
}

} // namespace

churn_report run_churn(const churn_config &config) {
  churn_report report;
  daemon_root root;
  daemon_process daemon(config.dorvd, root);
  int port = daemon.wait_until_ready();
  if (port < 0) {
    report.failure = "the daemon did not start listening";
    report.daemon_err = daemon.err();
    return report;
  }
  report.baseline = read_process_usage(daemon.pid());
  shared_state state{config, port, steady::now() + std::chrono::milliseconds(static_cast<long>(config.minutes * 60000))};
  run_load(state, daemon, root, report);
  report.keys_pressed = state.keys_pressed;
  report.lines_expected = state.keys_pressed * config.stayers;
  report.lines_received = state.lines_received;
  report.lines_wrong = state.lines_wrong;
  report.connections = state.connections;
  report.connect_failures = state.connect_failures;
  report.reconnects = state.reconnects;
  report.unfinished = state.unfinished;
  report.commands_sent = state.commands_sent;
  // Connection threads end on their own time after the last client has gone.
  report.settled_to_baseline = wait_until(
      [&] {
        report.settled = read_process_usage(daemon.pid());
        return report.settled.fds == report.baseline.fds && report.settled.threads == report.baseline.threads;
      },
      std::chrono::seconds(30));
  check_device(root, state, report);
  report.daemon_running = daemon.running();
  report.daemon_err = daemon.err();
  return report;
}

std::string describe(const churn_report &r) {
  std::ostringstream text;
  if (!r.failure.empty()) text << "failure: " << r.failure << "\n";
  text << "keys pressed " << r.keys_pressed << ", forwarded " << r.forwarded
       << (r.forwarded_in_order ? " (all, in order)" : " (NOT all in order)") << "\n"
       << "stayer lines: expected " << r.lines_expected << ", received " << r.lines_received << ", lost "
       << r.lines_expected - r.lines_received << ", wrong " << r.lines_wrong << "\n"
       << "churn connections " << r.connections << " (failed " << r.connect_failures << ", made again after a reset "
       << r.reconnects << ", not closed by daemon " << r.unfinished << "), command words sent " << r.commands_sent << ", missing " << r.commands_missing
       << ", unexpected " << r.words_unexpected << "\n"
       << "daemon fds/threads/RSS kB/VmSize kB: baseline " << r.baseline.fds << "/" << r.baseline.threads << "/"
       << r.baseline.resident_kb << "/" << r.baseline.virtual_kb << ", peak " << r.peak.fds << "/" << r.peak.threads
       << "/" << r.peak.resident_kb << "/" << r.peak.virtual_kb << ", settled " << r.settled.fds << "/"
       << r.settled.threads << "/" << r.settled.resident_kb << "/" << r.settled.virtual_kb
       << (r.settled_to_baseline ? " (back to baseline)" : " (NOT back to baseline)") << "\n"
       << "daemon " << (r.daemon_running ? "running" : "NOT running") << "\n";
  return text.str();
}
