// The block list: blocked.dat in the program directory and the [block] settings,
// as the receiver asks them about each call (through CallBlocker) and as the call
// log screen adds to them.
//
// blocked.dat has names.dat's layout (a pattern, a comma, a note, CR LF) and is
// read by the phone book's lookup, so a number pattern matches as a names.dat line
// does: its characters up to a "?" against the number's first ones. A line that
// begins with "=" is a name pattern instead (see name_pattern.h), matched against
// the caller's name from the modem up to the line's first comma. The file is read
// again only when it has changed; the number lines are indexed, the name patterns
// (few, as a rule) tried in turn.
//
// Who is blocked, the first rule that applies deciding: a caller in names.dat
// never; with only_known every other caller; a withheld number (P, O or none) when
// withheld = block; a caller whose number or name the list has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "callerid/call_blocker.h"
#include "callerid/phone_book_lookup.h"
#include "platform/file_changes.h"
#include "platform/platform_error.h"
#include "platform/problem_reports.h"
#include "settings/settings.h"

namespace kestran {

inline constexpr std::string_view kBlockListFileName = "blocked.dat";
inline constexpr char kNamePatternMark = '=';

class BlockList final : public CallBlocker {
 public:
  // `settings` is read at each call, so it may be filled in after this is made.
  BlockList(const BlockSettings& settings, std::string path, ProblemReports& reports)
      : settings_(settings), path_(std::move(path)), reports_(reports) {}

  bool blocks(const Caller& caller) override;
  HangUpCommands hang_up_commands() const override;
  void report(const std::string& problem) override;

  const std::string& path() const { return path_; }
  // blocked.dat looked at only after `changes` saw it change (see PhoneBookLookup).
  void watch_changes_with(FileChanges& changes) { lines_.watch_changes_with(changes); }

 private:
  bool listed(const Caller& caller);
  void take_name_patterns();

  const BlockSettings& settings_;
  std::string path_;
  ProblemReports& reports_;
  PhoneBookLookup lines_;
  std::uint64_t patterns_read_ = 0;  // the lookup's reads the name patterns are from
  std::vector<std::string> name_patterns_;
};

// True for the modem's private (P) and out-of-area (O) codes and for no number.
bool withheld_number(std::string_view number);

// Puts `number` with `note` at the end of the block list at `path` (made private
// when missing), through the phone book's load and safe save; gives the line as it
// now stands in the file, or why it could not be added.
std::variant<std::string, PlatformError> add_to_block_list(const std::string& path,
                                                           std::string_view number,
                                                           std::string_view note);

}  // namespace kestran
