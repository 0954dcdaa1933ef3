// The modem's side of the serial line for the real-program benchmarks: a
// pseudo-terminal whose slave is the program's COM1 (a link in its program
// directory). A descriptor of the slave is kept open (and raw) so that the line
// lives on whatever the program does with its own descriptor, as the modem
// simulator does.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestran::bench {

class ModemLine {
 public:
  // Makes the pseudo-terminal and the link; throws with the reason when it cannot.
  explicit ModemLine(std::string link);
  ~ModemLine();
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;

  // Writes all of `bytes`, waiting for room.
  void send(std::string_view bytes);
  // Takes in what the program sent to the modem; gives how many bytes.
  std::size_t drain();
  // Reads what the program sends until `text` has come (at most `limit_ms`); gives
  // the moment it was read, or nothing at the limit. What came after it is kept for
  // the next wait.
  std::optional<std::chrono::steady_clock::time_point> wait_for_sent(std::string_view text,
                                                                     int limit_ms);

 private:
  std::string link_;
  int master_ = -1;
  int slave_keeper_ = -1;
  std::string sent_;  // read from the program and not yet waited for
};

}  // namespace kestran::bench
