// What the receiver asks before a call is logged: whether its caller is one to be
// hung up on, and with which modem commands. The receiver knows the block list only
// through this interface; the program context hands it one (or none: no call is
// ever blocked).
#pragma once

#include <string>
#include <string_view>

namespace kestran {

// The caller as the modem gave it: the number and name before they are put into
// their stored forms (the name empty when names come from the phone book), and
// whether names.dat knows the number.
struct Caller {
  std::string_view number;
  std::string_view name;
  bool in_phone_book = false;
};

// The commands that answer the line and let it go again, and the time between them.
struct HangUpCommands {
  std::string offhook;
  std::string onhook;
  int offhook_seconds = 0;
};

class CallBlocker {
 public:
  CallBlocker() = default;
  CallBlocker(const CallBlocker&) = delete;
  CallBlocker& operator=(const CallBlocker&) = delete;
  virtual ~CallBlocker() = default;

  // True when the call is to be answered and hung up on at once. Looked at while
  // the caller waits for the next ring: it must take well under a millisecond.
  virtual bool blocks(const Caller& caller) = 0;
  virtual HangUpCommands hang_up_commands() const = 0;
  // Something the user must hear of: the modem refused or did not take a command.
  virtual void report(const std::string& problem) = 0;
};

}  // namespace kestran
