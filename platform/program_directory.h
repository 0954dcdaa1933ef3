// Where the program's files live: the directory of the running executable, with
// symbolic links resolved, and the paths of the files in it.
#pragma once

#include <string>
#include <string_view>

namespace kestran {

// The executable's directory (the kernel's link to the running program), without
// a trailing "/". Falls back to the directory of `argv0` when the link cannot be
// read, and to the current directory when neither names one.
std::string find_program_directory(const char* argv0);

// directory + "/" + name.
std::string join_path(std::string_view directory, std::string_view name);

}  // namespace kestran
