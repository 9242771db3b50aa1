// Running one line of key commands; see command_line.h.
#include "dorvd/command_line.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "dorvd/console.h"
#include "protocol/protocol.h"
#include "ir_io/ir_io.h"
#include "platform/allocation.h"

void process_buffer(const char *line) {
  size_t length = std::strlen(line);
  std::unique_ptr<char[]> copy(new (no_throw) char[length + 1]);
  std::unique_ptr<char *[]> tokens(new (no_throw) char *[MAX_LINE_TOKENS]);
  if (copy == nullptr || tokens == nullptr) {
    console_err("Could not execute command line: %s\n", std::strerror(ENOMEM));
    return;
  }
  std::memcpy(copy.get(), line, length + 1);
  int count = split_tokens(copy.get(), tokens.get(), MAX_LINE_TOKENS);
  if (count < 0) {
    console_err("Command line of more than %d tokens, line not executed\n", MAX_LINE_TOKENS);
    return;
  }
  send_commands(count, tokens.get());
}
