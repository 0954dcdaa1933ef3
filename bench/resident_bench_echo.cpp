// The resident benchmark's raw echo: its terminal raw without echo, every byte it
// reads written straight back, so that a keystroke's round trip holds no line
// discipline and no shell. It announces itself once ready, and Ctrl-D ends it
// with the terminal as it was.
#include <termios.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace {

constexpr std::string_view kReady = "raw echo on\r\n";
constexpr char kEnd = '\x04';
constexpr std::size_t kChunk = 4096;

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace

int main() {
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
  termios raw = saved;
  ::cfmakeraw(&raw);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  write_all(kReady);
  std::array<char, kChunk> bytes{};
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, bytes.data(), bytes.size());
    if (count <= 0) break;
    const std::string_view read(bytes.data(), static_cast<std::size_t>(count));
    const std::size_t end = read.find(kEnd);
    write_all(read.substr(0, end));
    if (end != std::string_view::npos) break;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
