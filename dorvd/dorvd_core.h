// The decisions of dorvd that need neither a clock nor a device: event walk,
// token splitting, HTTP detection, notification text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_config/ir_config.h"
#include "ir_io/ir_io.h"

// ---- Event walk ------------------------------------------------------------

// Called for each matching sequence or shell event, in table order.
typedef void (*event_action)(const ir_event &event, void *context);

struct event_walk_result {
  wdtvcode code; // the code after every matching alias
  bool forward;  // false when a sequence or shell event took the key
};

// Visits each event of table (may be null) once, in order. An event matches
// when it is enabled and its code equals the current code at that moment: an
// alias replaces the current code, a sequence or shell event is passed to act
// and clears the forward flag. On a repeat (an event of a hold after its
// press) an event with "repeat = no" only clears the forward flag. Long-press
// events (with "hold") never act here. Null entries are skipped.
event_walk_result walk_events(const ir_event_table *table, wdtvcode code, bool repeat, event_action act,
                              void *context);

// ---- Command lines ---------------------------------------------------------

// Size of a connection's line buffer; a line with its newline takes at most
// LINE_BUFFER_SIZE - 1 bytes, so a zero byte always follows it.
constexpr size_t LINE_BUFFER_SIZE = 16384;
// Room of the token array of one command line.
constexpr int MAX_LINE_TOKENS = 4096;

// Cuts line in place at spaces (runs of spaces are one separator; tab and
// carriage return belong to tokens) and stores a pointer to each token in
// tokens. Returns the number of tokens, or -1 when the line holds more than
// capacity tokens (tokens and line then hold part of the work).
int split_tokens(char *line, char **tokens, int capacity);

// Whether a client's line can only be part of an HTTP request: a request line
// ("POST / HTTP/1.1": a method, a target and the protocol) or a "Host:"
// header. A browser lets any web page send such lines to the command port;
// no line of key commands looks like that.
bool looks_like_http(const char *line);

// ---- Notification ----------------------------------------------------------

constexpr size_t NOTIFICATION_SIZE = 64;

// Formats "%lu:%s:%d\n" (code, key name, repeat count) into buffer, truncated
// to NOTIFICATION_SIZE - 1 characters. Returns the length of the text.
size_t format_notification(char (&buffer)[NOTIFICATION_SIZE], wdtvcode code, int repeat_count);
