// The key table of the WDTV remote and the command token classifier.
#include "ir_io/ir_keys.h"

#include <cctype>
#include <cstring>

namespace {

// NEC layout with the extended address 0x7984: address in the low half, then
// the command byte, then its complement.
constexpr wdtvcode nec_code(uint8_t command) {
  return (static_cast<wdtvcode>(static_cast<uint8_t>(~command)) << 24) |
         (static_cast<wdtvcode>(command) << 16) | 0x7984u;
}

} // namespace

// Rows in the order the name lookup compares them. PAUSE shares PLAY's code and
// comes after it, so the reverse lookup names that code PLAY.
const ir_key ir_keys[] = {
    {"POWER", nec_code(0x12)},   {"HOME", nec_code(0x06)},    {"UP", nec_code(0x05)},
    {"LEFT", nec_code(0x07)},    {"ENTER", nec_code(0x08)},   {"RIGHT", nec_code(0x09)},
    {"DOWN", nec_code(0x00)},    {"BACK", nec_code(0x1B)},    {"STOP", nec_code(0x04)},
    {"OPTION", nec_code(0x1A)},  {"REWIND", nec_code(0x1F)},  {"PLAY", nec_code(0x0A)},
    {"PAUSE", nec_code(0x0A)},   {"FORWARD", nec_code(0x1E)}, {"PREVIOUS", nec_code(0x02)},
    {"NEXT", nec_code(0x01)},    {"SEARCH", nec_code(0x0F)},  {"EJECT", nec_code(0x10)},
};
const int ir_key_count = sizeof ir_keys / sizeof ir_keys[0];

wdtvcode str_to_wdtvcode(const char *name) {
  for (const ir_key &key : ir_keys) {
    if (std::strcmp(name, key.name) == 0) return key.code;
  }
  return 0;
}

const char *wdtvcode_to_str(wdtvcode code) {
  for (const ir_key &key : ir_keys) {
    if (key.code == code) return key.name;
  }
  return "UNKNOWN";
}

int is_numeric(const char *text) {
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
  }
  return 1;
}

uint32_t saturating_decimal(const char *digits) {
  constexpr uint32_t largest = 4294967295u;
  uint32_t value = 0;
  for (; *digits != '\0'; ++digits) {
    uint32_t digit = static_cast<uint32_t>(*digits - '0');
    if (value > (largest - digit) / 10) return largest;
    value = value * 10 + digit;
  }
  return value;
}

command_token parse_command_token(const char *token) {
  if (is_numeric(token)) {
    if (std::strlen(token) <= 4) return {TOKEN_PAUSE, saturating_decimal(token)};
    return {TOKEN_RAW_CODE, saturating_decimal(token)};
  }
  wdtvcode code = str_to_wdtvcode(token);
  return {code != 0 ? TOKEN_KEY_NAME : TOKEN_UNKNOWN, code};
}
