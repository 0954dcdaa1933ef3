// The NCID server under libFuzzer: arbitrary bytes as what an NCID client sends
// (HELLO: lines, anything else, no line end at all), on a real TCP connection to
// the server on the loopback interface, with part of the input as the call log the
// server streams to it (the log is outside input too: any program may write it).
// The server greets, takes the lines, sends the log and a call, and serves the
// next client; it never holds more than its bounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "callerid/call_record.h"
#include "delivery/ncid_server.h"
#include "platform/calendar.h"
#include "platform/event_loop.h"
#include "platform/problem_reports.h"
#include "settings/settings.h"
#include "tests/support/call_records.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"

namespace kestran {
namespace {

constexpr int kRunsPerClient = 8;

struct Server {
  NcidSettings settings;
  ManualClock clock;
  EventLoop loop{clock};
  SystemCalendar calendar;
  ProblemReports reports{true};
  std::string log_path;
  std::uint32_t clients = 0;  // connected so far
  NcidServer server{settings, "1.3", loop, calendar, reports};
  // The server's descriptors looked at, and the server run, as the loop does.
  void turn() {
    loop.wait_for_input(0);
    server.run_background();
  }
};

Server& server() {
  static Server* const running = [] {
    auto* made = new Server;
    const auto directory = std::filesystem::temp_directory_path() /
                           ("kestran-fuzz-ncid-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    made->log_path = (directory / "CALLER.LOG").string();
    made->settings.listen = ListenAddress{"127.0.0.1", 0};
    made->server.start(made->log_path);
    if (!made->server.listening()) std::abort();
    return made;
  }();
  return *running;
}

// The loopback addresses a client connects from, one after the other: the server's
// side of each closed connection waits in TIME_WAIT, and one source address has only
// so many ports, which a long run at full speed would use up.
constexpr std::uint32_t kFirstSourceAddress = 0x7F000002;  // 127.0.0.2
constexpr std::uint32_t kSourceAddresses = 250;

// A connect that a signal interrupts (libFuzzer's own timers send them) goes on
// without the caller: its end is seen when the socket becomes writable.
bool connected_after_interruption(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&writable, 1, -1);
  } while (ready < 0 && errno == EINTR);
  int error = 0;
  socklen_t length = sizeof error;
  return ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

int connect_to(std::uint16_t port, std::uint32_t client_number) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Closed with a reset: no TIME_WAIT, so that a long run does not use up the ports.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(kFirstSourceAddress + client_number % kSourceAddresses);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  (void)::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      !(errno == EINTR && connected_after_interruption(fd))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace
}  // namespace kestran

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestran;
  if (size < 1) return 0;
  Server& running = server();
  // The first byte says how much of the rest is the call log.
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t log_size = rest.size() * data[0] / 256;
  std::ofstream(running.log_path, std::ios::binary | std::ios::trunc) << rest.substr(0, log_size);
  const std::string_view said = rest.substr(log_size);

  const int client = connect_to(running.server.port(), running.clients++);
  if (client < 0) {
    std::perror("ncid_client_fuzz: connect");
    std::abort();
  }
  running.turn();
  (void)::send(client, said.data(), said.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  std::array<char, 65536> taken{};
  for (int run = 0; run < kRunsPerClient; ++run) {
    running.turn();
    running.clock.advance(kNcidHelloWaitMs);
    while (::recv(client, taken.data(), taken.size(), MSG_DONTWAIT) > 0) {
    }
  }
  running.server.deliver_call(call_record({"03/21/95", "02:30pm", "555-123-4567", "FUZZ"}));
  running.turn();
  ::close(client);
  running.turn();
  // The kernel may hand a reset on to the server's socket a little later on a busy
  // machine: the server is given that long to let go of the clients that left.
  if (!eventually_doing([&running] { running.turn(); },
                        [&running] { return running.server.clients() <= 1; })) {
    std::abort();
  }
  return 0;
}
