// kestran-default-config PATH: writes a kestran.cfg holding the default settings,
// for the demo and the end-to-end tests, which skip the first-run setup screen.
// A PATH that begins with "-" is taken for an option, never for a file's name, so
// that a mistyped option cannot leave a kestran.cfg named after it.
#include <iostream>
#include <string_view>

#include "config/configuration.h"

namespace {

constexpr int kUsageError = 2;
constexpr std::string_view kUsage =
    "usage: kestran-default-config PATH\n"
    "Writes a kestran.cfg of the default settings at PATH (a name that begins\n"
    "with \"-\" is written ./-NAME).\n";

bool asks_for_help(std::string_view argument) {
  return argument == "--help" || argument == "-h";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && asks_for_help(argv[1])) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 2) {
    std::cerr << kUsage;
    return kUsageError;
  }
  const std::string_view path = argv[1];
  if (path.starts_with('-')) {
    std::cerr << "kestran-default-config: unknown option " << path << "\n" << kUsage;
    return kUsageError;
  }
  kestran::Configuration configuration;
  configuration.record = kestran::default_config_record();
  configuration.set_paths(".", argv[1]);
  if (const auto error = configuration.save_configuration()) {
    std::cerr << "kestran-default-config: " << error->message() << "\n";
    return 1;
  }
  return 0;
}
