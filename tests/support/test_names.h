// Readable names for the cases of parameterised tests, made from the cases' own
// texts and values, so that a case keeps its name from build to build and
// `ctest -R` finds it. gtest allows letters, digits and "_" only: a blank becomes
// "_", the usual punctuation a word, and any other byte its hexadecimal value.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace kestran {

inline std::string test_name(std::string_view text) {
  if (text.empty()) return "Empty";
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0) {
      name += c;
      continue;
    }
    switch (c) {
      case ' ':
        name += '_';
        break;
      case '/':
        name += "Slash";
        break;
      case '=':
        name += "Eq";
        break;
      case '-':
        name += "Minus";
        break;
      case '+':
        name += "Plus";
        break;
      case ',':
        name += "Comma";
        break;
      case ':':
        name += "Colon";
        break;
      case '?':
        name += "Question";
        break;
      case '!':
        name += "Bang";
        break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned>(byte));
        name += hex;
      }
    }
  }
  return name;
}

// A number as part of a name: `prefix` and the value in hexadecimal.
inline std::string hex_name(std::string_view prefix, unsigned value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", value);
  return std::string(prefix) + hex;
}

}  // namespace kestran
