// kestran.conf as the user writes it: what each text sets, and for every line that
// does not count, the file, line and reason the user is told.
#include "settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_directory.h"

namespace kestran {
namespace {

// One text of kestran.conf with the hook settings and the complete list of messages it must lead
// to. A text may be partly wrong: the good lines count all the same, so both sides are checked in
// each case.
struct SettingsCase {
  std::string name;
  std::string text;
  std::string command;  // what [hook] ends up with
  // 10 where the text sets none or only refused ones, which is the default.
  int timeout_seconds;
  // In the order of the lines, and complete: an extra message fails the case just as a missing one
  // does.
  std::vector<std::string> problems;  // as the user reads them
};

// GoogleTest finds this by the type's namespace and uses it to show the parameter; a failing case
// then prints its name and not all its fields. It has to stay in the same namespace as
// SettingsCase.
void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

class SettingsText : public ::testing::TestWithParam<SettingsCase> {};

// The second argument of parse_settings is only the name put in front of each message; no file is
// opened. The messages are compared as finished text, so a change of wording in the parser has to
// be made here too.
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

// 202 characters, over the 197 that a line may have. It is a comment, which shows that the length
// counts even for a line that would set nothing.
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
                      "kestran.conf:4: unknown section [pager]; its keys are ignored"}},
        SettingsCase{"EachUnknownSectionOnItsOwnLineWithOrWithoutKeys",
                     "[pager]\n[hook]\ncommand = /bin/true\n[Pager]\nport = 2\n",
                     "/bin/true",
                     10,
                     {"kestran.conf:1: unknown section [pager]; its keys are ignored",
                      "kestran.conf:4: unknown section [Pager]; its keys are ignored"}},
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
        SettingsCase{"EveryUnreadableLineIsReported",
                     "[hook]\n[hook\ncommand = /bin/true\njust words\n[hook ; ]\ntimeout ; = 4\n"
                     "timeout = 5\n",
                     "/bin/true",
                     5,
                     {"kestran.conf:2: not a [section] or key = value line; ignored",
                      "kestran.conf:4: not a [section] or key = value line; ignored",
                      "kestran.conf:5: not a [section] or key = value line; ignored",
                      "kestran.conf:6: not a [section] or key = value line; ignored"}},
        SettingsCase{"AByteOrderMarkBeforeTheFirstSection",
                     "\xEF\xBB\xBF[hook]\ncommand: /bin/true\n",
                     "/bin/true",
                     10,
                     {}},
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

// What a [mqtt] section must give. The port is 1883 wherever the text names none, even with no
// broker at all, so a case without a broker expects it too.
struct MqttCase {
  std::string name;
  std::string text;  // after "[mqtt]\n"
  std::string host;
  int port;
  std::string topic;
  bool discovery;
  std::vector<std::string> problems;
};

void PrintTo(const MqttCase& c, std::ostream* out) {
  *out << c.name;
}

class MqttSettingsText : public ::testing::TestWithParam<MqttCase> {};

// Checks all four values in each case, so a refused line that changed some other setting would be
// noticed.
TEST_P(MqttSettingsText, SetsTheBrokerAndReportsEachLineThatDoesNotCount) {
  const MqttCase& c = GetParam();
  const LoadedSettings loaded = parse_settings("[mqtt]\n" + c.text, "kestran.conf");
  EXPECT_EQ(loaded.settings.mqtt.host, c.host);
  EXPECT_EQ(loaded.settings.mqtt.port, c.port);
  EXPECT_EQ(loaded.settings.mqtt.topic, c.topic);
  EXPECT_EQ(loaded.settings.mqtt.discovery, c.discovery);
  std::vector<std::string> messages;
  for (const SettingsProblem& problem : loaded.problems) messages.push_back(problem.message());
  EXPECT_THAT(messages, ::testing::ElementsAreArray(c.problems));
}

// A [mqtt] whose broker line is refused for `reason`.
MqttCase bad_broker(const std::string& name, const std::string& value, const std::string& reason) {
  // A broker line is taken or refused as a whole: "host:0" has a usable host, yet the host stays
  // empty and the port stays 1883. The reason goes into the brackets of the message, followed by
  // the value as the user wrote it.
  return {name,
          "broker = " + value + "\n",
          "",
          1883,
          "",
          false,
          {"kestran.conf:2: broker must be host:port (" + reason + "), not \"" + value +
           "\"; the setting keeps its earlier value"}};
}

// The brackets of an IPv6 address are not part of the host: "[::1]:1884" gives "::1" and 1884.
// Without them "::1:1883" can't be split into host and port with certainty, so it is refused. 0
// and 65536 are the first bad ports on either side of the range. A URL is refused for its host,
// not for the text after its colon. The wildcard topic, the unknown discovery value and the
// relative tls_ca each leave the defaults standing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MqttSettingsText,
    ::testing::Values(
        MqttCase{"Absent", "", "", 1883, "", false, {}},
        MqttCase{"HostAndPort", "broker = 192.168.1.5:8883\n", "192.168.1.5", 8883, "", false, {}},
        MqttCase{"PortByDefault", "broker = broker.lan\n", "broker.lan", 1883, "", false, {}},
        MqttCase{"Ipv6InBrackets", "broker = [::1]:1884\n", "::1", 1884, "", false, {}},
        MqttCase{"Ipv6PortByDefault", "broker = [::1]\n", "::1", 1883, "", false, {}},
        MqttCase{"TopicAndDiscovery",
                 "broker = 127.0.0.1\ntopic = home/phone\ndiscovery = homeassistant\n",
                 "127.0.0.1",
                 1883,
                 "home/phone",
                 true,
                 {}},
        MqttCase{"DiscoveryOff", "discovery = off\n", "", 1883, "", false, {}},
        bad_broker("PortZero", "host:0", "the port must be a number from 1 to 65535, not \"0\""),
        bad_broker("PortPastTheLast", "host:65536",
                   "the port must be a number from 1 to 65535, not \"65536\""),
        bad_broker("PortNotANumber", "host:mqtt",
                   "the port must be a number from 1 to 65535, not \"mqtt\""),
        bad_broker("NoHost", ":1883", "no host before the :port"),
        bad_broker("AUrl", "mqtt://host", "not a host name or address"),
        bad_broker("Ipv6WithoutBrackets", "::1:1883", "an IPv6 address must stand in [ ]"),
        MqttCase{"WildcardTopic",
                 "topic = home/#\n",
                 "",
                 1883,
                 "",
                 false,
                 {"kestran.conf:2: topic must be a topic without + or #, not starting with / or $ "
                  "and not ending with /, not \"home/#\"; the setting keeps its earlier value"}},
        MqttCase{"UnknownDiscovery",
                 "discovery = yes\n",
                 "",
                 1883,
                 "",
                 false,
                 {"kestran.conf:2: discovery must be homeassistant or off, not \"yes\"; the "
                  "setting keeps its earlier value"}},
        MqttCase{"RelativeCaFile",
                 "tls_ca = ca.crt\n",
                 "",
                 1883,
                 "",
                 false,
                 {"kestran.conf:2: tls_ca must be an absolute path (starting with /), not "
                  "\"ca.crt\"; the setting keeps its earlier value"}}),
    [](const ::testing::TestParamInfo<MqttCase>& param_info) { return param_info.param.name; });

// The password file: read when it is the owner's alone, refused otherwise, and its
// contents in no problem the user is told.
class MqttPasswordFile : public ::testing::Test {
 protected:
  // The text is written before the permissions are set, as a mode without owner_write could keep
  // the stream from opening the file. The temporary stream closes at the end of its statement, so
  // the contents are on disk by then. The given permissions replace the old ones altogether.
  std::string password_file(const std::string& text, std::filesystem::perms perms) {
    const auto path = directory_.path() / "mqtt.password";
    std::ofstream(path) << text;
    std::filesystem::permissions(path, perms);
    return path.string();
  }
  // The password_file line is the fourth, which is why the messages below begin with
  // "kestran.conf:4". The other lines are good, so any problem reported comes from the password
  // file.
  static LoadedSettings parse(const std::string& path) {
    return parse_settings(
        "[mqtt]\nbroker = 127.0.0.1\nusername = me\npassword_file = " + path + "\n",
        "kestran.conf");
  }
  // All messages in one string, each ended by a line feed; it is empty when there are none.
  // Comparing the whole string checks the number of problems along with their wording.
  static std::string all_problems(const LoadedSettings& loaded) {
    std::string text;
    for (const SettingsProblem& problem : loaded.problems) text += problem.message() + "\n";
    return text;
  }
  TestDirectory directory_{"settings"};
};

// Only the first line is taken, without its line feed; the space inside it belongs to the
// password. The mode is 0600, the owner's alone.
TEST_F(MqttPasswordFile, ItsFirstLineIsThePassword) {
  const LoadedSettings loaded =
      parse(password_file("s3cret word\nsecond line\n", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write));
  EXPECT_TRUE(loaded.problems.empty()) << all_problems(loaded);
  EXPECT_EQ(loaded.settings.mqtt.username, "me");
  EXPECT_EQ(loaded.settings.mqtt.password, "s3cret word");
}

// The mode is 0644. The message is compared in full, which is what shows that it gives the path
// but not the contents, and the password stays empty although the file could have been read.
TEST_F(MqttPasswordFile, OneOthersMayReadIsRefusedWithoutSayingThePassword) {
  const std::string path = password_file(
      "s3cret\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const LoadedSettings loaded = parse(path);
  EXPECT_EQ(loaded.settings.mqtt.password, "");
  EXPECT_EQ(all_problems(loaded), "kestran.conf:4: password_file " + path +
                                      " may be read by others than its owner; refused (chmod 600 "
                                      "it); the setting keeps its earlier value\n");
}

TEST_F(MqttPasswordFile, AMissingOrEmptyOneIsReported) {
  // A path in the test's directory at which no file is made, so that opening it fails for that
  // reason alone.
  const std::string missing = (directory_.path() / "none").string();
  EXPECT_EQ(all_problems(parse(missing)),
            "kestran.conf:4: password_file " + missing +
                " cannot be read (No such file or directory); the setting keeps its earlier "
                "value\n");
  // The first line is empty and the second isn't used in its place. Mode 0400 gets past the check
  // of permissions, so the complaint is about the contents.
  const std::string empty = password_file("\nsecond\n", std::filesystem::perms::owner_read);
  EXPECT_THAT(all_problems(parse(empty)),
              ::testing::HasSubstr("holds no password on its first line"));
  // Refused for its form: no file of that name has to exist.
  EXPECT_THAT(all_problems(parse("relative/file")),
              ::testing::HasSubstr("password_file must be an absolute path"));
}

// One value of the listen key, with either the address it gives or the reason it is refused; in
// the refused cases `listen` is empty.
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

// The file is called "k.conf" here, and the messages must carry that name. An empty `problem`
// means that the value is taken and nothing at all is reported; otherwise there must be exactly
// one message, built from the reason and the value.
TEST_P(NcidListen, TakesHostAndPortOrSaysWhyNot) {
  const ListenCase& c = GetParam();
  const LoadedSettings loaded = parse_settings("[ncid]\nlisten = " + c.value + "\n", "k.conf");
  EXPECT_EQ(loaded.settings.ncid.listen, c.listen);
  if (c.problem.empty()) {
    EXPECT_TRUE(loaded.problems.empty());
  } else {
    // ASSERT and not EXPECT: with no problem in the list the next line would read past its end.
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

// The lines of a [source] section, the two settings they give, and the message for a bad one.
struct SourceCase {
  std::string name;
  std::string text;                   // the [source] section's lines
  std::optional<ListenAddress> ncid;  // where calls come from then (none: the modem)
  bool server_log = false;
  // The whole message with its line feed, as problem_lines gives it, whereas ListenCase holds only
  // the reason within the message.
  std::string problem;  // the one problem reported, when one is
};

void PrintTo(const SourceCase& c, std::ostream* out) {
  *out << c.name;
}

// One string of all the messages, each with a line feed after it, so that a single comparison
// checks both their text and their number.
std::string problem_lines(const LoadedSettings& loaded) {
  std::string text;
  for (const SettingsProblem& problem : loaded.problems) text += problem.message() + "\n";
  return text;
}

class SourceSection : public ::testing::TestWithParam<SourceCase> {};

// Both settings are checked each time, so a refused address must leave `ncid` empty and a refused
// server_log must leave it false.
TEST_P(SourceSection, NamesTheNcidServerByItsAddressOrSaysWhyNot) {
  const SourceCase& c = GetParam();
  const LoadedSettings loaded = parse_settings("[source]\n" + c.text, "k.conf");
  EXPECT_EQ(loaded.settings.source.ncid, c.ncid);
  EXPECT_EQ(loaded.settings.source.server_log, c.server_log);
  if (c.problem.empty()) {
    // On failure this prints the messages nobody expected, which the size of the list alone
    // wouldn't tell.
    EXPECT_TRUE(loaded.problems.empty()) << problem_lines(loaded);
  } else {
    EXPECT_EQ(problem_lines(loaded), c.problem);
  }
}

// Here a name is refused even with a good port, though [ncid] accepts one for listen: the server
// has to be given by its IP address. A missing port is an error, as there is no default.
// server_log takes yes or no and nothing like them, so "1" is refused and the setting stays false.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceSection,
    ::testing::Values(
        SourceCase{"None", "", std::nullopt, false, ""},
        SourceCase{"Ipv4", "ncid = 127.0.0.1:3333\n", ListenAddress{"127.0.0.1", 3333}, false, ""},
        SourceCase{"Ipv6WithTheServersLog", "ncid = [::1]:3333\nserver_log = yes\n",
                   ListenAddress{"::1", 3333}, true, ""},
        SourceCase{"AName", "ncid = ncid.example:3333\n", std::nullopt, false,
                   "k.conf:2: ncid must be the server's IP address (such as 192.168.1.2:3333), "
                   "not a name: \"ncid.example:3333\"; the setting keeps its earlier value\n"},
        SourceCase{"NoPort", "ncid = 127.0.0.1\n", std::nullopt, false,
                   "k.conf:2: ncid must be host:port (no :port), not \"127.0.0.1\"; the setting "
                   "keeps its earlier value\n"},
        SourceCase{"ServerLogNeitherYesNorNo", "server_log = 1\n", std::nullopt, false,
                   "k.conf:2: server_log must be yes or no, not \"1\"; the setting keeps its "
                   "earlier value\n"}),
    [](const ::testing::TestParamInfo<SourceCase>& param_info) { return param_info.param.name; });

// The directory is new and nothing is written to it, so the path surely names no file. Having no
// settings file is a normal state and must not be reported.
TEST(SettingsFile, AMissingFileIsTheDefaultsAndNoProblem) {
  TestDirectory directory("settings");
  const LoadedSettings loaded = load_settings((directory.path() / "kestran.conf").string());
  EXPECT_FALSE(loaded.settings.hook.on());
  EXPECT_TRUE(loaded.problems.empty());
}

// Opening or reading a directory as a file fails for a reason other than absence, and that must be
// told, unlike a missing file. The message has no line number, because no line was read.
TEST(SettingsFile, AFileThatCannotBeReadIsReportedWithItsReason) {
  TestDirectory directory("settings");
  const std::string path = directory.path().string();  // a directory, not a file
  const LoadedSettings loaded = load_settings(path);
  EXPECT_FALSE(loaded.settings.hook.on());
  ASSERT_EQ(loaded.problems.size(), 1U);
  // Compared only up to the bracket, since the words inside are the system's own.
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

// It names the program run for each call: refused whole, unread, when others may
// write it or when it is far larger than any settings file.
TEST(SettingsFile, OneOthersMayWriteOrFarTooLargeIsRefusedWhole) {
  TestDirectory directory("settings");
  const auto path = directory.path() / "kestran.conf";
  std::ofstream(path) << "[hook]\ncommand = /bin/true\n";
  // Adds the one bit to the mode the file was made with. The contents are good, so the hook can be
  // off only because the file was refused.
  std::filesystem::permissions(path, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  LoadedSettings loaded = load_settings(path.string());
  EXPECT_FALSE(loaded.settings.hook.on());
  ASSERT_EQ(loaded.problems.size(), 1U);
  EXPECT_THAT(loaded.problems[0].message(),
              ::testing::HasSubstr("others than its owner may write it; refused (chmod go-w " +
                                   path.string() + "); every setting keeps its default"));

  // Taken back before the size is tested; otherwise the permissions would still be reason enough
  // to refuse the file.
  std::filesystem::permissions(path, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  // Growing a file this way fills it with zero bytes, so the good text still stands at its start.
  // At 65537 bytes it is one over the limit and must not be read even in part.
  std::filesystem::resize_file(path, kLargestSettingsFile + 1);
  loaded = load_settings(path.string());
  EXPECT_FALSE(loaded.settings.hook.on());
  ASSERT_EQ(loaded.problems.size(), 1U);
  // The message names the limit and not the file's real size, so it is the same for every file
  // that is too large.
  EXPECT_EQ(loaded.problems[0].message(),
            path.string() +
                ": more than 65536 bytes, over the limit of 65536 bytes (64 KiB); not read; "
                "every setting keeps its default");

  std::filesystem::resize_file(path, kLargestSettingsFile);  // the limit itself is read
  // At exactly 65536 bytes the command at the start counts again. Only the hook is checked, not
  // the list of problems, as zero bytes still follow the text.
  EXPECT_TRUE(load_settings(path.string()).settings.hook.on());
}

}  // namespace
}  // namespace kestran

namespace kestran {
namespace {

// [block]: each key's good values and what a bad one is told.
TEST(BlockSettingsText, DefaultsAnswerAndHangUpWithAth1AndAth0TwoSecondsApart) {
  // An empty text gives the values used when there is no [block] section. The block settings are
  // copied out, because the loaded settings they come from are gone at the end of the statement.
  const BlockSettings block = parse_settings("", "kestran.conf").settings.block;
  EXPECT_FALSE(block.block_withheld);
  EXPECT_FALSE(block.only_known);
  EXPECT_EQ(block.offhook, "ATH1");
  EXPECT_EQ(block.onhook, "ATH0");
  EXPECT_EQ(block.offhook_seconds, 2);
}

TEST(BlockSettingsText, TakesEveryKeyAndReportsEachBadValue) {
  const LoadedSettings loaded = parse_settings(
      "[block]\nwithheld = block\nonly_known = yes\noffhook = AT&H1\nonhook = at h0\n"
      "offhook_seconds = 5\n"
      "withheld = sometimes\noffhook = H1\nonhook = ATH0\x1b[2J\noffhook_seconds = 31\n",
      "kestran.conf");
  const BlockSettings& block = loaded.settings.block;
  EXPECT_TRUE(block.block_withheld);
  EXPECT_TRUE(block.only_known);
  EXPECT_EQ(block.offhook, "AT&H1");
  EXPECT_EQ(block.onhook, "at h0");
  EXPECT_EQ(block.offhook_seconds, 5);
  std::vector<std::string> messages;
  for (const SettingsProblem& problem : loaded.problems) messages.push_back(problem.message());
  // The ending that the four refusals share; the notices of a repeated key don't have it.
  const std::string kept = "; the setting keeps its earlier value";
  // The order counts as well: by line, and within a line the repeat before the refusal. "H1" is
  // refused for lacking AT; the onhook value does start with AT but holds an escape character,
  // which isn't printable; 31 is one second over the longest allowed.
  EXPECT_THAT(
      messages,
      ::testing::ElementsAre(
          "kestran.conf:7: \"withheld\" is set again; this line's value counts",
          "kestran.conf:7: withheld must be ring or block, not \"sometimes\"" + kept,
          "kestran.conf:8: \"offhook\" is set again; this line's value counts",
          "kestran.conf:8: offhook must be a modem command starting with AT, at most 40 "
          "printable characters, not \"H1\"" +
              kept,
          "kestran.conf:9: \"onhook\" is set again; this line's value counts",
          "kestran.conf:9: onhook must be a modem command starting with AT, at most 40 "
          "printable characters, not \"ATH0\x1b[2J\"" +
              kept,
          "kestran.conf:10: \"offhook_seconds\" is set again; this line's value counts",
          "kestran.conf:10: offhook_seconds must be a whole number of seconds from 1 to 30, not "
          "\"31\"" +
              kept));
}

}  // namespace
}  // namespace kestran
