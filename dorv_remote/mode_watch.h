// Following dorvd's mode file (MODE_FILE in protocol/protocol.h) for the
// clients that show the mode: what the file says, looked at now and then.
#pragma once

#include <string>

// Reads the mode file at path. Returns true with mode set when the file is a
// regular file that holds a mode name and a newline, and nothing else; false
// when it is absent, unreadable or holds anything else (mode is then left).
// Never waits on a FIFO or device put in its place.
bool read_mode_file(const std::string &path, std::string &mode);

// How often the clients look at the file.
constexpr int MODE_WATCH_PERIOD_MS = 1000;

// The mode file as last seen by a client.
struct mode_watch {
  std::string path;
  std::string mode;        // the mode the file held when last looked at; "" when there was none
  long long due_ms = 0;    // when to look next (a now_ms() value); 0: at once
};

// Looks at the file once due_ms has come (now_ms), then not again for
// MODE_WATCH_PERIOD_MS. Returns true when watch.mode changed, to a mode or to
// none.
bool mode_watch_poll(mode_watch &watch, long long now_ms);

// How long until the next look, in ms from now_ms (0: due).
long long mode_watch_wait_ms(const mode_watch &watch, long long now_ms);
