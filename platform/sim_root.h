// The simulated player's files: creating a root, reading what the player
// received, playing its remote. For irsim and the tests; no program links it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/unique_fd.h"

// Creates dir (if needed) with dev/ir (an empty regular file: the log of
// received keys), dev/ir.native (a FIFO: the simulated remote) and tmp/.
// Existing files are kept. Returns "" on success, else a message naming what
// failed on what.
std::string sim_root_create(const std::string &dir);

// The code words in the received-keys log at path, in order. Returns false
// with a message when the file cannot be read; trailing bytes that do not
// make a whole word are reported in message but do not fail the call.
bool sim_read_received(const std::string &path, std::vector<uint32_t> &words, std::string &message);

// The received-keys log, followed from a point on.
struct received_follower {
  unique_fd fd;
  off_t offset = 0;
  std::string partial; // bytes of a word that has not arrived whole
};

// Opens the received-keys log at path and follows it from its current end.
// Returns false with a message naming what failed.
bool sim_follow_from_end(const std::string &path, received_follower &follower, std::string &message);

// Appends to words the whole code words added to the log since the last
// call. A log that got shorter (emptied) is followed from its new end.
void sim_read_new_words(received_follower &follower, std::vector<uint32_t> &words);

// How long sim_open_remote waits for a reader of the remote.
inline constexpr int REMOTE_READER_WAIT_MS = 2000;

// Opens root/dev/ir.native (the simulated remote) for writing. A dorvd
// started just before may not have opened it yet, so a missing reader is
// waited for up to REMOTE_READER_WAIT_MS; after that, pressing keys while no
// dorvd reads is a mistake to report. Returns a blocking descriptor (the
// caller owns it), or -1 with a message naming what failed and, where the
// root has no remote yet, how to make one (irsim init).
int sim_open_remote(const std::string &root, std::string &message);

// Writes one code word, little-endian, in a single write; retried when a
// signal interrupts it. Returns false with errno set when it fails.
bool sim_write_word(int fd, uint32_t word);
