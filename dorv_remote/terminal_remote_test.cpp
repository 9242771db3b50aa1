// The terminal remote's pure parts: terminal input to remote keys, help text.
#include <gtest/gtest.h>

#include "dorv_remote/terminal_remote.h"

namespace {

// The actions as text: key names, "quit" for a quit.
std::string describe(const std::vector<remote_action> &actions) {
  std::string text;
  for (const remote_action &action : actions) {
    if (!text.empty()) text += " ";
    text += action.quit ? "quit" : action.key_name;
  }
  return text;
}

TEST(DecodeTerminalInput, TurnsKeysAndEscapeSequencesIntoRemoteKeys) {
  struct decode_case {
    std::string input;
    std::string keys;
    std::string left; // what stays pending
  } cases[] = {
      {"\x1b[A\x1b[B\x1b[D\x1b[C", "UP DOWN LEFT RIGHT", ""},
      {"\x1bOA\x1bOC", "UP RIGHT", ""}, // application cursor mode
      {"\n\r \x7f\b", "ENTER ENTER PLAY BACK BACK", ""},
      {"hposfr,./e", "HOME POWER OPTION STOP FORWARD REWIND PREVIOUS NEXT SEARCH EJECT", ""},
      {"xH1\t", "", ""},                 // keys without a remote key are dropped
      {"\x1b[1;5A" "h", "HOME", ""},     // Ctrl-Up is a sequence of its own, not UP
      {"\x1b[3~p", "POWER", ""},         // Delete
      {"\x1bh", "HOME", ""},             // Alt-h: the Escape is dropped
      {"h\x1b", "HOME", "\x1b"},         // the rest of the sequence has not come yet
      {"\x1b[", "", "\x1b["},
      {"\x1b[1;", "", "\x1b[1;"},
      {"\x1bO", "", "\x1bO"},
      {"\x1b[1\x01h", "HOME", ""},       // a broken sequence ends at the foreign byte
      {"hqh", "HOME quit HOME", ""},     // the caller stops at quit
      {"\x04", "quit", ""},
  };
  for (const decode_case &c : cases) {
    std::string pending = c.input;
    std::vector<remote_action> actions;
    decode_terminal_input(pending, actions);
    EXPECT_EQ(describe(actions), c.keys) << testing::PrintToString(c.input);
    EXPECT_EQ(pending, c.left) << testing::PrintToString(c.input);
    for (const remote_action &action : actions) {
      if (!action.quit) {
        EXPECT_EQ(action.code, str_to_wdtvcode(action.key_name));
      }
    }
  }
}

TEST(DecodeTerminalInput, CompletesASequenceSplitOverTwoReads) {
  std::string pending = "\x1b[";
  std::vector<remote_action> actions;
  decode_terminal_input(pending, actions);
  EXPECT_TRUE(actions.empty());
  pending += "B";
  decode_terminal_input(pending, actions);
  EXPECT_EQ(describe(actions), "DOWN");
  EXPECT_EQ(pending, "");
}

TEST(RemoteHelpText, NamesEveryMainKeyInShortLines) {
  std::string help = remote_help_text();
  for (const char *item : {"Up=UP", "Down=DOWN", "Left=LEFT", "Right=RIGHT", "Enter=ENTER", "Backspace=BACK",
                           "Space=PLAY", "h=HOME", "p=POWER", "q=quit"}) {
    EXPECT_NE(help.find(item), std::string::npos) << item;
  }
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 78u);
    start = end + 1;
  }
}

} // namespace
