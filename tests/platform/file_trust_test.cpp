// Whom files are trusted from, on real files: the modes that let others write a
// file or directory of settings, a link to such a file, and (as root, with the second
// user) files and links of another user; the call log's open, which follows only the
// user's own link and appends to no file of another user; and the bytes made safe
// for a terminal.
#include "platform/file_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

#include "platform/file_io.h"
#include "platform/problem_reports.h"
#include "platform/terminal_safe.h"
#include "tests/support/second_user.h"
#include "tests/support/test_directory.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives each test a scratch directory of real files and links. The entries start out owned by
// whoever runs the test, so a refusal can come only from the mode, until a test hands an entry to
// someone else.
class FileTrustTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (scratch_.path() / name).string(); }
  // Writes the text before setting the mode, and sets the mode outright, so the umask has no say
  // in it. An existing file of that name is emptied and given the new mode.
  std::string make_file(const std::string& name, fs::perms mode) const {
    std::ofstream(path(name)) << "text\n";
    fs::permissions(path(name), mode);
    return path(name);
  }
  TestDirectory scratch_{"kestran-trust"};
};

// This is mode 0600, the base to which the cases add single bits: with group write (0020) it
// becomes 0620.
constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(FileTrustTest, AFileThatOthersMayWriteIsRefusedWithItsModeAndTheFix) {
  struct Case {
    const char* name;
    fs::perms mode;
    const char* shown;  // empty: trusted
  };
  const Case cases[] = {
      {"private", kOwnerReadWrite, ""},
      {"readable by all", kOwnerReadWrite | fs::perms::group_read | fs::perms::others_read, ""},
      {"group may write", kOwnerReadWrite | fs::perms::group_write, "0620"},
      {"others may write", kOwnerReadWrite | fs::perms::others_write, "0602"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round reuses one name. That works because every mode in the table keeps the owner's
    // write bit, so the next round can open the file again.
    const std::string file = make_file("kestran.conf", c.mode);
    const auto refused = check_trusted_file(file);
    if (std::string_view(c.shown).empty()) {
      // The message is read only if the expectation fails, which is when there is a refusal to
      // read it from.
      EXPECT_FALSE(refused) << refused->message();
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->what, file);
    EXPECT_THAT(refused->reason, HasSubstr("owner "));
    // The whole sentence is matched, so the octal mode and the path in the chmod advice are both
    // pinned.
    EXPECT_THAT(refused->reason, HasSubstr(std::string("mode ") + c.shown +
                                           ": others than its owner may write it; refused "
                                           "(chmod go-w " +
                                           file + ")"));
  }
  // A file that does not exist is no refusal; a missing directory, tested further down, is one.
  EXPECT_FALSE(check_trusted_file(path("missing")));
}

TEST_F(FileTrustTest, ALinkIsAsTrustedAsWhatItLeadsToUnlessThatIsNoFile) {
  const std::string open = make_file("open", fs::perms::all);
  fs::create_symlink(open, path("to-open"));
  const auto refused = check_trusted_file(path("to-open"));
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->what, HasSubstr("(where the link leads)"));
  EXPECT_FALSE(check_trusted_entry(path("to-open")));  // the link's own entry is the user's
  // The link leads to a device, not a regular file, so the check lets it pass whoever owns the
  // device and whatever its mode.
  fs::create_symlink("/dev/zero", path("to-device"));
  EXPECT_FALSE(check_trusted_file(path("to-device")));
}

TEST_F(FileTrustTest, ADirectoryOthersMayWriteIsRefusedStickyOrNot) {
  const std::string directory = path("program");
  fs::create_directory(directory);
  fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  EXPECT_FALSE(check_trusted_directory(directory));
  // The modes are 1777 and 2770. The sticky bit only limits who may delete or rename entries;
  // others could still add files, so it does not excuse the write bits.
  for (const fs::perms mode : {fs::perms::all | fs::perms::sticky_bit,
                               fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid}) {
    fs::permissions(directory, mode);
    const auto refused = check_trusted_directory(directory);
    ASSERT_TRUE(refused);
    EXPECT_THAT(refused->reason, HasSubstr("refused (chmod go-w " + directory + ")"));
  }
  EXPECT_TRUE(check_trusted_directory(path("missing")));
}

TEST_F(FileTrustTest, TheUsersOwnLinkIsFollowedForAppending) {
  const std::string target = make_file("elsewhere.log", kOwnerReadWrite);
  fs::create_symlink(target, path("CALLER.LOG"));
  File log;
  // An empty result means success here, for the open and for the write.
  ASSERT_FALSE(log.open(path("CALLER.LOG"), OpenFor::kAppending));
  ASSERT_FALSE(log.write_all("call\n"));
  log.close();
  // The first line was there before the open, so this shows both that the link was followed and
  // that nothing was truncated.
  EXPECT_EQ(file_text(target), "text\ncall\n");
}

// Another user's entries, as root who can make them.
class OtherUsersFilesTest : public FileTrustTest {
 protected:
  // Skipping in the set-up keeps the test body from running, so no test sees a user that was never
  // filled in.
  void SetUp() override {
    auto found = second_user();
    if (const auto* why = std::get_if<std::string>(&found)) GTEST_SKIP() << *why;
    user_ = std::get<SecondUser>(found);
  }
  SecondUser user_;
};

TEST_F(OtherUsersFilesTest, AFileOfAnotherUserIsRefusedNamingTheOwner) {
  const std::string file = make_file("kestran.cfg", kOwnerReadWrite);
  // The mode stays 0600, which passes for the user's own file, so the owner alone causes the
  // refusal.
  ASSERT_TRUE(user_.take_over(file));
  const auto refused = check_trusted_file(file);
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->reason,
              HasSubstr("owner " + std::string(kSecondUserName) + " (uid " +
                        std::to_string(user_.uid) + "), mode 0600: it belongs to another user"));
}

TEST_F(OtherUsersFilesTest, AppendingNeitherFollowsAnotherUsersLinkNorWritesTheirFile) {
  const std::string victim = make_file("victim.txt", kOwnerReadWrite);
  fs::create_symlink(victim, path("CALLER.LOG"));
  // Only the link changes hands. The target still belongs to the test's user, so the refusal must
  // come from the link's owner.
  ASSERT_TRUE(user_.take_over(path("CALLER.LOG")));
  File log;
  auto refused = log.open(path("CALLER.LOG"), OpenFor::kAppending);
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->reason, HasSubstr("a link that another user made is not followed"));
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(file_text(victim), "text\n");

  // With mode 0777 the system itself would permit the write; the file's owner is what must stop
  // it.
  const std::string planted = make_file("LOG2", fs::perms::all);
  ASSERT_TRUE(user_.take_over(planted));
  refused = log.open(planted, OpenFor::kAppending);
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->reason, HasSubstr("the file belongs to another user"));
  EXPECT_EQ(file_text(planted), "text\n");
}

TEST(TerminalSafeTest, ControlBytesBecomeQuestionMarksAndTextStays) {
  // Escape, bell, delete and newline each become one question mark, while the two bytes of the
  // accented letter stay.
  EXPECT_EQ(terminal_safe("[\x1b]0;X\a] caf\xc3\xa9\x7f\n"), "[?]0;X?] caf\xc3\xa9??");
  // Keeping line ends spares the newline only; the carriage return is still replaced.
  EXPECT_EQ(terminal_safe("two\nlines\r", LineEnds::kKept), "two\nlines?");
  ProblemReports reports(true);
  reports.report("unknown section [\x1b[6n]");
  // The text is already cleaned in the kept copy, not just where it is printed.
  EXPECT_EQ(reports.kept().front(), "unknown section [?[6n]");
}

// What one insertion writes reaches standard error as one piece, one write there.
TEST(TerminalSafeTest, TheStreamPassesEachInsertionOnWhole) {
  // Records each write as its own element. It sets up no buffer, so characters sent singly would
  // arrive through overflow and show up as extra pieces.
  class Pieces final : public std::streambuf {
   public:
    std::vector<std::string> taken;

   protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
      taken.emplace_back(text, static_cast<std::size_t>(count));
      return count;
    }
    int_type overflow(int_type character) override {
      taken.emplace_back(1, traits_type::to_char_type(character));
      return character;
    }
  };
  Pieces pieces;
  std::ostream target(&pieces);
  TerminalSafeStream messages(target);
  messages.stream() << std::string("kestran: call: 555-1234     M\x1b[2JALLORY\n") << std::flush;
  // Exactly one element is expected: the escape is replaced, the newline stays, and the flush adds
  // no piece.
  EXPECT_THAT(pieces.taken, ::testing::ElementsAre("kestran: call: 555-1234     M?[2JALLORY\n"));
}

}  // namespace
}  // namespace kestran
