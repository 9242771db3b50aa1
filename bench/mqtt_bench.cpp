// dorv_mqtt_bench: the time a key takes from the simulated remote to an MQTT
// subscriber through dorv-mqtt, next to the time the same key takes to reach
// a plain client of dorvd's port, in the same run; and dorv-mqtt's memory
// when idle. Not a test: scripts/bench runs it and prints the figures.
//
// The gesture that is measured is the long press, the one that dorv-mqtt
// decides on a key report as it arrives (a tap or a double press waits for
// the key to be let go and the gap after it, by design). Each sample presses
// a key, waits past --long-ms, then sends the repeat that makes the press
// long: the times run from the write of that repeat to the remote to its
// notification line at the plain client, and to the long press's message at
// the subscriber. Two keys take turns, so that each press begins a gesture
// of its own.
// Usage: dorv_mqtt_bench --mqtt PATH [--dorvd PATH] [--presses N]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dorv_mqtt/mqtt_test_support.h"
#include "platform/unique_fd.h"
#include "test_support/daemon.h"

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int LONG_MS = 40;
constexpr int WARM_UP_SAMPLES = 20;
const char NODE[] = "bench";
const std::string REMOTE_TOPIC = "dorv/bench/remote";
// Two keys of the remote, with the event types of their long presses.
struct bench_key {
  uint32_t code;
  const char *name;
  const char *long_press;
};
constexpr bench_key KEYS[] = {{0xFA057984u, "UP", "{\"event_type\":\"up_long\"}"},
                              {0xFF007984u, "DOWN", "{\"event_type\":\"down_long\"}"}};

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "dorv_mqtt_bench: %s\n", what.c_str());
  std::exit(1);
}

struct options {
  std::string dorvd = DORVD_PATH;
  std::string mqtt;
  int presses = 500;
};

bool parse_options(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return false;
    if (option == "--dorvd") o.dorvd = argv[++i];
    else if (option == "--mqtt") o.mqtt = argv[++i];
    else if (option == "--presses") o.presses = std::atoi(argv[++i]);
    else return false;
  }
  return !o.mqtt.empty() && o.presses > 0;
}

struct samples {
  std::vector<double> ms;
  double quantile(double q) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? NAN : sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))];
  }
};

// A plain client of dorvd's port on a thread of its own, which notes when
// each notification line arrives.
class plain_client {
 public:
  explicit plain_client(int port) : fd_(connect_loopback(port)) {
    if (!fd_.valid()) fail("cannot connect to dorvd");
    thread_ = std::thread([this] { run(); });
  }
  ~plain_client() {
    stop_ = true;
    thread_.join();
  }
  // The arrival of the first line after since that names key; false when
  // none came within 2 seconds.
  bool arrival(const char *key, steady::time_point since, steady::time_point &at) {
    steady::time_point deadline = steady::now() + std::chrono::seconds(2);
    while (steady::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &line : lines_)
          if (line.first >= since && line.second.find(std::string(":") + key + ":") != std::string::npos) {
            at = line.first;
            return true;
          }
      }
      usleep(200);
    }
    return false;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  void run() {
    std::string pending;
    char buffer[4096];
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t got = read(fd_.get(), buffer, sizeof buffer);
      steady::time_point now = steady::now();
      if (got <= 0) return;
      pending.append(buffer, static_cast<size_t>(got));
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        lines_.emplace_back(now, pending.substr(0, end));
    }
  }
  unique_fd fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<steady::time_point, std::string>> lines_;
  std::thread thread_;
};

// Empties the player's device FIFO, so that dorvd never waits on it.
void drain(int device) {
  char buffer[4096];
  while (read(device, buffer, sizeof buffer) > 0) {
  }
}

} // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s --mqtt PATH [--dorvd PATH] [--presses N]\n", argv[0]);
    return 2;
  }
  if (mosquitto_program().empty()) fail("Debian's broker (package mosquitto) is not installed");
  temp_dir broker_dir;
  int broker_port = free_loopback_port();
  mqtt_broker broker(broker_dir, broker_port);
  if (!broker.wait_until_listening()) fail("the broker did not start: " + broker.log());

  daemon_root root(true);
  // Opened before the daemon, so that its write-only open finds a reader.
  unique_fd device(open(root.file("dev/ir").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  daemon_process daemon(o.dorvd, root);
  int daemon_port = daemon.wait_until_ready();
  if (!device.valid() || daemon_port < 0) fail("dorvd did not start: " + daemon.err());
  unique_fd remote(open_remote(root));

  // A key is let go 1.2 s after its last report: far beyond the pause of a
  // sample, so that the repeat always continues the press.
  child_process bridge(o.mqtt, {"--broker", "127.0.0.1:" + std::to_string(broker_port), "--node", NODE, "--daemon",
                                "127.0.0.1:" + std::to_string(daemon_port), "--long-ms", std::to_string(LONG_MS),
                                "--delay-ms", "1000"});
  mqtt_observer subscriber(broker_port);
  if (!subscriber.subscribe(REMOTE_TOPIC)) fail("the subscriber could not subscribe");
  if (!bridge.wait_for_err("connected to dorvd") || !bridge.wait_for_err("connected to the broker"))
    fail("dorv-mqtt did not connect: " + bridge.err());
  plain_client client(daemon_port);

  // Idle memory: connected to both, discovery published, no key yet.
  usleep(1000000);
  process_usage idle = read_process_usage(bridge.pid());

  samples plain, mqtt, difference;
  int measured = 0;
  for (int i = 0; measured < o.presses; ++i) {
    if (i > o.presses + WARM_UP_SAMPLES + 100) fail("too many long presses were lost: " + bridge.err());
    const bench_key &key = KEYS[i % 2];
    client.forget();
    if (!press_key(remote.get(), key.code)) fail("the remote took no press");
    usleep((LONG_MS + 20) * 1000);
    drain(device.get());
    size_t before = subscriber.messages().size();
    steady::time_point start = steady::now();
    if (!press_key(remote.get(), key.code)) fail("the remote took no repeat");
    bool published = subscriber.wait_until([&] { return subscriber.messages().size() > before; }, milliseconds(2000));
    steady::time_point at_plain;
    bool told = client.arrival(key.name, start, at_plain);
    drain(device.get());
    // dorvd takes a new client into its list a moment after it connects: the
    // first samples warm up until the bridge hears them.
    if (i < WARM_UP_SAMPLES || !published || !told) continue;
    const received_message &message = subscriber.messages()[before];
    if (message.payload != key.long_press) fail("dorv-mqtt published " + message.payload + " for " + key.name);
    double to_plain = std::chrono::duration<double, std::milli>(at_plain - start).count();
    double to_mqtt = std::chrono::duration<double, std::milli>(message.at - start).count();
    plain.ms.push_back(to_plain);
    mqtt.ms.push_back(to_mqtt);
    difference.ms.push_back(to_mqtt - to_plain);
    ++measured;
  }

  double extra = mqtt.quantile(0.5) - plain.quantile(0.5);
  std::printf("Key latency, %d long presses, in one run (ms from the repeat written to the remote):\n", measured);
  std::printf("| path | median | 90th percentile | max |\n|---|---|---|---|\n");
  std::printf("| notification line at a plain client of dorvd | %.3f | %.3f | %.3f |\n", plain.quantile(0.5),
              plain.quantile(0.9), plain.quantile(1.0));
  std::printf("| long press at an MQTT subscriber, through dorv-mqtt and the broker | %.3f | %.3f | %.3f |\n",
              mqtt.quantile(0.5), mqtt.quantile(0.9), mqtt.quantile(1.0));
  std::printf("| the same press: subscriber minus plain client | %.3f | %.3f | %.3f |\n", difference.quantile(0.5),
              difference.quantile(0.9), difference.quantile(1.0));
  std::printf("MQTT subscriber: %.3f ms (median) more than the plain client (goal: at most 1 ms)\n", extra);
  std::printf("dorv-mqtt idle (connected to dorvd and the broker): resident %ld KiB, virtual %ld KiB, %d threads, "
              "%d descriptors (goal for the musl build: at most 400 KiB resident)\n",
              idle.resident_kb, idle.virtual_kb, idle.threads, idle.fds);
  return 0;
}
