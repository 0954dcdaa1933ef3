// Figures of the running program, measured: the memory it holds now and the size
// of its executable, for the information screen.
#pragma once

#include <cstdint>
#include <optional>

namespace kestran {

// The resident set of this process in KiB (VmRSS), or empty when it cannot be read.
std::optional<std::int64_t> resident_memory_kib();

// The size of the running executable in KiB, or empty when it cannot be read.
std::optional<std::int64_t> executable_size_kib();

}  // namespace kestran
