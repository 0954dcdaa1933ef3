// libmosquitto as a table of its functions, loaded (dlopen) when a monitor with a
// configured [mqtt] first connects, not linked: with it come libssl and libcrypto,
// close to two megabytes that a resident copy would otherwise hold all day without
// ever publishing. mosquitto.h still gives every type and signature.
//
// Loaded, the library is started (mosquitto_lib_init) once for the table's owner,
// stopped when the last owner goes, and never unloaded: OpenSSL leaves handlers
// behind for the process's end that an unloaded library would no longer hold.
#pragma once

#include <mosquitto.h>

#include <memory>
#include <string>

namespace kestran {

// The functions of libmosquitto the publisher uses, found in the loaded library.
struct MosquittoLibrary {
  decltype(&::mosquitto_lib_init) lib_init = nullptr;
  decltype(&::mosquitto_lib_cleanup) lib_cleanup = nullptr;
  decltype(&::mosquitto_strerror) strerror = nullptr;
  decltype(&::mosquitto_connack_string) connack_string = nullptr;
  decltype(&::mosquitto_new) client_new = nullptr;
  decltype(&::mosquitto_destroy) destroy = nullptr;
  decltype(&::mosquitto_connect_callback_set) connect_callback_set = nullptr;
  decltype(&::mosquitto_disconnect_callback_set) disconnect_callback_set = nullptr;
  decltype(&::mosquitto_publish_callback_set) publish_callback_set = nullptr;
  decltype(&::mosquitto_message_callback_set) message_callback_set = nullptr;
  decltype(&::mosquitto_will_set) will_set = nullptr;
  decltype(&::mosquitto_username_pw_set) username_pw_set = nullptr;
  decltype(&::mosquitto_tls_set) tls_set = nullptr;
  decltype(&::mosquitto_connect_async) connect_async = nullptr;
  decltype(&::mosquitto_disconnect) disconnect = nullptr;
  decltype(&::mosquitto_socket) socket = nullptr;
  decltype(&::mosquitto_loop_read) loop_read = nullptr;
  decltype(&::mosquitto_loop_write) loop_write = nullptr;
  decltype(&::mosquitto_loop_misc) loop_misc = nullptr;
  decltype(&::mosquitto_want_write) want_write = nullptr;
  decltype(&::mosquitto_publish) publish = nullptr;
  decltype(&::mosquitto_subscribe) subscribe = nullptr;
};

// The library `file_name` (as dlopen finds it) loaded and started; empty, with
// `why` naming the file and the reason (dlerror's words, or the function it
// lacks), when it cannot be used.
std::shared_ptr<const MosquittoLibrary> load_mosquitto_library(const std::string& file_name,
                                                               std::string& why);

}  // namespace kestran
