// File facts through the file module.
#include "platform/files.h"

#include "platform/file_io.h"

namespace kestran {

bool opens_for_reading_and_writing(const std::string& path) {
  File file;
  return !file.open(path, OpenFor::kReadingAndWriting).has_value();
}

}  // namespace kestran
