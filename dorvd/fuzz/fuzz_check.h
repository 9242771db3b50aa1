// Shared by the dorvd fuzzers: a check that stops the run in every build, and
// the splitting of a line into tokens written apart from the daemon's own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/fuzz_check.h"

// The tokens of text up to its first zero byte: the runs of characters other
// than the space character.
inline std::vector<std::string> expected_tokens(const char *text) {
  std::vector<std::string> tokens;
  std::string current;
  for (const char *at = text;; ++at) {
    if (*at == ' ' || *at == '\0') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
      if (*at == '\0') return tokens;
    } else {
      current += *at;
    }
  }
}

// Splits a copy of line with split_tokens into an array of exactly capacity
// entries and checks the result against expected. Declared here, defined
// with the daemon's header in reach.
void check_split(const char *line, const std::vector<std::string> &expected, int capacity);
