// One line of key commands, split at spaces into tokens and sent to
// "/dev/ir": the lines of the clients and the sequences of the event loop.
// And the press lines of the clients, whose keys go to the event loop.
#pragma once

#include "dorvd/press_queue.h"

// Splits line at spaces into command tokens and sends them to "/dev/ir".
// A line of more than MAX_LINE_TOKENS tokens is reported on standard error
// and not executed. line is not changed. Safe on any thread: every call
// keeps its work to itself.
void process_buffer(const char *line);

// Whether line's first token is REMOTE_KEYWORD: a press line.
bool is_press_line(const char *line);

// Works through the tokens of a press line after its first: each key name or
// raw code is queued for the event loop with the clock value of this moment,
// and the loop woken; pauses wait here, before the next key; unknown tokens
// are reported as process_buffer reports them. A full queue drops the press
// (reported at most once a second). line is not changed. For the connection
// threads.
void press_keys(const char *line);

// The presses that press_keys queued, for the event loop.
press_queue &client_presses();
