// INI file access: read values, sections and keys; set, replace and delete entries.
//
// Every call opens the file, scans it from the start and closes it again; the
// module keeps no state between calls. Names (sections and keys) compare
// without regard to ASCII case. Lines are read in pieces of at most 511 bytes.
#pragma once

#include <cstdint>

// Copies the value of Key in Section (null or "" for the entries before the
// first header) into Buffer, cut to BufferSize - 1 bytes, or DefaultValue when
// the key or the file is missing. Returns the length of the text left in
// Buffer; returns 0 with Buffer untouched when Buffer or Key is null or
// BufferSize < 1. errno is left as the failing open or read left it.
int ini_gets(const char *Section, const char *Key, const char *DefaultValue,
             char *Buffer, int BufferSize, const char *Filename);

// The value of Key as a base-10 32-bit integer (saturating), or DefaultValue
// when the value is empty or missing.
int32_t ini_getl(const char *Section, const char *Key, int32_t DefaultValue,
                 const char *Filename);

// Name of section number idxSection (0-based) into Buffer; returns its length,
// or 0 with an empty Buffer when there is no such section. A "[]" header ends
// the enumeration.
int ini_getsection(int idxSection, char *Buffer, int BufferSize, const char *Filename);

// Name of key number idxKey (0-based) of Section into Buffer; returns its
// length, or 0 with an empty Buffer when there is no such entry.
int ini_getkey(const char *Section, int idxKey, char *Buffer, int BufferSize,
               const char *Filename);

// Sets Key in Section to Value, creating the entry, the section or the file as
// needed. A null Value deletes the entry; a null Key deletes the whole section.
// The file is rewritten through a new temporary file beside it, flushed to the
// disk and renamed over it in one step, so it always holds either the old or
// the new content; the rewrite keeps the file's permission bits (a new file
// gets 0666 less the umask). Lines too long for one 511-byte read, which the
// reader takes in pieces, stay whole unless the change lies inside them. Keys and values are
// cut to 509 bytes together ("key=value"), section names to 507. Deleting from
// a missing file, or through a path whose directory part is a plain file,
// changes nothing and returns 1.
// Returns 1 when done (also when nothing had to change), 0 on any failure, in
// which case the file is left as it was and no temporary file stays: a file
// that exists but cannot be read, a path too long for the temporary name
// (511 bytes with its "~"), or a failed write, flush, sync or rename.
int ini_puts(const char *Section, const char *Key, const char *Value, const char *Filename);

// ini_puts with the decimal text of Value.
int ini_putl(const char *Section, const char *Key, int32_t Value, const char *Filename);
