// The command side of the simulated modem: a Hayes command interpreter that takes
// the bytes the computer sends and gives back what a modem answers (the echo and
// the result codes, framed CR LF as a modem in verbose mode sends them). It does
// no I/O; the simulator's loop carries its bytes.
//
// A command line begins with "AT" (either case) and ends with a carriage return.
// Blanks between the command letters are ignored, as real modems ignore them:
// "ATE", "AT E" and "at e" are one command.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestran::modem_sim {

enum class CallerIdReply { kOk, kError, kSilent };

// What the hook commands do: H1 takes the line off hook (answers it), H and H0 put
// it back on hook.
enum class HookChange { kOffHook, kOnHook };

struct ModemSettings {
  // The Caller-ID commands the modem knows, compared without case or blanks.
  std::vector<std::string> callerid_commands{"#CID=1", "%CCID=1"};
  CallerIdReply callerid_reply = CallerIdReply::kOk;
  bool offhook_error = false;  // H1 answers ERROR and leaves the line on hook
  bool echo = true;            // echo at power-on and after ATZ
  bool silent = false;         // never sends anything back, not even the echo
};

class HayesModem {
 public:
  explicit HayesModem(ModemSettings settings);

  // Takes bytes from the computer; gives the bytes the modem sends back.
  std::string take(std::string_view bytes);

  // True once a Caller-ID command has been answered OK since the last reset.
  bool callerid_enabled() const { return callerid_enabled_; }

  // The hook commands carried out since the last call, oldest first.
  std::vector<HookChange> take_hook_changes() { return std::exchange(hook_changes_, {}); }

 private:
  enum class State { kWaitingForA, kWaitingForT, kCommand };
  std::string execute(const std::string& command);

  ModemSettings settings_;
  std::vector<std::string> known_commands_;  // normalised
  State state_ = State::kWaitingForA;
  std::string command_;
  bool overflowed_ = false;
  bool echo_;
  bool callerid_enabled_ = false;
  std::vector<HookChange> hook_changes_;
};

// What a modem sends for a result code or report line: CR LF, the text, CR LF.
std::string result_code(std::string_view text);

}  // namespace kestran::modem_sim
