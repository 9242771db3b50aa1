// dorv-check as each build makes it: what it says of the shell commands and
// which file it checks without FILE. Runs in the player's build too, where the
// program runs on the player's processor.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"

namespace {

constexpr bool PLAYER_BUILD = DORV_CHECK_PLAYER_BUILD != 0;

// A configuration that dorvd's loader accepts, at path.
void write_config(const std::string &path, const std::string &content) {
  write_file(path, content);
  chmod(path.c_str(), 0644);
}

const char SHELL_CONFIG[] = "[Only here]\ncode = POWER\ntype = shell\nshell = touch /tmp/standby\n";

TEST(DorvCheck, SaysWhereDorvdRunsTheShellCommands) {
  temp_dir dir;
  write_config(dir.file("dorv.conf"), SHELL_CONFIG);
  program_result result = run_program(DORV_CHECK_PATH, {dir.file("dorv.conf")});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  // The player's dorvd runs as root there; a simulated player's runs on the PC.
  const std::string on_the_player =
      "note: these shell commands run on this player, as the user running dorvd (root), on the player's files:\n";
  const std::string on_this_pc =
      "note: with dorvd on a simulated player, these shell commands run on this PC, as your user, on its files:\n";
  const std::string &said = PLAYER_BUILD ? on_the_player : on_this_pc;
  const std::string &not_said = PLAYER_BUILD ? on_this_pc : on_the_player;
  EXPECT_NE(result.out.find(said + "  [Only here] touch /tmp/standby\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(not_said), std::string::npos) << result.out;
}

TEST(DorvCheck, WithoutFileChecksTheFileThatDorvdLoads) {
  temp_dir root;
  mkdir(root.file("tmp").c_str(), 0755);
  write_config(root.file("tmp/dorv.conf"), SHELL_CONFIG);
  program_options in_root;
  in_root.env = {"DORV_SIM_ROOT=" + root.path()};
  program_result result = run_program(DORV_CHECK_PATH, {}, in_root);
  if (PLAYER_BUILD) {
    // The player's programs read no environment: /tmp/dorv.conf itself,
    // whatever this machine holds there.
    EXPECT_EQ(result.out.find("Only here"), std::string::npos) << result.out;
    EXPECT_NE((result.out + result.err).find("/tmp/dorv.conf"), std::string::npos) << result.out << result.err;
    return;
  }
  // On a simulated player, the file under its root, named as dorvd names it.
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  EXPECT_EQ(result.out.rfind("/tmp/dorv.conf: 1 event, applied in this order to every key press:\n", 0), 0)
      << result.out;
  EXPECT_NE(result.out.find("  0  Only here  shell     3977410948 POWER     runs touch /tmp/standby\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n/tmp/dorv.conf: no warnings\n"), std::string::npos) << result.out;
  // The loader's lines name it so too, as dorvd's do.
  chmod(root.file("tmp/dorv.conf").c_str(), 0666);
  program_result refused = run_program(DORV_CHECK_PATH, {}, in_root);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err, "dorv-check: dorvd's loader gives no table for /tmp/dorv.conf; it says:\n"
                         "    Refusing event file /tmp/dorv.conf: writable by group or others\n"
                         "dorv-check: dorvd would start without events; a reload keeps the events loaded before\n");
  temp_dir empty_root;
  program_result missing = run_program(DORV_CHECK_PATH, {}, {{"DORV_SIM_ROOT=" + empty_root.path()}});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err, "dorv-check: cannot read /tmp/dorv.conf: " + std::string(std::strerror(ENOENT)) + "\n");
}

} // namespace
