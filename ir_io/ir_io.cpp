// The key table of the WDTV remote, and key commands written to "/dev/ir".
#include "ir_io/ir_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/platform.h"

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

namespace {

void mssleep(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

// Returns only after the word went out whole; otherwise the process ends, as a
// key lost on its way to the player must not pass unnoticed.
void send_code(int fd, wdtvcode code) {
  if (platform_write_ir(fd, &code, sizeof code) == sizeof code) return;
  std::fprintf(stderr, "error writing to %s: %s\n", IR_DEVICE, std::strerror(errno));
  close(fd);
  _exit(1);
}

} // namespace

int send_commands(int count, char **tokens) {
  int fd = platform_open_ir();
  if (fd < 0) {
    std::fprintf(stderr, "Could not open device %s: %s", IR_DEVICE, std::strerror(errno));
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    command_token token = parse_command_token(tokens[i]);
    switch (token.kind) {
    case TOKEN_PAUSE:
      mssleep(static_cast<int>(token.value));
      break;
    case TOKEN_RAW_CODE:
    case TOKEN_KEY_NAME:
      send_code(fd, token.value);
      break;
    case TOKEN_UNKNOWN:
      std::fprintf(stderr, "Unknown command: %s", tokens[i]);
      break;
    }
  }
  close(fd);
  return 0;
}
