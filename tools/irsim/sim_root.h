// The simulated player's files: creating a root, reading what the player received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Creates dir (if needed) with dev/ir (an empty regular file: the log of
// received keys), dev/ir.native (a FIFO: the simulated remote) and tmp/.
// Existing files are kept. Returns "" on success, else a message naming what
// failed on what.
std::string sim_root_create(const std::string &dir);

// The code words in the received-keys log at path, in order. Returns false
// with a message when the file cannot be read; trailing bytes that do not
// make a whole word are reported in message but do not fail the call.
bool sim_read_received(const std::string &path, std::vector<uint32_t> &words, std::string &message);
