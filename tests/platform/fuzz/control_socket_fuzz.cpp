// The resident copy's control socket under libFuzzer: arbitrary bytes as what a
// client of the same user sends, on a real socket in a private runtime directory
// of the fuzzing process, answered by the copy's own task. Whatever the request
// (no line end, several lines, bytes past the line's capacity), the copy answers
// with one of its lines or none, and goes on serving the next client; a REMOVE
// that stands it down is followed by a new copy listening.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/control_socket.h"
#include "platform/event_loop.h"
#include "tests/support/manual_clock.h"

namespace kestran {
namespace {

// Runs of the copy's task for one client: enough for a server that takes a line a
// run or waits for its deadline.
constexpr int kRunsPerClient = 4;
constexpr std::int64_t kStepMs = 1000;

struct Copy {
  ManualClock clock;
  EventLoop loop{clock};
  ControlSocketPlace place;
  bool can_remove = true;
  std::unique_ptr<ResidentControl> control;

  // Listening again after a REMOVE stood the copy down, as a new copy would.
  void listen() {
    ResidentControlHooks hooks;
    hooks.can_remove = [this] { return can_remove; };
    hooks.remove = [] {};
    hooks.report = [](const std::string&) {};
    hooks.status = [] { return std::string("hook on"); };
    control.reset();
    auto listening = ResidentControl::listen(place, loop, std::move(hooks));
    if (!std::holds_alternative<std::unique_ptr<ResidentControl>>(listening)) std::abort();
    control = std::move(std::get<0>(listening));
  }
};

Copy& copy() {
  static Copy* const running = [] {
    auto* made = new Copy;
    const auto runtime =
        std::filesystem::temp_directory_path() / ("kestran-fuzz-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    made->place.program_directory = "/kestran-fuzz";
    made->place.runtime_directory = runtime.string();
    made->listen();
    return made;
  }();
  return *running;
}

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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
  Copy& running = copy();
  running.can_remove = (data[0] & 1) != 0;
  const int client = connect_to(running.control->socket_path());
  if (client < 0) std::abort();  // the copy stopped answering
  // What does not fit the socket's buffer is not sent: a client can only send
  // what the copy lets in.
  if (size > 1) (void)::send(client, data + 1, size - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  // The client has said all it will: the copy need not wait for more.
  ::shutdown(client, SHUT_WR);
  std::array<char, 512> answer{};
  for (int run = 0; run < kRunsPerClient; ++run) {
    running.loop.wait_for_input(0);
    running.control->run_background();
    running.clock.advance(kStepMs);
    if (::recv(client, answer.data(), answer.size(), MSG_DONTWAIT | MSG_PEEK) > 0) break;
  }
  ::close(client);
  running.loop.wait_for_input(0);
  running.control->run_background();
  if (!running.control->listening()) running.listen();
  return 0;
}
