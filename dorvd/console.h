// Console output of dorvd: every message is one formatted write that reaches a
// pipe or log at once, whichever thread prints it.
#pragma once

// Prints a message to standard output and flushes it at once.
void console_out(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints a message to standard error (unbuffered: one write per message).
void console_err(const char *format, ...) __attribute__((format(printf, 1, 2)));
