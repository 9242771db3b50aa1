// dorv_web_bench: the time a key takes from a client to the simulated
// player's device, sent through dorv-web's HTTP API next to the same line
// sent straight to dorvd's command port; and dorv-web's memory when idle.
// Not a test: scripts/bench runs it and prints the figures.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/unique_fd.h"
#include "test_support/daemon.h"
#include "test_support/test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "dorv_web_bench: %s\n", what.c_str());
  std::exit(1);
}

// Waits for the next code word on the device FIFO; false after 2 seconds.
bool take_word(int device) {
  // A code word is four bytes. A read may return fewer, so the loop gathers them until the word is
  // whole.
  char word[4];
  size_t got = 0;
  while (got < sizeof word) {
    pollfd p{device, POLLIN, 0};
    // The limit holds for each wait, not for the whole word: bytes that trickle in start the two
    // seconds again.
    if (poll(&p, 1, 2000) <= 0) return false;
    // Asks only for the bytes still lacking, so that a following word stays in the FIFO for the
    // next call.
    ssize_t n = read(device, word + got, sizeof word - got);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  return true;
}

// Content-Length counts the body alone. "Connection: close" asks the server to end the connection
// after its reply, which is what receive_until_closed waits for.
std::string post_request(int port, const std::string &line) {
  return "POST /api/send HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Dorv: 1\r\nContent-Length: " + std::to_string(line.size()) + "\r\nConnection: close\r\n\r\n" + line;
}

struct samples {
  std::vector<double> ms;
  // Sorts the samples in place, so their order of arrival is lost, and takes the one at the
  // rounded-down rank: of 1000 samples, 0.5 gives index 499 (from 499.5) and 0.9 gives index 899
  // (from 899.1). Without samples it returns 0.
  double quantile(double q) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
  }
};

struct options {
  std::string dorvd = DORVD_PATH;
  std::string web;
  int presses = 1000;
};

bool parse_options(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    // Each option takes a value, so one that stands last is an error.
    if (i + 1 >= argc) return false;
    if (option == "--dorvd") o.dorvd = argv[++i];
    else if (option == "--web") o.web = argv[++i];
    else if (option == "--presses") o.presses = std::atoi(argv[++i]);
    else return false;
  }
  // --web has no default and must be given. atoi turns text that is no number into 0, which is
  // refused here too.
  return !o.web.empty() && o.presses > 0;
}

} // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s --web PATH [--dorvd PATH] [--presses N]\n", argv[0]);
    return 2;
  }
  daemon_root root(true);
  // Opened before the daemon, so that its write-only open finds a reader.
  unique_fd device(open(root.file("dev/ir").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  daemon_process daemon(o.dorvd, root);
  int daemon_port = daemon.wait_until_ready();
  if (!device.valid() || daemon_port < 0) fail("dorvd did not start: " + daemon.err());

  // Port 0 leaves the choice of a free port to the system; the port is then read from the line the
  // program prints.
  child_process web(o.web, {"--listen", "127.0.0.1:0", "--daemon", "127.0.0.1:" + std::to_string(daemon_port)});
  const std::string marker = "serving http://127.0.0.1:";
  if (!web.wait_for_out(marker)) fail("dorv-web did not start: " + web.err());
  // atoi stops at the first character that is no digit, so whatever follows the port does no harm.
  int web_port = std::atoi(web.out().c_str() + web.out().find(marker) + marker.size());

  // Idle memory: serving, connected to the daemon, no browser.
  bool connected = wait_until(
      [&] {
        unique_fd fd(connect_loopback(web_port));
        std::string reply;
        // This probe must put no code word on the device: nothing empties the FIFO before the
        // measurements, and a leftover word would be taken for the first press.
        return fd.valid() && send_all(fd.get(), post_request(web_port, "100")) &&
               receive_until_closed(fd.get(), reply, std::chrono::seconds(5)) && reply.find(" 200 ") != std::string::npos;
      },
      std::chrono::seconds(20));
  if (!connected) fail("dorv-web did not connect to dorvd");
  usleep(1000000);
  // Read before the first timed press, so that the load of the measurements does not show in the
  // idle figures.
  process_usage idle = read_process_usage(web.pid());

  // Opened once, outside the timing: its samples hold no connection set-up.
  unique_fd kept(connect_loopback(daemon_port));
  if (!kept.valid()) fail("cannot connect to dorvd");
  samples kept_line, new_line, api;
  const std::string line = "HOME\n";
  // The three paths take turns within a round, so that a change in the machine's load touches them
  // alike. Each send is followed by take_word, which removes its word before the next path starts;
  // otherwise a path could be credited with another's word.
  for (int i = 0; i < o.presses; ++i) {
    auto start = clock_type::now();
    if (!send_all(kept.get(), line) || !take_word(device.get())) fail("a line on the kept connection was lost");
    kept_line.ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());

    // The clock starts before the connection is made, so its set-up counts, as it does for the API
    // below.
    start = clock_type::now();
    {
      unique_fd fd(connect_loopback(daemon_port));
      if (!fd.valid() || !send_all(fd.get(), line) || !take_word(device.get()))
        fail("a line on a new connection was lost");
    }
    new_line.ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());

    start = clock_type::now();
    unique_fd fd(connect_loopback(web_port));
    if (!fd.valid() || !send_all(fd.get(), post_request(web_port, "HOME")) || !take_word(device.get()))
      fail("a key through the API was lost");
    api.ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    // The sample is already taken when the word reaches the device. The reply is read untimed, so
    // that this request is over before the next round starts.
    std::string reply;
    receive_until_closed(fd.get(), reply, std::chrono::seconds(5));
  }
  double api_median = api.quantile(0.5);
  std::printf("Key latency, %d presses each, by turns (ms from the client's first byte to the player's device):\n",
              o.presses);
  std::printf("| path | median | 90th percentile |\n|---|---|---|\n");
  std::printf("| line on a kept connection to dorvd | %.3f | %.3f |\n", kept_line.quantile(0.5), kept_line.quantile(0.9));
  std::printf("| line on a new connection to dorvd (as nc) | %.3f | %.3f |\n", new_line.quantile(0.5),
              new_line.quantile(0.9));
  std::printf("| POST /api/send on a new connection to dorv-web | %.3f | %.3f |\n", api_median, api.quantile(0.9));
  // Ratios of medians: 3 ms through the API against 2 ms on a new connection prints 1.50x.
  std::printf("API / new connection to dorvd: %.2fx (goal: at most 2x); API / kept connection: %.2fx\n",
              api_median / new_line.quantile(0.5), api_median / kept_line.quantile(0.5));
  std::printf("dorv-web idle (connected to dorvd, no browser): resident %ld KiB, virtual %ld KiB, %d threads, "
              "%d descriptors (goal for the musl build: at most 1024 KiB resident)\n",
              idle.resident_kb, idle.virtual_kb, idle.threads, idle.fds);
  return 0;
}
