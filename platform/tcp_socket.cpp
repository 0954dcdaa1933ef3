// TCP listening and connections on the sockets API, IPv4 and IPv6 alike.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

namespace kestran {
namespace {

constexpr int kListenBacklog = SOMAXCONN;
// Both constants are in host byte order, so an address must go through ntohl before it is compared
// with them.
constexpr std::uint32_t kLoopbackNetMask = 0xff000000U;  // 127.0.0.0/8
constexpr std::uint32_t kLoopbackNet = 0x7f000000U;

bool is_loopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return (ntohl(v4.sin_addr.s_addr) & kLoopbackNetMask) == kLoopbackNet;
  }
  if (address.ss_family == AF_INET6) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) != 0;
  }
  return false;
}

// Takes every family but AF_INET for IPv6, so callers must pass an address of one of those two
// families.
std::uint16_t port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// The family picks which field inet_ntop reads. An address of another family leaves `raw` null and
// gets the fixed words instead, so `port_of` is reached only with a family it can read.
std::string address_text(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const void* raw = nullptr;
  if (address.ss_family == AF_INET) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    raw = &reinterpret_cast<const sockaddr_in&>(address).sin_addr;
  } else if (address.ss_family == AF_INET6) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    raw = &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  }
  if (raw == nullptr || ::inet_ntop(address.ss_family, raw, text.data(),
                                    static_cast<socklen_t>(text.size())) == nullptr) {
    return "an unknown peer";
  }
  return ListenAddress{text.data(), port_of(address)}.text();
}

// Lets a unique_ptr own the getaddrinfo list, so that each early return after a lookup frees it.
struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

std::string ListenAddress::text() const {
  // A colon in the host can only come from an IPv6 literal, and without brackets it would run into
  // the port: "::1" with 3333 becomes "[::1]:3333".
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

// Splits at the last colon, checks and strips the brackets, then reads the port. The string
// alternative is the reason for refusal, worded for the user. The host is not looked up here, so a
// misspelt name passes.
std::variant<ListenAddress, std::string> parse_listen_address(
    std::string_view text, std::optional<std::uint16_t> default_port) {
  if (text.find_first_of(" \t/") != std::string_view::npos)  // a URL, two names
    return std::string("not a host name or address");
  // The port is after the last colon, unless that colon is inside an IPv6 literal.
  std::size_t colon = text.rfind(':');
  const std::size_t bracket = text.rfind(']');
  // In "[::1]" the last colon is at 2 and the bracket at 4, so there is no port; in "[::1]:80" the
  // colon at 5 follows the bracket and splits off "80".
  if (colon != std::string_view::npos && bracket != std::string_view::npos && bracket > colon)
    colon = std::string_view::npos;
  if (colon == std::string_view::npos && !default_port) return std::string("no :port");
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (host.starts_with('[') != host.ends_with(']') || (host.size() == 1 && host == "["))
    return std::string("an unclosed [ around the IPv6 address");
  if (host.starts_with('[')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // A bare "::1" splits into host ":" and port "1"; the colon left in the host gives it away.
    return std::string("an IPv6 address must stand in [ ]");
  }
  // Catches ":80" and also "[]:80", whose host is empty once the brackets are gone.
  if (host.empty()) return std::string("no host before the :port");
  // The default port is used as given, without the range check below.
  if (colon == std::string_view::npos) return ListenAddress{std::string(host), *default_port};
  unsigned port = 0;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so "80x" is caught by `end` falling
  // short. A number too large for unsigned sets `error`, and 70000 parses but fails the range.
  if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() ||
      port < 1 || port > kHighestPort) {
    return "the port must be a number from 1 to " + std::to_string(kHighestPort) + ", not \"" +
           std::string(port_text) + "\"";
  }
  return ListenAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

std::string TcpConnection::peer_text() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "a peer";
  return address_text(peer);
}

std::string TcpConnection::local_text() const {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return "this end";
  return address_text(local);
}

// Reading SO_ERROR also clears it, so a failure is reported once and a second call finds nothing.
// While the connect is still in progress the value is 0 too, so ask only after the descriptor has
// become writable.
std::optional<PlatformError> TcpConnection::connect_error() const {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return std::nullopt;
  return PlatformError{peer_text(), std::strerror(error)};
}

// AI_NUMERICHOST makes getaddrinfo fail on a name instead of asking the resolver, so this does not
// wait on the network.
bool is_numeric_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

// A name gives false, even "localhost", because it is not looked up.
bool is_loopback_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, AddressListFree> list(found);
  sockaddr_storage address{};
  // Copied into a sockaddr_storage, the form `is_loopback` takes, with the length capped to what
  // fits there.
  std::memcpy(&address, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof address));
  return is_loopback(address);
}

std::variant<TcpConnection, PlatformError> connect_tcp(const ListenAddress& address) {
  const std::string what = address.text();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int failed = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found))
    return PlatformError{what, ::gai_strerror(failed)};
  const std::unique_ptr<addrinfo, AddressListFree> list(found);
  // SOCK_NONBLOCK is set at creation so that the connect below returns at once.
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
  if (fd < 0) return error_from_errno(what);
  // From here the connection owns the descriptor, and an error return closes it.
  TcpConnection connection(fd);
  const int on = 1;
  // Set before connecting, so the probes cover the connection from its start. A silent peer is
  // given up after about 60 + 3 * 10 = 90 seconds.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kTcpKeepAliveIdleSeconds,
                   sizeof kTcpKeepAliveIdleSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kTcpKeepAliveIntervalSeconds,
                   sizeof kTcpKeepAliveIntervalSeconds) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kTcpKeepAliveProbes,
                   sizeof kTcpKeepAliveProbes) != 0)
    return error_from_errno(what);
  // Interrupted, a non-blocking connect goes on in the background as it does when
  // it is in progress.
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS &&
      errno != EINTR)
    return error_from_errno(what);
  return connection;
}

// May take only part: with 10 bytes given and room for 4 it returns 4, and the caller must keep
// the other 6 and offer them again once the socket is writable.
std::variant<std::size_t, PlatformError> TcpConnection::send_some(std::string_view bytes) {
  while (true) {
    // MSG_NOSIGNAL: a peer that has gone is an error here, not a SIGPIPE.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return error_from_errno("the connection");
  }
}

// A count above 0 is data, 0 without `closed` means nothing is waiting yet, and `closed` means no
// more will come. `size` must be above 0, since recv into an empty buffer also returns 0.
TcpConnection::Received TcpConnection::receive_some(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::recv(fd_.get(), buffer, size, MSG_DONTWAIT);
    if (got > 0) return {static_cast<std::size_t>(got), false};
    if (got == 0) return {0, true};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, false};
    // Any other error, such as a reset, ends the connection for the caller just as an orderly
    // close does; the reason is not passed on.
    return {0, true};
  }
}

// Unlike `connect_tcp`, this accepts a host name, so the lookup may wait for the resolver.
std::variant<TcpListener, PlatformError> TcpListener::listen(const ListenAddress& address) {
  const std::string what = address.text();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (const int failed = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found)) {
    return PlatformError{what, ::gai_strerror(failed)};
  }
  const std::unique_ptr<addrinfo, AddressListFree> list(found);

  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
  if (fd < 0) return error_from_errno(what);
  TcpListener listener;
  listener.fd_.reset(fd);
  const int on = 1;
  // SO_REUSEADDR must come before bind to have effect; it lets a restarted program take its port
  // again while old connections linger in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, kListenBacklog) != 0) {
    return error_from_errno(what);
  }
  // The socket itself is asked what it was bound to, because a name or port 0 in the request does
  // not tell the final address.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return error_from_errno(what);
  listener.loopback_ = is_loopback(bound);
  listener.port_ = port_of(bound);
  return listener;
}

// Meant to be called until it returns nothing, as several peers may wait behind one readiness.
// `error` then tells an empty queue (0) from a failure.
std::optional<TcpConnection> TcpListener::accept(int& error) {
  error = 0;
  while (true) {
    // On Linux an accepted socket does not inherit these flags from the listener, so they are
    // given again.
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return TcpConnection(fd);
    // A peer that gave up while queued is skipped, and the next one is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
    return std::nullopt;
  }
}

}  // namespace kestran
