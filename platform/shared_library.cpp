// dlopen, dlsym and dlerror, with the loader's reasons turned into words.
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace kestran {

void* load_shared_library(const std::string& file_name, std::string& why) {
  void* library = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    why = reason != nullptr ? reason : "the library is not installed";
  }
  return library;
}

void unload_shared_library(void* library) {
  if (library != nullptr) ::dlclose(library);
}

void* find_library_symbol(void* library, const char* name, std::string& missing) {
  ::dlerror();  // a reason left from before is not this one's
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr && missing.empty()) {
    const char* reason = ::dlerror();
    missing = reason != nullptr ? reason : std::string("it has no ") + name;
  }
  return symbol;
}

}  // namespace kestran
