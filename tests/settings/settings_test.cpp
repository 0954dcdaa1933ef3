// kestran.conf as the user writes it: what each text sets, and for every line that
// does not count, the file, line and reason the user is told.
#include "settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_directory.h"

namespace kestran {
namespace {

struct SettingsCase {
  std::string name;
  std::string text;
  std::string command;  // what [hook] ends up with
  int timeout_seconds;
  std::vector<std::string> problems;  // as the user reads them
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

class SettingsText : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsText, SetsTheHookAndReportsEachLineThatDoesNotCount) {
  const SettingsCase& c = GetParam();
  const LoadedSettings loaded = parse_settings(c.text, "kestran.conf");
  EXPECT_EQ(loaded.settings.hook.command, c.command);
  EXPECT_EQ(loaded.settings.hook.timeout_seconds, c.timeout_seconds);
  std::vector<std::string> messages;
  for (const SettingsProblem& problem : loaded.problems) messages.push_back(problem.message());
  EXPECT_THAT(messages, ::testing::ElementsAreArray(c.problems));
}

// A [hook] whose timeout line holds `value`, which is refused.
SettingsCase bad_timeout(const std::string& name, const std::string& value) {
  return {name,
          "[hook]\ntimeout = " + value + "\n",
          "",
          kDefaultHookTimeoutSeconds,
          {"kestran.conf:2: timeout must be a whole number of seconds from 1 to 3600, not \"" +
           value + "\"; the setting keeps its earlier value"}};
}

const std::string kLongComment = "; " + std::string(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsText,
    ::testing::Values(
        SettingsCase{"Empty", "", "", 10, {}},
        SettingsCase{"HookWithCommentsAndBlanks",
                     "; the hook\r\n# also a comment\r\n\r\n[hook]\r\n"
                     "  command = /usr/local/bin/on-call ; run for each call\r\n"
                     "timeout=3\r\n",
                     "/usr/local/bin/on-call",
                     3,
                     {}},
        SettingsCase{
            "SectionAndKeyNamesInAnyCase", "[Hook]\nCommand = /bin/true\n", "/bin/true", 10, {}},
        SettingsCase{
            "SemicolonInsideAPathIsKept", "[hook]\ncommand = /opt/a;b\n", "/opt/a;b", 10, {}},
        SettingsCase{"UnknownKeyAndSection",
                     "[hook]\ncommand = /bin/true\nshell = yes\n[pager]\nlisten = 1\nport = 2\n",
                     "/bin/true",
                     10,
                     {"kestran.conf:3: unknown key \"shell\" in [hook]; ignored",
                      "kestran.conf:5: unknown section [pager]; its keys are ignored"}},
        SettingsCase{"KeyBeforeAnySection",
                     "command = /bin/true\n",
                     "",
                     10,
                     {"kestran.conf:1: key \"command\" comes before any [section]; ignored"}},
        SettingsCase{"RelativeCommand",
                     "[hook]\ncommand = notify-send\n",
                     "",
                     10,
                     {"kestran.conf:2: command must be an absolute path (starting with /), not "
                      "\"notify-send\"; the setting keeps its earlier value"}},
        bad_timeout("TimeoutZero", "0"), bad_timeout("TimeoutWithAUnit", "10s"),
        bad_timeout("TimeoutPastAnHour", "3601"), bad_timeout("TimeoutNegative", "-1"),
        bad_timeout("TimeoutBeyondAnyInteger", "99999999999"),
        SettingsCase{"KeySetTwiceTheLastCounts",
                     "[hook]\ntimeout = 4\ntimeout = 5\n",
                     "",
                     5,
                     {"kestran.conf:3: \"timeout\" is set again; this line's value counts"}},
        SettingsCase{"NotAnIniLineAndTheLinesAfterItStillCount",
                     "[hook]\nthis is not a setting\ncommand = /bin/true\n",
                     "/bin/true",
                     10,
                     {"kestran.conf:2: not a [section] or key = value line; ignored"}},
        SettingsCase{"AnIndentedLineIsNoContinuation",
                     "[hook]\ncommand = /bin/true\n    timeout = 4\n",
                     "/bin/true",
                     4,
                     {}},
        SettingsCase{"AnOverlongLineIsReportedAndTheNextStillCounts",
                     "[hook]\n" + kLongComment + "\ncommand = /bin/true\n",
                     "/bin/true",
                     10,
                     {"kestran.conf:2: line longer than 197 characters; ignored"}},
        SettingsCase{"EmptyCommandIsNoHook", "[hook]\ncommand =\n", "", 10, {}}),
    [](const ::testing::TestParamInfo<SettingsCase>& param_info) { return param_info.param.name; });

struct ListenCase {
  std::string name;
  std::string value;
  std::optional<ListenAddress> listen;  // what [ncid] ends up with
  std::string problem;                  // the reason the user reads, when refused
};

void PrintTo(const ListenCase& c, std::ostream* out) {
  *out << c.name;
}

class NcidListen : public ::testing::TestWithParam<ListenCase> {};

TEST_P(NcidListen, TakesHostAndPortOrSaysWhyNot) {
  const ListenCase& c = GetParam();
  const LoadedSettings loaded = parse_settings("[ncid]\nlisten = " + c.value + "\n", "k.conf");
  EXPECT_EQ(loaded.settings.ncid.listen, c.listen);
  if (c.problem.empty()) {
    EXPECT_TRUE(loaded.problems.empty());
  } else {
    ASSERT_EQ(loaded.problems.size(), 1U);
    EXPECT_EQ(loaded.problems[0].message(), "k.conf:2: listen must be host:port (" + c.problem +
                                                "), not \"" + c.value +
                                                "\"; the setting keeps its earlier value");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NcidListen,
    ::testing::Values(ListenCase{"Ipv4", "127.0.0.1:3333", ListenAddress{"127.0.0.1", 3333}, ""},
                      ListenCase{"Ipv6InBrackets", "[::1]:3333", ListenAddress{"::1", 3333}, ""},
                      ListenCase{"Name", "localhost:65535", ListenAddress{"localhost", 65535}, ""},
                      ListenCase{"NoPort", "127.0.0.1", std::nullopt, "no :port"},
                      ListenCase{"NoHost", ":3333", std::nullopt, "no host before the :port"},
                      ListenCase{"PortZero", "127.0.0.1:0", std::nullopt,
                                 "the port must be a number from 1 to 65535, not \"0\""},
                      ListenCase{"PortTooHigh", "127.0.0.1:65536", std::nullopt,
                                 "the port must be a number from 1 to 65535, not \"65536\""},
                      ListenCase{"PortNotANumber", "127.0.0.1:ncid", std::nullopt,
                                 "the port must be a number from 1 to 65535, not \"ncid\""},
                      ListenCase{"BareIpv6", "::1:3333", std::nullopt,
                                 "an IPv6 address must stand in [ ]"},
                      ListenCase{"UnclosedBracket", "[::1:3333", std::nullopt,
                                 "an unclosed [ around the IPv6 address"}),
    [](const ::testing::TestParamInfo<ListenCase>& param_info) { return param_info.param.name; });

TEST(SettingsFile, AMissingFileIsTheDefaultsAndNoProblem) {
  TestDirectory directory("settings");
  const LoadedSettings loaded = load_settings((directory.path() / "kestran.conf").string());
  EXPECT_FALSE(loaded.settings.hook.on());
  EXPECT_TRUE(loaded.problems.empty());
}

TEST(SettingsFile, AFileThatCannotBeReadIsReportedWithItsReason) {
  TestDirectory directory("settings");
  const std::string path = directory.path().string();  // a directory, not a file
  const LoadedSettings loaded = load_settings(path);
  EXPECT_FALSE(loaded.settings.hook.on());
  ASSERT_EQ(loaded.problems.size(), 1U);
  EXPECT_THAT(loaded.problems[0].message(), ::testing::StartsWith(path + ": cannot be read ("));
}

TEST(SettingsFile, ProblemsNameTheFileByItsPath) {
  TestDirectory directory("settings");
  const auto path = directory.path() / "kestran.conf";
  std::ofstream(path) << "[hook]\ncommand = /bin/true\ntimeout = soon\n";
  const LoadedSettings loaded = load_settings(path.string());
  EXPECT_EQ(loaded.settings.hook.command, "/bin/true");
  ASSERT_EQ(loaded.problems.size(), 1U);
  EXPECT_THAT(loaded.problems[0].message(), ::testing::StartsWith(path.string() + ":3: timeout"));
}

}  // namespace
}  // namespace kestran
