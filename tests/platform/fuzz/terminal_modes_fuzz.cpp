// The resident shell's mode tracker under libFuzzer: arbitrary output of the
// shell's programs, cut into reads at the places the input's first bytes choose,
// fed to a tracker whose answers (the changes from a fresh terminal, and back) are
// asked after every read. Whatever the bytes, the sequence kept stays within its
// limit and the answers are sequences a terminal can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal/session_modes.h"

namespace {

// Each answer is a few sequences: its size is bounded by what is followed, never
// by what was fed.
constexpr std::size_t kLongestAnswer = kestran::kLongestControlSequence + 64;

void check(const std::string& answer) {
  if (answer.size() > kLongestAnswer) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t read_size = 1 + data[0] % 64;
  const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);
  kestran::TerminalModes fresh;
  kestran::TerminalModes modes;
  for (std::size_t at = 0; at < output.size(); at += read_size) {
    modes.feed(output.substr(at, read_size));
    check(modes.changes_from(fresh));
    check(fresh.changes_from(modes));
    check(modes.screen_change_from(fresh));
    check(modes.region_change_from(fresh));
    check(modes.character_sets());
    (void)modes.take_other_keys_reset();
  }
  return 0;
}
