// File facts through the file module.
#include "platform/files.h"

#include "platform/file_io.h"

namespace kestran {

bool opens_for_reading(const std::string& path) {
  File file;
  return !file.open(path, OpenFor::kReading).has_value() && !file.require_regular_file();
}

}  // namespace kestran
