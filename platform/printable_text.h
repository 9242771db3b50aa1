// Text of any bytes made printable, for messages that quote what a peer, an
// argument or a file holds.
//
// Here rather than beside one program: the clients (which link no device
// layer) and the player's configuration checker quote with the same escapes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// text with every byte outside printable ASCII written as \n, \r, \t or \xHH
// (upper-case hex digits), and the backslash itself as \\: no peer, argument
// or file can send control sequences to a terminal, a byte that does not show
// (a no-break space, 0xC2 0xA0, shows as \xC2\xA0) is seen, and every escape
// reads back to one byte only.
inline std::string printable(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      result += "\\\\";
    } else if (byte >= ' ' && byte <= '~') {
      result += c;
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\t') {
      result += "\\t";
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      result += escaped;
    }
  }
  return result;
}
