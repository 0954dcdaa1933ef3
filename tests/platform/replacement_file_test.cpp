// Replacing a file through a scratch file: whatever was planted under the scratch
// name is removed, never written through; what the replacement is created with and
// keeps of the old file's permissions; and the old files that are not replaced.
#include "platform/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/test_directory.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOldContents = "old contents\r\n";
constexpr std::string_view kNewContents = "new contents\r\n";
constexpr std::string_view kVictimContents = "someone else's file\r\n";

// Binary mode and a temporary stream: the bytes are written as given, and the file is closed when
// the statement ends.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  // Runs one whole replacement: new contents into the scratch file, then commit onto the target.
  // No value means success. The ReplacementFile is destroyed on return, so the tests see the
  // directory as it is left behind afterwards.
  std::optional<PlatformError> replace() {
    ReplacementFile file(scratch_.string());
    file.write(kNewContents);
    return file.commit(target_.string());
  }

  // First of the members, because the paths below are built from it.
  TestDirectory directory_{"kestran-replacement"};
  fs::path target_ = directory_.path() / "names.dat";
  fs::path scratch_ = directory_.path() / "names.dat.new";
  fs::path victim_ = directory_.path() / "victim";
};

// What may lie under the scratch name before a replacement.
struct PlantedScratch {
  const char* name;
  std::function<void(const fs::path& scratch, const fs::path& victim)> plant;
};

// gtest finds this by its argument type and prints the name, not the raw bytes of the struct, when
// a case fails.
void PrintTo(const PlantedScratch& planted, std::ostream* out) {
  *out << planted.name;
}

class PlantedScratchTest : public ReplacementFileTest,
                           public ::testing::WithParamInterface<PlantedScratch> {};

TEST_P(PlantedScratchTest, IsRemovedAndWhatItLeadsToStaysUnchanged) {
  write_text(target_, kOldContents);
  write_text(victim_, kVictimContents);
  GetParam().plant(scratch_, victim_);

  ASSERT_EQ(replace(), std::nullopt);
  EXPECT_EQ(file_text(victim_), kVictimContents);
  // symlink_status looks at the name itself. Had the planted link been moved into place, the
  // target would show here as a link, even if reading it gave the right text.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target_)));
  EXPECT_EQ(file_text(target_), kNewContents);
  // Again without following links: for a link to nowhere, fs::exists on the plain path would say
  // no while the link was still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_)));
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedScratchTest,
    ::testing::Values(PlantedScratch{"LinkToAnotherFile",
                                     [](const fs::path& scratch, const fs::path& victim) {
                                       fs::create_symlink(victim, scratch);
                                     }},
                      PlantedScratch{"LinkToNowhere",
                                     [](const fs::path& scratch, const fs::path& victim) {
                                       fs::create_symlink(victim.string() + ".missing", scratch);
                                     }},
                      PlantedScratch{"HardLinkToAnotherFile",
                                     [](const fs::path& scratch, const fs::path& victim) {
                                       // Scratch and victim are now two names of one file, with no
                                       // link to notice; opening the scratch name and truncating
                                       // it would empty the victim.
                                       fs::create_hard_link(victim, scratch);
                                     }},
                      PlantedScratch{"Pipe",
                                     [](const fs::path& scratch, const fs::path&) {
                                       ::mkfifo(scratch.c_str(), 0600);
                                     }},
                      PlantedScratch{"LongerLeftover",
                                     [](const fs::path& scratch, const fs::path&) {
                                       // The new text has 14 bytes; written over this leftover
                                       // without truncation, it would leave 986 x characters
                                       // behind it.
                                       write_text(scratch, std::string(1000, 'x'));
                                     }}),
    [](const ::testing::TestParamInfo<PlantedScratch>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(ReplacementFileTest, ANewFileIsPrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    // The first round leaves a target with mode 0600, and a replacement takes over the old file's
    // permissions. Without the removal the second round would test that and not the creation of a
    // new file.
    fs::remove(target_);
    const ScopedUmask umask(mask);
    ASSERT_EQ(replace(), std::nullopt);
    EXPECT_EQ(file_permissions(target_), 0600U) << "umask " << mask;
  }
}

TEST_F(ReplacementFileTest, TheReplacementTakesTheOldFilesPermissions) {
  write_text(target_, kOldContents);
  // 0640 differs from the 0600 that a new file gets, so the group's read bit shows that the old
  // permissions were carried over.
  fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const ScopedUmask umask(022);
  ASSERT_EQ(replace(), std::nullopt);
  EXPECT_EQ(file_text(target_), kNewContents);
  EXPECT_EQ(file_permissions(target_), 0640U);
}

// An old file that the replacement must leave as it is, and why.
struct KeptTarget {
  const char* name;
  std::function<void(const fs::path& target, const fs::path& victim)> make;
  const char* reason;
};

void PrintTo(const KeptTarget& kept, std::ostream* out) {
  *out << kept.name;
}

class KeptTargetTest : public ReplacementFileTest,
                       public ::testing::WithParamInterface<KeptTarget> {};

TEST_P(KeptTargetTest, IsRefusedWithTheReasonAndLeftAsItWas) {
  write_text(victim_, kVictimContents);
  GetParam().make(target_, victim_);
  // Taken without following links, so that for a link the type and permissions compared are those
  // of the link, not of the victim.
  const fs::file_status before = fs::symlink_status(target_);

  const std::optional<PlatformError> error = replace();
  ASSERT_NE(error, std::nullopt);
  EXPECT_EQ(error->what, target_.string());
  EXPECT_EQ(error->reason, GetParam().reason);
  EXPECT_EQ(fs::symlink_status(target_).type(), before.type());
  EXPECT_EQ(fs::symlink_status(target_).permissions(), before.permissions());
  EXPECT_EQ(file_text(victim_), kVictimContents);
  // A refusal must clear the scratch file away too.
  EXPECT_FALSE(fs::exists(scratch_));
}

INSTANTIATE_TEST_SUITE_P(
    Kept, KeptTargetTest,
    ::testing::Values(
        // Refused by its own permission bits, so for the superuser as well.
        KeptTarget{"ReadOnlyFile",
                   [](const fs::path& target, const fs::path&) {
                     // The text goes in before the write bits are taken away; afterwards an
                     // ordinary user could not open the file for writing.
                     write_text(target, kOldContents);
                     fs::permissions(target, fs::perms::owner_read | fs::perms::group_read |
                                                 fs::perms::others_read);
                   },
                   "Permission denied"},
        KeptTarget{"LinkToAnotherFile",
                   [](const fs::path& target, const fs::path& victim) {
                     fs::create_symlink(victim, target);
                   },
                   "not a regular file"},
        KeptTarget{"Directory",
                   [](const fs::path& target, const fs::path&) { fs::create_directory(target); },
                   "not a regular file"},
        KeptTarget{"Pipe",
                   [](const fs::path& target, const fs::path&) { ::mkfifo(target.c_str(), 0600); },
                   "not a regular file"}),
    [](const ::testing::TestParamInfo<KeptTarget>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace kestran
