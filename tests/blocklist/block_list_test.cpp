// The block list as the receiver asks it and as the call log screen adds to it:
// name patterns, the rules in their order, blocked.dat read again when it changes,
// and an entry added to a list far longer than the phone book's 50.
#include "blocklist/block_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "blocklist/name_pattern.h"
#include "tests/support/test_directory.h"

namespace kestran {
namespace {

// `name` becomes the test's suffix through the lambda that closes the suite, so it must be unique
// there and made of letters, digits or underscores, else gtest refuses it.
struct PatternCase {
  std::string name;
  std::string pattern;
  std::string caller;
  bool matches;
};

class NamePattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(NamePattern, MatchesWithoutCaseWithQuestionMarksAndStars) {
  EXPECT_EQ(name_pattern_matches(GetParam().pattern, GetParam().caller), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamePattern,
    ::testing::Values(PatternCase{"Exact", "SCAM LIKELY", "SCAM LIKELY", true},
                      PatternCase{"OtherCase", "scam likely", "Scam Likely", true},
                      PatternCase{"ExactIsWhole", "SCAM", "SCAM LIKELY", false},
                      PatternCase{"StarsAround", "*SPAM*", "POTENTIAL SPAM CALL", true},
                      PatternCase{"StarAtTheEndOnly", "SPAM*", "POTENTIAL SPAM", false},
                      PatternCase{"StarMatchesNothing", "SPAM*", "SPAM", true},
                      PatternCase{"QuestionMarkIsOneCharacter", "V??????? CALL", "VACATION CALL",
                                  true},
                      PatternCase{"QuestionMarkIsNotNone", "AB?", "AB", false},
                      PatternCase{"BacktracksPastAFalseStart", "*AB*ABC", "XABXABABC", true},
                      PatternCase{"EmptyNameAgainstAStar", "*", "", true},
                      PatternCase{"OtherBytesKeepTheirCase", "\x84*", "\x8E", false}),
    [](const ::testing::TestParamInfo<PatternCase>& param_info) { return param_info.param.name; });

class BlockListTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the list is next asked. Opening truncates, so a second call replaces the whole list, and
  // binary mode keeps \r\n as written.
  void write_list(const std::string& bytes) { std::ofstream(path(), std::ios::binary) << bytes; }
  std::string path() const { return (directory_.path() / "blocked.dat").string(); }

  TestDirectory directory_{"blocklist"};
  BlockSettings settings;
  ProblemReports reports{true};
  // Members are built in declaration order: path() reads directory_, and the list is given
  // settings and reports, so all three must stay above it. The tests change `settings` after this
  // point and expect the list to follow.
  BlockList list{settings, path(), reports};
};

struct RuleCase {
  std::string name;
  bool block_withheld;
  bool only_known;
  Caller caller;
  bool blocked;
};

class BlockRules : public BlockListTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(BlockRules, DecideInTheirOrder) {
  // The first two entries are matched against the caller's number; the third, marked by its equals
  // sign, against the name.
  write_list("800???????,toll free\r\n5551234567,the alarm seller\r\n=*SPAM*,carrier label\r\n");
  settings.block_withheld = GetParam().block_withheld;
  settings.only_known = GetParam().only_known;
  EXPECT_EQ(list.blocks(GetParam().caller), GetParam().blocked);
}

// One case has both settings on and a listed name, yet expects no block, so a caller in the phone
// book has to be let through before the other rules are tried. P, O and an empty number all count
// as withheld.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockRules,
    ::testing::Values(
        RuleCase{"ListedNumber", false, false, {"5551234567", "", false}, true},
        RuleCase{"NumberByItsPrefix", false, false, {"8005550000", "", false}, true},
        RuleCase{"UnlistedNumber", false, false, {"3125550142", "", false}, false},
        RuleCase{"ListedButInThePhoneBook", false, false, {"5551234567", "", true}, false},
        RuleCase{"NameOnTheList", false, false, {"3125550142", "Spam Risk", false}, true},
        RuleCase{"NameOnTheListButInThePhoneBook", true, true, {"3125550142", "SPAM", true}, false},
        RuleCase{"WithheldRingsByDefault", false, false, {"P", "", false}, false},
        RuleCase{"PrivateBlocked", true, false, {"P", "", false}, true},
        RuleCase{"OutOfAreaBlocked", true, false, {"O", "", false}, true},
        RuleCase{"NoNumberBlocked", true, false, {"", "", false}, true},
        RuleCase{"OnlyKnownBlocksAStranger", false, true, {"3125550142", "", false}, true},
        RuleCase{"OnlyKnownBlocksTheWithheld", false, true, {"P", "", false}, true},
        // A modem's number that begins like a name pattern is no name.
        RuleCase{"NumberLikeAPattern", false, false, {"=*SPAM*", "", false}, false}),
    [](const ::testing::TestParamInfo<RuleCase>& param_info) { return param_info.param.name; });

TEST_F(BlockListTest, AChangedFileIsReadAgainAndAMissingOneBlocksNothing) {
  EXPECT_FALSE(list.blocks({"5551234567", "SPAM", false}));
  write_list("5551234567,\r\n");
  EXPECT_TRUE(list.blocks({"5551234567", "", false}));
  EXPECT_FALSE(list.blocks({"3125550142", "SPAM", false}));
  // The new file has 44 bytes against 13 before, so the change shows in the size even if both
  // writes get the same time stamp.
  write_list("=SPAM,\r\n3125550142,a longer file this time\r\n");
  EXPECT_TRUE(list.blocks({"4045550000", "spam", false}));
  EXPECT_TRUE(list.blocks({"3125550142", "", false}));
  EXPECT_FALSE(list.blocks({"5551234567", "", false}));
}

TEST_F(BlockListTest, HangsUpWithTheCommandsOfTheSettings) {
  // The off-hook command and its seconds are the fields changed here; the ATH0 expected below is
  // the default on-hook command.
  settings.offhook = "AT H1";
  settings.offhook_seconds = 5;
  const HangUpCommands commands = list.hang_up_commands();
  EXPECT_EQ(commands.offhook, "AT H1");
  EXPECT_EQ(commands.onhook, "ATH0");
  EXPECT_EQ(commands.offhook_seconds, 5);
  list.report("the modem answered ERROR");
  ASSERT_EQ(reports.kept().size(), 1U);
  EXPECT_EQ(reports.kept()[0], "block list: the modem answered ERROR");
}

TEST_F(BlockListTest, AnAddedNumberGoesAfterAThousandEntriesIntoAPrivateFile) {
  std::string thousand;
  // 5550000000 does not fit a 32-bit int, so the literal has a wider type and the sum is computed
  // in that. The numbers run to 5550000999, so none of them can account for the match on
  // 8005551234 at the end.
  for (int i = 0; i < 1000; ++i) thousand += std::to_string(5550000000 + i) + ",\r\n";
  write_list(thousand);
  // Set explicitly because write_list creates the file under whatever umask the test runs with;
  // the check for 0600 below needs a known start.
  std::filesystem::permissions(
      path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto added = add_to_block_list(path(), "8005551234", "NAME NOT FOUND");
  ASSERT_TRUE(std::holds_alternative<std::string>(added));
  EXPECT_EQ(std::get<std::string>(added), "8005551234,NAME NOT FOUND");
  EXPECT_EQ(file_text(path()), thousand + "8005551234,NAME NOT FOUND\r\n");
  EXPECT_EQ(file_permissions(path()), 0600U);
  EXPECT_TRUE(list.blocks({"8005551234", "", false}));
}

TEST_F(BlockListTest, AddingMakesTheFilePrivateWhenThereIsNone) {
  // With no umask to clear bits, the 0600 expected below has to come from the mode the code itself
  // gives the file.
  ScopedUmask permissive(0);
  ASSERT_TRUE(std::holds_alternative<std::string>(add_to_block_list(path(), "P", "")));
  EXPECT_EQ(file_text(path()), "P,\r\n");
  EXPECT_EQ(file_permissions(path()), 0600U);
}

TEST_F(BlockListTest, AFileThatCannotBeReplacedIsNamedWithTheReason) {
  // A directory in the file's place stops the replacement for root too, whom permission bits would
  // not hold back.
  std::filesystem::create_directory(path());
  const auto added = add_to_block_list(path(), "8005551234", "");
  ASSERT_TRUE(std::holds_alternative<PlatformError>(added));
  EXPECT_EQ(std::get<PlatformError>(added).what, path());
}

}  // namespace
}  // namespace kestran
