// The calls logged while another program holds the call log's lock: they wait in
// memory in the order they came, the receiver never waits for the lock, the lock
// held too long is reported once with its holder, and what the monitor's end
// still finds held is reported with the call's fields. The lock's other holder is
// this test, through a second open file: flock tells the two apart as it tells two
// programs.
#include "callerid/held_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/file_io.h"
#include "tests/callerid/callerid_fixture.h"
#include "tests/support/call_records.h"

namespace kestran {
namespace {

constexpr std::string_view kFirstLine =
    "03/21/95    02:30pm     555-123-4567     NAME NOT RECEIVED\r\n";

class HeldCallsTest : public CallerIdTest {
 protected:
  HeldCallsTest() {
    state.report_log_problems_to(reports);
    EXPECT_FALSE(create_file_if_missing(config.log_file_path));
    EXPECT_FALSE(other_program.open(config.log_file_path, OpenFor::kAppending));
    EXPECT_FALSE(other_program.lock_exclusive());
  }
  // A call of the default configuration (the number line completes it) at `at_ms`.
  void call_at(std::string_view number, std::int64_t at_ms) {
    deliver("RING\r\nNMBR = " + std::string(number) + "\r\n", at_ms);
  }
  std::string holder() const { return "(process " + std::to_string(::getpid()) + ")"; }
  const std::deque<std::string>& reported() const { return reports.kept(); }

  ProblemReports reports{true};
  File other_program;
};

TEST_F(HeldCallsTest, CallsWaitInOrderWhileTheLockIsTakenAndAreLoggedOnceItIsLetGo) {
  call_at("5551234567", 0);
  call_at("5551230002", 1000);
  call_at("5551230003", 2000);
  ui.delay_ms(3000);
  EXPECT_EQ(log_contents(), "");
  ASSERT_EQ(state.queued_calls().size(), 3U);
  for (const QueuedCall& queued : state.queued_calls()) {
    EXPECT_TRUE(queued.held);
    EXPECT_FALSE(queued.not_logged);
  }
  // The receiver is due again for the held lines, not after a wait for the lock.
  EXPECT_EQ(receiver_task.next_due_ms(), pc.now_ms() - pc.now_ms() % kLockRetryMs + kLockRetryMs);

  other_program.unlock();
  ui.delay_ms(kLockRetryMs + 1);
  EXPECT_EQ(log_contents(), std::string(kFirstLine) +
                                "03/21/95    02:30pm     555-123-0002     NAME NOT RECEIVED\r\n"
                                "03/21/95    02:30pm     555-123-0003     NAME NOT RECEIVED\r\n");
  EXPECT_EQ(state.calls_held(), 0U);
  EXPECT_TRUE(reported().empty());
  // A call after them goes in at once.
  call_at("5551230004", pc.now_ms());
  ui.delay_ms(10);
  EXPECT_FALSE(state.queued_calls().back().held);
  EXPECT_NE(log_contents().find("555-123-0004"), std::string::npos);
}

TEST_F(HeldCallsTest, ALockHeldTenSecondsIsReportedOnceWithItsHolderAndSoIsItsRelease) {
  call_at("5551234567", 0);
  ui.delay_ms(kLockReportMs - 100);
  EXPECT_TRUE(reported().empty());
  ui.delay_ms(200);
  ASSERT_EQ(reported().size(), 1U);
  EXPECT_EQ(reported()[0],
            config.log_file_path + ": locked by another program " + holder() +
                " for 10 s; 1 call(s) wait in memory and are logged once it lets go");
  ui.delay_ms(5000);
  EXPECT_EQ(reported().size(), 1U);

  other_program.unlock();
  ui.delay_ms(kLockRetryMs + 1);
  ASSERT_EQ(reported().size(), 2U);
  EXPECT_EQ(reported()[1], config.log_file_path +
                               ": its lock was let go; the 1 call(s) held meanwhile are logged");
  EXPECT_EQ(log_contents(), kFirstLine);
}

TEST_F(HeldCallsTest, TheLastTryAtTheEndReportsTheCallsTheLockStillHoldsWithTheirFields) {
  call_at("5551234567", 0);
  call_at("5551230002", 500);
  ui.delay_ms(1000);
  const std::int64_t ending = pc.now_ms();
  receiver_task.finish_logging();
  EXPECT_LE(pc.now_ms() - ending, kLastLockTryMs);
  EXPECT_EQ(state.calls_held(), 0U);
  EXPECT_EQ(log_contents(), "");
  ASSERT_EQ(reported().size(), 2U);
  // The hold was too short to be reported: its holder was not looked for.
  const std::string because =
      "call NOT LOGGED (" + config.log_file_path + ": locked by another program): ";
  EXPECT_EQ(reported()[0], because + "03/21/95    02:30pm     555-123-4567     NAME NOT RECEIVED");
  EXPECT_EQ(reported()[1], because + "03/21/95    02:30pm     555-123-0002     NAME NOT RECEIVED");
}

TEST_F(HeldCallsTest, TheLastTryAfterALongHoldNamesItsHolder) {
  call_at("5551234567", 0);
  ui.delay_ms(kLockReportMs + 100);
  receiver_task.finish_logging();
  ASSERT_EQ(reported().size(), 2U);
  EXPECT_EQ(reported()[1], "call NOT LOGGED (" + config.log_file_path +
                               ": locked by another program " + holder() +
                               "): 03/21/95    02:30pm     555-123-4567     NAME NOT RECEIVED");
}

TEST_F(HeldCallsTest, TheLastTryWritesTheHeldCallsWhenTheLockIsLetGoInTime) {
  call_at("5551234567", 0);
  ui.delay_ms(100);
  at_moment(pc.now_ms() + kLastLockTryMs / 2, [this] { other_program.unlock(); });
  receiver_task.finish_logging();
  EXPECT_EQ(log_contents(), kFirstLine);
  EXPECT_TRUE(reported().empty());
}

// A lock kept for days must not let memory grow without end: beyond the bound the
// oldest held call is given up, and said so with its fields.
TEST_F(HeldCallsTest, BeyondTheBoundTheOldestHeldCallIsReportedNotLogged) {
  HeldCalls held;
  held.report_to(reports);
  for (std::size_t i = 0; i <= kMostHeldCalls; ++i) {
    const CallRecord call = call_record({"03/21/95", "14:30", std::to_string(1000000 + i), ""});
    EXPECT_TRUE(held.append(call, config.log_file_path, 0).held);
  }
  EXPECT_EQ(held.held(), kMostHeldCalls);
  ASSERT_EQ(reported().size(), 1U);
  EXPECT_EQ(reported()[0], "call NOT LOGGED (" + config.log_file_path +
                               ": 10000 calls wait for its lock already): "
                               "03/21/95    14:30       1000000");
}

}  // namespace
}  // namespace kestran
