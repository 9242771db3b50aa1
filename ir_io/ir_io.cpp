// Key commands written to "/dev/ir", one 4-byte word per key.
#include "ir_io/ir_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/format_text.h"
#include "platform/platform.h"

namespace {

void mssleep(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

// Returns only after the word went out whole; otherwise the process ends, as a
// key lost on its way to the player must not pass unnoticed.
void send_code(int fd, wdtvcode code) {
  if (platform_write_ir(fd, &code, sizeof code) == sizeof code) return;
  format_stream(stderr, "error writing to %s: %s\n", IR_DEVICE, std::strerror(errno));
  close(fd);
  _exit(1);
}

} // namespace

int send_commands(int count, char **tokens) {
  int fd = platform_open_ir();
  if (fd < 0) {
    format_stream(stderr, "Could not open device %s: %s", IR_DEVICE, std::strerror(errno));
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
      format_stream(stderr, "Unknown command: %s", tokens[i]);
      break;
    }
  }
  close(fd);
  return 0;
}
