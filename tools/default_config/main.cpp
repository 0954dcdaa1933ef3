// kestran-default-config PATH: writes a kestran.cfg holding the default settings,
// for the demo and the end-to-end tests, which skip the first-run setup screen.
#include <iostream>

#include "config/configuration.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestran-default-config PATH\n";
    return 2;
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
