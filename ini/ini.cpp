// INI file access: lookups by one forward scan, changes by rewriting the file
// through a temporary file beside it.
#include "ini/ini.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ini/ini_scan.h"
#include "ini/ini_testing.h"
#include "platform/cloexec.h"
#include "platform/format_text.h"

namespace {

// The module's preconditions hold in every build, NDEBUG or not: a broken one
// is a programming error, and going on would read or write through a bad
// pointer.
[[noreturn]] void precondition_failed(const char *condition, const char *file, int line, const char *function) {
  format_stream(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, condition);
  abort();
}

#define INI_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : precondition_failed(#condition, __FILE__, __LINE__, __func__))

// One line buffer: a read takes at most 511 bytes, line end included.
constexpr int line_size = INI_PIECE_BUFFER;
// The longest line a reader takes whole, its line end included: every line the
// writer composes fits, or the writer refuses to compose it.
constexpr size_t max_line_length = INI_PIECE_MAX;

ini_testing::output_faults active_faults;

const char *skipleading(const char *str) {
  INI_REQUIRE(str != nullptr);
  return ini_skip_blanks(str);
}

// Copies at most maxlen - 1 bytes, zero-fills the rest of the maxlen bytes.
char *save_strncpy(char *dest, const char *source, int maxlen) {
  INI_REQUIRE(dest != nullptr && source != nullptr && maxlen > 0);
  strncpy(dest, source, static_cast<size_t>(maxlen));
  dest[maxlen - 1] = '\0';
  return dest;
}

// Copies text, cut to BufferSize - 1 bytes, and a terminator into Buffer.
// A value is copied as save_strncpy copies, with zero bytes up to the end of
// Buffer; a name leaves the bytes behind its terminator as they were.
enum class fill { to_the_end, terminator_only };
void copy_found(char *Buffer, std::string_view text, int BufferSize, fill how) {
  size_t size = static_cast<size_t>(BufferSize);
  size_t length = text.size() < size ? text.size() : size - 1;
  memcpy(Buffer, text.data(), length);
  memset(Buffer + length, 0, how == fill::to_the_end ? size - length : 1);
}

// The one scan behind every lookup: a value by Section and Key (indexes -1),
// a section name by idxSection, or a key name of Section by idxKey. Returns 1
// with the text in Buffer when found, else 0 with Buffer untouched.
int getkeystring(FILE *fp, const char *Section, const char *Key, int idxSection, int idxKey,
                 char *Buffer, int BufferSize) {
  INI_REQUIRE(fp != nullptr && Buffer != nullptr && BufferSize > 0);
  ini_piece_reader reader(fp);
  ini_piece piece;
  ini_line line;

  if ((Section != nullptr && *Section != '\0') || idxSection >= 0) {
    const std::string_view wanted = Section != nullptr ? Section : "";
    int index = -1;
    for (;;) {
      if (!reader.next(piece)) return 0;
      line = ini_classify(piece.text);
      if (line.kind != ini_line_kind::header) continue;
      if (ini_names_equal(line.name, wanted)) break;
      if (++index == idxSection) break;
    }
    if (idxSection >= 0) {
      // A "[]" header matches the absent name and ends an enumeration.
      if (index != idxSection) return 0;
      copy_found(Buffer, line.name, BufferSize, fill::terminator_only);
      return 1;
    }
  }

  INI_REQUIRE(Key != nullptr || idxKey >= 0);
  const std::string_view wanted = Key != nullptr ? Key : "";
  int index = -1;
  for (;;) {
    if (!reader.next(piece)) return 0;
    line = ini_classify(piece.text);
    if (ini_ends_section(line)) return 0;
    if (line.kind != ini_line_kind::entry) continue;
    if (ini_names_equal(line.name, wanted)) break;
    if (++index == idxKey) break;
  }
  if (idxKey >= 0) {
    // An entry with an empty key matches the absent key and ends an enumeration.
    if (index != idxKey) return 0;
    copy_found(Buffer, line.name, BufferSize, fill::terminator_only);
    return 1;
  }
  copy_found(Buffer, ini_entry_value(line), BufferSize, fill::to_the_end);
  return 1;
}

// The INI file open for reading; closing it keeps errno, so that after a
// failed read errno still tells why.
class input_file {
 public:
  input_file() = default;
  explicit input_file(const char *Filename) {
    INI_REQUIRE(Filename != nullptr);
    stream_ = fopen(Filename, "re");
  }
  // Takes over an open descriptor: it is closed with the stream, or at once
  // when no stream can be made of it.
  void adopt(int fd) {
    INI_REQUIRE(stream_ == nullptr && fd >= 0);
    stream_ = fdopen(fd, "r");
    if (stream_ == nullptr) {
      int saved_errno = errno;
      close(fd);
      errno = saved_errno;
    }
  }
  ~input_file() {
    if (stream_ == nullptr) return;
    int saved_errno = errno;
    fclose(stream_);  // nothing was written, so nothing can be lost
    errno = saved_errno;
  }
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;

  FILE *get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

 private:
  FILE *stream_ = nullptr;
};

int text_length(const char *Buffer) { return static_cast<int>(strlen(Buffer)); }

// Base 10 with an optional sign, up to the first non-digit, saturating.
int32_t decimal_to_int32(const char *text) {
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t magnitude = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude >= limit) {
      magnitude = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// ---- writer ----

// The temporary file of one rewrite, beside the INI file. Until commit() has
// put it in the INI file's place, the destructor closes and removes it.
class temporary_file {
 public:
  temporary_file() = default;
  ~temporary_file();
  temporary_file(const temporary_file &) = delete;
  temporary_file &operator=(const temporary_file &) = delete;

  // Creates the file, new and exclusively. It takes the owner, group and
  // permission bits of the file it is to replace, when there is one and as far
  // as the process may; a new INI file gets 0666 less the umask. False, with
  // errno set, when it cannot be created (ENAMETOOLONG: no temporary name fits).
  bool open(const char *Filename, const struct stat *replaced);
  // Writes bytes; after the first failure every later write fails as well.
  bool write(const char *data, size_t length);
  bool write(const char *text) { return write(text, strlen(text)); }
  // Makes the content durable and renames the file over Filename.
  bool commit(const char *Filename);
  bool empty() const { return written_ == 0; }

 private:
  FILE *stream_ = nullptr;
  // The usual name takes at most 511 bytes; a fallback name adds "~XXXXXX".
  char name_[line_size + 8] = "";
  bool created_ = false;
  bool failed_ = false;
  long written_ = 0;
};

// The temporary name beside Filename: its last byte replaced by "~", or, when
// it already ends in "~", with a "~" appended, so that a file is never its own
// temporary file. False when the name does not fit into capacity bytes.
bool ini_tempname(char *dest, const char *Filename, size_t capacity) {
  INI_REQUIRE(dest != nullptr && Filename != nullptr && capacity > 0);
  size_t length = strlen(Filename);
  if (length == 0) return false;
  bool append = Filename[length - 1] == '~';
  if (length + (append ? 1 : 0) >= capacity) return false;
  memcpy(dest, Filename, length);
  if (append) {
    dest[length++] = '~';
  } else {
    dest[length - 1] = '~';
  }
  dest[length] = '\0';
  return true;
}

// The name of the rewrite's own when the usual temporary name is taken:
// Filename with mkstemp's "~XXXXXX" appended, its last component cut where
// needed to stay within the 255 bytes of a name in a directory. False when it
// does not fit into capacity bytes.
bool fallback_tempname(char *dest, const char *Filename, size_t capacity) {
  static const char suffix[] = "~XXXXXX";
  const size_t suffix_length = sizeof suffix - 1;
  const size_t max_name_length = 255;
  size_t length = strlen(Filename);
  const char *slash = strrchr(Filename, '/');
  size_t name_start = slash != nullptr ? static_cast<size_t>(slash + 1 - Filename) : 0;
  size_t kept = length;
  if (length - name_start + suffix_length > max_name_length) kept = name_start + max_name_length - suffix_length;
  if (kept + suffix_length >= capacity) return false;
  memcpy(dest, Filename, kept);
  memcpy(dest + kept, suffix, sizeof suffix);
  return true;
}

// The process's file creation mask. Reading it means setting it, so another
// thread that creates a file in between would get no mask; the module's
// callers do not write files from several threads.
mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Gives the new file the owner and group of the file it replaces, as far as
// the process may: root keeps both; another user keeps the group when it is
// one of theirs (else the file is theirs like any file they create). Best
// effort, like the mode: the content matters more.
void keep_owner(int fd, const struct stat &replaced) {
  if (fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || errno != EPERM) return;
  (void)fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
}

bool temporary_file::open(const char *Filename, const struct stat *replaced) {
  INI_REQUIRE(stream_ == nullptr && !created_);
  if (!ini_tempname(name_, Filename, line_size)) {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = open_cloexec(name_, O_WRONLY | O_CREAT | O_EXCL, 0666);
  bool from_mkstemp = false;
  if (fd < 0 && errno == EEXIST) {
    // Left by an interrupted rewrite, or someone else's file of that name:
    // either way not ours to empty. Use a name of our own.
    if (!fallback_tempname(name_, Filename, sizeof name_)) {
      errno = ENAMETOOLONG;
      return false;
    }
    fd = mkstemp_cloexec(name_);
    from_mkstemp = true;
  }
  if (fd < 0) return false;
  created_ = true;
  // Owner first: a change of owner may clear the set-user-ID and set-group-ID
  // bits, which the mode then restores. Best effort: the content matters more
  // than the mode, so a file system that keeps no modes does not stop the
  // rewrite.
  if (replaced != nullptr) {
    keep_owner(fd, *replaced);
    (void)fchmod(fd, replaced->st_mode & 07777);
  } else if (from_mkstemp) {
    // mkstemp makes 0600; a new INI file gets what a plain create gives it.
    (void)fchmod(fd, 0666 & ~current_umask());
  }
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    close(fd);
    return false;
  }
  return true;
}

bool temporary_file::write(const char *data, size_t length) {
  if (failed_) return false;
  long limit = active_faults.write_limit;
  size_t allowed = length;
  if (limit >= 0 && written_ + static_cast<long>(length) > limit) {
    allowed = static_cast<size_t>(limit > written_ ? limit - written_ : 0);
  }
  if (fwrite(data, 1, allowed, stream_) != allowed) {
    failed_ = true;
  } else if (allowed < length) {
    errno = ENOSPC;
    failed_ = true;
  }
  written_ += static_cast<long>(allowed);
  return !failed_;
}

// The directory part of path, "." for a name without one.
void directory_of(const char *path, char (&directory)[line_size]) {
  INI_REQUIRE(strlen(path) < sizeof directory);
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    strcpy(directory, ".");
    return;
  }
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  memcpy(directory, path, length);
  directory[length] = '\0';
}

// Makes a finished rename durable too. The INI file already holds the new
// content whether this works or not, so a failure is not reported.
void sync_directory_of(const char *Filename) {
  char directory[line_size];
  directory_of(Filename, directory);
  int fd = open_cloexec(directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

bool temporary_file::commit(const char *Filename) {
  if (stream_ == nullptr || failed_) return false;
  if (fflush(stream_) != 0) return false;
  if (active_faults.fail_sync) {
    errno = EIO;
    return false;
  }
  if (fsync(fileno(stream_)) != 0) return false;
  FILE *stream = stream_;
  stream_ = nullptr;
  if (fclose(stream) != 0) return false;
  if (active_faults.fail_rename) {
    errno = EIO;
    return false;
  }
  // One rename over the old file: the name holds the old or the new content
  // at every moment, never nothing.
  if (rename(name_, Filename) != 0) return false;
  created_ = false;
  sync_directory_of(Filename);
  return true;
}

temporary_file::~temporary_file() {
  if (stream_ != nullptr) fclose(stream_);  // abandoned: its content does not matter
  if (created_) unlink(name_);
}

// ---- what a set may write ----
//
// A set writes "[Section]" and "Key=Value" lines, the value inside double
// quotes where the reader would change it otherwise, and refuses what the
// reader would not give back under the same names: see ini.h.

// Whether the reader would not give Value back written bare: it cuts blanks
// around a value and removes one enclosing pair of double quotes. Such a value
// goes inside a pair of quotes of its own, which the reader then removes, and
// it keeps its blanks and quotes. Any other value is written as it stands.
bool needs_quotes(const char *Value) {
  size_t length = strlen(Value);
  if (length == 0) return false;
  return ini_is_blank(Value[0]) || ini_is_blank(Value[length - 1]) || (Value[0] == '"' && Value[length - 1] == '"');
}

bool section_line_fits(const char *Section) { return strlen(Section) + 3 <= max_line_length; }

bool entry_line_fits(const char *Key, const char *Value) {
  size_t quotes = needs_quotes(Value) ? 2 : 0;
  return strlen(Key) + strlen(Value) + quotes + 2 <= max_line_length;
}

bool writable_section(const char *Section) {
  if (Section == nullptr || *Section == '\0') return true;  // the entries before the first header
  // The reader ends the name at the first "]".
  return strpbrk(Section, "\r\n]") == nullptr && section_line_fits(Section);
}

bool writable_key(const char *Key) {
  size_t length = strlen(Key);
  // An empty key ends the reader's key enumeration; a key starting with "[",
  // ";" or "#" would make a header or a comment; the first "=" (or ":") ends
  // a key; the reader skips blanks in front of a line and cuts them behind a
  // key, and passes over a byte-order mark at the start of a line.
  return length > 0 && strpbrk(Key, "\r\n=:") == nullptr && strchr("[;#", Key[0]) == nullptr &&
         !ini_is_blank(Key[0]) && !ini_is_blank(Key[length - 1]) && !ini_starts_with_byte_order_mark(Key);
}

// A line end in a value would end its line; anything else reads back, bare or
// in quotes.
bool writable_value(const char *Value) { return strpbrk(Value, "\r\n") == nullptr; }

bool writable_entry(const char *Section, const char *Key, const char *Value) {
  return writable_section(Section) && writable_key(Key) && writable_value(Value) && entry_line_fits(Key, Value);
}

// Writes "[Section]" and a newline; nothing for no section. The section name
// has passed writable_section.
bool writesection(char *LocalBuffer, const char *Section, temporary_file &out) {
  INI_REQUIRE(LocalBuffer != nullptr);
  if (Section == nullptr || *Section == '\0') return true;
  INI_REQUIRE(section_line_fits(Section));
  size_t length = strlen(Section);
  LocalBuffer[0] = '[';
  memcpy(LocalBuffer + 1, Section, length);
  memcpy(LocalBuffer + 1 + length, "]\n", 2);
  return out.write(LocalBuffer, length + 3);
}

// Writes "Key=Value", or "Key="Value"" for a value that needs quotes, and a
// newline. Key and Value have passed writable_entry.
bool writekey(char *LocalBuffer, const char *Key, const char *Value, temporary_file &out) {
  INI_REQUIRE(LocalBuffer != nullptr && Key != nullptr && Value != nullptr && entry_line_fits(Key, Value));
  const bool quoted = needs_quotes(Value);
  size_t key_length = strlen(Key);
  size_t value_length = strlen(Value);
  char *end = LocalBuffer;
  memcpy(end, Key, key_length);
  end += key_length;
  *end++ = '=';
  if (quoted) *end++ = '"';
  memcpy(end, Value, value_length);
  end += value_length;
  if (quoted) *end++ = '"';
  *end++ = '\n';
  return out.write(LocalBuffer, static_cast<size_t>(end - LocalBuffer));
}

// Writes a piece as a rewrite keeps it. A short line loses its leading blanks,
// unless a byte-order mark follows them: at the start of a line the reader
// would pass over the mark. A long line is kept byte for byte, leading blanks
// included: trimming its start would move the places where a reader cuts it
// into pieces, and with them what the reader finds in the later pieces.
bool write_piece(temporary_file &out, const ini_piece &p) {
  if (!p.line_start || p.continued) return out.write(p.text, p.length);
  const char *start = skipleading(p.text);
  if (ini_starts_with_byte_order_mark(start)) start = p.text;
  return out.write(start, p.length - static_cast<size_t>(start - p.text));
}

// Copies a piece, dropping a line that is empty without its leading blanks and
// putting a blank line before a line that starts with "[", unless it is the
// first of the file. Later pieces of a long line are copied as read.
bool copy_piece(temporary_file &out, const ini_piece &p) {
  if (p.line_start) {
    const char *start = skipleading(p.text);
    if (!p.continued && static_cast<size_t>(start - p.text) == p.length) return true;
    if (*start == '[' && !out.empty() && !out.write("\n")) return false;
  }
  return write_piece(out, p);
}

// Whether a reader takes the piece for a line that means something: a header,
// a broken header or an entry. Comments and other pieces it passes over.
bool is_seen(const ini_line &view) {
  return view.kind == ini_line_kind::header || view.kind == ini_line_kind::broken_header ||
         view.kind == ini_line_kind::entry;
}

// What one rewrite looks for: the section's header and the entry of Key.
struct target {
  const char *Section;
  size_t section_length;
  const char *Key;  // null when the whole section is deleted
  size_t key_length;

  bool is_header(const ini_line &view) const {
    return view.kind == ini_line_kind::header && ini_names_equal(view.name, std::string_view(Section, section_length));
  }
  bool is_entry(const ini_line &view) const {
    return Key != nullptr && view.kind == ini_line_kind::entry &&
           ini_names_equal(view.name, std::string_view(Key, key_length));
  }
};

enum class look_ahead { section_ends, section_goes_on, failed };

// Reads the rest of a long line whose first piece lies in the section and
// tells whether a later piece ends the section before any piece is the entry
// of Key; then goes back to where it was, behind the first piece.
look_ahead scan_rest_of_line(FILE *in, const target &wanted) {
  off_t here = ftello(in);
  if (here < 0) return look_ahead::failed;
  // Reads pieces as the rewrite does, from behind the first piece of the line.
  ini_piece_reader ahead(in);
  ini_piece p;
  look_ahead result = look_ahead::section_goes_on;
  while (ahead.next_looking_ahead(p)) {
    ini_line view = ini_classify(p.text);
    if (ini_ends_section(view)) {
      result = look_ahead::section_ends;
      break;
    }
    if (wanted.is_entry(view) || !p.continued) break;
  }
  if (fseeko(in, here, SEEK_SET) != 0) return look_ahead::failed;
  return result;
}

// The copy with the one change. A reader takes every piece of a long line for
// a line of its own, so the change goes where the reader sees the section
// end or the entry, even inside a long line; but every line that the change
// does not concern is copied whole. A new entry goes in between lines, in
// front of a line whose later piece ends the section. A replaced or deleted
// entry takes the rest of its line with it, up to a later piece that a reader
// sees as a header or an entry, which is kept as a line of its own. A piece
// whose continuation is dropped still ends its line.
// Returns false when a write or a seek failed; a read error shows in the input
// stream's error flag.
bool rewrite(FILE *in, temporary_file &out, const char *Section, const char *Key, const char *Value) {
  char LocalBuffer[line_size];
  const bool named = Section != nullptr && *Section != '\0';
  const target wanted{Section, named ? strlen(Section) : 0, Key, Key != nullptr ? strlen(Key) : 0};
  const bool setting = Key != nullptr && Value != nullptr;
  enum class place { before_section, in_section, after_section };
  place where = named ? place::before_section : place::in_section;
  bool line_open = false;      // the output ends inside a line: pieces of it are still to come
  bool dropping_tail = false;  // the rest of a replaced or deleted entry's line goes
  // The look-ahead tells the pieces of a long line apart from whole lines.
  ini_piece_reader reader(in);
  ini_piece p;

  while (reader.next_looking_ahead(p)) {
    ini_line view = ini_classify(p.text);
    if (p.line_start) dropping_tail = false;
    if (dropping_tail) {
      if (!is_seen(view)) continue;
      dropping_tail = false;  // kept from here on; the entry before it has ended its line
    } else if (where == place::before_section) {
      if (wanted.is_header(view)) {
        where = place::in_section;
        if (Key == nullptr) {  // the section is deleted, its header first
          if (line_open && !out.write("\n")) return false;
          line_open = false;
          continue;
        }
      }
    } else if (where == place::in_section) {
      if (ini_ends_section(view)) {
        where = place::after_section;
        // Within a line only when the section's header is on that line too;
        // otherwise the look-ahead below has put the entry in front of it.
        if (setting) {
          if (!writekey(LocalBuffer, Key, Value, out) || !out.write("\n")) return false;
          line_open = false;
        }
        if (!write_piece(out, p)) return false;
        line_open = p.continued;
        continue;
      }
      if (Key == nullptr) continue;  // the section's own lines go
      if (wanted.is_entry(view)) {
        where = place::after_section;
        if (Value != nullptr) {
          if (!writekey(LocalBuffer, Key, Value, out)) return false;
        } else if (line_open && !out.write("\n")) {
          return false;
        }
        line_open = false;
        dropping_tail = p.continued;
        continue;
      }
      if (setting && p.line_start && p.continued) {
        look_ahead ahead = scan_rest_of_line(in, wanted);
        if (ahead == look_ahead::failed) return false;
        if (ahead == look_ahead::section_ends) {
          if (!writekey(LocalBuffer, Key, Value, out)) return false;
          where = place::after_section;
        }
      }
    }
    if (!copy_piece(out, p)) return false;
    line_open = p.continued;
  }

  if (!setting) return true;
  switch (where) {
    case place::before_section:
      return out.write("\n") && writesection(LocalBuffer, Section, out) && writekey(LocalBuffer, Key, Value, out);
    case place::in_section:
      return out.write("\n") && writekey(LocalBuffer, Key, Value, out);
    case place::after_section:
      break;
  }
  return true;
}

// The most links followed from one name, like the kernel's limit for the
// last component of a path.
constexpr int max_links = 40;

// Whether the link at path, of the given status, may be followed. In a
// directory that everybody may write and only owners may clean up (sticky,
// such as /tmp), anybody may have put it there, pointing to a file of ours:
// it is followed only when it is ours or the directory owner's. Linux makes
// the same check itself since 3.6, the player's kernel does not.
bool may_follow(const char *path, const struct stat &link) {
  char directory[line_size];
  directory_of(path, directory);
  struct stat parent;
  if (stat(directory, &parent) != 0) return false;
  const mode_t shared = S_ISVTX | S_IWOTH;
  if ((parent.st_mode & shared) != shared) return true;
  return link.st_uid == geteuid() || link.st_uid == parent.st_uid;
}

// Follows the symbolic links at Filename to the name of the file that they
// lead to, into path: a relative link from its own directory. A name that is
// no link, or that cannot be looked at, is taken as it is. False with errno
// set when a link cannot be followed: ELOOP after max_links links,
// ENAMETOOLONG when a name does not fit the temporary name, EACCES for a link
// that may_follow refuses, or what readlink left.
bool follow_links(const char *Filename, char (&path)[line_size]) {
  INI_REQUIRE(strlen(Filename) < sizeof path);
  strcpy(path, Filename);
  for (int followed = 0;; ++followed) {
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    if (followed == max_links) {
      errno = ELOOP;
      return false;
    }
    if (!may_follow(path, link)) {
      errno = EACCES;
      return false;
    }
    char target[line_size];
    ssize_t length = readlink(path, target, sizeof target);
    if (length < 0) return false;
    if (length == 0 || static_cast<size_t>(length) >= sizeof target) {
      errno = length == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    target[length] = '\0';
    if (target[0] == '/') {
      strcpy(path, target);
      continue;
    }
    char directory[line_size];
    directory_of(path, directory);
    size_t directory_length = strlen(directory);
    if (directory_length + 1 + static_cast<size_t>(length) >= sizeof path) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(path, directory, directory_length);
    path[directory_length] = '/';
    memcpy(path + directory_length + 1, target, static_cast<size_t>(length) + 1);
  }
}

enum class existing_file { missing, opened, refused };

// After a failed stat or open: a path through a plain file names no file
// either, so ENOTDIR means missing like ENOENT.
existing_file missing_or_refused() {
  return errno == ENOENT || errno == ENOTDIR ? existing_file::missing : existing_file::refused;
}

existing_file refuse_file_type(mode_t mode) {
  errno = S_ISDIR(mode) ? EISDIR : EINVAL;
  return existing_file::refused;
}

existing_file close_and_refuse(int fd) {
  int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return existing_file::refused;
}

// Opens the INI file that a rewrite is to replace, and gives its status. Only
// a regular file is opened: opening a device may act on the device, a FIFO
// would block the open, and none of them, nor a socket or a directory, is an
// INI file for a rename to replace. errno tells why a file is refused: EISDIR
// for a directory, EINVAL for any other file that is not a regular one, or
// what the failed stat or open left.
existing_file open_for_rewrite(const char *Filename, input_file &in, struct stat &status) {
  if (stat(Filename, &status) != 0) return missing_or_refused();
  if (!S_ISREG(status.st_mode)) return refuse_file_type(status.st_mode);
  // Something else may take the name between the stat and the open: the open
  // neither waits for a FIFO's writer nor takes a terminal, and fstat decides.
  // The links to the file have been followed: a link that stands there now
  // is not, as the rename would replace it (ELOOP).
  int fd = open_cloexec(Filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return missing_or_refused();
  if (fstat(fd, &status) != 0) return close_and_refuse(fd);
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return refuse_file_type(status.st_mode);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return close_and_refuse(fd);
  in.adopt(fd);
  return in ? existing_file::opened : existing_file::refused;
}

// A missing file is created through a temporary file too, so that it never
// exists half written.
int create_file(const char *Section, const char *Key, const char *Value, const char *Filename) {
  char LocalBuffer[line_size];
  temporary_file out;
  if (!out.open(Filename, nullptr)) return 0;
  if (!writesection(LocalBuffer, Section, out) || !writekey(LocalBuffer, Key, Value, out)) return 0;
  return out.commit(Filename) ? 1 : 0;
}

char *strreverse(char *str) {
  INI_REQUIRE(str != nullptr);
  size_t length = strlen(str);
  for (size_t front = 0, back = length; back > 0 && front < back - 1; ++front, --back) {
    char swap = str[front];
    str[front] = str[back - 1];
    str[back - 1] = swap;
  }
  return str;
}

// Each digit comes from the remainder's absolute value and the value itself
// is never negated, so INT32_MIN needs no special case.
char *long2str(int32_t value, char *str) {
  INI_REQUIRE(str != nullptr);
  int i = 0;
  int32_t rest = value;
  do {
    int digit = rest % 10;
    str[i++] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
    rest /= 10;
  } while (rest != 0);
  if (value < 0) str[i++] = '-';
  str[i] = '\0';
  return strreverse(str);
}

}  // namespace

void ini_testing::set_output_faults(const output_faults &faults) { active_faults = faults; }

int ini_gets(const char *Section, const char *Key, const char *DefaultValue, char *Buffer,
             int BufferSize, const char *Filename) {
  if (Buffer == nullptr || BufferSize <= 0 || Key == nullptr) return 0;
  int found = 0;
  {
    input_file file(Filename);
    if (file) found = getkeystring(file.get(), Section, Key, -1, -1, Buffer, BufferSize);
  }
  if (!found) save_strncpy(Buffer, DefaultValue, BufferSize);
  return text_length(Buffer);
}

int32_t ini_getl(const char *Section, const char *Key, int32_t DefaultValue, const char *Filename) {
  char buffer[64];
  int length = ini_gets(Section, Key, "", buffer, sizeof buffer, Filename);
  return length > 0 ? decimal_to_int32(buffer) : DefaultValue;
}

int ini_getsection(int idxSection, char *Buffer, int BufferSize, const char *Filename) {
  if (Buffer == nullptr || BufferSize <= 0 || idxSection < 0) return 0;
  int found = 0;
  {
    input_file file(Filename);
    if (file) found = getkeystring(file.get(), nullptr, nullptr, idxSection, -1, Buffer, BufferSize);
  }
  if (!found) Buffer[0] = '\0';
  return text_length(Buffer);
}

int ini_getkey(const char *Section, int idxKey, char *Buffer, int BufferSize, const char *Filename) {
  if (Buffer == nullptr || BufferSize <= 0 || idxKey < 0) return 0;
  int found = 0;
  {
    input_file file(Filename);
    if (file) found = getkeystring(file.get(), Section, nullptr, -1, idxKey, Buffer, BufferSize);
  }
  if (!found) Buffer[0] = '\0';
  return text_length(Buffer);
}

int ini_puts(const char *Section, const char *Key, const char *Value, const char *Filename) {
  INI_REQUIRE(Filename != nullptr);
  const bool setting = Key != nullptr && Value != nullptr;
  if (*Filename == '\0') {  // names no file: nothing to delete, nowhere to create
    if (!setting) return 1;
    errno = ENOENT;
    return 0;
  }
  char temporary_name[line_size];
  if (!ini_tempname(temporary_name, Filename, sizeof temporary_name)) {
    errno = ENAMETOOLONG;
    return 0;
  }
  // A link stays: the file that it leads to is replaced, in its own directory.
  char path[line_size];
  if (!follow_links(Filename, path)) return 0;
  if (!ini_tempname(temporary_name, path, sizeof temporary_name)) {
    errno = ENAMETOOLONG;
    return 0;
  }

  input_file in;
  struct stat status;
  switch (open_for_rewrite(path, in, status)) {
    case existing_file::missing:
      if (!setting) return 1;  // nothing to delete
      if (!writable_entry(Section, Key, Value)) {
        errno = EINVAL;
        return 0;
      }
      return create_file(Section, Key, Value, path);
    case existing_file::refused:
      return 0;
    case existing_file::opened:
      break;
  }

  if (setting) {
    // A value that the file holds already is no change, whatever it holds:
    // this comes before the checks of what a set may write.
    char stored[line_size];
    if (getkeystring(in.get(), Section, Key, -1, -1, stored, sizeof stored) && strcmp(stored, Value) == 0) {
      return 1;
    }
    if (ferror(in.get())) return 0;
    if (!writable_entry(Section, Key, Value)) {
      errno = EINVAL;
      return 0;
    }
    if (fseek(in.get(), 0, SEEK_SET) != 0) return 0;
  }

  temporary_file out;
  if (!out.open(path, &status)) return 0;
  if (!rewrite(in.get(), out, Section, Key, Value) || ferror(in.get())) return 0;
  return out.commit(path) ? 1 : 0;
}

int ini_putl(const char *Section, const char *Key, int32_t Value, const char *Filename) {
  char buffer[32];
  return ini_puts(Section, Key, long2str(Value, buffer), Filename);
}
