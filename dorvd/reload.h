// Loading the event file again while keys go on: the file is read and checked
// on a thread of its own, and the event loop takes the new table between two
// events once the thread is done.
#pragma once

#include "ir_config/ir_config.h"

// Loads the event file; gives the table, or null when the file was refused or
// could not be read.
typedef ir_event_table *(*event_file_loader)();

// Starts load on a thread of its own, which wakes the event loop
// (wake_event_loop) when it is done. Call from the event loop only, while no
// load runs. Returns false when no thread can be started: the caller then
// loads the file itself.
bool reload_start(event_file_loader load);

// Whether a load has been started and its result not yet taken.
bool reload_running();

// When the load has finished: stores its result in table, ends its thread and
// returns true. Otherwise returns false and leaves table.
bool reload_take(ir_event_table *&table);
