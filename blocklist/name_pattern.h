// A caller's name against a pattern of the block list: upper and lower case the
// same, "?" any one character, "*" any run of characters (none included). Names are
// code page 437 bytes; only the letters A-Z have a second case.
#pragma once

#include <string_view>

namespace kestran {

bool name_pattern_matches(std::string_view pattern, std::string_view name);

}  // namespace kestran
