// The call log line: its exact bytes and columns, appending, creating the file
// private, and a log that cannot be written; the log's lock shared with the viewer
// and with any other program writing the log; the log the receiver keeps open
// following its name when the file there is replaced or deleted.
#include "callerid/call_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>

#include "platform/file_io.h"

#include "tests/callerid/callerid_fixture.h"
#include "tests/support/call_records.h"
#include "tests/support/eventually.h"
#include "tests/support/lock_waiters.h"
#include "tests/support/test_directory.h"

namespace kestran {
namespace {

class CallLogTest : public CallerIdTest {};

TEST_F(CallLogTest, TheNumberStartsInColumn24AndTheNameInColumn41) {
  const CallRecord clock_form = call_record({"03/21/95", "02:30pm ", "555-123-4567", "JOHN SMITH"});
  const CallRecord modem_form = call_record({"03/21/95", "14:30", "555-123-4567", "JOHN SMITH"});
  const CallRecord withheld = call_record({"03/21/95", "14:30", "P", "NAME NOT FOUND"});
  EXPECT_FALSE(append_call_record(clock_form, config.log_file_path));
  EXPECT_FALSE(append_call_record(modem_form, config.log_file_path));
  EXPECT_FALSE(append_call_record(withheld, config.log_file_path));

  EXPECT_EQ(log_contents(),
            "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n"
            "03/21/95    14:30       555-123-4567     JOHN SMITH\r\n"
            "03/21/95    14:30       P                NAME NOT FOUND\r\n");
}

struct ControlCase {
  const char* label;
  std::string name;
  std::string logged;
};

void PrintTo(const ControlCase& control, std::ostream* out) {
  *out << control.label;
}

class ControlBytesTest : public CallLogTest, public ::testing::WithParamInterface<ControlCase> {};

// `cat CALLER.LOG` must not run a name as a terminal command; code page 437's
// upper half stays as it is.
TEST_P(ControlBytesTest, ControlBytesReachTheLogAsQuestionMarks) {
  const CallRecord call = call_record({"03/21/95", "14:30", "555\x7F", GetParam().name});
  EXPECT_FALSE(append_call_record(call, config.log_file_path));
  EXPECT_EQ(log_contents(), "03/21/95    14:30       555?     " + GetParam().logged + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ControlBytesTest,
    ::testing::Values(ControlCase{"WindowTitle", "\x1B]0;OWNED\x07JOE", "?]0;OWNED?JOE"},
                      ControlCase{"ClearScreen", "\x1B[2JJOE", "?[2JJOE"},
                      ControlCase{"DeleteAndTab", "JO\x7F\tE\r", "JO??E?"},
                      ControlCase{"UpperHalfKept", "M\x9ALLER \xE1\xFF", "M\x9ALLER \xE1\xFF"}),
    [](const ::testing::TestParamInfo<ControlCase>& param_info) { return param_info.param.label; });

TEST_F(CallLogTest, LinesAreAppendedToWhatTheLogHolds) {
  std::ofstream(config.log_file_path, std::ios::binary) << "earlier line\r\n";
  EXPECT_FALSE(
      append_call_record(call_record({"01/02/95", "09:05", "", ""}), config.log_file_path));
  // An empty number and name leave only the blanks around them.
  EXPECT_EQ(log_contents(), "earlier line\r\n01/02/95    09:05" + std::string(7 + 5, ' ') + "\r\n");
}

// The log tells who called: a log the receiver makes is the owner's alone, and a
// log made readable to others stays so.
TEST_F(CallLogTest, ANewLogIsPrivateAndAnOldOneKeepsItsPermissions) {
  const ScopedUmask umask(022);
  const CallRecord call = call_record({"03/21/95", "14:30", "5551234567", "X"});
  EXPECT_FALSE(append_call_record(call, config.log_file_path));
  EXPECT_EQ(file_permissions(config.log_file_path), 0600U);

  std::filesystem::permissions(config.log_file_path, std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write |
                                                         std::filesystem::perms::others_read);
  EXPECT_FALSE(append_call_record(call, config.log_file_path));
  EXPECT_EQ(file_permissions(config.log_file_path), 0604U);
}

TEST_F(CallLogTest, ALogThatCannotBeWrittenIsReportedAndNothingElseHappens) {
  const CallRecord call = call_record({"03/21/95", "14:30", "5551234567", "X"});
  const std::string no_directory = config.log_file_path + "/missing/CALLER.LOG";
  const auto error = append_call_record(call, no_directory);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->what, no_directory);
  EXPECT_TRUE(append_call_record(call, "/dev/full"));
}

// Another program (a second monitor in the same directory) holds the log's lock
// and writes its own line before letting go: the append waits for it and comes
// after that line, instead of failing or landing in the middle of it.
TEST_F(CallLogTest, AnAppendWaitsWhileAnotherProcessHoldsTheLock) {
  ASSERT_FALSE(create_file_if_missing(config.log_file_path));
  int locked[2];
  ASSERT_EQ(::pipe(locked), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    File file;
    if (file.open(config.log_file_path, OpenFor::kAppending) || file.lock_exclusive()) _exit(1);
    const char ready = 'L';
    if (::write(locked[1], &ready, 1) != 1) _exit(1);
    // Let go only once the append waits for the lock: the race is run, not hoped for.
    if (!eventually([&] { return flock_waited_for(config.log_file_path); })) _exit(2);
    _exit(file.append_once("HELD BY ANOTHER MONITOR\r\n") ? 1 : 0);
  }
  char ready = 0;
  ASSERT_EQ(::read(locked[0], &ready, 1), 1);
  EXPECT_FALSE(append_call_record(call_record({"03/21/95", "14:30", "555-123-4567", "WAITED"}),
                                  config.log_file_path));
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(locked[0]);
  ::close(locked[1]);
  EXPECT_EQ(log_contents(),
            "HELD BY ANOTHER MONITOR\r\n"
            "03/21/95    14:30       555-123-4567     WAITED\r\n");
}

// The viewer's rewrite renames a new log over the old one while holding the old
// one's lock. An append that opened the old log and waited for its lock must end up
// in the new log, not in the file that was replaced.
TEST_F(CallLogTest, AnAppendThatWaitedWhileTheLogWasReplacedGoesIntoTheNewLog) {
  const std::string replacement = config.log_file_path + ".new";
  ASSERT_FALSE(create_file_if_missing(config.log_file_path));
  File old_log;
  ASSERT_FALSE(old_log.open(config.log_file_path, OpenFor::kReadingAndWriting));
  ASSERT_FALSE(old_log.lock_exclusive());

  std::optional<PlatformError> appended;
  std::thread receiver([&] {
    appended = append_call_record(call_record({"03/21/95", "14:30", "555-123-4567", "NEW LOG"}),
                                  config.log_file_path);
  });
  // The append has opened the old log and waits for its lock.
  EXPECT_TRUE(eventually([&] { return flock_waited_for(config.log_file_path); }));
  {
    File file;
    ASSERT_FALSE(file.create_new(replacement));
    ASSERT_FALSE(file.write_all("KEPT LINE\r\n"));
  }
  ASSERT_FALSE(rename_file(replacement, config.log_file_path));
  old_log.unlock();
  receiver.join();

  EXPECT_FALSE(appended);
  EXPECT_EQ(log_contents(), "KEPT LINE\r\n03/21/95    14:30       555-123-4567     NEW LOG\r\n");
  std::string replaced;
  ASSERT_FALSE(old_log.read_rest(replaced));
  EXPECT_EQ(replaced, "");
}

// What may happen to the log between two calls while the receiver keeps it open.
struct BetweenCallsCase {
  const char* label;
  void (*change)(const std::string& log_path);
  std::string second_call_finds;  // the log's bytes before the second call's line
  bool replaced;                  // the first call's file is no longer the log
};

void PrintTo(const BetweenCallsCase& between, std::ostream* out) {
  *out << between.label;
}

void rename_a_new_log_over(const std::string& log_path) {
  const std::string replacement = log_path + ".new";
  {
    File file;
    ASSERT_FALSE(file.create_new(replacement));
    ASSERT_FALSE(file.write_all("KEPT LINE\r\n"));
  }
  ASSERT_FALSE(rename_file(replacement, log_path));
}

void delete_the_log(const std::string& log_path) {
  ASSERT_FALSE(remove_file(log_path));
}

void append_a_line_elsewhere(const std::string& log_path) {
  File file;
  ASSERT_FALSE(file.open(log_path, OpenFor::kAppending));
  ASSERT_FALSE(file.write_all("OTHER MONITOR\r\n"));
}

class KeptLogTest : public CallLogTest, public ::testing::WithParamInterface<BetweenCallsCase> {};

// The viewer's rewrite renames a new log over the held one, its delete removes it,
// another monitor appends to it: the second call lands in the file the name leads
// to, after what that file holds, and the replaced file gets nothing more.
TEST_P(KeptLogTest, TheSecondCallGoesToTheFileAtTheLogsName) {
  const CallRecord first = call_record({"03/21/95", "14:30", "555-123-4567", "FIRST"});
  const CallRecord second = call_record({"03/21/95", "14:31", "555-123-4568", "SECOND"});
  CallLog log;
  ASSERT_FALSE(log.append(first, config.log_file_path));
  File first_file;
  ASSERT_FALSE(first_file.open(config.log_file_path, OpenFor::kReading));

  GetParam().change(config.log_file_path);
  ASSERT_FALSE(log.append(second, config.log_file_path));

  LogLine first_line{};
  LogLine second_line{};
  const std::string first_text(format_call_record(first, first_line));
  const std::string second_text(format_call_record(second, second_line));
  EXPECT_EQ(log_contents(), GetParam().second_call_finds + second_text);
  std::string first_file_holds;
  ASSERT_FALSE(first_file.read_rest(first_file_holds));
  if (GetParam().replaced) {
    EXPECT_EQ(first_file_holds, first_text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KeptLogTest,
    ::testing::Values(BetweenCallsCase{"RenamedOver", rename_a_new_log_over, "KEPT LINE\r\n", true},
                      BetweenCallsCase{"Deleted", delete_the_log, "", true},
                      BetweenCallsCase{"AppendedByAnother", append_a_line_elsewhere,
                                       "03/21/95    14:30       555-123-4567     FIRST\r\n"
                                       "OTHER MONITOR\r\n",
                                       false}),
    [](const ::testing::TestParamInfo<BetweenCallsCase>& param_info) {
      return param_info.param.label;
    });

// A log deleted (or renamed over) while no call comes is let go, so that its space
// is freed; a log still in place stays held.
TEST_F(CallLogTest, AKeptLogIsLetGoOnceItsNameIsGone) {
  const CallRecord call = call_record({"03/21/95", "14:30", "555-123-4567", "X"});
  CallLog log;
  ASSERT_FALSE(log.append(call, config.log_file_path));
  log.let_go_if_unlinked();
  EXPECT_TRUE(log.holds_a_file());
  ASSERT_FALSE(remove_file(config.log_file_path));
  log.let_go_if_unlinked();
  EXPECT_FALSE(log.holds_a_file());
}

// The setup screen may name another log: the next call goes there.
TEST_F(CallLogTest, AKeptLogFollowsAChangedPath) {
  const CallRecord call = call_record({"03/21/95", "14:30", "555-123-4567", "X"});
  const std::string other_path = config.log_file_path + ".OTHER";
  CallLog log;
  ASSERT_FALSE(log.append(call, config.log_file_path));
  ASSERT_FALSE(log.append(call, other_path));
  LogLine line{};
  const std::string text(format_call_record(call, line));
  EXPECT_EQ(log_contents(), text);
  EXPECT_EQ(file_contents(other_path), text);
}

}  // namespace
}  // namespace kestran
