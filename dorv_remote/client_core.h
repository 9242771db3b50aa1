// The decisions of the daemon's clients (dorv-remote, dorv-web) that need no
// network: the daemon's address, the command line or presses to send, and
// the notification lines received.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "platform/printable_text.h"  // printable(), with which the clients quote text
#include "protocol/protocol.h"

// ---- Address ---------------------------------------------------------------

// Where the daemon listens.
struct daemon_address {
  std::string host; // a name, an IPv4 address or an IPv6 address without brackets
  int port = 0;
};

// Parses HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; an IPv6 address with more
// than one colon may also stand without brackets and port. Without a port the
// daemon's port 14247 is taken. Returns false with a one-line message when
// text is no such address (empty host, a port that is not 1 to 65535).
bool parse_daemon_address(const std::string &text, daemon_address &address, std::string &message);

// The address as people write it: "host:14247", "[::1]:14247".
std::string address_label(const daemon_address &address);

// ---- Command line to send --------------------------------------------------

struct command_line {
  std::string text;           // the tokens joined by spaces, with a final newline
  unsigned long pause_ms = 0; // the sum of its pauses
};

// Checks every token with the command-token classifier of ir_keys and joins
// them into one line. Returns true with line filled when all are key names,
// raw codes or pauses and the line is within the protocol's limits (at most
// MAX_LINE_CHARACTERS and MAX_LINE_TOKENS); otherwise false
// with one message line per problem in problems (a token holding a space or a
// line break, an unknown token, a line that is too long), and
// unknown_token set when a token is simply not known.
bool build_command_line(const std::vector<std::string> &tokens, command_line &line,
                        std::vector<std::string> &problems, bool &unknown_token);

// The key names of the table, separated by spaces.
std::string key_names_text();

// ---- Presses to send -------------------------------------------------------

// The repeat periods the clients take for a held key (--repeat-every), in
// ms; REMOTE_REPEAT_MS (protocol/protocol.h) unless given.
constexpr int MIN_REPEAT_MS = 10;
constexpr int MAX_REPEAT_MS = 1000;

// Parses a repeat period of MIN_REPEAT_MS to MAX_REPEAT_MS in decimal.
// Returns false with a one-line message otherwise.
bool parse_repeat_period(const std::string &text, int &period_ms, std::string &message);

// The longest hold that dorv-remote press takes (KEY:MS), in ms.
constexpr unsigned long MAX_PRESS_HOLD_MS = 600000;

// The time from the last line of one press to the first of the next, so
// that dorvd takes each for a press of its own (and not for a repeat of the
// one before, whatever its key) under an IR delay of up to 200 ms: 1.2 times
// 200 is 240.
constexpr long long PRESS_GAP_MS = 300;

// One line and when to send it: at_ms after the first line.
struct timed_line {
  long long at_ms = 0;
  std::string text; // with its newline
};

// Reads the words of dorv-remote press: KEY presses a key name of the table
// once, KEY:MS holds it for MS milliseconds (0 to MAX_PRESS_HOLD_MS). Returns
// true with lines filled: each press line (protocol/protocol.h), for a held
// key again every period_ms (above 0) up to and including MS after its press, and the
// presses PRESS_GAP_MS apart. Otherwise false with one message line per
// problem in problems (a pause or raw code, which press does not take, an
// unknown key, a bad hold) and unknown_key set when a word names no key.
bool build_press_schedule(const std::vector<std::string> &words, int period_ms, std::vector<timed_line> &lines,
                          std::vector<std::string> &problems, bool &unknown_key);

// printf's format filled in, as a string of at most 511 characters: one call
// instead of a chain of concatenations, which take room in the player's
// programs.
std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Notifications ---------------------------------------------------------

// (The notification line itself, key_notification and parse_notification, is
// the protocol's: protocol/protocol.h.)

// Longest line kept whole; a longer one is handed on in pieces of this size,
// so that a peer that sends no newline cannot make the client grow.
constexpr size_t MAX_NOTIFICATION_LINE = 1024;

// Moves the complete lines at the front of pending (bytes received) to lines,
// without their newlines; the rest stays in pending.
void take_lines(std::string &pending, std::vector<std::string> &lines);


// "21:04:05.120": the clock time of local_time and the milliseconds.
std::string clock_text(const std::tm &local_time, int milliseconds);

// A line of dorv-remote watch for a line that the daemon sent:
// "21:04:05.120  PLAY      4111104388  repeat 1"; a line that is no
// notification is shown as it came, made printable, after the clock.
std::string watch_line(const std::string &clock, const std::string &line);
