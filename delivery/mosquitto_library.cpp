// Finding libmosquitto's functions at run time with dlopen/dlsym.
#include "delivery/mosquitto_library.h"

#include "platform/shared_library.h"

namespace kestran {
namespace {

// The table of a library this owner started; stopped when the last owner goes.
struct StartedLibrary final : MosquittoLibrary {
  StartedLibrary() = default;
  // lib_cleanup is still null in a freshly made owner and is filled when load_mosquitto_library
  // copies the found table in, so an owner that ends before then has nothing to stop.
  ~StartedLibrary() {
    if (lib_cleanup != nullptr) lib_cleanup();
  }
  // A copy or a move would leave two owners, and lib_cleanup would run twice for one lib_init.
  StartedLibrary(const StartedLibrary&) = delete;
  StartedLibrary& operator=(const StartedLibrary&) = delete;
  StartedLibrary(StartedLibrary&&) = delete;
  StartedLibrary& operator=(StartedLibrary&&) = delete;
};

// The names are plain strings, so a member added to MosquittoLibrary needs its own line here;
// without one it stays null and loading still succeeds.
bool find_functions(void* handle, MosquittoLibrary& library, std::string& missing) {
  // Every one is looked for; `missing` tells of the first absent.
  bool found = find_library_function(handle, "mosquitto_lib_init", library.lib_init, missing);
  // Unlike &&, &= evaluates its right side even when found is already false, so the later look-ups
  // still run and one failure keeps the result false.
  found &= find_library_function(handle, "mosquitto_lib_cleanup", library.lib_cleanup, missing);
  found &= find_library_function(handle, "mosquitto_strerror", library.strerror, missing);
  found &=
      find_library_function(handle, "mosquitto_connack_string", library.connack_string, missing);
  found &= find_library_function(handle, "mosquitto_new", library.client_new, missing);
  found &= find_library_function(handle, "mosquitto_destroy", library.destroy, missing);
  found &= find_library_function(handle, "mosquitto_connect_callback_set",
                                 library.connect_callback_set, missing);
  found &= find_library_function(handle, "mosquitto_disconnect_callback_set",
                                 library.disconnect_callback_set, missing);
  found &= find_library_function(handle, "mosquitto_publish_callback_set",
                                 library.publish_callback_set, missing);
  found &= find_library_function(handle, "mosquitto_message_callback_set",
                                 library.message_callback_set, missing);
  found &= find_library_function(handle, "mosquitto_will_set", library.will_set, missing);
  found &=
      find_library_function(handle, "mosquitto_username_pw_set", library.username_pw_set, missing);
  found &= find_library_function(handle, "mosquitto_tls_set", library.tls_set, missing);
  found &= find_library_function(handle, "mosquitto_connect_async", library.connect_async, missing);
  found &= find_library_function(handle, "mosquitto_disconnect", library.disconnect, missing);
  found &= find_library_function(handle, "mosquitto_socket", library.socket, missing);
  found &= find_library_function(handle, "mosquitto_loop_read", library.loop_read, missing);
  found &= find_library_function(handle, "mosquitto_loop_write", library.loop_write, missing);
  found &= find_library_function(handle, "mosquitto_loop_misc", library.loop_misc, missing);
  found &= find_library_function(handle, "mosquitto_want_write", library.want_write, missing);
  found &= find_library_function(handle, "mosquitto_publish", library.publish, missing);
  found &= find_library_function(handle, "mosquitto_subscribe", library.subscribe, missing);
  return found;
}

}  // namespace

std::shared_ptr<const MosquittoLibrary> load_mosquitto_library(const std::string& file_name,
                                                               std::string& why) {
  std::string reason;
  void* handle = load_shared_library(file_name, reason);
  if (handle == nullptr) {
    why = file_name + " cannot be loaded: " + reason;
    return nullptr;
  }
  // A plain table and not a StartedLibrary: after a failed search lib_cleanup may already be set,
  // and an owner's destructor would call it without a lib_init, in a library just unloaded.
  MosquittoLibrary found;
  std::string missing;
  if (!find_functions(handle, found, missing)) {
    why = file_name + " cannot be used: " + missing;
    // Unloading is possible here because none of the library's functions has been called yet; the
    // pointers in found are dead from now on.
    unload_shared_library(handle);
    return nullptr;
  }
  // The handle stays open: the library is never unloaded (see the header).
  auto library = std::make_shared<StartedLibrary>();
  // The cast picks the base's assignment, since StartedLibrary's own is deleted. It has to come
  // before lib_init, which is called through the copied table.
  static_cast<MosquittoLibrary&>(*library) = found;
  library->lib_init();
  // The caller holds a pointer to a base without a virtual destructor; the control block made by
  // make_shared still destroys a StartedLibrary, so lib_cleanup runs with the last owner.
  return library;
}

}  // namespace kestran
