// Libraries loaded at run time (dlopen) and their functions found by name (dlsym):
// the optional services (printing queues, MQTT) load theirs only when first used,
// so that the program runs where they are not installed.
#pragma once

#include <string>

namespace kestran {

// Loads `file_name` for the rest of the run (it is never unloaded: the libraries
// leave handlers behind). Null, with the loader's reason in `why`, when it cannot.
void* load_shared_library(const std::string& file_name, std::string& why);
// For a library none of whose functions is taken after all.
void unload_shared_library(void* library);

// The address of the function `name` in `library`, or null; then `missing`, when
// still empty, gets the loader's reason (it names the library and the function).
void* find_library_symbol(void* library, const char* name, std::string& missing);

// The same, into a function pointer of the caller's type; true when found.
template <typename Function>
bool find_library_function(void* library, const char* name, Function& function,
                           std::string& missing) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym gives a data pointer
  function = reinterpret_cast<Function>(find_library_symbol(library, name, missing));
  return function != nullptr;
}

}  // namespace kestran
