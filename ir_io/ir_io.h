// Key commands written to "/dev/ir": the device side of the key table.
#pragma once

#include "ir_io/ir_keys.h"

// Opens "/dev/ir", works through the count tokens in order (pauses wait, codes
// are written as one 4-byte word each, unknown tokens are reported on standard
// error and skipped) and closes the device. Returns 0 when the list was worked
// through, 1 when the device cannot be opened. A failed write reports and ends
// the process with status 1. The tokens stay the caller's.
int send_commands(int count, char **tokens);
