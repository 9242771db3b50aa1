// Black-box tests of the moviehash program: standard output, standard error
// and exit status of the built binary.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support/test_support.h"

// Starts the built moviehash binary as a child process and compares its two output streams and
// exit status with exact expected values. The tests go through run_moviehash, which lets them
// choose argv[0], except the FIFO test, which uses run_program for its time limit. The fixture
// gives each test a new directory; a path must be in files_ to be unlinked at the end, because
// rmdir refuses a directory that still has entries.
extern char **environ;

namespace {

struct run_result {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 unless the program exited normally
};

// Reads fd to its end into text.
void read_all(int fd, std::string &text) {
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      ADD_FAILURE() << "read failed: " << strerror(errno);
      return;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
}

// Runs the program with argv exactly as given (argv[0] included), its
// standard output and standard error captured into files.
run_result run_moviehash(const std::vector<std::string> &args) {
  run_result result;
  // Files rather than pipes: the output is read only after waitpid, and a child blocked on a full
  // pipe would never exit.
  std::string out_name = testing::TempDir() + "moviehash_out_XXXXXX";
  std::string err_name = testing::TempDir() + "moviehash_err_XXXXXX";
  int out_fd = mkstemp(out_name.data());
  int err_fd = mkstemp(err_name.data());
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "mkstemp failed: " << strerror(errno);
    for (int fd : {out_fd, err_fd}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return result;
  }
  // The open descriptors keep the data reachable, and the last close frees it, so no later path
  // has to delete the files.
  unlink(out_name.c_str());
  unlink(err_name.c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  program_command command = command_for(MOVIEHASH_PATH, args);
  std::vector<char *> argv = exec_strings(command.argv);
  pid_t pid;
  // posix_spawn returns the error number instead of setting errno, and pid is meaningful only when
  // it returns 0.
  int spawned = posix_spawn(&pid, command.path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << MOVIEHASH_PATH << ": " << strerror(spawned);
  } else if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    // A child killed by a signal fails WIFEXITED and leaves -1, which no test expects.
    result.exit_status = WEXITSTATUS(status);
  }
  // The child's duplicated descriptors share their file offset with these. After it prints a hash
  // and newline the offset is 17, and reading from there would give nothing.
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  read_all(out_fd, result.out);
  read_all(err_fd, result.err);
  close(out_fd);
  close(err_fd);
  return result;
}

// A fresh directory for one test, removed with the files named in it.
class MoviehashProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "moviehash_bb_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // A failure here skips the test body, but TearDown still runs.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
  }
  void TearDown() override {
    for (const std::string &file : files_) {
      unlink(file.c_str());
    }
    rmdir(dir_.c_str());
  }
  // Writes a file of size bytes, each byte_value, and returns its path.
  std::string make_file(const std::string &name, size_t size, unsigned char byte_value) {
    std::string path = dir_ + "/" + name;
    // Recorded before the open, so TearDown also removes a file whose write failed.
    files_.push_back(path);
    std::string content(size, static_cast<char>(byte_value));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(size));
    close(fd);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(MoviehashProgram, PrintsHashOfFile) {
  std::string path = make_file("zeros", 65536, 0x00);
  run_result run = run_moviehash({"moviehash", path});
  EXPECT_EQ(run.out, "0000000000010000\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(MoviehashProgram, PrintsHashOfTwoBlocks) {
  // 16384 words of 0x0101010101010101 sum to 0x4040404040404000 modulo 2^64; the size adds
  // 0x20000.
  std::string path = make_file("ones", 131072, 0x01);
  run_result run = run_moviehash({"moviehash", path});
  EXPECT_EQ(run.out, "4040404040424000\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(MoviehashProgram, HashesShortFileWithZerosForMissingBytes) {
  // Three bytes 0x02: the word 0x020202 plus the size 3.
  std::string path = make_file("short", 3, 0x02);
  // Seeking back 65536 bytes fails in so short a file and leaves the position at its end, so the
  // three bytes are summed once, not twice.
  run_result run = run_moviehash({"moviehash", path});
  EXPECT_EQ(run.out, "0000000000020205\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(MoviehashProgram, NoArgumentPrintsUsage) {
  run_result run = run_moviehash({"moviehash"});
  EXPECT_EQ(run.out, "Syntax: moviehash <file>\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(MoviehashProgram, TwoArgumentsPrintUsageWithNameAsInvoked) {
  std::string path = make_file("zeros", 65536, 0x00);
  // The path names a real file, so only the argument count can cause the failure.
  run_result run = run_moviehash({"./bin/mh", path, path});
  EXPECT_EQ(run.out, "Syntax: ./bin/mh <file>\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(MoviehashProgram, MissingPathPrintsOpenError) {
  // The spaces also check that the path arrives as one argument: split up, it would make argc 4
  // and print the usage line.
  std::string path = dir_ + "/no such file";
  run_result run = run_moviehash({"moviehash", path});
  EXPECT_EQ(run.out, "ERROR opening file " + path + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(MoviehashProgram, DirectoryPrintsReadError) {
  // A directory can be opened read-only; it is the first read that fails.
  run_result run = run_moviehash({"moviehash", dir_});
  EXPECT_EQ(run.out, "ERROR reading file " + dir_ + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
}

// Nobody writes to the FIFO: the open must not wait for a writer.
TEST_F(MoviehashProgram, FifoWithoutWriterPrintsReadErrorAtOnce) {
  std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  files_.push_back(path);
  program_options options;
  options.timeout = std::chrono::seconds(20);
  program_result run = run_program(MOVIEHASH_PATH, {path}, options);
  EXPECT_FALSE(run.timed_out) << "moviehash waits for a writer";
  // With no writer both reads meet end of file at once, which is no error; the position query then
  // fails, as a FIFO has no position.
  EXPECT_EQ(run.out, "ERROR reading file " + path + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
}

}  // namespace
