// Figures of the running program, measured: the memory it holds now and the size
// of its executable, for the information screen; the machine's host name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestran {

// The resident set of this process in KiB (VmRSS), or empty when it cannot be read.
std::optional<std::int64_t> resident_memory_kib();

// The size of the running executable in KiB, or empty when it cannot be read.
std::optional<std::int64_t> executable_size_kib();

// This machine's host name (its first label), or empty when it has none.
std::string host_name();

// Gives the memory the start used and freed back to the system (the allocator keeps
// freed pages otherwise), for a monitor about to wait all day.
void give_back_freed_memory();

}  // namespace kestran
