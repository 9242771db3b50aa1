// dorvd_reload_bench: latency of a key press through dorvd on the simulated
// player while a large event file reloads, next to the same key path idle.
// The daemon runs on one processor, as on the player (unless --all-cpus);
// keys are pressed a few milliseconds apart, so that the reload runs between
// them. Usage:
//   dorvd_reload_bench [--presses N] [--sections N] [--rounds N] [--gap-ms N] [--limit-s N] [--dorvd PATH]
//                      [--all-cpus]
// Each round starts a fresh daemon and measures it idle, then during reloads,
// so that both states meet the same load from the rest of the machine.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/unique_fd.h"
#include "test_support/daemon.h"

namespace {

using steady = std::chrono::steady_clock;
constexpr size_t KEY_COUNT = sizeof DAEMON_TEST_KEYS / sizeof DAEMON_TEST_KEYS[0];

struct options {
  int presses = 2000;     // samples per measurement
  int sections = 10000;   // sections of the reloaded file
  int gap_ms = 3;         // pause between a key's arrival and the next press
  int limit_s = 60;       // longest measurement during reloads, all rounds together
  int rounds = 5;         // fresh daemons, each measured idle and then during reloads
  bool all_cpus = false;  // let the daemon use every processor
  std::string dorvd = DORVD_PATH;
};

// Durations in microseconds.
struct samples {
  std::vector<double> us;
  double at(double fraction) {
    if (us.empty()) return NAN;
    std::sort(us.begin(), us.end());
    size_t index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(us.size())));
    return us[std::min(us.size() - 1, index > 0 ? index - 1 : 0)];
  }
};

// The event file: count sections for codes nobody presses (raw codes from
// 100000), each an alias, as a large configuration of other remotes' keys
// might be. The keys the benchmark presses walk past all of them.
std::string event_file(int count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 64);
  for (int i = 0; i < count; ++i) {
    text += "[Remote key " + std::to_string(i) + "]\ncode = " + std::to_string(100000 + i) +
            "\ntype = alias\nalias = " + std::to_string(200000 + i) + "\n";
  }
  return text;
}

// Presses key and waits up to limit for its word on the device. Returns the
// latency in microseconds, or a negative value when it did not come.
double press_once(int remote, int device, const named_key &key, std::chrono::milliseconds limit) {
  steady::time_point start = steady::now();
  if (!press_key(remote, key.code)) {
    std::fprintf(stderr, "dorvd_reload_bench: cannot press a key: %s\n", std::strerror(errno));
    std::exit(1);
  }
  steady::time_point give_up = start + limit;
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(give_up - steady::now()).count());
    if (left <= 0) return -1;
    pollfd wait{device, POLLIN, 0};
    if (poll(&wait, 1, left) <= 0) continue;
    uint32_t word = 0;
    if (read(device, &word, sizeof word) != sizeof word) continue;
    if (word != key.code) {
      std::fprintf(stderr, "dorvd_reload_bench: the device got %u for %s\n", word, key.name);
      std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(steady::now() - start).count();
  }
}

// Follows the daemon's standard output for "Reloaded" lines.
class reload_watch {
 public:
  explicit reload_watch(const std::string &path) : path_(path) {}
  // The number of "Reloaded" lines written so far.
  int reloads() {
    unique_fd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || lseek(fd.get(), offset_, SEEK_SET) < 0) return count_;
    char chunk[65536];
    for (ssize_t got; (got = read(fd.get(), chunk, sizeof chunk)) > 0;) {
      offset_ += got;
      tail_.append(chunk, static_cast<size_t>(got));
      size_t line = 0;
      for (size_t end; (end = tail_.find('\n', line)) != std::string::npos; line = end + 1) {
        if (tail_.compare(line, 9, "Reloaded ") == 0) ++count_;
      }
      tail_.erase(0, line);
    }
    return count_;
  }

 private:
  std::string path_;
  off_t offset_ = 0;
  std::string tail_;
  int count_ = 0;
};

void pin_to_cpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void use_all_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void print_row(const char *state, samples &s, long lost, const std::string &note) {
  std::printf("| %-34s | %7zu | %8.0f | %8.0f | %9.0f | %4ld | %s |\n", state, s.us.size(), s.at(0.5), s.at(0.99),
              s.at(1.0), lost, note.c_str());
  std::fflush(stdout);
}

// What all rounds measured.
struct totals {
  samples idle, during;
  long idle_lost = 0, during_lost = 0;
  int reloads_seen = 0, reloads_unfinished = 0;
  double shortest_reload_s = 1e9, longest_reload_s = 0;
};

// One round on a fresh daemon: idle presses with a small event file, then
// presses during reloads of the large one, for presses keys each (the first
// warm_up of the idle ones are not counted) or until limit passes.
void run_round(const options &o, const std::string &large_file, int presses, int warm_up,
               std::chrono::milliseconds limit, totals &t) {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  bool one_cpu = !o.all_cpus && cpus > 1;
  daemon_root root(true);
  write_file(root.file("tmp/dorv.conf"), "[Up]\ncode = UP\ntype = alias\nalias = UP\n");
  unique_fd device(open(root.file("dev/ir").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  // The daemon and every thread it starts inherit processor 0; the benchmark
  // itself, the remote and the player, works on another one.
  if (one_cpu) pin_to_cpu(0);
  daemon_process daemon(o.dorvd, root);
  int port = daemon.wait_until_ready();
  if (one_cpu) {
    use_all_cpus();
    pin_to_cpu(1);
  }
  unique_fd remote(open_remote(root));
  if (!device.valid() || port < 0 || !remote.valid()) {
    std::fprintf(stderr, "dorvd_reload_bench: the daemon did not start:\n%s", daemon.err().c_str());
    std::exit(1);
  }
  auto gap = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(o.gap_ms)); };
  size_t next_key = 0;
  auto key = [&]() -> const named_key & { return DAEMON_TEST_KEYS[next_key++ % KEY_COUNT]; };

  for (int i = -warm_up; i < presses; ++i) {
    double us = press_once(remote.get(), device.get(), key(), std::chrono::seconds(2));
    if (us < 0) ++t.idle_lost;
    else if (i >= 0) t.idle.us.push_back(us);
    gap();
  }

  // Reloads of the large file, one after the other, with keys pressed while
  // each runs: every press comes after a SIGHUP whose reload had not been
  // seen to end (its "Reloaded" line) when the key was pressed.
  write_file(root.file("tmp/dorv.conf"), large_file);
  reload_watch watch(root.file("out.log"));
  int started = 0, seen = watch.reloads();
  steady::time_point reload_start{}, end = steady::now() + limit;
  for (int i = 0; i < presses && steady::now() < end; ++i) {
    if (started == seen) {
      kill(daemon.pid(), SIGHUP);
      ++started;
      reload_start = steady::now();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now());
    double us = press_once(remote.get(), device.get(), key(), std::max(left, std::chrono::milliseconds(1)));
    if (us < 0) ++t.during_lost;
    else t.during.us.push_back(us);
    int now_seen = watch.reloads();
    if (now_seen != seen) {
      double took = std::chrono::duration<double>(steady::now() - reload_start).count();
      t.longest_reload_s = std::max(t.longest_reload_s, took);
      t.shortest_reload_s = std::min(t.shortest_reload_s, took);
      t.reloads_seen += now_seen - seen;
      seen = now_seen;
    }
    gap();
  }
  if (started > seen) ++t.reloads_unfinished;
}

bool parse_options(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--all-cpus") {
      o.all_cpus = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (name == "--presses") o.presses = std::atoi(value.c_str());
    else if (name == "--sections") o.sections = std::atoi(value.c_str());
    else if (name == "--gap-ms") o.gap_ms = std::atoi(value.c_str());
    else if (name == "--limit-s") o.limit_s = std::atoi(value.c_str());
    else if (name == "--rounds") o.rounds = std::atoi(value.c_str());
    else if (name == "--dorvd") o.dorvd = value;
    else return false;
  }
  return o.presses > 0 && o.sections > 0 && o.gap_ms >= 0 && o.limit_s > 0 && o.rounds > 0;
}

} // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--presses N] [--sections N] [--rounds N] [--gap-ms N] [--limit-s N] [--dorvd PATH] "
                 "[--all-cpus]\n",
                 argv[0]);
    return 2;
  }
  bool one_cpu = !o.all_cpus && sysconf(_SC_NPROCESSORS_ONLN) > 1;
  std::printf("Key latency of dorvd, press to word on /dev/ir, %d ms between a word and the next press; "
              "the daemon on %s; %d rounds on a fresh daemon, each idle then during reloads; microseconds\n\n",
              o.gap_ms, one_cpu ? "one processor" : "every processor", o.rounds);
  std::printf("| state                              | samples |   median |      p99 |       max | lost | note |\n"
              "|---|---:|---:|---:|---:|---:|---|\n");
  const std::string large_file = event_file(o.sections);
  totals t;
  int per_round = (o.presses + o.rounds - 1) / o.rounds;
  std::chrono::milliseconds limit(static_cast<long>(o.limit_s) * 1000 / o.rounds);
  for (int round = 0; round < o.rounds; ++round) run_round(o, large_file, per_round, round == 0 ? 200 : 50, limit, t);
  print_row("idle (small table)", t.idle, t.idle_lost, "");
  std::string note = std::to_string(o.sections) + " sections: ";
  if (t.reloads_seen > 0) {
    char took[80];
    std::snprintf(took, sizeof took, "%d reloads of %.2f to %.2f s", t.reloads_seen, t.shortest_reload_s,
                  t.longest_reload_s);
    note += took;
  }
  if (t.reloads_unfinished > 0) {
    note += (t.reloads_seen > 0 ? ", " : "") + std::to_string(t.reloads_unfinished) + " unfinished at the round's end (" +
            std::to_string(limit.count() / 1000) + " s at most)";
  }
  print_row("during reloads (old table in use)", t.during, t.during_lost, note);
  std::printf("\np99 during reloads / p99 idle: %.2f%s\n", t.during.at(0.99) / t.idle.at(0.99),
              t.during_lost > 0 ? " (keys that never came are not in the p99)" : "");
  return 0;
}
