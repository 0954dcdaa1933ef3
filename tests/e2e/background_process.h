// Programs that an end-to-end test runs beside the terminal it drives: kestran
// without a terminal, a broker, a client. Each runs with standard input from
// /dev/null and its output (standard output and error together) in a file, and
// is ended (SIGTERM, then SIGKILL when it lingers) when its object goes. And the
// loopback port such a peer can listen on, and a connection to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/pty_terminal.h"

namespace kestran::e2e {

// Whether the output file starts empty or is added to (a broker started again).
enum class OutputFile : std::uint8_t { kFresh, kAppended };

class BackgroundProcess {
 public:
  // Starts `argv` (argv[0] a path) in `working_directory` (empty: the test's own).
  BackgroundProcess(std::vector<std::string> argv, const std::string& output_path,
                    OutputFile output = OutputFile::kFresh,
                    const std::string& working_directory = "");
  // The same, its output going to the test's open descriptor `output` instead.
  BackgroundProcess(std::vector<std::string> argv, int output,
                    const std::string& working_directory = "");
  ~BackgroundProcess() { stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Asks it to end (SIGTERM) and ends it (SIGKILL) after a few seconds.
  void stop();
  // Waits for it to end by itself.
  void wait();
  // How it ended, once it has within `limit`.
  std::optional<ProcessEnd> wait_for_exit(std::chrono::milliseconds limit);
  void signal(int number) const;
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void start(std::vector<std::string>& argv, int output, const std::string& working_directory);

  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that nobody listens on now: the system's choice for a socket
// bound and closed.
std::uint16_t free_loopback_port();

// A connection to `port` on 127.0.0.1, tried again until `limit` while the program
// that listens there starts; -1 when none came.
int connect_to_loopback(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace kestran::e2e
