// Small file facts the start-up needs.
#pragma once

#include <string>

namespace kestran {

// True when the file exists and opens for reading and writing (a read-only file
// does not).
bool opens_for_reading_and_writing(const std::string& path);

}  // namespace kestran
