// The modem types the end-to-end tests configure kestran.cfg with.
#pragma once

#include <cstdint>

namespace kestran {

// The modem type that needs no dialogue: the program starts listening at once.
inline constexpr std::uint8_t kDirectDevice = 1;

}  // namespace kestran
