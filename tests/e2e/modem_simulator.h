// The project's modem simulator for the end-to-end tests: started on its own
// pseudo-terminal with a `COM1` link in a program directory, told what to do on its
// standard input, and ended (SIGTERM, then SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kestran::e2e {

class ModemSimulator {
 public:
  // Starts `kestran-modem-sim --link DIRECTORY/COM1 OPTIONS...` and waits for the link.
  ModemSimulator(const std::string& program_directory,
                 const std::vector<std::string>& options = {});
  ~ModemSimulator();
  ModemSimulator(const ModemSimulator&) = delete;
  ModemSimulator& operator=(const ModemSimulator&) = delete;

  // One command line, as its README lists them ("call NMBR=...", "quit").
  void command(std::string_view line);
  // Ends the simulator now, as an unplugged modem would vanish.
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string lock_path_;  // the lock a monitor makes for the simulator's device
};

}  // namespace kestran::e2e
