// In-process tests of the movie hash: word summing, formatting, the edge-case
// files, a sparse file above 4 GiB, short files and the failure paths.
#include "moviehash/movie_hash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static_assert(sizeof(off_t) == 8, "the tests need 64-bit file offsets");

namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
constexpr uint64_t SPARSE_SIZE = FOUR_GIB + 12345;

// A fresh directory under the test temporary directory, removed with the
// files listed in it when the object goes.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = testing::TempDir() + "moviehash_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) {
      path_ = name.data();
    }
  }
  ~temp_dir() {
    for (const std::string &file : files_) {
      unlink(file.c_str());
    }
    if (!path_.empty()) {
      rmdir(path_.c_str());
    }
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  // Path of a file in the directory, to be removed with it.
  std::string file(const std::string &name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

enum make_status { MADE, SPARSE_REFUSED, MAKE_FAILED };

bool write_at(int fd, const std::vector<unsigned char> &bytes, uint64_t offset) {
  return pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes.size());
}

// Makes a file of size bytes whose first and last HASH_BLOCK_SIZE bytes are
// byte_at(offset); the bytes between (only in files above 128 KiB) are a hole
// of zeros.
make_status make_file(const std::string &path, uint64_t size,
                      unsigned char (*byte_at)(uint64_t)) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return MAKE_FAILED;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return SPARSE_REFUSED;
  }
  uint64_t head_end = size < HASH_BLOCK_SIZE ? size : HASH_BLOCK_SIZE;
  uint64_t tail_start = size < HASH_BLOCK_SIZE ? 0 : size - HASH_BLOCK_SIZE;
  std::vector<unsigned char> head, tail;
  for (uint64_t offset = 0; offset < head_end; ++offset) {
    head.push_back(byte_at(offset));
  }
  for (uint64_t offset = tail_start; offset < size; ++offset) {
    tail.push_back(byte_at(offset));
  }
  bool written = write_at(fd, head, 0) && write_at(fd, tail, tail_start);
  return close(fd) == 0 && written ? MADE : MAKE_FAILED;
}

std::string hash_text(uint64_t hash) {
  char text[17];
  format_movie_hash(hash, text);
  return text;
}

// The movie hash computed another way: each byte weighted by its place in
// its little-endian word, rather than words assembled and added.
uint64_t expected_hash(uint64_t size, unsigned char (*byte_at)(uint64_t)) {
  uint64_t sum = size;
  uint64_t tail_start = size >= HASH_BLOCK_SIZE ? size - HASH_BLOCK_SIZE : size;
  for (uint64_t place = 0; place < HASH_BLOCK_SIZE; ++place) {
    unsigned shift = 8 * (place % 8);
    if (place < size) {
      sum += uint64_t{byte_at(place)} << shift;
    }
    if (tail_start + place < size) {
      sum += uint64_t{byte_at(tail_start + place)} << shift;
    }
  }
  return sum;
}

unsigned char zero_byte(uint64_t) { return 0x00; }
unsigned char full_byte(uint64_t) { return 0xff; }
unsigned char one_byte(uint64_t) { return 0x01; }
unsigned char offset_byte(uint64_t offset) { return static_cast<unsigned char>(offset % 256); }

// The sparse file: a few small bytes at the start, at word starts of the last
// block (which, as the size is odd, are not word starts of the file), and one
// in the second byte of the last block. The sum stays far below 2^32, so the
// high 32 bits of the hash are those of the size.
unsigned char sparse_byte(uint64_t offset) {
  if (offset < 64 && offset % 8 == 0) {
    return static_cast<unsigned char>(1 + offset / 8);
  }
  uint64_t tail_start = SPARSE_SIZE - HASH_BLOCK_SIZE;
  if (offset < tail_start) {
    return 0;
  }
  uint64_t place = offset - tail_start;
  if (place == 1) {
    return 0x01;
  }
  if (place >= HASH_BLOCK_SIZE - 64 && place % 8 == 0) {
    return static_cast<unsigned char>(0x20 + (place - (HASH_BLOCK_SIZE - 64)) / 8);
  }
  return 0;
}

struct edge_case {
  const char *name;
  uint64_t size;
  unsigned char (*byte_at)(uint64_t);
  const char *expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const edge_case &c, std::ostream *out) { *out << c.name; }

class MovieHashEdgeCase : public testing::TestWithParam<edge_case> {};

TEST_P(MovieHashEdgeCase, PrintsKnownHash) {
  const edge_case &c = GetParam();
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file(c.name);
  make_status made = make_file(path, c.size, c.byte_at);
  if (made == SPARSE_REFUSED) {
    GTEST_SKIP() << "the file system refuses a file of " << c.size << " bytes";
  }
  ASSERT_EQ(made, MADE);
  movie_hash_result result = hash_movie_file(path.c_str());
  ASSERT_EQ(result.status, MOVIE_HASH_OK);
  EXPECT_EQ(hash_text(result.hash), c.expected);
  EXPECT_EQ(result.hash, expected_hash(c.size, c.byte_at));
  EXPECT_EQ(hash_text(compute_movie_hash(path.c_str())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MovieHashEdgeCase,
    testing::Values(edge_case{"OneBlockOfZeros", 65536, zero_byte, "0000000000010000"},
                    edge_case{"OneBlockOfOnesWraps", 65536, full_byte, "000000000000c000"},
                    edge_case{"TwoBlocksOfOne", 131072, one_byte, "4040404040424000"},
                    edge_case{"OverlappingBlocks", 100000, offset_byte, "a0601fdf9f6086a0"},
                    edge_case{"SparseAbove4GiB", SPARSE_SIZE, sparse_byte, "0000000100003279"}),
    [](const testing::TestParamInfo<edge_case> &info) { return std::string(info.param.name); });

TEST(MovieHash, SumsWordsInLittleEndianOrder) {
  unsigned char bytes[16] = {0x01, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  EXPECT_EQ(sum_little_endian_words(bytes, 8), 0x8000000000000001u);
  EXPECT_EQ(sum_little_endian_words(bytes, 16), 0x8000000100000000u);
  unsigned char all_ones[16];
  for (unsigned char &byte : all_ones) {
    byte = 0xff;
  }
  EXPECT_EQ(sum_little_endian_words(all_ones, 16), 0xfffffffffffffffeu);  // wraps
  EXPECT_EQ(sum_little_endian_words(all_ones, 0), 0u);
}

TEST(MovieHash, FormatsHighHalfFirstInLowerCase) {
  EXPECT_EQ(hash_text(0), "0000000000000000");
  EXPECT_EQ(hash_text(0x00000001000000abu), "00000001000000ab");
  EXPECT_EQ(hash_text(0xfedcba9876543210u), "fedcba9876543210");
}

TEST(MovieHash, SizeAbove4GiBEntersHighBits) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.file("sparse");
  make_status made = make_file(path, SPARSE_SIZE, sparse_byte);
  if (made == SPARSE_REFUSED) {
    GTEST_SKIP() << "the file system refuses a file above 4 GiB";
  }
  ASSERT_EQ(made, MADE);
  // A byte in the middle: never read, never summed.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char middle = 0xff;
  ASSERT_EQ(pwrite(fd, &middle, 1, static_cast<off_t>(FOUR_GIB / 2 + 3)), 1);
  ASSERT_EQ(close(fd), 0);

  movie_hash_result result = hash_movie_file(path.c_str());
  ASSERT_EQ(result.status, MOVIE_HASH_OK);
  uint64_t expected = expected_hash(SPARSE_SIZE, sparse_byte);
  EXPECT_EQ(result.hash, expected);
  EXPECT_EQ(result.hash >> 32, SPARSE_SIZE >> 32);
  EXPECT_EQ(result.hash & 0xffffffffu, (SPARSE_SIZE & 0xffffffffu) + (expected - SPARSE_SIZE));
}

TEST(MovieHash, ShortFileCountsUnfilledBytesAsZero) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  struct {
    const char *name;
    uint64_t size;
    uint64_t expected;
  } cases[] = {
      {"empty", 0, 0},
      // Bytes 0..9 as words 0x0706050403020100 and 0x0908, plus the size 10.
      {"ten", 10, 0x0706050403020100u + 0x0908u + 10},
      {"one_short", HASH_BLOCK_SIZE - 1, expected_hash(HASH_BLOCK_SIZE - 1, offset_byte)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    ASSERT_EQ(make_file(path, c.size, offset_byte), MADE);
    movie_hash_result result = hash_movie_file(path.c_str());
    ASSERT_EQ(result.status, MOVIE_HASH_OK);
    EXPECT_EQ(result.hash, c.expected);
    // The same again: nothing left over from an earlier call enters the hash.
    EXPECT_EQ(hash_movie_file(path.c_str()).hash, c.expected);
  }
}

TEST(MovieHash, MissingPathIsAnOpenFailure) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  movie_hash_result result = hash_movie_file((dir.path() + "/absent").c_str());
  EXPECT_EQ(result.status, MOVIE_HASH_OPEN_FAILED);
  EXPECT_EQ(result.error_number, ENOENT);
  EXPECT_EQ(result.hash, 0u);
}

TEST(MovieHash, DirectoryIsAReadFailure) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  movie_hash_result result = hash_movie_file(dir.path().c_str());
  EXPECT_EQ(result.status, MOVIE_HASH_READ_FAILED);
  EXPECT_EQ(result.error_number, EISDIR);
  EXPECT_EQ(result.hash, 0u);
}

TEST(MovieHash, PipeWithoutPositionIsAReadFailure) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "movie", 5), 5);
  ASSERT_EQ(close(ends[1]), 0);
  std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  movie_hash_result result = hash_movie_file(path.c_str());
  close(ends[0]);
  EXPECT_EQ(result.status, MOVIE_HASH_READ_FAILED);
}

// Runs compute_movie_hash(path) in a child whose standard output goes to
// output_path; the child must end with status 1 and print nothing else.
void expect_exit_with_message(const std::string &path, const std::string &output_path,
                              const std::string &message) {
  EXPECT_EXIT(
      {
        if (freopen(output_path.c_str(), "w", stdout) == nullptr) {
          _exit(2);
        }
        compute_movie_hash(path.c_str());
        _exit(0);
      },
      testing::ExitedWithCode(1), "^$");
  FILE *output = fopen(output_path.c_str(), "r");
  ASSERT_NE(output, nullptr);
  char text[4096] = {};
  size_t length = fread(text, 1, sizeof text - 1, output);
  fclose(output);
  EXPECT_EQ(std::string(text, length), message);
}

TEST(MovieHashDeathTest, MissingPathPrintsOpenErrorAndExits) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.path() + "/absent";
  expect_exit_with_message(path, dir.file("out"), "ERROR opening file " + path + "\n");
}

TEST(MovieHashDeathTest, DirectoryPrintsReadErrorAndExits) {
  temp_dir dir;
  ASSERT_TRUE(dir.ok());
  expect_exit_with_message(dir.path(), dir.file("out"),
                           "ERROR reading file " + dir.path() + "\n");
}

}  // namespace
