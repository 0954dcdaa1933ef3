// The terminal's key decoder under libFuzzer: arbitrary bytes from the terminal,
// cut into reads that come at times the input chooses (so that a lone ESC may
// time out between them), through libtermkey and the mapping to BIOS key codes.
// Every key given is a code the program knows how to compare; the decoder never
// holds a sequence past its deadline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/terminal/key_decoder.h"

namespace {

constexpr std::int64_t kStepMs = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // One decoder for the whole run, as the terminal keeps one: libtermkey's set-up
  // reads terminfo, which would cost ten times the decoding. So an input meets
  // what earlier ones left, and a crash's artifact may not crash on its own: a
  // copy of this target with a decoder made per input, each input followed by
  // the artifact's bytes, finds an input that leaves the state it needs.
  static kestran::KeyDecoder decoder("xterm-256color");
  const std::size_t read_size = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  static std::int64_t now = 0;
  for (std::size_t at = 0; at < bytes.size(); at += read_size) {
    const std::string_view read = bytes.substr(at, read_size);
    now += kStepMs * (static_cast<unsigned char>(read[0]) % 4);
    (void)decoder.push(read, now);
    if (const auto deadline = decoder.deadline_ms(); deadline && *deadline > now + 60000)
      std::abort();
  }
  // What is pending is taken as it stands once its wait is over.
  now += 60000;
  (void)decoder.advance(now);
  if (decoder.deadline_ms()) std::abort();
  return 0;
}
