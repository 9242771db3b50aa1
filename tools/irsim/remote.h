// irsim remote: the terminal as the simulated player's remote control, with
// the keys the player receives shown as they arrive.
#pragma once

#include <string>

// The whole command, on the terminal remote of dorv_remote/terminal_remote.h:
// presses go to root/dev/ir.native as code words; new words on root/dev/ir
// are shown. Returns 0 after 'q' or the end of input, 1 when a device of the
// root cannot be opened or written, 2 without a usable terminal on standard
// input. SIGINT, SIGTERM, SIGHUP and SIGQUIT end the process by that signal
// once the terminal is restored.
int run_remote(const std::string &root);
