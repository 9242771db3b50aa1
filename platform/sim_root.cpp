// The simulated player's files: creating a root, reading what the player
// received, playing its remote.
#include "platform/sim_root.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/read_all.h"

namespace {

// Reads errno at the moment it is called, so it has to run before anything else that may change
// errno.
std::string failure(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// An entry that already exists counts as success, which lets a root be created again over an old
// one.
bool make_dir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

// Joins four bytes with the least significant first, whatever the byte order of the host: 84 79 05
// FA gives 0xFA057984. The caller must make sure that at + 4 does not pass the end of bytes.
// Reading through unsigned char keeps bytes of 0x80 and above from being sign-extended into the
// higher ones.
uint32_t word_at(const std::string &bytes, size_t at) {
  const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + at);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Opens the remote for writing without waiting; ENXIO while nobody reads it.
int open_remote_now(const std::string &path) { return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

} // namespace

std::string sim_root_create(const std::string &dir) {
  // The order matters: mkdir makes one level only, so dir has to come before the directories
  // inside it.
  for (const std::string &path : {dir, dir + "/dev", dir + "/tmp"}) {
    if (!make_dir(path)) return failure("cannot create directory", path);
  }
  std::string received = dir + "/dev/ir";
  // Without O_TRUNC the words of an existing log survive. The descriptor serves only to create the
  // file.
  unique_fd fd(open(received.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return failure("cannot create", received);
  std::string native = dir + "/dev/ir.native";
  if (mkfifo(native.c_str(), 0600) != 0 && errno != EEXIST) return failure("cannot create FIFO", native);
  return "";
}

bool sim_read_received(const std::string &path, std::vector<uint32_t> &words, std::string &message) {
  unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    message = failure("cannot open", path);
    return false;
  }
  std::string bytes;
  // With the default limit too_long cannot come back, so any other result than done is a failed
  // read and errno holds its reason.
  if (read_all(fd.get(), bytes) != read_all_result::done) {
    message = failure("cannot read", path);
    return false;
  }
  // Cleared only after the whole file was read, so a failure leaves the caller's words as they
  // were.
  words.clear();
  // Comparing at + 4 with the size also covers files under 4 bytes, where size - 4 would wrap
  // around. 10 bytes give the words at 0 and 4 and leave 2 trailing bytes.
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) words.push_back(word_at(bytes, at));
  if (bytes.size() % 4 != 0) {
    message = std::to_string(bytes.size() % 4) + " trailing bytes in " + path + " are not a whole code word";
  }
  return true;
}

bool sim_follow_from_end(const std::string &path, received_follower &follower, std::string &message) {
  follower.fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!follower.fd.valid() || fstat(follower.fd.get(), &st) != 0) {
    message = failure("cannot read", path);
    return false;
  }
  follower.offset = st.st_size;
  follower.partial.clear();
  return true;
}

void sim_read_new_words(received_follower &follower, std::vector<uint32_t> &words) {
  struct stat st;
  if (fstat(follower.fd.get(), &st) != 0) return;
  // Bytes kept from before the cut must go too: joined to the first new bytes they would make a
  // false word.
  if (st.st_size < follower.offset) {
    follower.offset = st.st_size;
    follower.partial.clear();
  }
  char chunk[4096];
  // The size taken above bounds the loop, so a writer that keeps appending cannot hold it here.
  // pread may still return bytes that came after fstat, and offset counts those as well.
  while (follower.offset < st.st_size) {
    ssize_t got = pread(follower.fd.get(), chunk, sizeof chunk, follower.offset);
    if (got < 0 && errno == EINTR) continue;
    // What was fetched before an error is still decoded below, and the next call goes on from
    // offset.
    if (got <= 0) break;
    follower.partial.append(chunk, static_cast<size_t>(got));
    follower.offset += got;
  }
  // A word may arrive in pieces: 3 bytes kept from the last call and 6 new ones make 9, which give
  // two words and leave 1 byte for the next call.
  size_t at = 0;
  for (; at + 4 <= follower.partial.size(); at += 4) words.push_back(word_at(follower.partial, at));
  follower.partial.erase(0, at);
}

int sim_open_remote(const std::string &root, std::string &message) {
  std::string path = root + "/dev/ir.native";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REMOTE_READER_WAIT_MS);
  // A blocking open of a FIFO for writing would wait without end for a reader; the non-blocking
  // one fails with ENXIO, which makes the deadline possible.
  unique_fd fd(open_remote_now(path));
  // Only a missing reader is worth another try, every 10 ms; any other error ends the wait at
  // once.
  while (!fd.valid() && errno == ENXIO && std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
    fd.reset(open_remote_now(path));
  }
  if (!fd.valid()) {
    if (errno == ENXIO) message = "nobody reads " + path + "; start dorvd with DORV_SIM_ROOT=" + root;
    else if (errno == ENOENT) message = failure("no simulated player:", path) + "; make one with irsim -r " + root + " init";
    else message = failure("cannot open", path);
    return -1;
  }
  // O_NONBLOCK served only the open. Left set, a write to a full FIFO would fail with EAGAIN
  // instead of waiting for room.
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    message = failure("cannot make writes wait on", path);
    return -1;
  }
  return fd.release();
}

bool sim_write_word(int fd, uint32_t word) {
  // The reverse of word_at: 0xFA057984 goes out as 84 79 05 FA.
  unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  for (;;) {
    ssize_t written = write(fd, bytes, sizeof bytes);
    if (written == 4) return true;
    // An interrupted write that returns -1 has transferred nothing, so repeating it cannot send
    // the word twice.
    if (written < 0 && errno == EINTR) continue;
    if (written >= 0) errno = EIO; // a FIFO takes 4 bytes whole or not at all
    return false;
  }
}
