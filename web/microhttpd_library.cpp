// Finding libmicrohttpd's functions at run time with dlopen/dlsym.
#include "web/microhttpd_library.h"

#include "platform/shared_library.h"

namespace kestran {
namespace {

// Binds the HTTP server library by name while the program runs, so a missing library is an error
// to report and not a failure to start. The loader opens the file, has the table of function
// pointers filled, and hands the table out only when every name was found.
bool find_functions(void* handle, MicrohttpdLibrary& library, std::string& missing) {
  // Every one is looked for; `missing` tells of the first absent.
  bool found = find_library_function(handle, "MHD_start_daemon", library.start_daemon, missing);
  // `&=` evaluates its right side even once `found` is false, where `&&` would skip the remaining
  // lookups; one success cannot turn an earlier failure back to true.
  found &= find_library_function(handle, "MHD_stop_daemon", library.stop_daemon, missing);
  found &= find_library_function(handle, "MHD_run", library.run, missing);
  found &= find_library_function(handle, "MHD_get_timeout", library.get_timeout, missing);
  found &= find_library_function(handle, "MHD_get_daemon_info", library.get_daemon_info, missing);
  found &= find_library_function(handle, "MHD_lookup_connection_value",
                                 library.lookup_connection_value, missing);
  found &= find_library_function(handle, "MHD_create_response_from_buffer",
                                 library.create_response_from_buffer, missing);
  found &= find_library_function(handle, "MHD_create_response_from_callback",
                                 library.create_response_from_callback, missing);
  found &= find_library_function(handle, "MHD_add_response_header", library.add_response_header,
                                 missing);
  found &= find_library_function(handle, "MHD_queue_response", library.queue_response, missing);
  found &= find_library_function(handle, "MHD_destroy_response", library.destroy_response, missing);
  found &= find_library_function(handle, "MHD_basic_auth_get_username_password",
                                 library.basic_auth_get_username_password, missing);
  found &= find_library_function(handle, "MHD_queue_basic_auth_fail_response",
                                 library.queue_basic_auth_fail_response, missing);
  found &= find_library_function(handle, "MHD_free", library.free, missing);
  found &=
      find_library_function(handle, "MHD_suspend_connection", library.suspend_connection, missing);
  found &=
      find_library_function(handle, "MHD_resume_connection", library.resume_connection, missing);
  return found;
}

}  // namespace

// Gives null on failure, with the reason in `why`; on success `why` is left untouched, so test the
// pointer and not the text.
std::shared_ptr<const MicrohttpdLibrary> load_microhttpd_library(const std::string& file_name,
                                                                 std::string& why) {
  std::string reason;
  void* handle = load_shared_library(file_name, reason);
  if (handle == nullptr) {
    why = file_name + " cannot be loaded: " + reason;
    return nullptr;
  }
  auto library = std::make_shared<MicrohttpdLibrary>();
  std::string missing;
  // A partly filled table never leaves this function: a null return drops it, so callers need not
  // check single pointers.
  if (!find_functions(handle, *library, missing)) {
    why = file_name + " cannot be used: " + missing;
    // Only this path unloads. Once the table is returned its pointers lead into the loaded
    // library, and closing the handle would leave them dangling for whoever still shares the
    // table.
    unload_shared_library(handle);
    return nullptr;
  }
  return library;  // the handle stays open: the library is never unloaded
}

}  // namespace kestran
