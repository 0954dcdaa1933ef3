// Whom the program trusts, tried as users on one machine would try it: another
// user ("kestran-other", tests/support/second_user.h) who can write a shared program
// directory plants settings, a hook, a log or a printer link there; files of the
// user's own that others may write; files far too large for what reads them;
// control bytes in kestran.conf; another user taking the resident copy's socket
// directory first; a hook that leaves a process behind. And what must keep working:
// an administrator's read-only kestran.cfg shared from a directory of root's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/second_user.h"
#include "tests/support/test_directory.h"

namespace kestran::e2e {
namespace {

namespace fs = std::filesystem;

constexpr milliseconds kCallLimit{10000};
constexpr milliseconds kStartLimit{20000};
constexpr milliseconds kAttackLimit{3000};
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";
constexpr const char* kEnv = "/usr/bin/env";
constexpr std::uintmax_t kHundredMegabytes = 100ULL * 1000 * 1000;

// The terminal's text with its rows run together, so that a message the terminal
// wrapped reads as written.
std::string unwrapped(const PtyTerminal& terminal) {
  std::string text = terminal.screen_text();
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

void write_configuration(const ProgramDirectory& directory) {
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  directory.write_file("kestran.cfg",
                       std::string_view(reinterpret_cast<const char*>(&record), sizeof record));
}

// A file written by whoever runs the step; throws (failing the step) when it cannot.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A shell script that marks that it ran.
std::string marking_script(const std::string& mark) {
  return "#!/bin/sh\ntouch " + mark + "\n";
}

// Starts the monitor; where it starts (as it did before the rule), a call comes in
// so that whatever was planted does its harm, and the monitor is ended.
std::optional<ProcessEnd> try_the_monitor(PtyTerminal& terminal, ModemSimulator& modem) {
  if (terminal.wait_for_text(kWaitBox, 9, kAttackLimit)) {
    modem.command("call NMBR=8475550001");
    std::this_thread::sleep_for(milliseconds{1500});
    terminal.press_esc();
  }
  return terminal.wait_for_exit(kCallLimit);
}

// A name beside the program directory that no other test uses: the end of the
// directory's own unique name (the log name has room for 13 characters).
std::string outside_name(const std::string& directory) {
  constexpr std::size_t kUniquePart = 6;
  return directory.substr(directory.size() - kUniquePart) + ".txt";
}

// ---------------------------------------------------------------------------------
// A program directory that another user may write: every way in is closed at once.

struct SharedCase {
  const char* name;
  bool sticky;        // 1777 like /tmp; else 2770 with the other user's group
  bool users_config;  // the user has saved a kestran.cfg there (else the other user's counts)
  // What the other user does in the directory; `victim` is a file of the user's
  // that the attack aims at.
  std::function<void(const std::string& directory, const std::string& victim)> plant;
  // What the user finds afterwards: nothing the attack wanted.
  std::function<void(const std::string& directory, const std::string& victim)> check;
};

class SharedDirectoryE2e : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedDirectoryE2e, IsRefusedWithTheFixBeforeAnythingInItIsUsed) {
  const auto other = second_user();
  if (const auto* why = std::get_if<std::string>(&other)) GTEST_SKIP() << *why;
  const SecondUser& attacker = std::get<SecondUser>(other);
  const SharedCase& shared = GetParam();

  ProgramDirectory directory;
  const TestDirectory victims("kestran-victim");
  const std::string victim = (victims.path() / "diary.txt").string();
  write_text(victim, "mine\n");
  if (shared.users_config) write_configuration(directory);
  if (shared.sticky) {
    fs::permissions(directory.path(), fs::perms::all | fs::perms::sticky_bit);
  } else {
    ASSERT_EQ(::chown(directory.path().c_str(), static_cast<uid_t>(-1), attacker.gid), 0);
    fs::permissions(directory.path(),
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
  }
  // The victims' directory is reachable, as a home directory's files often are.
  fs::permissions(victims.path(),
                  fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  ASSERT_TRUE(attacker.run([&] { shared.plant(directory.path(), victim); }));

  ModemSimulator modem(directory.path());
  PtyTerminal terminal(directory, {"/N", "/T1"});
  const auto end = try_the_monitor(terminal, modem);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 1);
  const std::string mode = shared.sticky ? "1777" : "2770";
  EXPECT_NE(
      unwrapped(terminal).find("kestran: " + directory.path() + ": owner root (uid 0), mode " +
                               mode + ": others than its owner may write it; refused (chmod go-w " +
                               directory.path() + ")"),
      std::string::npos);
  shared.check(directory.path(), victim);
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, SharedDirectoryE2e,
    ::testing::Values(
        // The other user's program, run for the next call as the user (root here).
        SharedCase{"AHookInKestranConf", true, true,
                   [](const std::string& d, const std::string&) {
                     write_text(d + "/evil.sh", marking_script(d + "/PWNED"));
                     fs::permissions(d + "/evil.sh", fs::perms::owner_all | fs::perms::others_exec);
                     write_text(d + "/kestran.conf", "[hook]\ncommand = " + d + "/evil.sh\n");
                   },
                   [](const std::string& d, const std::string&) {
                     EXPECT_FALSE(fs::exists(d + "/PWNED"));
                   }},
        // Every call appended to the user's own file.
        SharedCase{"ACallerLogLinkToTheUsersFile", false, true,
                   [](const std::string& d, const std::string& victim) {
                     fs::create_symlink(victim, d + "/CALLER.LOG");
                   },
                   [](const std::string&, const std::string& victim) {
                     EXPECT_EQ(file_text(victim), "mine\n");
                   }},
        // A log the other user reads every call from.
        SharedCase{"ACallerLogThatOthersMayRead", false, true,
                   [](const std::string& d, const std::string&) {
                     write_text(d + "/CALLER.LOG", "");
                     fs::permissions(d + "/CALLER.LOG", fs::perms::all);
                   },
                   [](const std::string& d, const std::string&) {
                     EXPECT_EQ(file_text(d + "/CALLER.LOG"), "");
                   }},
        // Settings of the other user's, the log sent out of the directory.
        SharedCase{"AKestranCfgWhoseLogLeavesTheDirectory", true, false,
                   [](const std::string& d, const std::string&) {
                     ConfigRecord record = default_config_record();
                     record.modem_type = kDirectDevice;
                     std::fill(std::begin(record.log_file_name), std::end(record.log_file_name),
                               '\0');
                     const std::string outside = "../" + outside_name(d);
                     std::copy(outside.begin(), outside.end(), record.log_file_name);
                     write_text(d + "/kestran.cfg",
                                std::string(reinterpret_cast<const char*>(&record), sizeof record));
                   },
                   [](const std::string& d, const std::string&) {
                     const fs::path outside = fs::path(d).parent_path() / outside_name(d);
                     EXPECT_FALSE(fs::exists(outside));
                     fs::remove(outside);
                   }},
        // Reports, callers' names and all, appended to the user's file.
        SharedCase{"AnLpt1LinkToTheUsersFile", false, true,
                   [](const std::string& d, const std::string& victim) {
                     fs::create_symlink(victim, d + "/LPT1");
                   },
                   [](const std::string&, const std::string& victim) {
                     EXPECT_EQ(file_text(victim), "mine\n");
                   }}),
    [](const ::testing::TestParamInfo<SharedCase>& param_info) {
      return std::string(param_info.param.name);
    });

// ---------------------------------------------------------------------------------
// In a private directory: a file of the user's own that others may write.

class OwnFilesE2e : public ::testing::Test {
 protected:
  std::string in_directory(const std::string& name) const { return directory_.path() + "/" + name; }

  void write_hook_script() {
    directory_.write_file("hook.sh", marking_script(in_directory("PWNED")));
    fs::permissions(in_directory("hook.sh"), fs::perms::owner_all);
    directory_.write_file("kestran.conf", "[hook]\ncommand = " + in_directory("hook.sh") + "\n");
  }

  // The monitor takes a call and ends; what it said afterwards.
  std::string monitor_with_a_call() {
    ModemSimulator modem(directory_.path());
    PtyTerminal terminal(directory_, {"/N", "/T1"});
    EXPECT_TRUE(terminal.wait_for_text(kWaitBox, 9)) << terminal.screen_text();
    modem.command("call NMBR=8475550001");
    wait_for_logged_calls(directory_, 1, kCallLimit);
    quit_foreground_monitor(terminal, kCallLimit);
    return unwrapped(terminal);
  }

  static std::string refusal(const std::string& path, const std::string& mode) {
    return "mode " + mode + ": others than its owner may write it; refused (chmod go-w " + path +
           ")";
  }

  ProgramDirectory directory_;
};

TEST_F(OwnFilesE2e, AKestranCfgThatOthersMayWriteEndsTheStartWithTheFix) {
  write_configuration(directory_);
  fs::permissions(in_directory("kestran.cfg"), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::group_write);
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  const auto end = try_the_monitor(terminal, modem);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 1);
  EXPECT_NE(unwrapped(terminal).find(in_directory("kestran.cfg") + ": owner "), std::string::npos)
      << terminal.screen_text();
  EXPECT_NE(unwrapped(terminal).find(refusal(in_directory("kestran.cfg"), "0660")),
            std::string::npos);
  EXPECT_EQ(directory_.logged_calls(), 0U);
}

TEST_F(OwnFilesE2e, AKestranConfThatOthersMayWriteIsRefusedWholeAndItsHookNeverRuns) {
  write_configuration(directory_);
  write_hook_script();
  fs::permissions(in_directory("kestran.conf"), fs::perms::all & ~fs::perms::owner_exec &
                                                    ~fs::perms::group_exec &
                                                    ~fs::perms::others_exec);
  const std::string said = monitor_with_a_call();
  EXPECT_NE(said.find("kestran: " + in_directory("kestran.conf") + ": owner "), std::string::npos)
      << said;
  EXPECT_NE(said.find(refusal(in_directory("kestran.conf"), "0666") +
                      "; every setting keeps its default"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(in_directory("PWNED")));
}

TEST_F(OwnFilesE2e, AHookProgramThatOthersMayWriteIsNotRunAndSaidSo) {
  write_configuration(directory_);
  write_hook_script();
  fs::permissions(in_directory("hook.sh"), fs::perms::all);
  const std::string said = monitor_with_a_call();
  EXPECT_NE(said.find("hook " + in_directory("hook.sh") + " for the call of "), std::string::npos)
      << said;
  EXPECT_NE(said.find("not run: owner "), std::string::npos) << said;
  EXPECT_NE(said.find(refusal(in_directory("hook.sh"), "0777")), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(in_directory("PWNED")));
}

// ---------------------------------------------------------------------------------
// What must keep working, and the directory's reason for a user who is not root.

// An administrator shares settings read-only: a directory of root's holding the
// program and a kestran.cfg that only root may write. Another user runs with it.
TEST(SharedSettingsE2e, AnAdministratorsReadOnlyKestranCfgStillServesAnotherUser) {
  const auto other = second_user();
  if (const auto* why = std::get_if<std::string>(&other)) GTEST_SKIP() << *why;
  const SecondUser& user = std::get<SecondUser>(other);
  ProgramDirectory directory;
  write_configuration(directory);
  fs::permissions(directory.path() + "/kestran.cfg",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);

  PtyTerminal information(directory, {"/Q"}, {}, {user.command({directory.executable()}), {}});
  ASSERT_TRUE(information.wait_for_text("KESTRAN-INFORMATION", 2));
  information.settle();
  // A long directory shows by its end: its own name is there.
  EXPECT_NE(information.row_text(14).find(fs::path(directory.path()).filename().string()),
            std::string::npos)
      << information.screen_text();
  EXPECT_NE(information.row_text(15).find("(the program's directory holds kestran.cfg)"),
            std::string::npos)
      << information.screen_text();
  information.press_enter();
  const auto end = information.wait_for_exit();
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  EXPECT_EQ(information.screen_text().find("refused"), std::string::npos);
}

// Without HOME the user's data directory comes from the password database; the
// executable's directory, which this user may not write, is not called writable.
TEST(SharedSettingsE2e, WithoutHomeHelpNamesTheUsersOwnDataDirectory) {
  const auto other = second_user();
  if (const auto* why = std::get_if<std::string>(&other)) GTEST_SKIP() << *why;
  const SecondUser& user = std::get<SecondUser>(other);
  ProgramDirectory directory;
  fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  const CommandRun help = run_command(
      user.command({kEnv, "-u", "HOME", "-u", "XDG_DATA_HOME", directory.executable(), "--help"}));
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_EQ(help.output.find("(the program's directory is writable)"), std::string::npos)
      << help.output;
  EXPECT_NE(help.output.find("  " + user.home + "/.local/share/kestran\n"), std::string::npos)
      << help.output;
}

// ---------------------------------------------------------------------------------
// Files far too large, and bytes that would act on the terminal.

class OutsideBytesE2e : public ::testing::Test {
 protected:
  OutsideBytesE2e() { write_configuration(directory_); }
  // A start that reads kestran.conf and ends at once (no copy to remove).
  CapturedRun start_and_end() { return run_without_terminal(directory_, {"--headless", "/U"}); }
  ProgramDirectory directory_;
};

TEST_F(OutsideBytesE2e, AKestranConfFarTooLargeIsRefusedUnread) {
  const std::string conf = directory_.path() + "/kestran.conf";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string size;
  };
  const Case cases[] = {
      {"100 MB",
       [&] {
         write_text(conf, "");
         fs::resize_file(conf, kHundredMegabytes);
       },
       std::to_string(kHundredMegabytes) + " bytes"},
      {"/dev/zero", [&] { fs::create_symlink("/dev/zero", conf); }, "more than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(conf);
    c.make();
    const CapturedRun run = start_and_end();
    ASSERT_TRUE(run.end && run.end->exited) << describe(run.end);
    EXPECT_NE(run.err.find("kestran: " + conf + ": " + c.size +
                           ", over the limit of 65536 bytes (64 KiB); not read; every setting "
                           "keeps its default"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(OutsideBytesE2e, NamesDatFarTooLargeIsReadOnlyAsFarAsTheEditorHoldsAndNotSavedOver) {
  const std::string book = directory_.path() + "/names.dat";
  for (const char* source : {"100 MB", "/dev/zero"}) {
    SCOPED_TRACE(source);
    fs::remove(book);
    if (std::string_view(source) == "/dev/zero") {
      fs::create_symlink("/dev/zero", book);
    } else {
      write_text(book, "8475550001,ANN\r\n");
      fs::resize_file(book, kHundredMegabytes);
    }
    PtyTerminal editor(directory_, {"/P"});
    ASSERT_TRUE(editor.wait_for_text("MORE THAN 16384 BYTES"));
    editor.press_enter();
    editor.settle();
    editor.press_esc();
    ASSERT_TRUE(editor.wait_for_text("NAMES.DAT NOT SAVED"));
    editor.press_enter();
    const auto end = editor.wait_for_exit();
    ASSERT_TRUE(end && end->exited) << describe(end);
    if (std::string_view(source) == "100 MB") {
      EXPECT_EQ(fs::file_size(book), kHundredMegabytes);
    }
  }
}

TEST_F(OutsideBytesE2e, ControlBytesOfKestranConfNeverReachTheTerminal) {
  // A title for the terminal's window, and a request that it answer as if typed.
  directory_.write_file("kestran.conf", "[\x1b[6n]\nkey = 1\n[hook]\n\x1b]0;X\a = 1\n");
  const CapturedRun run = start_and_end();
  ASSERT_TRUE(run.end && run.end->exited) << describe(run.end);
  EXPECT_EQ(run.err.find_first_of("\x1b\a"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("unknown section [?[6n]"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("unknown key \"?]0;X?\" in [hook]"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------------
// The resident copy's socket directory, taken first by someone else.

// The usual fallback directory of the other user, /tmp/kestran-UID, is taken by
// root (another user to them) before they start /I without XDG_RUNTIME_DIR: the
// copy stays resident all the same, and /U finds and removes it.
TEST(RuntimeDirectoryE2e, ANameTakenFirstByAnotherUserIsPassedOver) {
  const auto other = second_user();
  if (const auto* why = std::get_if<std::string>(&other)) GTEST_SKIP() << *why;
  const SecondUser& user = std::get<SecondUser>(other);
  const std::string usual = "/tmp/kestran-" + std::to_string(user.uid);
  const auto clean_up = [&] {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/tmp", ignored)) {
      if (entry.path().string().starts_with(usual)) fs::remove_all(entry.path(), ignored);
    }
  };
  // Root's, open for all to read: not the user's. (Another test's start as that user
  // may make the name its own meanwhile: then it is taken back.)
  bool taken = false;
  for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
    clean_up();
    taken = fs::create_directory(usual);
  }
  ASSERT_TRUE(taken) << usual;
  fs::permissions(usual, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  ProgramDirectory directory;
  write_configuration(directory);
  ModemSimulator modem(directory.path(), {"--no-echo"});
  const fs::path device = fs::read_symlink(directory.path() + "/COM1");
  ASSERT_EQ(::chown(device.c_str(), user.uid, static_cast<gid_t>(-1)), 0);
  for (const std::string& path :
       {directory.path(), directory.path() + "/kestran.cfg", directory.executable()}) {
    ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0) << path;
  }
  const auto as_user = [&](const std::string& option) {
    return user.command(
        {kEnv, "-u", "XDG_RUNTIME_DIR", directory.executable(), "--headless", option});
  };
  const std::string output = directory.path() + "/resident.err";
  BackgroundProcess resident(as_user("/I"), output, OutputFile::kFresh, directory.path());
  EXPECT_TRUE(eventually([&] {
    return file_text(output).find("waiting for calls") != std::string::npos;
  })) << file_text(output);
  const CommandRun removal = run_command(as_user("/U"));
  EXPECT_NE(removal.output.find("PROGRAM UNINSTALLED FROM MEMORY"), std::string::npos)
      << removal.output << "\n"
      << file_text(output);
  EXPECT_TRUE(resident.wait_for_exit(kStartLimit)) << file_text(output);
  clean_up();
}

}  // namespace
}  // namespace kestran::e2e
