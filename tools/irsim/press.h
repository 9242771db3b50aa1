// irsim press: the words of its command line (keys, pauses, held keys) and
// the timing of a held key's repeats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The longest hold, and the shortest and longest repeat period, in ms.
inline constexpr unsigned long PRESS_HOLD_MAX_MS = 600000;
inline constexpr unsigned long PRESS_PERIOD_MIN_MS = 1;
inline constexpr unsigned long PRESS_PERIOD_MAX_MS = 10000;

// One word of irsim press: a key (name or raw code), a pause, or a key held
// for hold_ms ("HOME:1500", or "HOME:1500/100" with its own repeat period).
struct press_step {
  enum kind_type { KEY, PAUSE, HOLD } kind = KEY;
  uint32_t code = 0;           // KEY and HOLD
  unsigned long ms = 0;        // PAUSE: the pause; HOLD: how long the key is held
  unsigned long period_ms = 0; // HOLD: the repeat period; 0 for the daemon's IR delay
};

// Reads one word. Returns false when it is none of the three; text then
// holds the reason.
bool parse_press_word(const char *word, press_step &step, std::string &problem);

// The moments, in ms after the press, at which a key held for hold_ms sends
// its code when it repeats every period_ms (above 0): 0, period_ms, ... up to
// and including hold_ms.
std::vector<unsigned long> hold_send_times(unsigned long hold_ms, unsigned long period_ms);

// The IR delay that the daemon gave the driver: the number of the last
// "IR_IOC_DELAY N" line of the request log text; -1 when there is none.
long delay_from_requests(const std::string &requests);

// Where the daemon on the simulated root logs the requests it gives the driver.
std::string requests_path(const std::string &root);

// The IR delay that the daemon on root gave the driver, from its request log;
// -1 when there is none yet.
long daemon_delay(const std::string &root);
