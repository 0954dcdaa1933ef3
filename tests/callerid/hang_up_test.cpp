// Hanging up on a blocked caller, on the simulated PC with a block list of the
// test's own: the commands and when they go out, the modem's lines meanwhile, what
// the log and the window queue get, and the calls that are never blocked.
#include "callerid/hang_up.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "callerid/receiver.h"
#include "tests/callerid/callerid_fixture.h"
#include "tests/support/receiver_seam.h"

namespace kestran {
namespace {

constexpr std::int64_t kOffHookMs = 2000;  // offhook_seconds = 2

// Blocks the numbers it is given, unless names.dat knows the caller.
// What a blocker was asked, kept beyond the call.
struct AskedCaller {
  std::string number;
  std::string name;
  bool in_phone_book;
};

class ListedNumbers final : public CallBlocker {
 public:
  bool blocks(const Caller& caller) override {
    asked.push_back({std::string(caller.number), std::string(caller.name), caller.in_phone_book});
    return !caller.in_phone_book && numbers.count(std::string(caller.number)) != 0;
  }
  HangUpCommands hang_up_commands() const override { return {"ATH1", "ATH0", 2}; }
  void report(const std::string& problem) override { reports.push_back(problem); }

  std::set<std::string> numbers{"8005551234"};
  std::vector<AskedCaller> asked;
  std::vector<std::string> reports;
};

struct SentCommand {
  std::string text;
  std::int64_t at_ms;
};

class HangUpTest : public CallerIdTest {
 protected:
  HangUpTest() {
    run.popup_seconds = 0;
    state.block_with(blocker);
    pc.serial().on_command([this](const std::string& command) {
      commands.push_back({command, pc.now_ms()});
      if (command == "ATH1") deliver(offhook_answer, pc.now_ms());
      if (command == "ATH0") deliver("ATH0\r\r\nOK\r\n", pc.now_ms());
    });
  }
  // Lets the program run on the virtual clock until `ms`.
  void run_until(std::int64_t ms) { ui.delay_ms(static_cast<int>(ms - pc.now_ms())); }

  ListedNumbers blocker;
  std::vector<SentCommand> commands;
  std::string offhook_answer = "ATH1\r\r\nOK\r\n";
};

TEST_F(HangUpTest, ABlockedCallerIsAnsweredAtOnceLetGoLaterAndLoggedWithoutAWindow) {
  write_phone_book("3125550142,AUNT MAY\r\n");
  deliver("RING\rNMBR = 8005551234\r");
  poll();
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(commands[0].text, "ATH1");
  EXPECT_EQ(commands[0].at_ms, 0);
  // Asked with the number as the modem sent it; names come from names.dat here.
  ASSERT_EQ(blocker.asked.size(), 1U);
  EXPECT_EQ(blocker.asked[0].number, "8005551234");
  EXPECT_TRUE(blocker.asked[0].name.empty());
  EXPECT_FALSE(blocker.asked[0].in_phone_book);
  EXPECT_EQ(log_contents(), "03/21/95    02:30pm     800-555-1234     BLOCKED NAME NOT FOUND\r\n");
  EXPECT_TRUE(state.queued_calls().empty());
  EXPECT_EQ(state.blocked_calls(), 1U);

  run_until(kOffHookMs + 500);
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(commands[1].text, "ATH0");
  EXPECT_EQ(commands[1].at_ms, kOffHookMs);
  EXPECT_EQ(pc.serial().sent(), "ATH1\rATH0\r");
}

TEST_F(HangUpTest, TheLineIsHeldOffHookTheWholeTimeFromTheModemsAnswer) {
  constexpr std::int64_t kAnswerLateMs = 300;
  offhook_answer.clear();
  deliver("RING\rNMBR = 8005551234\r");
  deliver("ATH1\r\r\nOK\r\n", kAnswerLateMs);
  run_until(kAnswerLateMs + kOffHookMs + 500);
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(commands[1].text, "ATH0");
  EXPECT_EQ(commands[1].at_ms, kAnswerLateMs + kOffHookMs);
}

TEST_F(HangUpTest, WhatTheModemSaysMeanwhileIsNoCallAndTheNextCallerIsTakenAsEver) {
  set_field(config.record.date_header, "0");  // "0", the digit OK, would be a date line
  offhook_answer = "ATH1\r\r\n0\r\nNMBR = 5551234567\r\n";
  deliver("RING\rNMBR = 8005551234\r");
  deliver("NMBR = 5550000000\r", 500);
  run_until(kOffHookMs + 100);
  EXPECT_EQ(state.calls_completed(), 1U);
  EXPECT_EQ(state.call().total_calls, 1);

  deliver("RING\rNMBR = 3125550142\r", kOffHookMs + 200);
  run_until(kOffHookMs + 300);
  EXPECT_EQ(state.calls_completed(), 2U);
  ASSERT_EQ(state.queued_calls().size(), 1U);
  EXPECT_EQ(state.queued_calls().front().call.number.view(), "312-555-0142");
}

TEST_F(HangUpTest, AnErrorToTheOffHookCommandIsReportedAndTheHangUpGoesOn) {
  offhook_answer = "ERROR\r\n";
  deliver("RING\rNMBR = 8005551234\r");
  run_until(kOffHookMs + 100);
  ASSERT_EQ(blocker.reports.size(), 1U);
  EXPECT_EQ(blocker.reports[0],
            "the modem answered ERROR to the off-hook command ATH1 of [block]; the caller was "
            "logged but not hung up on");
  EXPECT_EQ(commands.size(), 2U);
  EXPECT_EQ(state.calls_completed(), 1U);
}

TEST_F(HangUpTest, ACommandTheTransmitterCannotTakeIsReportedNotWaitedFor) {
  pc.serial().jam_transmitter();
  deliver("RING\rNMBR = 8005551234\r");
  poll();
  ASSERT_FALSE(blocker.reports.empty());
  EXPECT_EQ(blocker.reports[0], "the modem did not take the off-hook command ATH1 of [block]");
  EXPECT_EQ(pc.now_ms(), 0);
  EXPECT_EQ(state.blocked_calls(), 1U);
}

// The line may be in use when caller ID comes without a ring just before it.
TEST_F(HangUpTest, CallerIdWithoutARingInTheLastEightSecondsIsNeverBlocked) {
  deliver("NMBR = 8005551234\r");
  deliver("RING\r", 1000);
  deliver("NMBR = 8005551234\r", 1000 + kRingSilenceMs);
  run_until(1000 + kRingSilenceMs + 100);
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(blocker.asked.empty());
  EXPECT_EQ(state.queued_calls().size(), 2U);
  EXPECT_EQ(state.blocked_calls(), 0U);
}

// A call source that tells of a call hung up elsewhere sets the mark itself.
TEST_F(HangUpTest, ACallMarkedBlockedBeforeItCompletesIsLoggedAndCountedWithoutAHangUp) {
  poll();  // the first run starts the record afresh
  ReceiverSeam::data(state).call.blocked = true;
  deliver("NMBR = 5551234567\r");
  poll();
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(log_contents(),
            "03/21/95    02:30pm     555-123-4567     BLOCKED NAME NOT RECEIVED\r\n");
  EXPECT_TRUE(state.queued_calls().empty());
  EXPECT_EQ(state.blocked_calls(), 1U);
  EXPECT_FALSE(state.call().blocked);  // the next call starts unmarked
}

}  // namespace
}  // namespace kestran
