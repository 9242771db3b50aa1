// Decimal text of a number, for messages.
//
// The player programs use this rather than std::to_string, which the C++
// library keeps in its object with the std::string members compiled with
// exceptions (see platform/string_members.cpp).
#pragma once

#include <cstdio>
#include <string>

inline std::string decimal_text(long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}
