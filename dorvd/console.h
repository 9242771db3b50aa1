// The console of dorvd: every message, whichever thread prints it, is
// formatted whole and reaches its stream in one write, so that messages of
// threads and of shell commands never cut into one another.
#pragma once

// Prints a message to standard output. What the libraries left in the
// stream's buffer goes out first, so the order of lines is kept.
void console_out(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Prints a message to standard error, likewise.
void console_err(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Makes the calling thread give way after each of its messages: it yields
// the processor, so that the event loop, woken by a key meanwhile, does not
// wait for the rest of the thread's time slice. For a thread that prints much
// and is in no hurry: the loader of a reload.
void console_give_way();
