// The checks of command text and password files.
#include "dorv_remote/client_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"

namespace {

// Runs check_command_text over a table of texts, and load_password_file over one file whose mode
// and content change from step to step. The password steps depend on their order, since each
// starts from the file the one before left. Refusals are matched by a part of their message, so
// the rest of the wording can change.
TEST(CommandText, ChecksTokensLikeDorvRemoteSend) {
  struct line_case {
    std::string body;
    bool accepted;
    const char *line_or_reason;
  };
  const line_case cases[] = {
      {"HOME 500 DOWN ENTER", true, "HOME 500 DOWN ENTER\n"},
      {"  HOME\t500\r\nDOWN  \n", true, "HOME 500 DOWN\n"}, // blanks and line ends of a pasted body
      {"3977410948", true, "3977410948\n"},
      {"HOME PLAYY", false, "'PLAYY' is not a key name"},
      {"home", false, "'home' is not a key name"},
      {std::string("HOME\0DOWN", 9), false, "'HOME\\x00DOWN' is not a key name"},
      {"", false, "no key command"},
      {" \n", false, "no key command"},
  };
  for (const line_case &c : cases) {
    command_line line;
    std::string reason;
    bool accepted = check_command_text(c.body, line, reason);
    EXPECT_EQ(accepted, c.accepted) << c.body;
    if (accepted) {
      EXPECT_EQ(line.text, c.line_or_reason);
    } else {
      // A reason can hold several problems and end with the list of key names, so only the telling
      // part is looked for.
      EXPECT_NE(reason.find(c.line_or_reason), std::string::npos) << reason;
    }
  }
  command_line line;
  std::string reason;
  // Two tokens of digits only, 17001 characters with the blank, must be refused; the reason is
  // left open.
  EXPECT_FALSE(check_command_text(std::string(8000, '1') + " " + std::string(9000, '2'), line, reason));
}

TEST(Password, FileIsTakenOnlyWhenPrivateToItsOwner) {
  temp_dir dir;
  std::string path = dir.file("password");
  write_file(path, "sofa secret\nsecond line ignored\n");
  std::string password, message;

  chmod(path.c_str(), 0644);
  EXPECT_FALSE(load_password_file(path, password, message));
  EXPECT_NE(message.find("open to others"), std::string::npos) << message;
  // The refusal must not give away what the file holds.
  EXPECT_EQ(message.find("sofa"), std::string::npos);

  chmod(path.c_str(), 0600);
  ASSERT_TRUE(load_password_file(path, password, message)) << message;
  EXPECT_EQ(password, "sofa secret");

  write_file(path, "\n");
  // With the mode private again, whatever the rewrite did to it, only the empty first line is left
  // to refuse.
  chmod(path.c_str(), 0600);
  EXPECT_FALSE(load_password_file(path, password, message));

  // A directory in place of the file is refused as root too.
  EXPECT_FALSE(load_password_file(dir.path(), password, message));
  EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
  EXPECT_FALSE(load_password_file(dir.file("missing"), password, message));
}

} // namespace
