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

// Opens root/dev/ir.native (the simulated remote) for writing, without
// waiting for a reader: pressing keys while no dorvd reads is a mistake to
// report. Returns a blocking descriptor (the caller owns it), or -1 with a
// message naming what failed.
int sim_open_remote(const std::string &root, std::string &message);

// Writes one code word, little-endian, in a single write; retried when a
// signal interrupts it. Returns false with errno set when it fails.
bool sim_write_word(int fd, uint32_t word);
