// The mode file: the name of dorvd's mode, written whole for other programs
// to read (see MODE_FILE in protocol/protocol.h).
#pragma once

// Writes name and a newline to the file at path: into a new temporary file in
// the same directory (mode 0644), which is then renamed onto path, so that a
// reader finds the old content or the new, never a part. Allocates nothing.
// Returns 0, or the error number of the step that failed (the temporary file
// is then removed).
int write_mode_file(const char *path, const char *name);
