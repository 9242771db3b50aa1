// The key table of the WDTV remote and the command token classifier: pure
// functions without a device, for every program that names keys.
#pragma once

#include <cstdint>

// One key press as the IR devices deliver and accept it: 4 bytes in the
// processor's native order. 0 means no key.
typedef uint32_t wdtvcode;

// Code of a key name ("POWER", "PLAY", ...), compared exactly and
// case-sensitively; 0 for any text that is not a key name.
wdtvcode str_to_wdtvcode(const char *name);

// Key name of a code, as static text; "UNKNOWN" for codes not in the table.
// The code shared by PLAY and PAUSE gives "PLAY".
const char *wdtvcode_to_str(wdtvcode code);

// The key table, in lookup order: 18 names, 17 distinct codes.
struct ir_key {
  const char *name;
  wdtvcode code;
};
extern const ir_key ir_keys[];
extern const int ir_key_count;

// 1 if text is a non-empty run of decimal digits, else 0.
int is_numeric(const char *text);

// What a command token asks for.
enum command_token_kind {
  TOKEN_PAUSE,    // 1 to 4 digits: wait value milliseconds
  TOKEN_RAW_CODE, // 5 or more digits: send value as it stands (saturating at 2^32 - 1)
  TOKEN_KEY_NAME, // a key name of the table: send its code
  TOKEN_UNKNOWN,  // anything else: reported and skipped
};

struct command_token {
  command_token_kind kind;
  uint32_t value; // milliseconds for a pause, the code otherwise (0 when unknown)
};

// Classifies one command token. Pure; any thread may call it.
command_token parse_command_token(const char *token);

// Decimal digits as an unsigned 32-bit number; values above 4294967295 give
// 4294967295. digits must satisfy is_numeric.
uint32_t saturating_decimal(const char *digits);
