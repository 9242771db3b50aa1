// Reading the first and last 64 KiB of a file and summing them into the movie hash.
#include "moviehash/movie_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

// The player is a 32-bit system: the large-file calls must give 64-bit
// positions, or files of 4 GiB and more would hash wrongly.
static_assert(sizeof(off64_t) == 8, "off64_t must be 64 bits");
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

// Opens path for reading as a stream, without waiting: the open of a FIFO
// that has no writer would wait for one for ever. Reads wait as usual.
// Returns nullptr with errno set when it cannot.
FILE *open_for_reading(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  FILE *stream = nullptr;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    stream = fdopen(fd, "rb");
  }
  if (stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

// Owns one stream opened for reading; closes it when it goes out of scope.
class input_file {
 public:
  explicit input_file(const char *path) : stream_(open_for_reading(path)) {}
  ~input_file() {
    if (stream_ != nullptr) {
      // Nothing was written, so a failed close loses no data.
      (void)fclose(stream_);
    }
  }
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;

  FILE *get() const { return stream_; }

 private:
  FILE *stream_;
};

// Reads up to HASH_BLOCK_SIZE bytes into block. Items of one byte, so that
// every byte the read delivers is defined even when the file ends early
// (the value of a partly read larger item is not). Returns false on a read
// error; running into the end of the file is no error.
bool read_block(FILE *stream, unsigned char *block) {
  size_t delivered = fread(block, 1, HASH_BLOCK_SIZE, stream);
  return delivered == HASH_BLOCK_SIZE || !ferror(stream);
}

movie_hash_result failure(movie_hash_status status) {
  return movie_hash_result{status, 0, errno};
}

}  // namespace

uint64_t sum_little_endian_words(const unsigned char *bytes, size_t count) {
  uint64_t sum = 0;
  for (size_t word = 0; word + 8 <= count; word += 8) {
    uint64_t value = 0;
    for (int byte = 7; byte >= 0; --byte) {
      value = (value << 8) | bytes[word + byte];
    }
    sum += value;  // unsigned: wraps modulo 2^64
  }
  return sum;
}

movie_hash_result hash_movie_file(const char *path) {
  input_file file(path);
  if (file.get() == nullptr) {
    return failure(MOVIE_HASH_OPEN_FAILED);
  }
  // Zeroed, so bytes that a short file leaves unfilled count as zero.
  unsigned char buffer[2 * HASH_BLOCK_SIZE];
  memset(buffer, 0, sizeof buffer);

  errno = 0;
  if (!read_block(file.get(), buffer)) {
    return failure(MOVIE_HASH_READ_FAILED);
  }
  // Fails for a file shorter than one block and leaves the position at its
  // end; the read below then delivers nothing and block 1 stays zero.
  (void)fseeko64(file.get(), -static_cast<off64_t>(HASH_BLOCK_SIZE), SEEK_END);
  if (!read_block(file.get(), buffer + HASH_BLOCK_SIZE)) {
    return failure(MOVIE_HASH_READ_FAILED);
  }
  // The position after the last read is the file's size. A stream that cannot
  // tell it (a pipe) has no size to hash.
  off64_t size = ftello64(file.get());
  if (size < 0) {
    return failure(MOVIE_HASH_READ_FAILED);
  }
  uint64_t sum = sum_little_endian_words(buffer, sizeof buffer);
  return movie_hash_result{MOVIE_HASH_OK, sum + static_cast<uint64_t>(size), 0};
}

uint64_t compute_movie_hash(const char *path) {
  movie_hash_result result = hash_movie_file(path);
  switch (result.status) {
    case MOVIE_HASH_OK:
      return result.hash;
    case MOVIE_HASH_OPEN_FAILED:
      printf("ERROR opening file %s\n", path);
      break;
    case MOVIE_HASH_READ_FAILED:
      printf("ERROR reading file %s\n", path);
      break;
  }
  exit(1);
}

void format_movie_hash(uint64_t hash, char (&text)[17]) {
  snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(hash >> 32),
           static_cast<unsigned>(hash & 0xffffffffu));
}
