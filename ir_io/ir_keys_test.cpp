// The key table, the numeric test and the command token classifier.
#include "ir_io/ir_keys.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// One row of expected results: a key name and the code the table must give for it. The codes are
// written out rather than built with nec_code, so a slip in that formula cannot hide in both
// places.
struct named_code {
  const char *name;
  unsigned long code;
};

// Codes as the remote sends them, written out in decimal independently of the
// table's construction.
const named_code REMOTE_KEYS[] = {
    {"POWER", 3977410948ul},   {"HOME", 4177951108ul},  {"UP", 4194662788ul},     {"LEFT", 4161239428ul},
    {"ENTER", 4144527748ul},   {"RIGHT", 4127816068ul}, {"DOWN", 4278221188ul},   {"BACK", 3827005828ul},
    {"STOP", 4211374468ul},    {"OPTION", 3843717508ul}, {"REWIND", 3760159108ul}, {"PLAY", 4111104388ul},
    {"PAUSE", 4111104388ul},   {"FORWARD", 3776870788ul}, {"PREVIOUS", 4244797828ul}, {"NEXT", 4261509508ul},
    {"SEARCH", 4027545988ul},  {"EJECT", 4010834308ul},
};

TEST(KeyTable, EveryNameHasTheRemotesCodeAndComesBack) {
  // The loop below walks REMOTE_KEYS, not ir_keys, so a row added only to the table would go
  // unchecked without this count.
  ASSERT_EQ(ir_key_count, 18);
  for (const named_code &key : REMOTE_KEYS) {
    SCOPED_TRACE(key.name);
    // POWER has command 0x12 and complement 0xED, so its code is 0xED127984, which is 3977410948.
    EXPECT_EQ(str_to_wdtvcode(key.name), key.code);
    // PAUSE has PLAY's code and a later row, and the reverse lookup stops at the first match.
    const char *expected_name = std::strcmp(key.name, "PAUSE") == 0 ? "PLAY" : key.name;
    EXPECT_STREQ(wdtvcode_to_str(static_cast<wdtvcode>(key.code)), expected_name);
  }
}

TEST(KeyTable, NamesMatchExactlyOnly) {
  // "UNKNOWN" is what the reverse lookup returns for a code without a name; it must not work as a
  // name itself.
  for (const char *text : {"power", "Power", " POWER", "POWER ", "", "UNKNOWN", "POWERX", "POW"}) {
    EXPECT_EQ(str_to_wdtvcode(text), 0u) << "'" << text << "'";
  }
}

TEST(KeyTable, WordsOutsideTheTableAreUnknown) {
  const wdtvcode power = 0xED127984u;
  // In order: no key, a changed address half, the complement byte cleared, all bits set, and POWER
  // with the bytes swapped within each 16-bit half.
  for (wdtvcode word : {wdtvcode{0}, power + 1, power & 0x00FFFFFFu, 0xFFFFFFFFu, 0x12ED8479u}) {
    EXPECT_STREQ(wdtvcode_to_str(word), "UNKNOWN") << std::hex << word;
  }
}

TEST(IsNumeric, OnlyNonEmptyRunsOfDigits) {
  // Bytes above 0x7F may be negative as plain char, which isdigit does not accept without the cast
  // in is_numeric. The 30-digit row shows that size does not matter here.
  struct {
    const char *text;
    int numeric;
  } cases[] = {
      {"", 0},    {"-5", 0},  {"+5", 0},   {" 5", 0},   {"5 ", 0},
      {"1.5", 0}, {"0x1F", 0}, {"12a", 0}, {"\xb5", 0}, {"1\xff", 0},
      {"0", 1},   {"0500", 1}, {"123456789012345678901234567890", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(is_numeric(c.text), c.numeric) << "'" << c.text << "'";
}

TEST(CommandToken, KindFollowsLengthAndValueSaturates) {
  // Length alone separates the kinds: "0001" pauses 1 ms, "00001" sends code 1. For "4294967296"
  // the value before the last digit is 429496729, above (4294967295 - 6) / 10 = 429496728, so it
  // saturates.
  struct {
    const char *token;
    command_token_kind kind;
    uint32_t value;
  } cases[] = {
      // Pauses: 1 to 4 digits, whatever their value.
      {"0", TOKEN_PAUSE, 0}, {"500", TOKEN_PAUSE, 500}, {"0500", TOKEN_PAUSE, 500}, {"0001", TOKEN_PAUSE, 1},
      {"9999", TOKEN_PAUSE, 9999},
      // Raw codes: 5 digits or more, saturating at 2^32 - 1.
      {"00001", TOKEN_RAW_CODE, 1}, {"00000", TOKEN_RAW_CODE, 0}, {"12345", TOKEN_RAW_CODE, 12345},
      {"3977410948", TOKEN_RAW_CODE, 3977410948u}, {"4294967295", TOKEN_RAW_CODE, 4294967295u},
      {"4294967296", TOKEN_RAW_CODE, 4294967295u}, {"99999999999", TOKEN_RAW_CODE, 4294967295u},
      {"99999999999999999999", TOKEN_RAW_CODE, 4294967295u},
      // Key names, exactly as in the table; anything else is unknown.
      {"POWER", TOKEN_KEY_NAME, 3977410948u}, {"PAUSE", TOKEN_KEY_NAME, 4111104388u},
      {"power", TOKEN_UNKNOWN, 0}, {"-5", TOKEN_UNKNOWN, 0}, {"+5", TOKEN_UNKNOWN, 0}, {"1.5", TOKEN_UNKNOWN, 0},
      {"5s", TOKEN_UNKNOWN, 0}, {"POWER HOME", TOKEN_UNKNOWN, 0},
  };
  for (const auto &c : cases) {
    command_token token = parse_command_token(c.token);
    EXPECT_EQ(token.kind, c.kind) << c.token;
    EXPECT_EQ(token.value, c.value) << c.token;
  }
}

} // namespace
