// The hook as a user sets it up: kestran.conf beside the real kestran, a script of
// the test's own as the command, the modem simulator placing the calls. What the
// script finds in its environment, a script that hangs, one that is not there,
// and what the user reads on the terminal once the monitor has ended.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/test_config.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/test_directory.h"

namespace kestran::e2e {
namespace {

constexpr milliseconds kCallLimit{10000};
constexpr milliseconds kFileLimit{15000};
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";

// A name no shell may read as anything but text.
const std::string kHostileName = "$(touch PWNED); echo 'hi' \"x\" `id`";

class HookE2e : public ::testing::Test {
 protected:
  void write_configuration(std::string_view name_header) {
    directory_.write_config(test_config_record(kDirectDevice, name_header));
  }

  std::string in_directory(const std::string& name) const {
    return (std::filesystem::path(directory_.path()) / name).string();
  }

  // A shell script in the program directory, made executable.
  std::string write_script(const std::string& name, const std::string& body) {
    directory_.write_file(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(in_directory(name), std::filesystem::perms::owner_all);
    return in_directory(name);
  }

  void write_hook(const std::string& command, const std::string& more = {}) {
    directory_.write_file("kestran.conf", "[hook]\ncommand = " + command + "\n" + more);
  }

  // The file's text once it exists (the scripts write under another name and rename).
  std::string wait_for_file(const std::string& name) {
    if (!eventually([&] { return directory_.read_file(name).has_value(); }, kFileLimit,
                    milliseconds{10}))
      return "(" + name + " never appeared)";
    return *directory_.read_file(name);
  }

  void wait_for_logged_calls(std::size_t count) {
    e2e::wait_for_logged_calls(directory_, count, kCallLimit);
  }

  // A script that writes its environment to env.txt (whole, by renaming).
  std::string environment_script() {
    return write_script("hook.sh",
                        "env > \"$0.part\" && mv \"$0.part\" \"$(dirname \"$0\")/env.txt\"\n");
  }

  // The terminal's text with its rows run together, so that a report the
  // terminal wrapped onto two rows reads as written.
  static std::string unwrapped(const PtyTerminal& terminal) {
    std::string text = terminal.screen_text();
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
  }

  ProgramDirectory directory_;
};

TEST_F(HookE2e, TheHookGetsTheCallsFieldsAndAPhoneBookNameAsPlainText) {
  write_configuration("0");
  directory_.write_file("names.dat", "8475550001," + kHostileName + "\r\n");
  write_hook(environment_script());
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  modem.command("call NMBR=8475550001");
  const std::string env = wait_for_file("env.txt");
  const std::string log = directory_.read_file("CALLER.LOG").value_or("");
  ASSERT_GE(log.size(), 12U) << log;
  EXPECT_NE(env.find("KESTRAN_DATE=" + log.substr(0, 8) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("KESTRAN_TIME=" + log.substr(12, 7) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("KESTRAN_NUMBER=847-555-0001\n"), std::string::npos) << env;
  EXPECT_NE(env.find("KESTRAN_NAME=" + kHostileName + "\n"), std::string::npos) << env;
  EXPECT_NE(log.find("847-555-0001     " + kHostileName + "\r\n"), std::string::npos) << log;
  quit_foreground_monitor(terminal, kCallLimit);
  EXPECT_FALSE(directory_.read_file("PWNED"));
  EXPECT_EQ(terminal.screen_text().find("kestran: hook"), std::string::npos);
}

TEST_F(HookE2e, AModemsNameLineReachesTheHookAsPlainText) {
  write_configuration("NAME =");
  write_hook(environment_script());
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  // The simulator's quotes only group the words: the single quotes go to the modem line.
  const std::string name = "$(touch PWNED); echo 'hi' `id`";
  modem.command("call NMBR=8475550001 \"NAME=" + name + "\"");
  const std::string env = wait_for_file("env.txt");
  EXPECT_NE(env.find("KESTRAN_NAME=" + name + "\n"), std::string::npos) << env;
  quit_foreground_monitor(terminal, kCallLimit);
  EXPECT_FALSE(directory_.read_file("PWNED"));
}

TEST_F(HookE2e, AHookPastItsTimeOutIsEndedWhileTheMonitorLogsOn) {
  write_configuration("0");
  // Marks its start and its end; waits far longer than its time-out allows.
  const std::string hook = write_script("hangs.sh",
                                        "dir=$(dirname \"$0\")\n"
                                        "trap 'touch \"$dir/ended-$KESTRAN_NUMBER\"; exit 1' TERM\n"
                                        "touch \"$dir/started-$KESTRAN_NUMBER\"\n"
                                        "sleep 60 & wait\n");
  write_hook(hook, "timeout = 1\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  modem.command("call NMBR=8475550001");
  wait_for_file("started-847-555-0001");
  // The monitor does not wait for it (60 s): the next call is logged at once and
  // gets a run of its own.
  modem.command("call NMBR=3125550142");
  wait_for_logged_calls(2);
  wait_for_file("started-312-555-0142");
  EXPECT_EQ(wait_for_file("ended-847-555-0001"), "");
  EXPECT_EQ(wait_for_file("ended-312-555-0142"), "");
  EXPECT_EQ(directory_.logged_calls(), 2U);

  quit_foreground_monitor(terminal, kCallLimit);
  const std::string screen = unwrapped(terminal);
  EXPECT_NE(screen.find("hangs.sh for the call of "), std::string::npos) << screen;
  EXPECT_NE(screen.find("still running after 1 s; ended (exited with status 1)"), std::string::npos)
      << screen;
}

// Whether the process runs (an ended one that nobody reaps does not).
bool process_runs(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

bool ends_within(const std::string& pid, milliseconds limit) {
  return eventually([&] { return !process_runs(pid); }, limit, milliseconds{20});
}

// A hook that starts something in the background and ends at once: what it
// started is ended with its process group, at the hook's time-out, and when the
// monitor ends before that.
TEST_F(HookE2e, WhatAHookLeavesRunningEndsAtItsTimeOutAndWithTheMonitor) {
  write_configuration("0");
  const std::string hook = write_script(
      "leaves.sh", "sleep 300 &\necho $! > \"$0.part\" && mv \"$0.part\" \"$0.$KESTRAN_NUMBER\"\n");
  struct Case {
    const char* name;
    const char* timeout;
    bool quit_first;
  };
  for (const Case& c :
       {Case{"at the time-out", "1", false}, Case{"with the monitor", "60", true}}) {
    SCOPED_TRACE(c.name);
    write_hook(hook, std::string("timeout = ") + c.timeout + "\n");
    ModemSimulator modem(directory_.path());
    PtyTerminal terminal(directory_, {"/N", "/T1"});
    ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));
    modem.command("call NMBR=8475550001");
    const std::string left = wait_for_file("leaves.sh.847-555-0001");
    const std::string pid = left.substr(0, left.find('\n'));
    ASSERT_TRUE(process_runs(pid)) << left;
    if (c.quit_first) quit_foreground_monitor(terminal, kCallLimit);
    EXPECT_TRUE(ends_within(pid, milliseconds{6000})) << "sleep " << pid << " still runs";
    if (!c.quit_first) quit_foreground_monitor(terminal, kCallLimit);
    std::filesystem::remove(in_directory("leaves.sh.847-555-0001"));
  }
}

TEST_F(HookE2e, AMissingHookIsReportedAndTheCallStillLogged) {
  write_configuration("0");
  directory_.write_file("kestran.conf",
                        "[hook]\ncommand = " + in_directory("no-such-hook") + "\ntimeout = soon\n");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  modem.command("call NMBR=8475550001");
  wait_for_logged_calls(1);
  quit_foreground_monitor(terminal, kCallLimit);
  const std::string screen = unwrapped(terminal);
  EXPECT_NE(screen.find("kestran.conf:3: timeout must be a whole number of seconds"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("no-such-hook for the call of "), std::string::npos) << screen;
  EXPECT_NE(screen.find("cannot be started (No such file or directory)"), std::string::npos)
      << screen;
  EXPECT_NE(directory_.read_file("CALLER.LOG").value_or("").find("847-555-0001"),
            std::string::npos);
}

// A hook program that cannot run is told before any call: on /Q's "Calls also to"
// row and in the report written when the screen is put back.
TEST_F(HookE2e, AHookThatCannotRunIsShownOnTheInformationScreen) {
  write_configuration("0");
  directory_.write_file("not-executable.sh", "#!/bin/sh\n");
  for (const auto& [program, reason] :
       {std::pair{in_directory("no-such-hook"), std::string("No such file or directory")},
        std::pair{in_directory("not-executable.sh"),
                  std::string("not executable (Permission denied)")}}) {
    write_hook(program);
    PtyTerminal terminal(directory_, {"/Q"});
    ASSERT_TRUE(terminal.wait_for_text("KESTRAN-INFORMATION", 2));
    terminal.settle();
    EXPECT_NE(terminal.row_text(11).find("Calls also to   : hook cannot run, NCID off"),
              std::string::npos)
        << terminal.screen_text();
    EXPECT_NE(terminal.row_text(12).find("(kestran.conf: 1 problem(s) reported)"),
              std::string::npos)
        << terminal.screen_text();
    terminal.press_enter();
    const auto end = terminal.wait_for_exit(kCallLimit);
    ASSERT_TRUE(end && end->exited && end->exit_code == 0) << describe(end);
    const std::string said =
        std::string("hook ").append(program).append(": ").append(reason).append(
            "; tried again at each call");
    EXPECT_NE(unwrapped(terminal).find(said), std::string::npos);
  }
}

// Without a terminal the report is written as the receiver starts, with no call.
TEST_F(HookE2e, AHookThatCannotRunIsReportedAtTheStartWithoutATerminal) {
  write_configuration("0");
  write_hook(in_directory("no-such-hook"));
  TestDirectory runtime("kestran-runtime");
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ModemSimulator modem(directory_.path());
  const std::string output = in_directory("stderr.txt");
  BackgroundProcess headless({directory_.executable(), "--headless", "/I"}, output);
  eventually(
      [&] {
        return directory_.read_file("stderr.txt").value_or("").find("tried again at each call") !=
               std::string::npos;
      },
      kFileLimit, milliseconds{10});
  headless.stop();
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_NE(directory_.read_file("stderr.txt")
                .value_or("")
                .find("kestran: hook " + in_directory("no-such-hook") +
                      ": No such file or directory; tried again at each call"),
            std::string::npos)
      << directory_.read_file("stderr.txt").value_or("(no output)");
}

}  // namespace
}  // namespace kestran::e2e
