// Small file facts the start-up needs.
#pragma once

#include <string>

namespace kestran {

// True when the file exists, is a regular file and opens for reading (a read-only
// file does; a directory or a file without read permission does not).
bool opens_for_reading(const std::string& path);

}  // namespace kestran
