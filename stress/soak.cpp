// soak: the load of the stress test for a given number of minutes. Reports
// lost lines, memory growth and descriptor counts of the daemon.
// Usage: soak --minutes N [--clients N] [--stayers N] [--key-interval-us N] [--dorvd PATH]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stress/churn.h"

namespace {

void print_usage(const char *program) {
  std::fprintf(stderr,
               "usage: %s --minutes N [--clients N] [--stayers N] [--key-interval-us N] [--dorvd PATH]\n",
               program);
}

// Reads the options into config; false on anything it does not know.
bool parse_options(int argc, char **argv, churn_config &config) {
  // Options come as name and value pairs, so the index moves by two and a last name without a
  // value fails the whole parse.
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const char *name = argv[i];
    const char *value = argv[i + 1];
    if (std::strcmp(name, "--dorvd") == 0) {
      config.dorvd = value;
      continue;
    }
    // strtod leaves end at the first character it could not use, so "5m" stops at the "m" and is
    // refused. Minutes keep their fraction, while counts are cut to whole numbers: 20.9 clients
    // become 20.
    char *end = nullptr;
    double number = std::strtod(value, &end);
    if (*end != '\0' || number < 0) return false;
    if (std::strcmp(name, "--minutes") == 0) config.minutes = number;
    else if (std::strcmp(name, "--clients") == 0) config.churn_clients = static_cast<int>(number);
    else if (std::strcmp(name, "--stayers") == 0) config.stayers = static_cast<int>(number);
    else if (std::strcmp(name, "--key-interval-us") == 0) config.key_interval_us = static_cast<int>(number);
    else return false;
  }
  // Minutes start at 0, so leaving out --minutes fails here. The second condition gives each churn
  // thread at least one client: 200 over 8 threads is 25 each, but with 7 one thread would spin
  // through empty rounds until the deadline.
  return config.minutes > 0 && config.churn_clients >= config.churn_threads;
}

} // namespace

int main(int argc, char **argv) {
  churn_config config;
  // Defaults go in before parsing, so that --dorvd and --clients can replace them.
  config.dorvd = DORVD_PATH;
  config.churn_clients = 200;
  if (!parse_options(argc, argv, config)) {
    print_usage(argv[0]);
    return 2;
  }
  config.sample_seconds = 10;
  // Runs on the sampler thread while main waits inside run_churn. The flush shows progress at once
  // even when the output goes to a file or pipe.
  config.on_sample = [](const process_usage &usage, long keys) {
    std::printf("keys %ld: fds %d, threads %d, RSS %ld kB, VmSize %ld kB\n", keys, usage.fds, usage.threads,
                usage.resident_kb, usage.virtual_kb);
    std::fflush(stdout);
  };
  std::printf("soak: %g minutes, %d churning clients, %d staying clients, a key every %d us\n", config.minutes,
              config.churn_clients, config.stayers, config.key_interval_us);
  std::fflush(stdout);
  churn_report report = run_churn(config);
  std::printf("%s", describe(report).c_str());
  std::printf("lost lines %ld, resident growth %ld kB (baseline to settled), descriptors %d -> %d\n",
              report.lines_expected - report.lines_received, report.settled.resident_kb - report.baseline.resident_kb,
              report.baseline.fds, report.settled.fds);
  // Memory growth and remade connections are printed but do not decide the verdict. The exit
  // status is 0 for passed, 1 for failed and 2 for bad options.
  bool sound = report.failure.empty() && report.daemon_running && report.lines_received == report.lines_expected &&
               report.lines_wrong == 0 && report.commands_missing == 0 && report.words_unexpected == 0 &&
               report.forwarded_in_order && report.settled_to_baseline && report.connect_failures == 0 &&
               report.unfinished == 0;
  std::printf("soak %s\n", sound ? "passed" : "FAILED");
  return sound ? 0 : 1;
}
