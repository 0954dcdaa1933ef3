// A plain TCP server of a test's on the loopback interface, for the peers a test
// plays itself (an NCID server speaking recorded or hostile lines): it takes one
// client at a time, sends it what the test says and keeps what it hears. Every
// wait has a limit, so a fault fails the test instead of hanging it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestran {

class PlainTcpServer {
 public:
  // Listens on 127.0.0.1 at a port the system chooses; `port` is 0 when it cannot.
  PlainTcpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, kBacklog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      stop_listening();
      return;
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    port_ = ntohs(address.sin_port);
  }
  ~PlainTcpServer() {
    drop_client();
    stop_listening();
  }
  PlainTcpServer(const PlainTcpServer&) = delete;
  PlainTcpServer& operator=(const PlainTcpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // From here on a connection to the port is refused.
  void stop_listening() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }
  // Takes the next client (the one before it is dropped); false when none comes
  // within `limit`.
  bool accept_client(std::chrono::milliseconds limit) {
    drop_client();
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }
  // Sends all of `text`; false when the client has gone.
  bool say(std::string_view text) const {
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t got = ::send(client_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (got <= 0) return false;
      sent += static_cast<std::size_t>(got);
    }
    return true;
  }
  // What the client has sent so far.
  const std::string& heard() {
    std::array<char, kChunk> buffer{};
    for (ssize_t got = 0; (got = ::recv(client_, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
      heard_.append(buffer.data(), static_cast<std::size_t>(got));
    return heard_;
  }
  // Closes the client's connection, as a server that goes away does.
  void drop_client() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    heard_.clear();
  }

 private:
  static constexpr int kBacklog = 4;
  static constexpr std::size_t kChunk = 4096;

  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
  std::string heard_;
};

}  // namespace kestran
