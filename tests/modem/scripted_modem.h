// A Hayes-style modem for the tests, answering on the simulated serial port through
// its command hook: it echoes each command (until "AT E" switches echo off, "AT Z"
// back on) and answers "OK" to the standard commands and chosen lines to the
// Caller-ID command, each reply framed by CR LF as a verbose modem sends it. It
// remembers every command line and the virtual time it arrived.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/simulated_pc.h"

namespace kestran {

struct ModemBehaviour {
  bool echo = true;
  bool silent = false;                              // says nothing at all
  std::vector<std::string> callerid_replies{"OK"};  // lines sent for the Caller-ID command
  std::int64_t latency_ms = 0;  // from the command's carriage return to the answer
};

struct ReceivedCommand {
  std::string line;
  std::int64_t at_ms;
  friend bool operator==(const ReceivedCommand&, const ReceivedCommand&) = default;
};

class ScriptedModem {
 public:
  ScriptedModem(SimulatedPc& pc, ModemBehaviour behaviour)
      : pc_(pc), behaviour_(std::move(behaviour)), echo_(behaviour_.echo) {
    pc_.serial().on_command([this](const std::string& line) { answer(line); });
  }
  ScriptedModem(const ScriptedModem&) = delete;
  ScriptedModem& operator=(const ScriptedModem&) = delete;

  const std::vector<ReceivedCommand>& commands() const { return commands_; }

 private:
  void answer(const std::string& line) {
    const std::int64_t now = pc_.now_ms();
    commands_.push_back({line, now});
    if (behaviour_.silent) {
      return;
    }
    std::string bytes;
    if (echo_) {
      bytes += line + "\r";
    }
    if (line == "AT Z") {
      echo_ = behaviour_.echo;
    }
    if (line == "AT E") {
      echo_ = false;
    }
    const bool standard = line == "AT Z" || line == "AT" || line == "AT E" || line == "AT H";
    if (standard) {
      bytes += "\r\nOK\r\n";
    } else {
      for (const std::string& reply : behaviour_.callerid_replies) {
        bytes += "\r\n" + reply + "\r\n";
      }
    }
    pc_.serial().deliver(bytes, now + behaviour_.latency_ms);
  }

  SimulatedPc& pc_;
  ModemBehaviour behaviour_;
  bool echo_;
  std::vector<ReceivedCommand> commands_;
};

}  // namespace kestran
