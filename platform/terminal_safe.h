// Text from outside the program (kestran.conf's lines, file names, a modem's or a
// peer's words) on its way to a terminal: a control byte in it would act on the
// terminal (move the cursor, set the window's title, make it answer as if typed),
// so each one is shown as "?" instead. Everything the program writes to standard
// error goes through here.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace kestran {

enum class LineEnds : bool { kReplaced, kKept };

// `text` with every control byte (and DEL) as "?"; line ends too unless kept.
std::string terminal_safe(std::string_view text, LineEnds line_ends = LineEnds::kReplaced);

// A stream that writes to another with its control bytes (but the line end) made
// safe, for the messages of a run without a screen. What one insertion writes
// reaches the other stream in one piece (on standard error, one write), so that a
// line made whole first never mixes with another writer's to the same journal.
class TerminalSafeStream {
 public:
  explicit TerminalSafeStream(std::ostream& target) : buffer_(*target.rdbuf()), stream_(&buffer_) {}
  std::ostream& stream() { return stream_; }

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(std::streambuf& target) : target_(target) {}

   protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override { return target_.pubsync(); }

   private:
    std::streambuf& target_;
  };
  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace kestran
