// The hook with real child processes (small shell scripts in a test directory) and
// a clock the test moves: what the program receives, and what the user is told
// when it fails, hangs or cannot start. Each test waits for the children itself,
// however long the machine takes; only the hook's own time-out is virtual.
#include "delivery/command_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/call_records.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_directory.h"

namespace kestran {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// However slow the machine, a script's children end well within this; the hook's
// task is run every few milliseconds meanwhile, as the monitor's loop would.
constexpr std::chrono::seconds kChildLimit{20};
constexpr std::chrono::milliseconds kRunStep{5};

class CommandHookTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    const auto path = directory_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  std::string path(const std::string& name) const { return (directory_.path() / name).string(); }

  // Runs the hook's task until no child is left (the children end on their own, or
  // once asked); `on_each_run` may move the clock.
  void run_until_done(CommandHook& hook) {
    ASSERT_TRUE(eventually_doing([&] { hook.run_background(); },
                                 [&] { return hook.running() == 0; }, kChildLimit, kRunStep))
        << "a child never ended";
  }

  // Waits until `name` exists (a script's sign that it has got so far).
  void wait_for_file(const std::string& name) {
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(path(name)); }, kChildLimit, kRunStep))
        << name << " never appeared";
  }

  TestDirectory directory_{"hook"};
  ManualClock clock_;
  ProblemReports reports_{true};
  HookSettings settings_;
};

TEST_F(CommandHookTest, TheFieldsArriveInTheEnvironmentAsPlainText) {
  const std::string out = path("env.txt");
  settings_.command = script("hook", "env > " + out + ".part && mv " + out + ".part " + out +
                                         "\necho \"$@\" > " + path("args.txt") + "\n");
  CommandHook hook(settings_, clock_, reports_);
  // The trap's path comes from the environment, so that the name fits the call
  // record's field however long the temporary directory's path is.
  ASSERT_EQ(::setenv("KESTRAN_TEST_TRAP", path("pwned").c_str(), 1), 0);
  const std::string name = "$(touch \"$KESTRAN_TEST_TRAP\"); `id` 'it\"s'";
  hook.deliver_call(call_record({.name = name}));
  run_until_done(hook);

  const std::string env = file_text(out);
  EXPECT_THAT(env, HasSubstr("KESTRAN_DATE=12/22/26\n"));
  EXPECT_THAT(env, HasSubstr("KESTRAN_TIME=07:41am\n"));
  EXPECT_THAT(env, HasSubstr("KESTRAN_NUMBER=847-555-0001\n"));
  EXPECT_THAT(env, HasSubstr("KESTRAN_NAME=" + name + "\n"));
  EXPECT_THAT(env, HasSubstr("PATH="));  // the monitor's environment goes with them
  EXPECT_EQ(file_text(path("args.txt")), "\n");
  EXPECT_FALSE(std::filesystem::exists(path("pwned")));
  EXPECT_TRUE(reports_.kept().empty());
}

// Nothing the hook writes is read: its output and errors go to /dev/null, so a hook
// that writes without end can neither fill a pipe the monitor would have to read
// nor be waited for, and none of it reaches the reports.
TEST_F(CommandHookTest, WhatTheHookWritesGoesNowhere) {
  settings_.command =
      script("chatty", "head -c 1048576 /dev/zero\nhead -c 1048576 /dev/zero >&2\nexit 0\n");
  CommandHook hook(settings_, clock_, reports_);
  hook.deliver_call(call_record({.name = "X"}));
  run_until_done(hook);
  EXPECT_TRUE(reports_.kept().empty());
}

TEST_F(CommandHookTest, ABlockedCallSaysSoInItsEnvironmentAndNoOtherCallDoes) {
  const EnvironmentVariables variables =
      hook_environment(call_record({.name = "NAME NOT FOUND", .blocked = true}));
  EXPECT_THAT(variables, ::testing::Contains(std::pair<std::string, std::string>(
                             "KESTRAN_NAME", "NAME NOT FOUND")));
  EXPECT_THAT(variables,
              ::testing::Contains(std::pair<std::string, std::string>("KESTRAN_BLOCKED", "1")));
  for (const auto& variable : hook_environment(call_record({.name = "X"})))
    EXPECT_NE(variable.first, "KESTRAN_BLOCKED");
}

TEST_F(CommandHookTest, FailuresAreReportedInWords) {
  settings_.command = script("fails", "exit 3\n");
  CommandHook failing(settings_, clock_, reports_);
  failing.deliver_call(call_record({.name = "X"}));
  run_until_done(failing);

  HookSettings missing;
  missing.command = path("no-such-program");
  CommandHook absent(missing, clock_, reports_);
  absent.deliver_call(call_record({.name = "X"}));
  EXPECT_EQ(absent.running(), 0U);

  EXPECT_THAT(reports_.kept(),
              ElementsAre("hook " + settings_.command +
                              " for the call of 12/22/26 07:41am: failed: exited with status 3",
                          "hook " + missing.command +
                              " for the call of 12/22/26 07:41am: cannot be started (No such "
                              "file or directory)"));
}

// Whether the hook's program can be started is known before any call, for the
// report at start and for /Q's "Calls also to" row.
TEST_F(CommandHookTest, AProgramThatCannotRunIsToldBeforeAnyCall) {
  std::ofstream(path("plain.sh")) << "#!/bin/sh\n";  // no execute bit
  std::filesystem::create_directory(path("a-directory"));
  const struct {
    std::string command;
    std::string status;
    std::string problem;  // empty: none
  } cases[] = {
      {"", "hook off", ""},
      {script("runs", "exit 0\n"), "hook on", ""},
      {path("missing"), "hook cannot run", path("missing") + ": No such file or directory"},
      {path("plain.sh"), "hook cannot run",
       path("plain.sh") + ": not executable (Permission denied)"},
      {path("a-directory"), "hook cannot run", path("a-directory") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    settings_.command = c.command;
    const CommandHook hook(settings_, clock_, reports_);
    EXPECT_EQ(hook.delivery_status(), c.status) << c.command;
    const std::optional<PlatformError> problem = hook.program_problem();
    EXPECT_EQ(problem ? problem->message() : "", c.problem) << c.command;
  }
}

TEST_F(CommandHookTest, AHookPastItsTimeOutIsEndedWithWhatItStarted) {
  settings_.timeout_seconds = 2;
  // The script's own child (sleep) must end with it: the signal goes to the group.
  settings_.command = script("hangs", "touch " + path("started") + "\nsleep 60\n");
  CommandHook hook(settings_, clock_, reports_);
  hook.deliver_call(call_record({.name = "X"}));
  wait_for_file("started");
  hook.run_background();
  EXPECT_EQ(hook.running(), 1U);
  ASSERT_TRUE(hook.next_due_ms());
  EXPECT_LE(*hook.next_due_ms(), clock_.now_ms() + kHookCheckIntervalMs);

  clock_.advance(2000);
  run_until_done(hook);
  EXPECT_THAT(reports_.kept(),
              ElementsAre("hook " + settings_.command +
                          " for the call of 12/22/26 07:41am: still running after 2 s; ended "
                          "(ended by signal 15 (Terminated))"));
  EXPECT_FALSE(hook.next_due_ms());
}

TEST_F(CommandHookTest, AHookThatIgnoresTheEndIsKilled) {
  settings_.timeout_seconds = 1;
  settings_.command =
      script("stubborn", "trap '' TERM\ntouch " + path("started") + "\nwhile :; do :; done\n");
  CommandHook hook(settings_, clock_, reports_);
  hook.deliver_call(call_record({.name = "X"}));
  wait_for_file("started");
  clock_.advance(1000);
  hook.run_background();  // asked to end, which it ignores
  clock_.advance(kHookEndGraceMs);
  run_until_done(hook);
  EXPECT_THAT(reports_.kept(), ElementsAre(HasSubstr("killed")));
}

// The hook ends at once and leaves a process behind in its group: not a run that
// counts against the limit, but its group is still ended at the time-out.
TEST_F(CommandHookTest, WhatAnEndedHookLeftRunningIsEndedAtItsTimeOut) {
  settings_.timeout_seconds = 2;
  settings_.command = script("leaves", "sleep 60 &\necho $! > " + path("pid.part") + " && mv " +
                                           path("pid.part") + " " + path("pid") + "\n");
  CommandHook hook(settings_, clock_, reports_);
  hook.deliver_call(call_record({.name = "X"}));
  wait_for_file("pid");
  run_until_done(hook);
  std::ifstream pid_file(path("pid"));
  pid_t left = 0;
  pid_file >> left;
  ASSERT_GT(left, 0);
  EXPECT_EQ(::kill(left, 0), 0);
  EXPECT_TRUE(hook.next_due_ms());  // still watched

  clock_.advance(2000);
  ASSERT_TRUE(eventually_doing([&] { hook.run_background(); }, [&] { return !hook.next_due_ms(); },
                               kChildLimit, kRunStep))
      << "the group never ended";
  // Gone, or ended and waiting for a parent that never reaps it (where nothing
  // adopts orphans).
  std::ifstream stat("/proc/" + std::to_string(left) + "/stat");
  std::string text;
  if (std::getline(stat, text)) {
    EXPECT_EQ(text.substr(text.rfind(')') + 2, 1), "Z") << text;
  }
  EXPECT_TRUE(reports_.kept().empty());
}

TEST_F(CommandHookTest, AHookProgramOthersMayWriteIsNotRun) {
  settings_.command = script("open", "touch " + path("ran") + "\n");
  std::filesystem::permissions(settings_.command, std::filesystem::perms::all);
  CommandHook hook(settings_, clock_, reports_);
  hook.deliver_call(call_record({.name = "X"}));
  EXPECT_EQ(hook.running(), 0U);
  EXPECT_THAT(reports_.kept(), ElementsAre(HasSubstr("not run: owner ")));
  EXPECT_THAT(reports_.kept().front(),
              HasSubstr("mode 0777: others than its owner may write it; refused (chmod go-w " +
                        settings_.command + ")"));
  EXPECT_FALSE(std::filesystem::exists(path("ran")));
}

TEST_F(CommandHookTest, RunsBeyondTheLimitAreNotStartedAndSaidSo) {
  settings_.command = script("slow", "sleep 60\n");
  CommandHook hook(settings_, clock_, reports_);
  for (std::size_t i = 0; i <= kMostRunningHooks; ++i)
    hook.deliver_call(call_record({.name = "X"}));
  EXPECT_EQ(hook.running(), kMostRunningHooks);
  EXPECT_THAT(reports_.kept(),
              ElementsAre(HasSubstr("not started: 8 earlier runs are still going")));
}

TEST_F(CommandHookTest, NoCommandRunsNothing) {
  CommandHook hook(settings_, clock_, reports_);
  hook.deliver_call(call_record({.name = "X"}));
  EXPECT_EQ(hook.running(), 0U);
  EXPECT_FALSE(hook.next_due_ms());
}

}  // namespace
}  // namespace kestran
