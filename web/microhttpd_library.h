// libmicrohttpd as a table of its functions, loaded (dlopen) when a monitor with a
// configured [web] starts serving, not linked: with it come GnuTLS and its
// libraries, which a resident copy without a web page would otherwise hold all
// day. microhttpd.h still gives every type and signature. Never unloaded, as
// GnuTLS leaves handlers behind for the process's end.
#pragma once

#include <microhttpd.h>

#include <memory>
#include <string>

namespace kestran {

struct MicrohttpdLibrary {
  decltype(&::MHD_start_daemon) start_daemon = nullptr;
  decltype(&::MHD_stop_daemon) stop_daemon = nullptr;
  decltype(&::MHD_run) run = nullptr;
  decltype(&::MHD_get_timeout) get_timeout = nullptr;
  decltype(&::MHD_get_daemon_info) get_daemon_info = nullptr;
  decltype(&::MHD_lookup_connection_value) lookup_connection_value = nullptr;
  decltype(&::MHD_create_response_from_buffer) create_response_from_buffer = nullptr;
  decltype(&::MHD_create_response_from_callback) create_response_from_callback = nullptr;
  decltype(&::MHD_add_response_header) add_response_header = nullptr;
  decltype(&::MHD_queue_response) queue_response = nullptr;
  decltype(&::MHD_destroy_response) destroy_response = nullptr;
  decltype(&::MHD_basic_auth_get_username_password) basic_auth_get_username_password = nullptr;
  decltype(&::MHD_queue_basic_auth_fail_response) queue_basic_auth_fail_response = nullptr;
  decltype(&::MHD_free) free = nullptr;
  decltype(&::MHD_suspend_connection) suspend_connection = nullptr;
  decltype(&::MHD_resume_connection) resume_connection = nullptr;
};

// The library `file_name` (as dlopen finds it) loaded; empty, with `why` naming
// the file and the reason, when it cannot be used.
std::shared_ptr<const MicrohttpdLibrary> load_microhttpd_library(const std::string& file_name,
                                                                 std::string& why);

}  // namespace kestran
