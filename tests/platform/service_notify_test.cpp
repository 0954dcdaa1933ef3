// The service manager's notices as datagrams on real sockets: what arrives at a
// socket named by its path and at one in the abstract namespace, and the reason
// when there is nobody to tell.
#include "platform/service_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "tests/support/test_directory.h"

namespace kestran {
namespace {

constexpr int kWaitMs = 2000;

// A datagram socket bound where a service manager would listen: at a path, or for
// an address starting with "@" at that name in the abstract namespace.
class Listener {
 public:
  explicit Listener(const std::string& address) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::memcpy(static_cast<char*>(local.sun_path), address.data(), address.size());
    if (address.front() == '@') local.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), length) == 0;
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool bound() const { return bound_; }

  std::string next() const {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, kWaitMs) <= 0) return {};
    std::array<char, 512> buffer{};
    const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
    return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotice, ArrivesWholeAtASocketPath) {
  const TestDirectory directory("kestran-notify");
  const std::string path = (directory.path() / "notify").string();
  const Listener manager(path);
  ASSERT_TRUE(manager.bound());
  const auto error = send_service_notice(path, "READY=1\nSTATUS=Waiting for calls");
  EXPECT_FALSE(error) << error->message();
  EXPECT_EQ(manager.next(), "READY=1\nSTATUS=Waiting for calls");
}

TEST(ServiceNotice, ArrivesAtAnAbstractName) {
  const std::string name = "@kestran-notify-test-" + std::to_string(::getpid());
  const Listener manager(name);
  ASSERT_TRUE(manager.bound());
  const auto error = send_service_notice(name, "STOPPING=1");
  EXPECT_FALSE(error) << error->message();
  EXPECT_EQ(manager.next(), "STOPPING=1");
}

TEST(ServiceNotice, NobodyListeningOrNoSocketAddressIsAFailureNamingTheSocket) {
  const TestDirectory directory("kestran-notify");
  const std::string missing = (directory.path() / "nobody").string();
  const auto unanswered = send_service_notice(missing, "READY=1");
  ASSERT_TRUE(unanswered.has_value());
  EXPECT_NE(unanswered->message().find(missing), std::string::npos) << unanswered->message();
  const auto relative = send_service_notice("notify", "READY=1");
  ASSERT_TRUE(relative.has_value());
  EXPECT_NE(relative->message().find("not a socket path"), std::string::npos);
}

}  // namespace
}  // namespace kestran
