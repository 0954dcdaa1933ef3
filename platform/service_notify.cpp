// The notices as sd_notify(3) sends them: one datagram on an AF_UNIX socket. Written
// here rather than taken from libsystemd, whose start-up loads its compression and
// cryptography libraries into every run of the program (the resident copy's memory)
// for the sake of these few bytes.
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace kestran {

namespace {

constexpr const char* kSocketVariable = "NOTIFY_SOCKET";
constexpr char kAbstractMarker = '@';
constexpr std::string_view kReady = "READY=1\nSTATUS=Waiting for calls";
constexpr std::string_view kStopping = "STOPPING=1";

// A service manager that cannot be told is no reason to stop taking calls.
void notify(std::string_view notice) {
  const char* address = std::getenv(kSocketVariable);
  if (address == nullptr || *address == '\0') return;
  (void)send_service_notice(address, notice);
}

}  // namespace

std::optional<PlatformError> send_service_notice(std::string_view address,
                                                 std::string_view notice) {
  const std::string what = "the service manager's socket " + std::string(address);
  sockaddr_un peer{};
  peer.sun_family = AF_UNIX;
  const bool abstract = !address.empty() && address.front() == kAbstractMarker;
  if (address.empty() || (address.front() != '/' && !abstract)) {
    return PlatformError{what, "not a socket path"};
  }
  if (address.size() >= sizeof peer.sun_path) return PlatformError{what, "the name is too long"};
  std::memcpy(static_cast<char*>(peer.sun_path), address.data(), address.size());
  if (abstract) peer.sun_path[0] = '\0';
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
  const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return error_from_errno(what);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  const ssize_t sent = ::sendto(fd.get(), notice.data(), notice.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&peer), length);
  if (sent < 0) return error_from_errno(what);
  return std::nullopt;
}

void notify_service_ready() {
  notify(kReady);
}

void notify_service_stopping() {
  notify(kStopping);
}

}  // namespace kestran
