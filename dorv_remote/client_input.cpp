// The checks of what a client's users give it: command text, password files.
#include "dorv_remote/client_input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/cloexec.h"
#include "platform/read_all.h"
#include "platform/unique_fd.h"

// Turns what a client's user supplies into a checked value, or into a text that says why it was
// refused. Command text goes through words_of, and build_command_line then judges the words. A
// password file is opened once, and the checks and the read share that descriptor, so a path
// renamed in between changes nothing. The caller's password is assigned only after the last check
// has passed.
std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = text.find_first_not_of(" \t\r\n", i);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    // The next search starts at the blank that ended this word: in "HOME 500" the first word ends
    // at 4, and the second starts at 5.
    i = end;
  }
  return words;
}

bool check_command_text(const std::string &text, command_line &line, std::string &reason) {
  std::vector<std::string> tokens = words_of(text);
  if (tokens.empty()) {
    reason = "no key command in the line";
    return false;
  }
  std::vector<std::string> problems;
  bool unknown = false;
  if (build_command_line(tokens, line, problems, unknown)) return true;
  // Text left from an earlier call would otherwise stay in front and give the first problem a ";
  // ".
  reason.clear();
  for (const std::string &problem : problems) reason += (reason.empty() ? "" : "; ") + problem;
  if (unknown) reason += "; the key names are " + key_names_text();
  return false;
}

bool load_password_file(const std::string &path, std::string &password, std::string &message) {
  // O_NOFOLLOW makes a symbolic link as the last path component fail to open. O_NONBLOCK keeps the
  // open of a FIFO from waiting for a writer, so that the file type check below gets to refuse it.
  unique_fd fd(open_cloexec(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    message = "cannot open password file " + path + ": " + strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0) {
    message = "cannot check password file " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    message = "password file " + path + " is not a regular file";
    return false;
  }
  if (info.st_uid != geteuid()) {
    message = "password file " + path + " is not owned by this user";
    return false;
  }
  // A single group or other bit is enough: 0640 leaves 040 and is refused, 0600 leaves 0.
  if ((info.st_mode & 077) != 0) {
    message = "password file " + path + " is open to others (chmod 600 " + path + ")";
    return false;
  }
  std::string content;
  switch (read_all(fd.get(), content, 4096)) {
  case read_all_result::done: break;
  case read_all_result::failed:
    message = "cannot read password file " + path + ": " + strerror(errno);
    return false;
  case read_all_result::too_long:
    message = "password file " + path + " is longer than 4096 bytes";
    return false;
  }
  size_t end = content.find('\n');
  if (end != std::string::npos) content.resize(end);
  // A file with CR LF line ends leaves one '\r' after the cut. Other blanks stay part of the
  // password.
  if (!content.empty() && content.back() == '\r') content.pop_back();
  if (content.empty()) {
    message = "password file " + path + " holds no password on its first line";
    return false;
  }
  password = content;
  return true;
}
