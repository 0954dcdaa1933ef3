// KESTRAN as a packager installs it and a user then meets it: `cmake --install`
// into a prefix whose bin directory the user may not write, and the installed
// program run from there. Its files go to the user's data directory (never beside
// the shared executable), the setup screen saves there, the monitor finds its modem
// through a COM1 link there, the manual comes from share/kestran, and the manual
// page renders. As root, whom file modes do not stop, the program runs as the user
// "nobody".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/second_user.h"

namespace kestran::e2e {
namespace {

namespace fs = std::filesystem;

constexpr milliseconds kDialogueLimit{60000};
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kMan = "/usr/bin/man";
constexpr const char* kOtherUser = "nobody";
constexpr fs::perms kOpenToAll = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;

// The information screen shows a long directory by its end, after "...": the part
// of `path` that every terminal width and temporary directory leaves on the row.
constexpr std::size_t kShownPathTail = 40;
std::string shown_tail(const std::string& path) {
  return path.size() <= kShownPathTail ? path : path.substr(path.size() - kShownPathTail);
}

class InstallE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = work_.path() + "/root";
    prefix_ = root_ + "/prefix";
    data_home_ = root_ + "/data";
    fs::create_directories(data_home_);
    fs::create_directories(root_ + "/home");
    const CommandRun install =
        run_command({KESTRAN_CMAKE, "--install", KESTRAN_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(install.status, 0) << install.output;

    if (::geteuid() == 0) {
      const passwd* other = ::getpwnam(kOtherUser);
      if (other == nullptr || !fs::exists(kSetpriv)) {
        GTEST_SKIP() << "as root this needs the user " << kOtherUser << " and " << kSetpriv;
      }
      other_uid_ = other->pw_uid;
      // The other user reaches the installation and owns its data directory.
      fs::permissions(work_.path(), kOpenToAll);
      fs::permissions(root_, kOpenToAll);
      ASSERT_EQ(::chown(data_home_.c_str(), other->pw_uid, other->pw_gid), 0);
      command_ = {kSetpriv, "--reuid=" + std::to_string(other->pw_uid),
                  "--regid=" + std::to_string(other->pw_gid), "--clear-groups", "--"};
    } else {
      fs::permissions(prefix_ + "/bin",
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    command_.push_back(prefix_ + "/bin/kestran");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::permissions(prefix_ + "/bin", fs::perms::owner_write, fs::perm_options::add, ignored);
  }

  Launch launch() const {
    return {command_, {"XDG_DATA_HOME=" + data_home_, "HOME=" + root_ + "/home"}};
  }

  std::string files_directory() const { return data_home_ + "/kestran"; }

  // The modem simulator's pseudo-terminal, opened by the other user as a user's
  // own modem would be (the dialout group's, on a real machine).
  void hand_the_modem_over() const {
    if (!other_uid_) return;
    const fs::path device = fs::read_symlink(files_directory() + "/COM1");
    ASSERT_EQ(::chown(device.c_str(), *other_uid_, static_cast<gid_t>(-1)), 0);
  }

  static void expect_exit(PtyTerminal& terminal, int code) {
    const auto end = terminal.wait_for_exit(kDialogueLimit);
    ASSERT_TRUE(end && end->exited) << describe(end);
    EXPECT_EQ(end->exit_code, code);
  }

  ProgramDirectory work_;  // the current directory of each run
  std::string root_;
  std::string prefix_;
  std::string data_home_;
  std::vector<std::string> command_;
  std::optional<uid_t> other_uid_;
};

TEST_F(InstallE2e, InstallsTheProgramTheManualAndTheDocumentsInTheirPlaces) {
  for (const char* file :
       {"bin/kestran", "share/kestran/manual.doc", "share/man/man1/kestran.1",
        "share/doc/kestran/README.md", "share/doc/kestran/manual.txt",
        "lib/systemd/system/kestran.service", "lib/systemd/user/kestran.service"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/" + file)) << file;
  }
  // The service starts the program where it was installed.
  std::ifstream unit(prefix_ + "/lib/systemd/system/kestran.service");
  const std::string text((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ExecStart=" + prefix_ + "/bin/kestran --headless /I\n"), std::string::npos)
      << text;
}

TEST_F(InstallE2e, TheInstalledProgramKeepsTheUsersFilesInTheirDataDirectory) {
  {
    PtyTerminal setup(work_, {"/S"}, {}, launch());
    ASSERT_TRUE(setup.wait_for_text(" KESTRAN-SETUP SCREEN ", 0));
    setup.settle();
    setup.press_function(2);  // save and leave
    ASSERT_TRUE(setup.wait_for_text("CONFIGURATION FILE UPDATED", 11));
    setup.press_enter();
    expect_exit(setup, 0);
  }
  struct stat directory {};
  ASSERT_EQ(::stat(files_directory().c_str(), &directory), 0) << files_directory();
  EXPECT_EQ(directory.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::file_size(files_directory() + "/kestran.cfg"), 616u);
  EXPECT_FALSE(fs::exists(prefix_ + "/bin/kestran.cfg"));
  EXPECT_FALSE(fs::exists(work_.path() + "/kestran.cfg"));

  {
    PtyTerminal information(work_, {"/Q"}, {}, launch());
    ASSERT_TRUE(information.wait_for_text("KESTRAN-INFORMATION", 2));
    information.settle();
    EXPECT_NE(information.row_text(14).find(shown_tail(files_directory())), std::string::npos)
        << information.screen_text();
    EXPECT_NE(information.row_text(15).find("(installed for all: your own data directory)"),
              std::string::npos)
        << information.screen_text();
    // Installed with the program, the man page is there to suggest.
    EXPECT_NE(information.row_text(16).find("Manual          : KESTRAN /? or man kestran"),
              std::string::npos)
        << information.screen_text();
    information.press_enter();
    expect_exit(information, 0);
  }

  {
    PtyTerminal manual(work_, {"/?"}, {}, launch());  // from share/kestran
    ASSERT_TRUE(manual.wait_for_text("Caller-ID Monitor"));
    manual.press_esc();
    expect_exit(manual, 0);
  }

  ModemSimulator modem(files_directory(), {"--no-echo"});
  hand_the_modem_over();
  PtyTerminal monitor(work_, {"/N"}, {}, launch());
  ASSERT_TRUE(monitor.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kDialogueLimit));
  monitor.press_esc();
  expect_exit(monitor, 0);
}

// A kestran.cfg in the installed bin directory (saved there by root, or put there
// by an administrator) is nobody's settings: each user's installed copy keeps to
// the user's own data directory, and says why on /Q.
TEST_F(InstallE2e, AConfigurationInTheInstalledBinDirectoryIsNotTaken) {
  const std::string shared = prefix_ + "/bin/kestran.cfg";
  fs::permissions(prefix_ + "/bin", fs::perms::owner_write, fs::perm_options::add);
  const ConfigRecord record = default_config_record();
  std::ofstream(shared, std::ios::binary)
      .write(reinterpret_cast<const char*>(&record), sizeof record);
  fs::permissions(shared, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (!other_uid_) {
    fs::permissions(prefix_ + "/bin", fs::perms::owner_write, fs::perm_options::remove);
  }

  PtyTerminal information(work_, {"/Q"}, {}, launch());
  ASSERT_TRUE(information.wait_for_text("KESTRAN-INFORMATION", 2));
  information.settle();
  EXPECT_NE(information.row_text(14).find(shown_tail(files_directory())), std::string::npos)
      << information.screen_text();
  EXPECT_NE(information.row_text(15).find("(installed for all: your own data directory)"),
            std::string::npos)
      << information.screen_text();
  information.press_enter();
  // The user's own first start, not the shared file's settings.
  EXPECT_TRUE(information.wait_for_text("ENTER THE PARAMETERS ON THE NEXT SCREEN"));
  EXPECT_TRUE(fs::is_directory(files_directory()));
}

// Root running the installed copy (who may write its bin directory) keeps its files
// in its own data directory too, so they never become every other user's.
TEST_F(InstallE2e, RootsInstalledCopyDoesNotChooseTheBinDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, who may write the installed bin directory";
  const std::string root_data = root_ + "/root-data";
  const CommandRun help = run_command({prefix_ + "/bin/kestran", "--help"},
                                      {"XDG_DATA_HOME=" + root_data, "HOME=" + root_ + "/home"});
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_NE(help.output.find("  " + root_data +
                             "/kestran\n  (installed for all: your own data "
                             "directory)"),
            std::string::npos)
      << help.output;
  EXPECT_EQ(help.output.find("(the program's directory is writable)"), std::string::npos)
      << help.output;
}

TEST_F(InstallE2e, TheInstalledManualPageRenders) {
  if (!fs::exists(kMan)) GTEST_SKIP() << kMan << " is not installed (tools/install-deps.sh)";
  const CommandRun man = run_command({kMan, "-l", prefix_ + "/share/man/man1/kestran.1"},
                                     {"MANPAGER=cat", "MANWIDTH=80", "LANG=C.UTF-8"});
  EXPECT_EQ(man.status, 0) << man.output;
  EXPECT_NE(man.output.find("Caller-ID monitor for Linux terminals"), std::string::npos)
      << man.output;
  EXPECT_EQ(man.output.find("warning"), std::string::npos) << man.output;
}

}  // namespace
}  // namespace kestran::e2e
