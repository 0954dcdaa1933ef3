// The lines of an NCID server that KESTRAN is a client of, under libFuzzer: each
// line of the input through read_ncid_line. Whatever the server sends, a call's
// fields come out as the call record may hold them: no control byte, within the
// record's capacities.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "callerid/call_record.h"
#include "sources/ncid_lines.h"

namespace {

void check_field(const std::string& field, std::size_t capacity) {
  if (field.size() > capacity) std::abort();
  for (const char byte : field) {
    if (static_cast<unsigned char>(byte) < ' ' || byte == '\x7f') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestran;
  std::string_view lines(reinterpret_cast<const char*>(data), size);
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    const NcidLine line = read_ncid_line(lines.substr(0, end));
    lines.remove_prefix(std::min(end + 1, lines.size()));
    if (line.kind != NcidLineKind::kCall && line.kind != NcidLineKind::kBlocked) continue;
    check_field(line.call.date, kDateCapacity);
    check_field(line.call.time, kTimeCapacity);
    check_field(line.call.number, kNumberCapacity);
    check_field(line.call.name, kNameCapacity);
  }
  return 0;
}
