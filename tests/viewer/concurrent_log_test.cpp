// The call log viewer while the receiver goes on logging calls: a call that comes
// while the page is up is shown after the next key, F3's rewrite and F4's delete
// keep every call that came after the viewer read the log, a lock another program
// holds is waited for in a box that ESC ends, and a rewrite of a large log racing
// with a call every 50 ms loses no line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "callerid/call_log.h"
#include "platform/file_io.h"
#include "tests/support/call_records.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/rewrite.h"

namespace kestran {
namespace {

constexpr int kFirstRow = 3;

CallRecord arriving_call(int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "312-555-%04d", number % 10000);
  return call_record({"03/22/95", "09:15am ", digits, "ARRIVING " + std::to_string(number)});
}

std::string line_of(const CallRecord& call) {
  LogLine buffer{};
  return std::string(format_call_record(call, buffer));
}

class ConcurrentLogTest : public ViewerTest {
 protected:
  // Logs `call` the first time the viewer waits with `condition` true of its screen,
  // as the receiver would while the viewer is up.
  void log_call_when(std::function<bool(const TextScreen&)> condition, const CallRecord& call) {
    pc.add_input_source(
        [this, condition = std::move(condition), call]() -> std::optional<std::int64_t> {
          if (!logged_ && condition(pc.screen())) {
            logged_ = true;
            EXPECT_FALSE(receiver_log_.append(call, log_path));
          }
          return std::nullopt;
        });
  }
  bool screen_at_wait_shows_page() { return text(pc.screen(), 2, kFirstRow, 6) == "000000"; }
  bool logged_ = false;
  CallLog receiver_log_;  // kept open after its call, as the receiver keeps it
};

TEST_F(ConcurrentLogTest, ACallLoggedWhileThePageIsUpIsShownAfterTheNextKeyAndCanBeMarked) {
  write_file(log_path, call_log(2));
  const CallRecord call = arriving_call(7);
  log_call_when([](const TextScreen& screen) { return text(screen, 2, kFirstRow, 6) == "000000"; },
                call);
  // F5 does nothing but let the viewer look at the log again.
  press({kKeyF5, kKeyDown, kKeyDown, kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(record_on_row(screen_at_key(0), kFirstRow + 2), "");
  EXPECT_EQ(record_on_row(screen_at_key(1), kFirstRow + 2), "000002");
  EXPECT_NE(text(screen_at_key(1), 10, kFirstRow + 2, 60).find("ARRIVING 7"), std::string::npos);
  EXPECT_EQ(attribute(screen_at_key(4), 2, kFirstRow), kReverse);
  // The marked new call goes; the other two stay.
  EXPECT_EQ(read_file(log_path), call_log(2));
}

TEST_F(ConcurrentLogTest, TheRewriteKeepsACallLoggedAfterTheLastKey) {
  write_file(log_path, call_log(3));
  const CallRecord call = arriving_call(8);
  // Logged once F3 has marked the first record, while the viewer waits for ESC.
  log_call_when(
      [](const TextScreen& screen) { return screen.at(2, kFirstRow).attribute == kReverse; }, call);
  press({kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_TRUE(logged_);
  EXPECT_EQ(read_file(log_path), call_line(1) + "\r\n" + call_line(2) + "\r\n" + line_of(call));
}

TEST_F(ConcurrentLogTest, F4AnsweredYesWhileACallArrivesKeepsTheNewCall) {
  write_file(log_path, call_log(3));
  const CallRecord call = arriving_call(9);
  log_call_when(
      [](const TextScreen& screen) { return text(screen, 30, 11, 18) == "DELETE FILE? Y/[N]"; },
      call);
  press({kKeyF4, key_for_character('y'), kKeyEnter});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_TRUE(logged_);
  EXPECT_EQ(text(screen_at_key(2), 25, 11, 29), "FILE DELETED - NEW CALLS KEPT");
  EXPECT_EQ(read_file(log_path), line_of(call));
  EXPECT_FALSE(std::filesystem::exists(directory + "/temp.dat"));
}

// Another program put a log of its own in place while the screen was up: leaving
// with marks does not write the old log's lines over it.
TEST_F(ConcurrentLogTest, ALogReplacedByAnotherProgramIsNotWrittenOver) {
  write_file(log_path, call_log(3));
  const std::string other_log = call_line(7) + "\r\n";
  bool replaced = false;
  pc.add_input_source([&]() -> std::optional<std::int64_t> {
    if (!replaced && screen_at_wait_shows_page()) {
      replaced = true;
      write_file(directory + "/other.log", other_log);
      std::filesystem::rename(directory + "/other.log", log_path);
    }
    return std::nullopt;
  });
  press({kKeyF3, kKeyEsc, kKeyEnter});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_TRUE(replaced);
  EXPECT_EQ(text(screen_at_key(2), 20, 11, 38), "FILE CHANGED ELSEWHERE - NOT REWRITTEN");
  EXPECT_EQ(read_file(log_path), other_log);
  EXPECT_FALSE(std::filesystem::exists(directory + "/temp.dat"));
}

// Another program holds the call log's lock (a second viewer's rewrite, flock(1)):
// leaving with a mark, or F4, does not freeze the program. A box says who holds the
// lock, the viewer tries again through the program's wait, and ESC gives up with
// nothing changed; once the other program lets go, the rewrite goes on and keeps
// what that program appended.
class LockedLogTest : public ConcurrentLogTest {
 protected:
  static constexpr int kBoxRow = 11;
  static constexpr int kHolderRow = 12;
  LockedLogTest() {
    write_file(log_path, call_log(3));
    other_ = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_EQ(::flock(other_, LOCK_EX), 0);
  }
  ~LockedLogTest() override { ::close(other_); }

  static bool shows_lock_box(const TextScreen& screen) {
    return text(screen, 0, kBoxRow, kScreenColumns).find("CALL LOG LOCKED BY ANOTHER PROGRAM") !=
           std::string::npos;
  }
  // The other program appends `line` and lets go `after_ms` after the box came up.
  void let_go_after(std::int64_t after_ms, const std::string& line) {
    pc.add_input_source([this, after_ms, line]() -> std::optional<std::int64_t> {
      if (!box_since_ && shows_lock_box(pc.screen())) box_since_ = pc.now_ms();
      if (box_since_ && other_ >= 0 && pc.now_ms() - *box_since_ >= after_ms) {
        EXPECT_EQ(::write(other_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(other_);
        other_ = -1;
        let_go_ms_ = pc.now_ms();
      }
      return std::nullopt;
    });
  }
  std::string holder_row(const TextScreen& screen) const {
    return text(screen, 0, kHolderRow, kScreenColumns);
  }

  int other_ = -1;
  std::optional<std::int64_t> box_since_;
  std::optional<std::int64_t> let_go_ms_;
};

TEST_F(LockedLogTest, EscAtTheLockBoxLeavesTheLogAsItWas) {
  press({kKeyF3, kKeyEsc, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  const TextScreen& box = screen_at_key(2);
  EXPECT_TRUE(shows_lock_box(box));
  EXPECT_NE(holder_row(box).find("PROCESS " + std::to_string(::getpid())), std::string::npos);
  EXPECT_NE(text(box, 0, 13, kScreenColumns).find("ESC GIVES UP"), std::string::npos);
  EXPECT_EQ(read_file(log_path), call_log(3));
  EXPECT_FALSE(std::filesystem::exists(directory + "/temp.dat"));
}

TEST_F(LockedLogTest, F4AnsweredYesWaitsForTheLockAndEscKeepsTheViewerAndTheLog) {
  press({kKeyF4, key_for_character('y'), kKeyEnter, kKeyEsc, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_TRUE(shows_lock_box(screen_at_key(3)));
  // The page again, with its first record, where the box stood.
  EXPECT_EQ(record_on_row(screen_at_key(4), kFirstRow), "000000");
  EXPECT_FALSE(shows_lock_box(screen_at_key(4)));
  EXPECT_EQ(read_file(log_path), call_log(3));
}

TEST_F(LockedLogTest, TheRewriteGoesOnOnceTheOtherProgramLetsGoAndKeepsItsLine) {
  constexpr std::int64_t kHeldFor = 5000;
  const std::string appended = call_line(9) + "\r\n";
  let_go_after(kHeldFor, appended);
  press({kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  ASSERT_TRUE(box_since_);
  ASSERT_TRUE(let_go_ms_);
  EXPECT_GE(*let_go_ms_ - *box_since_, kHeldFor);
  EXPECT_EQ(read_file(log_path), call_line(1) + "\r\n" + call_line(2) + "\r\n" + appended);
  EXPECT_FALSE(std::filesystem::exists(directory + "/temp.dat"));
}

// A log of about 100 MB is rewritten without its marked lines while another thread
// logs a call every 50 ms, as the receiver does in the background. Every call
// logged ends up in the log once, in order, after the unmarked lines, whichever
// moment of the rewrite it came in.
TEST_F(ConcurrentLogTest, ARewriteOfALargeLogRacingWithCallsLosesNoLine) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' build runs many times slower: a tenth of the log still spans
  // many calls.
  constexpr int kRecords = 180'000;
#else
  constexpr int kRecords = 1'800'000;  // about 100 MB
#endif
  constexpr int kRounds = 3;
  constexpr std::int64_t kMarkEvery = 100'000;
  constexpr auto kCallInterval = std::chrono::milliseconds(50);
  write_file(log_path, call_log(kRecords));

  int next_call = 0;
  // Kept open from round to round, as the receiver keeps it: each rewrite renames a
  // new log over the one it holds.
  CallLog receiver_log;
  for (int round = 0; round < kRounds; ++round) {
    ViewedFile file;
    ASSERT_TRUE(file.open(log_path, FileAccess::kReadWrite));
    LineIndex index;
    ASSERT_TRUE(build_line_index(ui, file, index));
    std::string expected;
    {
      const std::string before = read_file(log_path);
      ASSERT_EQ(before.size(), index.indexed_bytes());
      for (std::int64_t line = 0; line + 1 < index.line_count(); ++line) {
        const std::uint64_t start = index.offset(line) + (line == 0 ? 0 : 1);
        const std::uint64_t end = index.offset(line + 1) + 1;
        if (line % kMarkEvery == round) {
          index.toggle_mark(line);
        } else {
          expected.append(before, start, end - start);
        }
      }
    }

    std::atomic<bool> started = false;
    std::atomic<bool> rewriting = true;
    std::vector<std::string> logged;
    // Appends begun while the rewrite ran: the race. Whether one also ends before the
    // rewrite does is the machine's business (under load the first append's own
    // fdatasync can take as long as the whole rewrite).
    int begun_while_rewriting = 0;
    std::thread receiver([&] {
      while (!started) std::this_thread::yield();
      do {
        const CallRecord call = arriving_call(next_call++);
        if (rewriting) ++begun_while_rewriting;
        EXPECT_FALSE(receiver_log.append(call, log_path));
        logged.push_back(line_of(call));
        std::this_thread::sleep_for(kCallInterval);
      } while (rewriting);
    });
    // The receiver's appends hold the lock for a moment each: tried again soon.
    const auto retry = [](const ViewedFile&) {
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
      return true;
    };
    started = true;
    const auto failure =
        rewrite_without_marked(file, log_path, index, directory + "/temp.dat", retry);
    rewriting = false;
    receiver.join();
    ASSERT_FALSE(failure) << failure->reason;
    EXPECT_GT(begun_while_rewriting, 0) << "round " << round << ": no call came during the rewrite";

    for (const std::string& line : logged) expected += line;
    const std::string after = read_file(log_path);
    ASSERT_EQ(after.size(), expected.size()) << "round " << round;
    ASSERT_TRUE(after == expected) << "round " << round;
  }
}

}  // namespace
}  // namespace kestran
