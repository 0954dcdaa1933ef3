// The Hayes command interpreter. A command line is collected after "AT" up to the
// carriage return, then executed letter by letter: Z resets, E/E0/E1 switch the
// echo, H/H0 put the line on hook and H1 off hook (each recorded), and a known Caller-ID command
// (checked before the letters at each position) answers as configured. Anything else makes the line
// ERROR.
#include "tools/modem_sim/hayes_modem.h"

#include <algorithm>
#include <cctype>

namespace kestran::modem_sim {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kBackspace = '\b';
constexpr char kBlank = ' ';
constexpr char kFirstPrintable = ' ';
// A Hayes command buffer; a longer line is an error.
constexpr std::size_t kCommandCapacity = 255;

// Upper case without blanks: how a modem compares command text.
std::string normalised(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c == kBlank) {
      continue;
    }
    result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return result;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string result_code(std::string_view text) {
  std::string line = "\r\n";
  line.append(text);
  line.append("\r\n");
  return line;
}

HayesModem::HayesModem(ModemSettings settings)
    : settings_(std::move(settings)), echo_(settings_.echo) {
  for (const std::string& command : settings_.callerid_commands) {
    const std::string known = normalised(command);
    if (!known.empty()) {
      known_commands_.push_back(known);
    }
  }
  // The longest first, so that a command that extends another is not cut short.
  std::sort(known_commands_.begin(), known_commands_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string HayesModem::take(std::string_view bytes) {
  std::string reply;
  for (char byte : bytes) {
    if (echo_ && !settings_.silent) {
      reply.push_back(byte);
    }
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
    switch (state_) {
      case State::kWaitingForA:
        if (upper == 'A') {
          state_ = State::kWaitingForT;
        }
        break;
      case State::kWaitingForT:
        if (upper == 'T') {
          state_ = State::kCommand;
          command_.clear();
          overflowed_ = false;
        } else if (upper != 'A') {
          state_ = State::kWaitingForA;
        }
        break;
      case State::kCommand:
        if (byte == kCarriageReturn) {
          state_ = State::kWaitingForA;
          const std::string answer = overflowed_ ? result_code("ERROR") : execute(command_);
          if (!settings_.silent) {
            reply += answer;
          }
        } else if (byte == kBackspace) {
          if (!command_.empty()) {
            command_.pop_back();
          }
        } else if (byte == kLineFeed || static_cast<unsigned char>(byte) < kFirstPrintable) {
          // Control bytes are no part of a command.
        } else if (command_.size() < kCommandCapacity) {
          command_.push_back(byte);
        } else {
          overflowed_ = true;
        }
        break;
    }
  }
  return reply;
}

std::string HayesModem::execute(const std::string& command) {
  const std::string text = normalised(command);
  bool error = false;
  bool callerid_given = false;
  std::vector<HookChange> changes;
  std::size_t position = 0;
  while (position < text.size() && !error) {
    const std::string_view rest = std::string_view(text).substr(position);
    const auto known = std::find_if(known_commands_.begin(), known_commands_.end(),
                                    [rest](const std::string& k) { return rest.starts_with(k); });
    if (known != known_commands_.end()) {
      callerid_given = true;
      position += known->size();
      continue;
    }
    const char letter = text[position++];
    const char digit = position < text.size() && is_digit(text[position]) ? text[position] : '\0';
    if (digit != '\0') {
      ++position;
    }
    switch (letter) {
      case 'Z':
        echo_ = settings_.echo;
        callerid_enabled_ = false;
        break;
      case 'E':
        if (digit == '\0' || digit == '0') {
          echo_ = false;
        } else if (digit == '1') {
          echo_ = true;
        } else {
          error = true;
        }
        break;
      case 'H':
        if (digit == '1') {
          error = settings_.offhook_error;
          changes.push_back(HookChange::kOffHook);
        } else if (digit == '\0' || digit == '0') {
          changes.push_back(HookChange::kOnHook);
        } else {
          error = true;
        }
        break;
      default:
        error = true;
        break;
    }
  }
  if (error) {
    return result_code("ERROR");
  }
  hook_changes_.insert(hook_changes_.end(), changes.begin(), changes.end());
  if (!callerid_given) {
    return result_code("OK");
  }
  switch (settings_.callerid_reply) {
    case CallerIdReply::kOk:
      callerid_enabled_ = true;
      return result_code("OK");
    case CallerIdReply::kError:
      return result_code("ERROR");
    case CallerIdReply::kSilent:
      return {};
  }
  return {};
}

}  // namespace kestran::modem_sim
