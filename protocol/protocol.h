// The protocol of dorvd's command port, for the daemon and its clients alike:
// the port, the limits and the token rule of a command line, the key
// notification line, the press line, and the requests the port refuses.
//
// A client sends lines of command tokens (ir_io/ir_keys.h says what a token
// means), which go straight to the player, or press lines, whose keys go
// through the daemon's events as the remote's do; it gets no answer. The
// daemon sends every client one notification line per key press.
#pragma once

#include <cstddef>
#include <string>

#include "ir_io/ir_keys.h"

// ---- Port ------------------------------------------------------------------

// The TCP port of the command server on the player (IPv4, every address).
inline constexpr int COMMAND_PORT = 14247;

// ---- Mode file -------------------------------------------------------------

// Where dorvd keeps the name of the mode it is in, with a newline, for pages
// and scripts to show ("music\n"; "default\n" in the default mode). It is
// written whole at start and at every change (a temporary file renamed onto
// it), so a reader never sees half a name. The simulated player keeps it
// under $DORV_SIM_ROOT.
inline constexpr char MODE_FILE[] = "/tmp/dorvd.mode";

// ---- Command lines ---------------------------------------------------------

// A line ends at this byte and at nothing else: a carriage return is an
// ordinary character.
inline constexpr char LINE_END = '\n';

// Tokens are separated by runs of this byte; a tab or a carriage return
// belongs to the token it stands in.
inline constexpr char TOKEN_SEPARATOR = ' ';

// Size of a connection's line buffer in the daemon; a line with its newline
// takes at most LINE_BUFFER_SIZE - 1 bytes, so a zero byte always follows it.
inline constexpr size_t LINE_BUFFER_SIZE = 16384;

// The longest line the daemon executes, without its newline. Longer lines are
// dropped.
inline constexpr size_t MAX_LINE_CHARACTERS = LINE_BUFFER_SIZE - 2;

// The most tokens of a line the daemon executes (the room of its token
// array). Lines with more are not executed.
inline constexpr int MAX_LINE_TOKENS = 4096;

// Cuts line in place at TOKEN_SEPARATOR (runs of it are one separator, and
// leading and trailing ones give no token) and stores a pointer to each token
// in tokens. Returns the number of tokens, or -1 when the line holds more than
// capacity tokens (tokens and line then hold part of the work).
int split_tokens(char *line, char **tokens, int capacity);

// Whether a client's line can only be part of an HTTP request: a request line
// ("POST / HTTP/1.1": a method, a target and the protocol) or a "Host:"
// header. A browser lets any web page send such lines to the command port;
// no line of key commands looks like that.
bool looks_like_http(const char *line);

// ---- Press lines ----------------------------------------------------------

// The first token of a press line: "REMOTE HOME\n" presses HOME as if the
// remote had sent it, through the daemon's repeat test and events, where the
// plain line "HOME\n" goes straight to the player. REMOTE is no key name, so
// a daemon without press lines reports it as an unknown token and still sends
// the keys after it to the player.
inline constexpr char REMOTE_KEYWORD[] = "REMOTE";

// How often a client sends the press line of a held key again, in ms; it lets
// the key go by no longer sending it. The player's remote repeats about every
// 108 ms, and dorvd takes a key that comes less than 1.2 times its IR delay
// after the previous one as a repeat: 100 ms holds a key for every IR delay
// of 84 ms and more, so for every delay under which the remote's own keys
// repeat (90 ms and more), and leaves 80 ms for the network at the usual
// delay of 150 ms.
inline constexpr int REMOTE_REPEAT_MS = 100;
static_assert(REMOTE_REPEAT_MS * 5 < 90 * 6, "a hold must repeat within the window of a 90 ms IR delay");

// The key name of the table that key is, as static text: a key may follow
// REMOTE. Null for anything else: raw codes and pauses are not presses, and a
// NUL byte inside would end the key early for the daemon.
const char *press_key_name(const std::string &key);

// Builds the press line of one key, "REMOTE KEY\n". Returns false, leaving
// line as it was, when key has no press_key_name. (The line may name several
// keys, which the daemon presses in turn; the clients press one at a time.)
bool build_press_line(const std::string &key, std::string &line);

// ---- Key notification ------------------------------------------------------

// Room for one notification line with its terminating zero.
inline constexpr size_t NOTIFICATION_SIZE = 64;

// Formats "%lu:%s:%d\n" (code, key name, repeat count) into buffer, truncated
// to NOTIFICATION_SIZE - 1 characters. Returns the length of the text.
size_t format_notification(char (&buffer)[NOTIFICATION_SIZE], wdtvcode code, int repeat_count);

// One key press as the daemon reports it: "code:NAME:count".
struct key_notification {
  wdtvcode code = 0;
  std::string name;
  long repeat_count = 0;
};

// Parses one line without its newline. Returns false, leaving notification,
// when it is not a notification: the code must be 1 to 10 digits within 32
// bits, the name printable without blanks or colons, the count a decimal int.
bool parse_notification(const std::string &line, key_notification &notification);
