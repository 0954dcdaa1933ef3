// Leaving the call log viewer after F3: the file written back without its marked
// lines through temp.dat, byte for byte, for logs of any length; and a failure at
// each step of the rewrite, after which the log is still complete and the user is
// told so.
#include "viewer/rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/viewer/viewer_fixture.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

constexpr int kFirstRow = 3;

class RewriteTest : public ViewerTest {
 protected:
  std::string scratch_path() const { return directory + "/temp.dat"; }
  static ino_t inode_of(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
  }
};

TEST_F(RewriteTest, MarkedRecordsZeroAndTwoLeaveTheOtherTwo) {
  write_file(log_path, call_log(4));
  press({kKeyF3, kKeyDown, kKeyDown, kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  // Each removed record takes its whole line: the file still begins with a record
  // and every record keeps its CR LF.
  EXPECT_EQ(read_file(log_path), call_line(1) + "\r\n" + call_line(3) + "\r\n");
  EXPECT_FALSE(fs::exists(scratch_path()));

  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow), "000000");
  EXPECT_EQ(text_now(11, kFirstRow, static_cast<int>(call_line(1).size())), call_line(1));
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow + 1), "000001");
  EXPECT_EQ(text_now(11, kFirstRow + 1, static_cast<int>(call_line(3).size())), call_line(3));
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow + 2), "");
}

TEST_F(RewriteTest, F3TwiceWritesTheFileBackUnchanged) {
  const std::string log = call_log(3);
  write_file(log_path, log);
  const ino_t before = inode_of(log_path);
  press({kKeyF3, kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(read_file(log_path), log);
  EXPECT_NE(inode_of(log_path), before);  // a new file took its place
}

TEST_F(RewriteTest, WithoutF3TheFileIsNotTouched) {
  write_file(log_path, call_log(3));
  const ino_t before = inode_of(log_path);
  press({kKeyEnd, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(inode_of(log_path), before);
}

TEST_F(RewriteTest, EmptyLogIsWrittenBackEmpty) {
  write_file(log_path, "");
  press({kKeyHome, kKeyEnd, kKeyDown, kKeyPageDown, kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(text_now(1, kFirstRow, 78), std::string(78, ' '));
  ASSERT_TRUE(fs::exists(log_path));
  EXPECT_EQ(fs::file_size(log_path), 0U);
}

TEST_F(RewriteTest, EveryUnmarkedLinePastTheOldLimitsIsKept) {
  const std::string log = call_log(3000);  // far more than 900 lines and 32,767 bytes
  write_file(log_path, log);
  press({kKeyEnd, kKeyF3, kKeyPageUp, kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  std::string expected;
  for (int record = 0; record < 3000; ++record) {
    if (record != 2976 && record != 2999) expected += call_line(record) + "\r\n";
  }
  EXPECT_EQ(read_file(log_path), expected);
}

TEST_F(RewriteTest, LeftoverTempDatIsNeitherKeptNorTakenForTheLog) {
  write_file(scratch_path(),
             "a leftover from an earlier run that is much longer than the new log\r\n");
  write_file(log_path, call_log(2));
  press({kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(read_file(log_path), call_line(1) + "\r\n");
  EXPECT_FALSE(fs::exists(scratch_path()));
}

// A temp.dat planted as a link to another file: the rewrite removes the link and
// makes its own scratch file, so the other file is never written.
TEST_F(RewriteTest, TempDatLinkedToAnotherFileIsNotWrittenThrough) {
  const std::string victim = directory + "/victim";
  write_file(victim, "someone else's file");
  write_file(log_path, call_log(2));
  fs::create_symlink(victim, scratch_path());
  press({kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(read_file(victim), "someone else's file");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log_path)));
  EXPECT_EQ(read_file(log_path), call_line(1) + "\r\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_path())));
}

TEST_F(RewriteTest, PrivateLogStaysPrivate) {
  write_file(log_path, call_log(2));
  fs::permissions(log_path, fs::perms::owner_read | fs::perms::owner_write);
  press({kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(fs::status(log_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

struct FailureCase {
  std::string name;
  std::function<void(const std::string& directory)> prepare;
  ReplacementFault fault;
  std::string log_name;
  std::string text;    // row 11 of the box
  std::string reason;  // row 12, the system's words
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class RewriteFailureTest : public RewriteTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RewriteFailureTest, LogStaysCompleteAndTheUserIsTold) {
  const FailureCase& c = GetParam();
  log_path = directory + "/" + c.log_name;
  const std::string log = call_log(4);
  write_file(log_path, log);
  if (c.prepare) c.prepare(directory);
  viewer.rewrite_fault = c.fault;
  press({kKeyF3, kKeyEsc, kKeyEnter});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(read_file(log_path), log);
  EXPECT_EQ(text_now(31, 9, 16), " KESTRAN-STATUS ");
  EXPECT_EQ(text_now(39 - static_cast<int>(c.text.size()) / 2, 11, static_cast<int>(c.text.size())),
            c.text);
  EXPECT_EQ(
      text_now(39 - static_cast<int>(c.reason.size()) / 2, 12, static_cast<int>(c.reason.size())),
      c.reason);
  EXPECT_EQ(text_now(26, 13, 27), " PRESS ANY KEY TO CONTINUE ");
  EXPECT_EQ(pc.bells(), 1);
  EXPECT_EQ(pc.keys_left(), 0U);
  if (!c.prepare && c.log_name != "temp.dat") {
    EXPECT_FALSE(fs::exists(scratch_path()));
  }

  // Still the viewer's log: it opens and shows all four records.
  press({kKeyEnd, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(record_on_row(pc.screen(), kFirstRow), "000003");
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, RewriteFailureTest,
    ::testing::Values(
        FailureCase{
            "ScratchNotCreatable",
            [](const std::string& directory) { fs::create_directory(directory + "/temp.dat"); },
            ReplacementFault::kNone, "CALLER.LOG", "CANNOT CREATE TEMP.DAT - FILE UNCHANGED",
            "IS A DIRECTORY"},
        FailureCase{"DiskFull", nullptr, ReplacementFault::kWrite, "CALLER.LOG",
                    "CANNOT WRITE TEMP.DAT - FILE UNCHANGED", "NO SPACE LEFT ON DEVICE"},
        FailureCase{"FlushToDiskFails", nullptr, ReplacementFault::kSync, "CALLER.LOG",
                    "CANNOT WRITE TEMP.DAT - FILE UNCHANGED", "INPUT/OUTPUT ERROR"},
        FailureCase{"RenameRefused", nullptr, ReplacementFault::kRename, "CALLER.LOG",
                    "CANNOT REPLACE FILE - FILE UNCHANGED", "OPERATION NOT PERMITTED"},
        FailureCase{"LogIsTempDat", nullptr, ReplacementFault::kNone, "temp.dat",
                    "CANNOT USE TEMP.DAT - FILE UNCHANGED", "TEMP.DAT IS THE VIEWED FILE"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

// Left by the time-out, the failure box does not wait for ever: the receiver stays
// idle while the viewer is open.
TEST_F(RewriteTest, FailureBoxAfterTheTimeOutEndsByItself) {
  const std::string log = call_log(2);
  write_file(log_path, log);
  viewer.rewrite_fault = ReplacementFault::kRename;
  press({kKeyF3});
  viewer.view_file(kViewModeCallLog, log_path);

  EXPECT_EQ(read_file(log_path), log);
  EXPECT_EQ(text_now(21, 11, 36), "CANNOT REPLACE FILE - FILE UNCHANGED");
  EXPECT_EQ(pc.now_ms(),
            1000 + 60000 + 100 + 60000);  // the viewer's wait, the beep, the box's wait
}

}  // namespace
}  // namespace kestran
