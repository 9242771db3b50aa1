// Load on dorvd: keys stream in from the simulated remote while clients
// connect, send command lines and leave over and over, and a few clients stay
// connected throughout and must see every key. Shared by the stress test and
// the soak program.
#pragma once

#include <functional>
#include <string>

#include "test_support/daemon.h"

struct churn_config {
  std::string dorvd;        // path of the daemon program
  int churn_clients = 200;  // clients that connect, send command lines and leave, over and over
  int churn_threads = 8;    // threads that drive them, each a share of the clients
  int rounds = 3;           // rounds of every churn client; unused when minutes > 0
  double minutes = 0;       // when above 0: churn and keys run this long instead
  int stayers = 4;          // clients connected from before the first key until the end
  int keys = 1000;          // keys pressed at least (the stream runs until the churn ends)
  int key_interval_us = 1000;
  int sample_seconds = 0;   // when above 0: on_sample is called this often
  std::function<void(const process_usage &usage, long keys_pressed)> on_sample;
};

struct churn_report {
  std::string failure;        // why the run could not be carried out; "" when it was
  long keys_pressed = 0;
  long lines_expected = 0;    // keys_pressed for every stayer
  long lines_received = 0;    // notification lines that stayers got, each the right one at its place
  long lines_wrong = 0;       // lines that were not the line of the key pressed at that place
  long connections = 0;       // churn connections opened
  long connect_failures = 0;
  long reconnects = 0;         // made again after the listening queue let them fall
  long unfinished = 0;        // churn connections the daemon did not close after their end of stream
  long commands_sent = 0;     // code words in the churn clients' command lines
  long commands_missing = 0;  // of those, not on dev/ir
  long words_unexpected = 0;  // words on dev/ir that nobody sent, or that came twice
  long forwarded = 0;         // key words on dev/ir
  bool forwarded_in_order = false; // they are the pressed keys, all, in order
  process_usage baseline;     // the daemon before any client
  process_usage settled;      // after every client has left and the counts settled
  process_usage peak;         // highest figures seen while under load
  bool settled_to_baseline = false; // descriptors and threads back to the baseline
  bool daemon_running = false;
  std::string daemon_err;     // the daemon's standard error
};

// Starts config.dorvd on a fresh simulated player, runs the load and checks
// what the daemon did. The daemon is killed at the end.
churn_report run_churn(const churn_config &config);

// The report as a few human-readable lines.
std::string describe(const churn_report &report);
