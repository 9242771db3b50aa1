// Runs the commands of shell events, as system() does but without handing
// them any descriptor of the daemon's.
#pragma once

// Runs command with "/bin/sh -c" and waits for it. Returns the raw wait status
// (a command that exits with 1 gives 256), or -1 with errno set when no child
// could be made. While it waits, SIGINT and SIGQUIT are ignored and SIGCHLD
// is blocked in the caller, as system() does. The command gets the standard
// streams and no other descriptor: on Linux 2.6.22 another thread's new
// descriptor is not yet close-on-exec for a moment, so the flag alone cannot
// keep client sockets and devices away from it. It starts with the caller's
// SIGINT and SIGQUIT actions and signal mask (less SIGCHLD), and SIGPIPE at its
// default action.
int run_shell_command(const char *command);
