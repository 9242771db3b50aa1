// One line of key commands, split at spaces into tokens and sent to
// "/dev/ir": the lines of the clients and the sequences of the event loop.
#pragma once

// Splits line at spaces into command tokens and sends them to "/dev/ir".
// A line of more than MAX_LINE_TOKENS tokens is reported on standard error
// and not executed. line is not changed. Safe on any thread: every call
// keeps its work to itself.
void process_buffer(const char *line);
