// What a client of dorvd takes from its own users before anything goes to
// the daemon: a command line written as text, and a password kept in a file.
#pragma once

#include <string>
#include <vector>

#include "dorv_remote/client_core.h"

// The words of text (a request body, a message), split at blanks and line
// ends.
std::vector<std::string> words_of(const std::string &text);

// Splits text (a request body, a message) at blanks and line ends and checks
// the tokens with dorv-remote send's rules. Returns true with line filled, or false with
// reason: the problems found, or that there is no token at all.
bool check_command_text(const std::string &text, command_line &line, std::string &reason);

// Reads the first line of path as the password. Refuses (false and a message
// that never contains the password) a path that is not a regular file, not
// owned by this user, or open to group or others, and an empty password.
bool load_password_file(const std::string &path, std::string &password, std::string &message);
