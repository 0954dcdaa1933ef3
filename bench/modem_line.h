// The modem's side of the serial line for the real-program benchmarks: a
// pseudo-terminal whose slave is the program's COM1 (a link in its program
// directory). A descriptor of the slave is kept open (and raw) so that the line
// lives on whatever the program does with its own descriptor, as the modem
// simulator does.
#pragma once

#include <cstddef>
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

 private:
  std::string link_;
  int master_ = -1;
  int slave_keeper_ = -1;
};

}  // namespace kestran::bench
