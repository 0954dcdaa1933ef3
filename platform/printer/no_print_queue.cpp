// The printing service in a build without libcups: no queue is ever found.
#include "platform/printer/print_queue.h"

namespace kestran {

namespace {

constexpr const char* kNotBuilt = "this KESTRAN was built without the printing service (CUPS)";

}  // namespace

std::unique_ptr<PrintQueue> find_print_queue(const std::string& name, bool /*default_destination*/,
                                             PlatformError& why) {
  why = {name, kNotBuilt};
  return nullptr;
}

std::unique_ptr<PrintQueue> print_queue_at_uri(const std::string& name, const std::string& /*uri*/,
                                               PlatformError& why) {
  why = {name, kNotBuilt};
  return nullptr;
}

std::shared_ptr<const CupsLibrary> load_cups_library(const char* soname, PlatformError& why) {
  why = {soname, kNotBuilt};
  return nullptr;
}

bool print_service_built() {
  return false;
}

}  // namespace kestran
