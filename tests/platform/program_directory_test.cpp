// Where the files go: the choice from the environment and the executable's
// directory, the private data directory made on first use, and the manual found
// where an installation puts it.
#include "platform/program_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_directory.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

// Checks how the program directory is settled, in two stages. A table of made-up facts goes
// through choose_program_directory, and each row compares both the path and the reason, since one
// path can be reached for different reasons. The remaining tests work on real scratch directories:
// they prepare a chosen directory, detect an installation and look up the manual. Small helpers
// build the facts by value, so they nest freely and a row states only what differs from the base.
struct ChoiceCase {
  const char* name;
  DirectoryFacts facts;
  std::string path;
  DirectoryReason reason;
};

// Base facts for a row: a fixed home and executable directory, with the two flags given. The
// environment overrides are not assigned here, so a row that needs them wraps this in with_home.
DirectoryFacts facts(bool holds_config, bool writable) {
  DirectoryFacts result;
  result.executable_directory = "/usr/local/bin";
  result.home = "/home/ann";
  result.executable_directory_holds_config = holds_config;
  result.executable_directory_writable = writable;
  return result;
}

// A null argument leaves that variable as the base had it, so a row can set one without the other.
DirectoryFacts with_home(DirectoryFacts base, const char* kestran_home, const char* xdg) {
  if (kestran_home != nullptr) base.kestran_home = kestran_home;
  if (xdg != nullptr) base.xdg_data_home = xdg;
  return base;
}

// Resets the optional rather than storing an empty string, so the row stands for a home that is
// absent.
DirectoryFacts without_home(DirectoryFacts base) {
  base.home.reset();
  return base;
}

// The executable beside a share/kestran: an installation everyone runs.
DirectoryFacts installed(DirectoryFacts base) {
  base.installed = true;
  return base;
}

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, GoesWhereTheUserExpects) {
  const ProgramDirectoryChoice choice = choose_program_directory(GetParam().facts);
  EXPECT_EQ(choice.path, GetParam().path);
  EXPECT_EQ(choice.reason, GetParam().reason);
}

// The rows fix the precedence. KESTRAN_HOME wins even over an installed copy; otherwise an
// installed copy skips its bin directory, whatever the flags say. For example, facts(true, true)
// alone has a config beside the program, but wrapped in installed it gives
// /home/ann/.local/share/kestran. XDG_DATA_HOME replaces the .local/share part, so /data becomes
// /data/kestran.
INSTANTIATE_TEST_SUITE_P(
    Directories, ChoiceTest,
    ::testing::Values(
        ChoiceCase{"KestranHomeComesFirst", with_home(facts(true, true), "/srv/calls", "/x"),
                   "/srv/calls", DirectoryReason::kFromEnvironment},
        ChoiceCase{"AConfigBesideTheProgramKeepsItThere", facts(true, false), "/usr/local/bin",
                   DirectoryReason::kHoldsConfig},
        ChoiceCase{"AWritableProgramDirectoryIsUsed", facts(false, true), "/usr/local/bin",
                   DirectoryReason::kWritable},
        ChoiceCase{"ASharedProgramGoesToTheDataHome", facts(false, false),
                   "/home/ann/.local/share/kestran", DirectoryReason::kUserData},
        ChoiceCase{"XdgDataHomeIsHonoured", with_home(facts(false, false), nullptr, "/data"),
                   "/data/kestran", DirectoryReason::kUserData},
        // Without a data directory the reason says so, not "writable".
        ChoiceCase{"WithoutAnyHomeTheProgramDirectoryStays", without_home(facts(false, false)),
                   "/usr/local/bin", DirectoryReason::kNoDataDirectory},
        // What root (who may write it) or an administrator left in an installed
        // bin directory never becomes anyone's program directory.
        ChoiceCase{"AnInstalledCopyNeverTakesItsBinDirectory", installed(facts(true, true)),
                   "/home/ann/.local/share/kestran", DirectoryReason::kInstalled},
        ChoiceCase{"AnInstalledCopyHonoursXdgDataHome",
                   with_home(installed(facts(false, true)), nullptr, "/data"), "/data/kestran",
                   DirectoryReason::kInstalled},
        ChoiceCase{"AnInstalledCopyStillHonoursKestranHome",
                   with_home(installed(facts(true, true)), "/srv/calls", nullptr), "/srv/calls",
                   DirectoryReason::kFromEnvironment},
        ChoiceCase{"AnInstalledCopyWithoutAnyHomeHasNoDirectory",
                   without_home(installed(facts(true, true))), "",
                   DirectoryReason::kNoDataDirectory}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique in the table and hold only
      // letters, digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(ProgramDirectoryTest, TheDataDirectoryIsMadePrivateOnFirstUse) {
  TestDirectory scratch("kestran-home");
  // The share level is not created here, so preparing the path has to make the missing parent as
  // well.
  const std::string path = scratch.path().string() + "/share/kestran";
  ASSERT_FALSE(prepare_program_directory({path, DirectoryReason::kUserData}).has_value());
  // An exact comparison with mode 0700: any permission bit for group or others fails it.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
  // Once there, it is used as it is.
  EXPECT_FALSE(prepare_program_directory({path, DirectoryReason::kUserData}).has_value());
}

TEST(ProgramDirectoryTest, AFileInTheDataDirectorysPlaceIsReported) {
  TestDirectory scratch("kestran-home");
  const std::string path = scratch.path().string() + "/kestran";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next call.
  std::ofstream(path) << "not a directory";
  const auto error = prepare_program_directory({path, DirectoryReason::kUserData});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), path + ": not a directory");
}

TEST(ProgramDirectoryTest, ChoosingNoDirectoryIsReportedWithWhatToSet) {
  // The same pair that the table expects for an installed copy without any home. The reason alone
  // does not mean an empty path: a copy that is not installed keeps /usr/local/bin with it.
  const auto error = prepare_program_directory({"", DirectoryReason::kNoDataDirectory});
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->reason.find("set KESTRAN_HOME, XDG_DATA_HOME or HOME"), std::string::npos);
}

TEST(ProgramDirectoryTest, AnInstallationIsKnownByTheShareDirectoryBesideItsBin) {
  TestDirectory scratch("kestran-install");
  const std::string prefix = scratch.path().string();
  fs::create_directories(prefix + "/bin");
  // A bin directory alone is not enough. The second call sees the directory made in between, so
  // the answer must come from the disk each time.
  EXPECT_FALSE(facts_of_this_process(prefix + "/bin").installed);
  fs::create_directories(prefix + "/share/kestran");
  EXPECT_TRUE(facts_of_this_process(prefix + "/bin").installed);
}

TEST(ProgramDirectoryTest, TheManualComesFromTheProgramDirectoryElseTheInstallation) {
  TestDirectory scratch("kestran-install");
  const std::string prefix = scratch.path().string();
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/share/kestran");
  fs::create_directories(prefix + "/home");
  std::ofstream(prefix + "/share/kestran/manual.doc") << "installed";
  // Canonical form removes any dot-dot steps, so a result spelled through bin/.. would still
  // match.
  EXPECT_EQ(fs::weakly_canonical(find_manual(prefix + "/home", prefix + "/bin")),
            fs::path(prefix + "/share/kestran/manual.doc"));
  // The installed manual stays in place, so the next check proves precedence and not just a
  // fallback.
  std::ofstream(prefix + "/home/manual.doc") << "own";
  EXPECT_EQ(find_manual(prefix + "/home", prefix + "/bin"), prefix + "/home/manual.doc");
}

}  // namespace
}  // namespace kestran
