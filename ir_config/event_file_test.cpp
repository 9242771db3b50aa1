// Opening the event file: what may be trusted, what is missing, what is
// refused and why, symbolic links included.
#include "ir_config/event_file.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "test_support/test_support.h"

namespace {

// The path in this prefix is fixed text and need not be the path a test opens: open_event_file
// puts no path into its refusal, so the same prefix serves every temporary directory.
const std::string refusing = "Refusing event file /tmp/dorv.conf: ";

// The expected text takes the system's wording from strerror, as refuse_open does, so the tests do
// not depend on how the C library phrases an error.
std::string cannot_open(int error) { return refusing + "cannot open it: " + std::strerror(error) + "\n"; }

// Keeps the descriptor open as long as the result lives. is_file relies on this, because the
// reopen name contains the descriptor's number and leads nowhere useful once it is closed.
struct open_result {
  event_file_status status;
  std::string err;
  checked_event_file file;
};

open_result open_as_dorv_conf(const std::string &path) {
  open_result result;
  event_file_refusal refusal;
  result.status = open_event_file(path.c_str(), nullptr, result.file, refusal);
  // open_event_file empties refusal before anything else, so err stays empty for a checked or a
  // missing file, and a non-empty err means a refusal.
  if (*refusal != '\0') result.err = refusing + refusal + "\n";
  return result;
}

std::string make_file(const std::string &path, mode_t mode = 0644) {
  write_file(path, "[a]\ncode = UP\ntype = alias\nalias = DOWN\n");
  // The umask can take bits away when a file is created, but not from chmod: under a umask of 022
  // a file created with 0666 would end up as 0644, and the case that needs a writable file would
  // test nothing. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

// The target is stored as given and need not exist. A relative one counts from the directory of
// the link, not from the test's working directory.
std::string make_link(const std::string &target, const std::string &path) {
  EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
  return path;
}

std::string make_directory(const std::string &path, mode_t mode = 0755) {
  EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  // Set apart from mkdir for the umask's sake, and because the sticky bit in a mode such as 01777
  // is not portably honoured by mkdir.
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

// Binding creates the socket's file. Opening such a file fails with ENXIO, so the case is refused
// at the open and never gets to the "not a regular file" check.
std::string make_socket(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path.size(), sizeof address.sun_path);
  // A failed EXPECT does not stop the function, so the copy is bounded as well. It leaves the last
  // byte of sun_path at the zero that address{} gave it, which keeps the path terminated.
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
  close(fd); // the socket file stays
  return path;
}

// Whether the descriptor and the reopen name both are the file at path.
bool is_file(const checked_event_file &file, const std::string &path) {
  struct stat opened, reopened, real;
  if (fstat(file.fd.get(), &opened) != 0 || stat(file.reopen, &reopened) != 0 || stat(path.c_str(), &real) != 0) {
    return false;
  }
  // An inode number is unique only within its file system, hence the device is compared too. stat
  // follows the reopen name, a link under /proc, to the open file itself.
  return opened.st_ino == real.st_ino && opened.st_dev == real.st_dev && reopened.st_ino == real.st_ino &&
         reopened.st_dev == real.st_dev;
}

class EventFile : public testing::Test {
 protected:
  // The foreign link is a global of event_file.cpp and would outlive the test. TearDown also runs
  // when a test ends early.
  void TearDown() override { event_file_testing::set_foreign_link(nullptr); }
};

// What stands at the path, and what the daemon makes of it. A failed open
// other than "no such file" refuses the file with the reason: dorvd then keeps
// the events it has. A link of root's or of dorvd's user, in a directory that
// nobody else may change, is followed to a file that is checked like any.
TEST_F(EventFile, TakesOnlyAFileThatMayBeTrusted) {
  struct {
    const char *what;
    // Makes what stands at the path in the directory; returns the path to open
    // and sets the file that is to be read, if any.
    std::function<std::string(const temp_dir &, std::string &)> make;
    event_file_status status;
    std::string err;
  } cases[] = {
      {"a safe file", [](const temp_dir &d, std::string &real) { return real = make_file(d.file("dorv.conf")); },
       event_file_status::checked, ""},
      {"no file", [](const temp_dir &d, std::string &) { return d.file("dorv.conf"); }, event_file_status::missing,
       ""},
      {"no directory", [](const temp_dir &d, std::string &) { return d.file("none/dorv.conf"); },
       event_file_status::missing, ""},
      {"a path through a file",
       [](const temp_dir &d, std::string &) { return make_file(d.file("plain")) + "/dorv.conf"; },
       event_file_status::refused, cannot_open(ENOTDIR)},
      {"a socket", [](const temp_dir &d, std::string &) { return make_socket(d.file("dorv.conf")); },
       event_file_status::refused, cannot_open(ENXIO)},
      {"a file others may write",
       [](const temp_dir &d, std::string &) { return make_file(d.file("dorv.conf"), 0666); },
       event_file_status::refused, refusing + "writable by group or others\n"},
      {"a link beside its file",
       [](const temp_dir &d, std::string &real) {
         real = make_file(d.file("real.conf"));
         return make_link("real.conf", d.file("dorv.conf"));
       },
       event_file_status::checked, ""},
      {"a relative link into another directory",
       [](const temp_dir &d, std::string &real) {
         // Followed from tmp, the link becomes tmp/../usb/dorv.conf. Resolving it against the
         // working directory would miss the file.
         real = make_file(make_directory(d.file("usb")) + "/dorv.conf");
         make_directory(d.file("tmp"));
         return make_link("../usb/dorv.conf", d.file("tmp/dorv.conf"));
       },
       event_file_status::checked, ""},
      {"an absolute link in a sticky directory that everybody may write",
       [](const temp_dir &d, std::string &real) {
         real = make_file(d.file("real.conf"));
         // The directory is writable by others, but its sticky bit keeps link_unsafe_reason from
         // counting it as shared. Mode 0777, in a case below, lacks that bit and is refused.
         return make_link(real, make_directory(d.file("tmp"), 01777) + "/dorv.conf");
       },
       event_file_status::checked, ""},
      {"a chain of 8 links",
       [](const temp_dir &d, std::string &real) {
         real = make_file(d.file("real.conf"));
         std::string target = "real.conf";
         // Makes 7 links, link1 to link7, each leading to the one before; dorv.conf is the eighth.
         // The opener follows them with links at 0 to 7 and opens the real file when it reaches 8,
         // the limit.
         for (int i = 1; i < 8; ++i) target = make_link(target, d.file("link" + std::to_string(i)));
         return make_link(target, d.file("dorv.conf"));
       },
       event_file_status::checked, ""},
      {"a chain of 9 links",
       [](const temp_dir &d, std::string &) {
         std::string target = make_file(d.file("real.conf"));
         // One link more: with links at 8 the open still meets a link, so ELOOP is reported
         // instead of following it.
         for (int i = 1; i < 9; ++i) target = make_link(target, d.file("link" + std::to_string(i)));
         return make_link(target, d.file("dorv.conf"));
       },
       event_file_status::refused, cannot_open(ELOOP)},
      {"a link loop", [](const temp_dir &d, std::string &) { return make_link("dorv.conf", d.file("dorv.conf")); },
       event_file_status::refused, cannot_open(ELOOP)},
      {"a dangling link",
       [](const temp_dir &d, std::string &) { return make_link("/nonexistent/dorv.conf", d.file("dorv.conf")); },
       event_file_status::missing, ""},
      {"a link to a file others may write",
       [](const temp_dir &d, std::string &) {
         // The link itself passes; the group's write bit in 0664 is found on the file at its end.
         return make_link(make_file(d.file("real.conf"), 0664), d.file("dorv.conf"));
       },
       event_file_status::refused, refusing + "writable by group or others\n"},
      {"a link to a file with two names",
       [](const temp_dir &d, std::string &) {
         std::string real = make_file(d.file("real.conf"));
         // A symbolic link does not add to st_nlink, so the count of 2 comes from this hard link
         // alone.
         EXPECT_EQ(link(real.c_str(), d.file("second.conf").c_str()), 0);
         return make_link(real, d.file("dorv.conf"));
       },
       event_file_status::refused, refusing + "it has 2 hard links\n"},
      {"a link to a directory",
       [](const temp_dir &d, std::string &) { return make_link(make_directory(d.file("dir")), d.file("dorv.conf")); },
       event_file_status::refused, refusing + "not a regular file\n"},
      {"a link of another user",
       [](const temp_dir &d, std::string &) {
         std::string path = make_link(make_file(d.file("real.conf")), d.file("dorv.conf"));
         // The hook compares path strings exactly, so it must get the spelling that is opened.
         event_file_testing::set_foreign_link(path.c_str());
         return path;
       },
       event_file_status::refused, refusing + "a symbolic link not owned by root or by the user running dorvd\n"},
      {"a chain through a link of another user",
       [](const temp_dir &d, std::string &) {
         // The second link is named by its absolute path, as the hook knows it.
         make_file(d.file("real.conf"));
         std::string second = make_link("real.conf", d.file("second"));
         event_file_testing::set_foreign_link(second.c_str());
         return make_link(second, d.file("dorv.conf"));
       },
       event_file_status::refused, refusing + "a symbolic link not owned by root or by the user running dorvd\n"},
      {"a link in a directory that everybody may write",
       [](const temp_dir &d, std::string &) {
         std::string directory = make_directory(d.file("open"), 0777);
         return make_link(make_file(d.file("real.conf")), directory + "/dorv.conf");
       },
       event_file_status::refused, refusing + "a symbolic link in a directory that other users may change\n"},
      {"a link in a directory that its group may write",
       [](const temp_dir &d, std::string &) {
         // Writing by the group alone is enough for a refusal, as the 5 for others in 0775 holds
         // no write bit.
         std::string directory = make_directory(d.file("group"), 0775);
         return make_link(make_file(d.file("real.conf")), directory + "/dorv.conf");
       },
       event_file_status::refused, refusing + "a symbolic link in a directory that other users may change\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, as most of them create the same name, dorv.conf.
    temp_dir dir;
    std::string real;
    std::string path = c.make(dir, real);
    open_result result = open_as_dorv_conf(path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    // A file that was opened and then failed a check must not leave its descriptor behind either.
    EXPECT_EQ(result.file.fd.valid(), c.status == event_file_status::checked);
    if (c.status == event_file_status::checked) {
      EXPECT_TRUE(is_file(result.file, real));
    }
    // TearDown runs once, after the whole table, so the hook is cleared here before the next case.
    event_file_testing::set_foreign_link(nullptr);
  }
}

// As root a test can make the link of another user for real, and a directory
// of theirs.
TEST_F(EventFile, RefusesLinksThatAnotherUserCouldHaveMadeOrReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  temp_dir dir;
  std::string real = make_file(dir.file("real.conf"));
  std::string path = make_link(real, dir.file("dorv.conf"));
  // lchown changes the link itself; chown would follow it and give away real.conf instead.
  ASSERT_EQ(lchown(path.c_str(), 4321, 4321), 0) << std::strerror(errno);
  open_result theirs = open_as_dorv_conf(path);
  EXPECT_EQ(theirs.status, event_file_status::refused);
  EXPECT_EQ(theirs.err, refusing + "a symbolic link not owned by root or by the user running dorvd\n");

  // Our link in their sticky directory: they could replace it.
  std::string directory = make_directory(dir.file("theirs"), 01777);
  // Done before the link is made, so the link still belongs to root and passes the owner check.
  // What refuses it is the directory's owner, whom the sticky bit does not hold back.
  ASSERT_EQ(chown(directory.c_str(), 4321, 4321), 0);
  std::string ours = make_link(real, directory + "/dorv.conf");
  open_result in_theirs = open_as_dorv_conf(ours);
  EXPECT_EQ(in_theirs.status, event_file_status::refused);
  EXPECT_EQ(in_theirs.err, refusing + "a symbolic link in a directory that other users may change\n");
}

// A file that dorvd's user may not read is refused, not taken for a missing
// one. Root reads any file, so this runs only for another user.
TEST_F(EventFile, RefusesAFileItMayNotRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root may read a file of mode 000";
  temp_dir dir;
  // With mode 0 the first open fails with EACCES, which is neither ENOENT nor ELOOP, so it is
  // refused at once.
  open_result result = open_as_dorv_conf(make_file(dir.file("dorv.conf"), 0));
  EXPECT_EQ(result.status, event_file_status::refused);
  EXPECT_EQ(result.err, cannot_open(EACCES));
}

} // namespace
