// irsim watch against a running daemon: every event on one timeline, in the
// order the daemon acted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"

namespace {

#ifdef DORVD_PATH
// Where each of lines starts in text, one after the other; npos from the
// first one that does not follow the one before.
size_t find_in_order(const std::string &text, const std::vector<std::string> &lines, std::string &missing) {
  size_t at = 0;
  for (const std::string &line : lines) {
    at = text.find(line, at);
    if (at == std::string::npos) {
      missing = line;
      return at;
    }
    at += line.size();
  }
  return at;
}

// The arguments of sh that run program with args behind the redirections of
// script, which finds the file as $0 and the command as "$@".
std::vector<std::string> through_shell(const std::string &script, const std::string &file, const std::string &program,
                                       const std::vector<std::string> &args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> shell_args{"-c", script, file};
  std::vector<std::string> command = command_for(program, argv).argv;
  shell_args.insert(shell_args.end(), command.begin(), command.end());
  return shell_args;
}

// dorvd on root (with the IR delay given, 0 by default) with its console
// going into irsim watch, through a FIFO.
struct watched_daemon {
  std::string console;
  std::vector<std::string> env;
  child_process watch;
  child_process daemon;

  explicit watched_daemon(sim_root &root, const std::string &delay = "0")
      : console(make_console(root)), env{root.env(), "DORV_SIM_PORT=0"},
        watch("/bin/sh", through_shell("exec \"$@\" <\"$0\"", console, IRSIM_PATH, {"watch"}), env),
        daemon("/bin/sh", through_shell("exec \"$@\" >\"$0\" 2>&1", console, DORVD_PATH, {delay}), env) {}

  static std::string make_console(sim_root &root) {
    std::string path = root.file("console");
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
};

TEST(IrsimWatch, ShowsEachKeyFromTheRemoteToThePlayerAndTheClient) {
  sim_root root;
  write_file(root.file("tmp/dorv.conf"), "[Search is Home]\ncode = SEARCH\ntype = alias\nalias = HOME\n"
                                         "[Eject]\ncode = EJECT\ntype = shell\nshell = echo shell ran\n");
  chmod(root.file("tmp/dorv.conf").c_str(), 0644);
  watched_daemon run(root);
  child_process &watch = run.watch;
  ASSERT_TRUE(watch.wait_for_out("time  who")) << watch.err();

  sim_remote remote(root);
  remote.press(0xF00F7984u); // SEARCH
  ASSERT_TRUE(watch.wait_for_out("is told 4177951108:HOME:0\n")) << watch.out();
  remote.press(0xEF107984u); // EJECT
  ASSERT_TRUE(watch.wait_for_out("is told 4010834308:EJECT:0\n")) << watch.out();
  run.daemon.stop(SIGTERM);
  program_result result = watch.finish();
  EXPECT_EQ(result.exit_status, 0) << "ends with the daemon's console and connection\n" << result.err;

  std::string missing;
  EXPECT_NE(find_in_order(result.out,
                          {"  remote  dorvd reads SEARCH (4027545988), repeat 0\n",
                           "  event   [Search is Home] alias: SEARCH (4027545988) becomes HOME (4177951108)\n",
                           "  player  receives HOME (4177951108)\n", "  client  is told 4177951108:HOME:0\n",
                           "  remote  dorvd reads EJECT (4010834308), repeat 0\n",
                           "  event   [Eject] shell: runs echo shell ran instead of passing the key on\n",
                           "  console shell ran\n", "  console Executed echo shell ran with result 0\n",
                           "  client  is told 4010834308:EJECT:0\n"},
                          missing),
            std::string::npos)
      << "missing or out of order: " << missing << "in\n" << result.out;
  EXPECT_EQ(result.out.find("receives EJECT"), std::string::npos) << result.out;
}

// Holding a key whose shell section says "repeat = no": the command runs on
// the press, and each repeat is shown as taken, not as running it again.
TEST(IrsimWatch, ARepeatNoSectionRunsOnThePressAndTakesTheRepeats) {
  sim_root root;
  write_file(root.file("tmp/dorv.conf"), "[Eject]\ncode = EJECT\ntype = shell\nshell = echo ran\nrepeat = no\n");
  chmod(root.file("tmp/dorv.conf").c_str(), 0644);
  // A repeat window of 480 ms, repeats every 100 ms: far apart from either end.
  watched_daemon run(root, "400");
  child_process &watch = run.watch;
  ASSERT_TRUE(watch.wait_for_out("time  who")) << watch.err();
  program_result pressed = run_program(IRSIM_PATH, {"press", "EJECT:300/100"}, {{root.env()}});
  ASSERT_EQ(pressed.exit_status, 0) << pressed.err;
  ASSERT_TRUE(watch.wait_for_out("is told 4010834308:EJECT:3\n")) << watch.out();
  run.daemon.stop(SIGTERM);
  program_result result = watch.finish();

  const std::string runs = "[Eject] on the press only, shell: runs echo ran instead of passing the key on\n";
  const std::string takes =
      "[Eject] on the press only: takes this repeat of EJECT (4010834308); runs nothing and does not pass the key on\n";
  std::string missing;
  EXPECT_NE(find_in_order(result.out,
                          {"dorvd reads EJECT (4010834308), repeat 0\n", runs, "  console ran\n",
                           "  console Executed echo ran with result 0\n", "is told 4010834308:EJECT:0\n",
                           "dorvd reads EJECT (4010834308), repeat 1\n", takes, "is told 4010834308:EJECT:1\n",
                           "dorvd reads EJECT (4010834308), repeat 2\n", takes, "is told 4010834308:EJECT:2\n",
                           "dorvd reads EJECT (4010834308), repeat 3\n", takes, "is told 4010834308:EJECT:3\n"},
                          missing),
            std::string::npos)
      << "missing or out of order: " << missing << "in\n" << result.out;
  EXPECT_EQ(result.out.find(runs), result.out.rfind(runs)) << "the command runs once\n" << result.out;
  EXPECT_EQ(result.out.find("Executed"), result.out.rfind("Executed")) << result.out;
  EXPECT_EQ(result.out.find("receives EJECT"), std::string::npos) << result.out;
}

// A client's line comes back on the console ("Processing: ..."): its control
// bytes must not reach the terminal that shows the timeline.
TEST(IrsimWatch, ShowsClientBytesEscaped) {
  sim_root root;
  watched_daemon run(root);
  child_process &watch = run.watch;
  ASSERT_TRUE(watch.wait_for_out("time  who")) << watch.err();
  tcp_client client(wait_for_daemon_port(root));
  // Sets the window title, clears the screen, rings the bell.
  ASSERT_TRUE(client.send_text("\x1b]0;owned\x07\x1b[2J\x9b\x07 UP\n"));
  ASSERT_TRUE(watch.wait_for_out("receives UP")) << watch.out();
  ASSERT_TRUE(watch.wait_for_out("Processing: \\x1B]0;owned\\x07\\x1B[2J\\x9B\\x07 UP\n")) << watch.out();
  run.daemon.stop(SIGTERM);
  program_result result = watch.finish();
  for (char control : {'\x1b', '\x07', '\x9b'}) EXPECT_EQ(result.out.find(control), std::string::npos) << result.out;
}
#endif

} // namespace
