// The two passes of the event configuration loader, apart for tests.
#pragma once

#include "ir_config/ir_config.h"

// The number of sections that the file at path lists, up to the first "[]".
int count_event_sections(const char *path);

// Reads the events of the first count sections of the file at path into a new
// table. Sections that are gone by now shorten the table; sections beyond
// count are left out. Returns null when a read fails (after its message).
ir_event_table *fill_event_table(const char *path, int count);

// Checks the open configuration file (its path for messages) before it may
// make the daemon run commands. Returns "" when it is safe, else the reason.
const char *event_file_unsafe_reason(int fd);
