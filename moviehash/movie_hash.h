// The OpenSubtitles movie hash of a file: its size plus the sum of the 64-bit
// little-endian words of its first and last 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of each of the two blocks that enter the hash: the first and the last
// 65 536 bytes of the file.
inline constexpr size_t HASH_BLOCK_SIZE = 65536;

enum movie_hash_status {
  MOVIE_HASH_OK,          // hash holds the movie hash
  MOVIE_HASH_OPEN_FAILED, // the path could not be opened for reading
  MOVIE_HASH_READ_FAILED, // the path opened, but a read or the position query failed
};

struct movie_hash_result {
  movie_hash_status status;
  uint64_t hash;    // the movie hash when status is MOVIE_HASH_OK, 0 otherwise
  int error_number; // errno of the failed call when status is not MOVIE_HASH_OK, else 0
};

// Sum, modulo 2^64, of the count / 8 unsigned 64-bit words of bytes, each
// assembled in little-endian order whatever the host's order. count must be a
// multiple of 8. Pure.
uint64_t sum_little_endian_words(const unsigned char *bytes, size_t count);

// Movie hash of the file at path, without printing anything. Bytes that no
// read fills count as zero, so a file shorter than HASH_BLOCK_SIZE hashes as
// its bytes followed by zeros, plus its size. A read error (a directory, for
// instance) or a failed position query gives MOVIE_HASH_READ_FAILED.
movie_hash_result hash_movie_file(const char *path);

// Movie hash of the file at path. On failure prints "ERROR opening file %s\n"
// or "ERROR reading file %s\n" with the path on standard output and ends the
// process with exit status 1; it does not return then.
uint64_t compute_movie_hash(const char *path);

// Writes hash as 16 lower-case hexadecimal digits, high 32 bits first, and a
// terminating NUL into text.
void format_movie_hash(uint64_t hash, char (&text)[17]);
