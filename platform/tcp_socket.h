// TCP for the servers a call is offered on: a listening socket and the connections
// it accepts. Everything is non-blocking and closed on exec, so that no wait on a
// peer ever holds up the monitor and no child (the user's hook) inherits a socket.
// The descriptors are handed to the event loop's clock to watch; the owner reads
// and writes them when the wait says they may have something.
//
//   auto listening = TcpListener::listen(address);    // "127.0.0.1:3333"
//   while (auto accepted = listener.accept()) { ... }  // a TcpConnection each
//   connection.send_some(bytes);                       // what the socket takes now
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform_error.h"
#include "platform/unique_fd.h"

namespace kestran {

// Where a server listens: a host (an IPv4 or IPv6 literal, or a name) and a port.
struct ListenAddress {
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
  // "127.0.0.1:3333", "[::1]:3333": as the user writes it.
  std::string text() const;
  bool operator==(const ListenAddress&) const = default;
};

inline constexpr unsigned kHighestPort = 65535;

// "host:port" or "[v6-literal]:port" (with a default port, also "host" or
// "[v6-literal]"); the reason when it is neither.
std::variant<ListenAddress, std::string> parse_listen_address(
    std::string_view text, std::optional<std::uint16_t> default_port = std::nullopt);

// One accepted connection; closed when the object goes.
class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(int fd) : fd_(fd) {}

  int descriptor() const { return fd_.get(); }
  void close() { fd_.reset(); }
  // The peer's address ("127.0.0.1:41234"), for the reports.
  std::string peer_text() const;

  // Writes as much of `bytes` as the socket takes without waiting: how many
  // (0 when it is full), or why the connection failed (the peer gone, reset).
  std::variant<std::size_t, PlatformError> send_some(std::string_view bytes);

  struct Received {
    std::size_t count = 0;  // bytes put in the buffer
    bool closed = false;    // the peer closed its end (or the connection failed)
  };
  // Reads what is waiting, without waiting.
  Received receive_some(char* buffer, std::size_t size);

 private:
  UniqueFd fd_;
};

// One descriptor to look at without waiting: whether it has input (or has closed)
// and, when asked, whether it has room for output.
struct DescriptorCheck {
  int fd = -1;
  bool want_write = false;
  bool readable = false;
  bool writable = false;
};
// One poll for all of them, so that many idle connections cost one system call.
void check_descriptors(std::vector<DescriptorCheck>& checks);

class TcpListener {
 public:
  // Resolves the address (a name: its first address), binds with SO_REUSEADDR
  // and listens. The error names the address and says why.
  static std::variant<TcpListener, PlatformError> listen(const ListenAddress& address);
  TcpListener() = default;

  int descriptor() const { return fd_.get(); }
  bool listening() const { return fd_.valid(); }
  void close() { fd_.reset(); }
  // Whether the bound address is the loopback interface (127.0.0.0/8, ::1).
  bool loopback() const { return loopback_; }
  // The port bound (the one asked for, or the system's choice for port 0).
  std::uint16_t port() const { return port_; }

  // The next waiting connection; nothing when none waits (a failed accept, such as
  // a peer that left before it was taken, counts as none).
  std::optional<TcpConnection> accept();

 private:
  UniqueFd fd_;
  bool loopback_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace kestran
