// Opens dorvd's event file and decides whether its commands may be trusted.
#include "ir_config/event_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/cloexec.h"
#include "platform/format_text.h"

namespace {

constexpr char FD_DIRECTORY[] = "/proc/self/fd";
// Links followed from the path, one after the other.
constexpr int MAX_LINKS = 8;
constexpr size_t PATH_SIZE = 4096;

// The path of a link that tests make look foreign ("": none).
char foreign_link[PATH_SIZE] = "";

bool trusted_owner(uid_t owner) { return owner == 0 || owner == geteuid(); }

void refuse(event_file_refusal &refusal, const char *reason) {
  format_text(refusal, sizeof refusal, "%s", reason);
}

void refuse_open(event_file_refusal &refusal, int error) {
  format_text(refusal, sizeof refusal, "cannot open it: %s", std::strerror(error));
}

// The directory part of path, "." for a name without one. path fits.
void directory_of(const char *path, char (&directory)[PATH_SIZE]) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(directory, ".");
    return;
  }
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  std::memcpy(directory, path, length);
  directory[length] = '\0';
}

// Why the link at path may not be followed, or "". The link is read by its
// path, which cannot be checked and read in one step: so it must be ours and
// lie where nobody else can put another one in its place, in a directory of
// ours that no other user may write, or that is sticky (such as /tmp, where
// only the owners of a link and of the directory may replace it).
const char *link_unsafe_reason(const char *path, const struct stat &link) {
  bool foreign = *foreign_link != '\0' && std::strcmp(path, foreign_link) == 0;
  if (foreign || !trusted_owner(link.st_uid)) {
    return "a symbolic link not owned by root or by the user running dorvd";
  }
  char directory[PATH_SIZE];
  directory_of(path, directory);
  struct stat parent;
  if (stat(directory, &parent) != 0) return std::strerror(errno);
  bool shared = (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (parent.st_mode & S_ISVTX) == 0;
  if (!trusted_owner(parent.st_uid) || shared) {
    return "a symbolic link in a directory that other users may change";
  }
  return "";
}

// Replaces path, a symbolic link, by the path that it leads to. False after
// the refusal's message.
bool follow_link(char (&path)[PATH_SIZE], event_file_refusal &refusal) {
  struct stat link;
  if (lstat(path, &link) != 0) {
    refuse_open(refusal, errno);
    return false;
  }
  if (!S_ISLNK(link.st_mode)) {
    // The open's ELOOP came from links among the directories of the path.
    refuse_open(refusal, ELOOP);
    return false;
  }
  const char *reason = link_unsafe_reason(path, link);
  if (*reason != '\0') {
    refuse(refusal, reason);
    return false;
  }
  char target[PATH_SIZE];
  ssize_t length = readlink(path, target, sizeof target);
  if (length < 0 || static_cast<size_t>(length) >= sizeof target) {
    refuse_open(refusal, length < 0 ? errno : ENAMETOOLONG);
    return false;
  }
  target[length] = '\0';
  char directory[PATH_SIZE] = "";
  if (target[0] != '/') directory_of(path, directory);
  int written = format_text(path, sizeof path, "%s%s%s", directory, *directory != '\0' ? "/" : "", target);
  if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
    refuse_open(refusal, ENAMETOOLONG);
    return false;
  }
  return true;
}

// Opens the file at path, following the links that may be followed. The
// descriptor, or -1 with missing telling whether there was no file.
int open_following_links(const char *path, event_file_refusal &refusal, bool &missing) {
  missing = false;
  char current[PATH_SIZE];
  if (std::strlen(path) >= sizeof current) {
    refuse_open(refusal, ENAMETOOLONG);
    return -1;
  }
  std::strcpy(current, path);
  for (int links = 0;; ++links) {
    // The open follows no link itself, and does not wait for a FIFO's writer.
    int fd = open_cloexec(current, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) return fd;
    int error = errno;
    if (error == ENOENT) {
      missing = true;
      return -1;
    }
    if (error != ELOOP || links == MAX_LINKS) {
      refuse_open(refusal, error);
      return -1;
    }
    if (!follow_link(current, refusal)) return -1;
  }
}

// Why the INI reader cannot be given the checked file by the name reopen (its
// entry under /proc/self/fd), or "" when it can.
const char *reopen_problem(int fd, const char *reopen) {
  struct stat opened, named;
  if (stat(reopen, &named) != 0 || fstat(fd, &opened) != 0) return std::strerror(errno);
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return "not the same file";
  return "";
}

} // namespace

const char *event_file_unsafe_reason(int fd, char (&buffer)[EVENT_FILE_REASON_SIZE]) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (!trusted_owner(st.st_uid)) return "not owned by root or by the user running dorvd";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  // Anyone may link another user's file into /tmp, and the player's kernel
  // does not stop it: a second name may be a root-owned file whose content a
  // client can partly choose, such as a log.
  if (st.st_nlink > 1) {
    format_text(buffer, sizeof buffer, "it has %lu hard links", static_cast<unsigned long>(st.st_nlink));
    return buffer;
  }
  return "";
}

event_file_status open_event_file(const char *path, const char *fd_directory, checked_event_file &file,
                                  event_file_refusal &refusal) {
  refusal[0] = '\0';
  // Shell events run commands from this file, which lives in a directory that
  // every local user can write: take it only from a safe owner. A missing
  // file means no events; nothing is read by the path afterwards, so a file
  // put there now is not taken.
  bool missing = false;
  file.fd.reset(open_following_links(path, refusal, missing));
  if (!file.fd.valid()) return missing ? event_file_status::missing : event_file_status::refused;
  char reason_buffer[EVENT_FILE_REASON_SIZE];
  const char *reason = event_file_unsafe_reason(file.fd.get(), reason_buffer);
  if (*reason != '\0') {
    refuse(refusal, reason);
    file.fd.reset();
    return event_file_status::refused;
  }
  // The INI reader opens the file by name for every read. The path could name
  // another file by then, put there by another user; /proc/self/fd/N names
  // the file that fd holds open, whatever stands at the path. Without /proc
  // there is no such name, and the checked file is refused rather than read
  // by its path.
  const char *directory = fd_directory != nullptr ? fd_directory : FD_DIRECTORY;
  format_text(file.reopen, sizeof file.reopen, "%s/%d", directory, file.fd.get());
  const char *problem = reopen_problem(file.fd.get(), file.reopen);
  if (*problem != '\0') {
    format_text(refusal, sizeof refusal, "cannot reopen it under %s: %s", directory, problem);
    file.fd.reset();
    return event_file_status::refused;
  }
  return event_file_status::checked;
}

void event_file_testing::set_foreign_link(const char *path) {
  format_text(foreign_link, sizeof foreign_link, "%s", path != nullptr ? path : "");
}
