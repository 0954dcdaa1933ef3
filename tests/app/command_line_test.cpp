// The command-line scan and the /T value, as tables of what the user types and
// what the program makes of it.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include "tests/support/test_names.h"

namespace kestran {
namespace {

struct ScanCase {
  const char* command_line;
  std::vector<CommandOption> options;
};

void PrintTo(const ScanCase& c, std::ostream* out) {
  *out << '"' << c.command_line << '"';
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, FindsTheOptionsInOrder) {
  EXPECT_EQ(scan_command_line(GetParam().command_line), GetParam().options);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ScanTest,
    ::testing::Values(
        ScanCase{"", {}}, ScanCase{"/Q", {{'q', ""}}}, ScanCase{"/q", {{'q', ""}}},
        // Letters written together act one after the other; slashes are optional.
        ScanCase{"/iu", {{'i', ""}, {'u', ""}}}, ScanCase{"/u /i", {{'u', ""}, {'i', ""}}},
        // "install": i, n, s, then t takes "all" as its value.
        ScanCase{"install", {{'i', ""}, {'n', ""}, {'s', ""}, {'t', "all"}}},
        // The /T value runs to the next blank or comma; letters inside it are not options.
        ScanCase{"/t30/i", {{'t', "30/i"}}}, ScanCase{"/t ", {{'t', ""}}},
        ScanCase{"/T5,Q", {{'t', "5"}, {'q', ""}}}, ScanCase{"/t-5 /n", {{'t', "-5"}, {'n', ""}}},
        // Everything else is passed over.
        ScanCase{"/? /I", {{'?', ""}, {'i', ""}}}, ScanCase{"-x /z 12 /P", {{'p', ""}}}),
    [](const ::testing::TestParamInfo<ScanCase>& param_info) {
      return test_name(param_info.param.command_line);
    });

TEST(ScanTest, LooksAtNoMoreThanTheCommandLineCapacity) {
  const std::string line = std::string(kCommandLineCapacity, ' ') + "/q";
  EXPECT_TRUE(scan_command_line(line).empty());
  EXPECT_EQ(scan_command_line(line.substr(2)).size(), 1U);
}

struct TValueCase {
  const char* value;
  std::optional<std::int16_t> seconds;
};

void PrintTo(const TValueCase& c, std::ostream* out) {
  *out << '"' << c.value << '"';
}

class TValueTest : public ::testing::TestWithParam<TValueCase> {};

TEST_P(TValueTest, GivesTheCountdownOrKeepsIt) {
  EXPECT_EQ(parse_t_value(GetParam().value), GetParam().seconds)
      << "value \"" << GetParam().value << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Values, TValueTest,
    ::testing::Values(TValueCase{"30", 30}, TValueCase{"30/i", 30}, TValueCase{"", 0},
                      TValueCase{"all", 0}, TValueCase{"+", 0}, TValueCase{"-5", -5},
                      TValueCase{"+7", 7}, TValueCase{"0", 0}, TValueCase{"32767", 32767},
                      TValueCase{"32768", std::nullopt}, TValueCase{"40000", std::nullopt},
                      TValueCase{"99999", std::nullopt}, TValueCase{"-40000", std::nullopt},
                      TValueCase{"00000000000000000000000007", 7}),
    [](const ::testing::TestParamInfo<TValueCase>& param_info) {
      return test_name(param_info.param.value);
    });

TEST(LongOptionsTest, AreTakenOutBeforeTheLetterScan) {
  const LongOptions options = take_long_options({"/t30", "--help", "/q"});
  EXPECT_TRUE(options.help);
  EXPECT_FALSE(options.version);
  EXPECT_TRUE(options.unknown.empty());
  EXPECT_EQ(options.command_line, "/t30 /q");  // "--help" does not reach the scan as /P
}

TEST(LongOptionsTest, DashHIsHelpAndNotALetter) {
  const LongOptions options = take_long_options({"-h", "/q"});
  EXPECT_TRUE(options.help);
  EXPECT_EQ(options.command_line, "/q");
}

TEST(LongOptionsTest, NameTheFirstUnknownOne) {
  const LongOptions options = take_long_options({"--version", "--frobnicate", "--other"});
  EXPECT_TRUE(options.version);
  EXPECT_EQ(options.unknown, "--frobnicate");
}

}  // namespace
}  // namespace kestran
