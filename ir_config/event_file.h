// Opening dorvd's event file: only a file that may be trusted with the commands
// of shell events is read, and only that very file.
#pragma once

#include <cstddef>

#include "platform/unique_fd.h"

// Why the event file was refused, as the "Refusing event file NAME: REASON"
// line gives it.
typedef char event_file_refusal[320];

// What open_event_file found at the path.
enum class event_file_status {
  checked,  // opened, and it passed the checks
  missing,  // no such file (ENOENT), also at the end of a link: no events
  refused,  // it cannot be opened or may not be trusted; refusal says why
};

// The event file that passed the checks: its descriptor, and a name that
// opens that very file, whatever stands at the path meanwhile.
struct checked_event_file {
  unique_fd fd;
  char reopen[256] = "";
};

// Opens the event file at path and checks that it may be trusted: a regular
// file with a single name, owned by root or by the effective user, writable by
// nobody else (event_file_unsafe_reason). A symbolic link is followed, and so
// is a chain of at most 8, when each link is owned by root or by the effective
// user and lies in a directory owned by one of them that no other user may
// write or that is sticky (so that nobody else can replace the link); a
// relative link leads from its own directory. The checks apply to the file at
// the end, through the descriptor that is read. fd_directory names the
// directory of the process's descriptors ("/proc/self/fd" when null); reopen
// is the descriptor's name in it, which must open the same file, else the
// file is refused. Returns checked with file filled; missing; or refused,
// with no descriptor in file and the reason in refusal (for a failed open
// "cannot open it: " and the system's text). Prints nothing.
event_file_status open_event_file(const char *path, const char *fd_directory, checked_event_file &file,
                                  event_file_refusal &refusal);

// Checks the open configuration file before it may make the daemon run
// commands: a regular file with one name, owned by root or by us, writable by
// nobody else. Returns "" when it is safe, else the reason: a constant text,
// or one composed in buffer. No std::string here: the small static programs
// would link the C++ library's exception machinery with it.
constexpr size_t EVENT_FILE_REASON_SIZE = 64;
const char *event_file_unsafe_reason(int fd, char (&buffer)[EVENT_FILE_REASON_SIZE]);

namespace event_file_testing {

// Makes the symbolic link at path (null: none) look owned by another user, as
// only root could make one; path is copied. Not for use from several threads.
void set_foreign_link(const char *path);

} // namespace event_file_testing
