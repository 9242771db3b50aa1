// INI file access: read values, sections and keys; set, replace and delete entries.
//
// Every call opens the file, scans it from the start and closes it again; the
// module keeps no state between calls. Names (sections and keys) compare
// without regard to ASCII case. Lines are read in pieces of at most 511 bytes.
// Blanks, which are skipped before a line and cut around keys and values, are
// the bytes 0x01-0x20; bytes 0x80-0xFF (UTF-8, Latin-1) are text.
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
// The file is rewritten through a new temporary file beside it (beside the
// file that a symbolic link leads to, see below), flushed to the disk and
// renamed over it in one step, so it always holds either the old or the new
// content. Lines too long for one 511-byte read, which the reader takes
// in pieces, stay whole unless the change lies inside them. Deleting from a
// missing file, or through a path whose directory part is a plain file,
// changes nothing and returns 1.
//
// A set of the value that the file holds already (as ini_gets gives it back)
// changes nothing and returns 1, whatever the value: the file is not written
// and no temporary file is made.
//
// A set writes a "[Section]" line and a "Key=Value" line. Value goes inside a
// pair of double quotes, "Key="Value"", when the reader would not give it
// back written bare: when it begins or ends with a blank (a byte 0x01-0x20),
// or begins and ends with a double quote (a lone one included); the reader
// removes that one pair. Any other value is written exactly as given. A set
// refuses (0, errno EINVAL, the file untouched) what the reader would not
// give back under the same names:
//  - a CR or LF anywhere in Section, Key or Value;
//  - a "]" in Section, or a section line "[Section]" with its line end of more
//    than 511 bytes (Section over 508 bytes);
//  - an empty Key, a Key holding "=" or ":", beginning with "[", ";" or "#",
//    beginning with a UTF-8 byte-order mark (EF BB BF), which the reader
//    passes over at the start of a line, or beginning or ending with a blank;
//  - an entry line of more than 511 bytes with its line end, quotes included.
// Bytes 0x80-0xFF are text like any other. Every set that returns 1 reads back
// with ini_gets as Value. A delete takes any names: it removes what the reader
// finds by them.
//
// The file replaced: only a regular file is. A directory is refused with
// EISDIR, a FIFO, socket or device with EINVAL, without opening it and
// without waiting. The new file takes the permission bits of the old one, and
// its owner and group as far as the process may (root keeps both, another
// user the group when it is theirs); a new file gets 0666 less the umask.
//
// Symbolic links are written through: a link at Filename (or a chain of
// them, at most 40, else ELOOP) stays as it is, and the file it leads to is
// replaced, through a temporary file in that file's own directory; a relative
// link leads from the link's directory. A link that leads to no file (a
// dangling link) makes a set create the file it names, and a delete change
// nothing. In a directory that everybody may write and that is sticky, such as
// /tmp, a link is followed only when it belongs to the caller or to the
// directory's owner (else EACCES, nothing written): anybody may have put it
// there. A name that is one of several hard links gets a new file of its own,
// and the other names keep the old content.
//
// Returns 1 when done (also when nothing had to change), 0 on any failure, in
// which case the file is left as it was, no temporary file stays and errno
// says why: besides the refusals above, ENAMETOOLONG for a path, or the path
// that its links lead to, too long for the temporary name (511 bytes with its
// "~"), whatever the call, and what failed for a file that exists but cannot
// be read or a failed write, flush, sync or rename.
int ini_puts(const char *Section, const char *Key, const char *Value, const char *Filename);

// ini_puts with the decimal text of Value.
int ini_putl(const char *Section, const char *Key, int32_t Value, const char *Filename);
