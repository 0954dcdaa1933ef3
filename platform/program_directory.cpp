// The program directory on Linux: /proc/self/exe, then argv[0].
#include "platform/program_directory.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kestran {
namespace {

std::string parent_of(const std::filesystem::path& file) {
  std::string directory = file.parent_path().string();
  return directory.empty() ? std::string("/") : directory;
}

}  // namespace

std::string find_program_directory(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && self.is_absolute()) return parent_of(self);
  if (argv0 != nullptr && std::string_view(argv0).find('/') != std::string_view::npos) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(argv0, error);
    if (!error) return parent_of(resolved);
  }
  const std::filesystem::path current = std::filesystem::current_path(error);
  return error ? std::string(".") : current.string();
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace kestran
