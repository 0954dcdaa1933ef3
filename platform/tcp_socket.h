// TCP for the servers a call is offered on: a listening socket and the connections
// it accepts. Everything is non-blocking and closed on exec, so that no wait on a
// peer ever holds up the monitor and no child (the user's hook) inherits a socket.
// The descriptors are watched from the event loop; the owner reads and writes
// them when the wait says they are ready.
//
//   auto listening = TcpListener::listen(address);           // "127.0.0.1:3333"
//   while (auto accepted = listener.accept(error)) { ... }   // a TcpConnection each
//   connection.send_some(bytes);                             // what the socket takes now
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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
  // This end's address, as the peer's `peer_text` gives it.
  std::string local_text() const;
  // For a connection begun by `connect_tcp`: nothing once it is made, or why it
  // could not be (the error the connect ended with).
  std::optional<PlatformError> connect_error() const;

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

inline constexpr int kTcpKeepAliveIdleSeconds = 60;
inline constexpr int kTcpKeepAliveIntervalSeconds = 10;
inline constexpr int kTcpKeepAliveProbes = 3;

// Whether `host` is an IPv4 or IPv6 literal: only those are connected to, since
// looking a name up would hold up the program until the resolver answers.
bool is_numeric_host(const std::string& host);

// Whether a numeric host is on the loopback interface (127.0.0.0/8, ::1).
bool is_loopback_host(const std::string& host);

// Begins a non-blocking connection to a numeric address; the connection is in
// progress until its descriptor is writable (then `connect_error` says how it
// ended). The error names the address and says why it could not even begin.
// The connection is kept alive by TCP's probes (after kTcpKeepAliveIdleSeconds of
// silence, every kTcpKeepAliveIntervalSeconds, kTcpKeepAliveProbes of them), so
// that a peer that vanished without closing (its computer switched off) ends it
// as a failed read within two minutes instead of never.
std::variant<TcpConnection, PlatformError> connect_tcp(const ListenAddress& address);

class TcpListener {
 public:
  // Resolves the address (a name: its first address), binds with SO_REUSEADDR
  // and listens. The error names the address and says why.
  static std::variant<TcpListener, PlatformError> listen(const ListenAddress& address);
  TcpListener() = default;

  int descriptor() const { return fd_.get(); }
  bool listening() const { return fd_.valid(); }
  void close() { fd_.reset(); }
  // The listening descriptor handed to its new owner (a server library that
  // accepts on it and closes it); this object no longer listens.
  int release() { return fd_.release(); }
  // Whether the bound address is the loopback interface (127.0.0.0/8, ::1).
  bool loopback() const { return loopback_; }
  // The port bound (the one asked for, or the system's choice for port 0).
  std::uint16_t port() const { return port_; }

  // The next waiting connection; nothing when none waits (a peer that left before
  // it was taken counts as none) or the accept failed, and then `error` is its errno
  // (0 when none waits).
  std::optional<TcpConnection> accept(int& error);

 private:
  UniqueFd fd_;
  bool loopback_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace kestran
