// Call logs that did not come from the receiver as it writes them: one the user may
// only read, one whose lines end in LF alone (or mix both line ends), and one with a
// huge run of NULs where a crash left a hole. Each is shown line by line, F3 removes
// exactly the lines marked, and a page costs the same few kilobytes wherever it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/line_index.h"
#include "viewer/page.h"
#include "viewer/viewer.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

constexpr int kFirstRow = 3;
constexpr int kTextColumn = 11;
constexpr int kLastTextColumn = 78;

ino_t inode_of(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_ino;
}

// ---- A call log the user may only read ----------------------------------------

struct ReadOnlyCase {
  std::string name;
  OpenFault fault;       // how the read-write open is refused
  bool chmod_read_only;  // a real 0444 file instead (refused only when not root)
  std::string reason;    // the system's words, as the box shows them
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadOnlyLogTest : public ViewerTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyLogTest, IsShownAndF3AndF4SayWhyNothingChanges) {
  const ReadOnlyCase& c = GetParam();
  if (c.chmod_read_only && ::geteuid() == 0)
    GTEST_SKIP() << "root may write a 0444 file; the refused open is covered by the other cases";
  const std::string log = call_log(3);
  write_file(log_path, log);
  if (c.chmod_read_only) fs::permissions(log_path, fs::perms::owner_read | fs::perms::group_read);
  const ino_t before = inode_of(log_path);
  viewer.open_fault = c.fault;
  press({kKeyF3, kKeyEnter, kKeyF4, kKeyEnter, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);

  const TextScreen& opened = screen_at_key(0);
  EXPECT_EQ(record_on_row(opened, kFirstRow), "000000");
  EXPECT_EQ(text(opened, kTextColumn, kFirstRow, static_cast<int>(call_line(0).size())),
            call_line(0));

  const TextScreen& after_f3 = screen_at_key(1);
  EXPECT_NE(text(after_f3, 18, 10, 43).find(log_path.substr(log_path.size() - 20)),
            std::string::npos);
  EXPECT_EQ(text(after_f3, 22, 11, 34), "READ-ONLY - NOTHING CAN BE REMOVED");
  EXPECT_NE(text(after_f3, 18, 12, 43).find(c.reason), std::string::npos);
  EXPECT_EQ(text(after_f3, 26, 13, 27), " PRESS ANY KEY TO CONTINUE ");

  const TextScreen& page_again = screen_at_key(2);
  EXPECT_EQ(attribute(page_again, 2, kFirstRow), kNormal);  // nothing was marked
  EXPECT_EQ(text(page_again, 1, 11, 78).find("READ-ONLY"), std::string::npos);

  const TextScreen& after_f4 = screen_at_key(3);
  EXPECT_EQ(text(after_f4, 25, 11, 28), "READ-ONLY - FILE NOT DELETED");
  EXPECT_NE(text(after_f4, 18, 12, 43).find(c.reason), std::string::npos);
  EXPECT_EQ(text(screen_at_key(4), 1, 11, 78).find("READ-ONLY"), std::string::npos);

  EXPECT_EQ(read_file(log_path), log);
  EXPECT_EQ(inode_of(log_path), before);
  EXPECT_FALSE(fs::exists(directory + "/temp.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    EachRefusal, ReadOnlyLogTest,
    ::testing::Values(
        ReadOnlyCase{"NoWritePermission", OpenFault::kWriteDenied, false, "PERMISSION DENIED"},
        ReadOnlyCase{"ReadOnlyFileSystem", OpenFault::kReadOnlyFileSystem, false,
                     "READ-ONLY FILE SYSTEM"},
        ReadOnlyCase{"FileModeReadOnly", OpenFault::kNone, true, "PERMISSION DENIED"}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& param_info) { return param_info.param.name; });

// ---- Lines that end in LF alone ------------------------------------------------

// A long log's index is megabytes; the monitor that opened the viewer keeps none of it.
TEST_F(ViewerTest, TheLineIndexHoldsNoMemoryOnceTheViewerHasClosed) {
  constexpr int kRecords = 20000;
  write_file(log_path, call_log(kRecords));
  write_file(run.manual_path, "MANUAL\r\nTEXT\r\n");
  std::size_t held_while_shown = 0;
  pc.add_input_source([&]() -> std::optional<std::int64_t> {
    held_while_shown = std::max(held_while_shown, viewer.line_index().held_bytes());
    return std::nullopt;
  });
  // The log, its help (F1) and back, then ESC; then the manual alone.
  press({kKeyEnd, kKeyF1, kKeyEsc, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_GE(held_while_shown, kRecords * sizeof(std::uint64_t));
  EXPECT_EQ(viewer.line_index().held_bytes(), 0U);

  press({kKeyEsc});
  viewer.view_manual(0);
  EXPECT_EQ(viewer.line_index().held_bytes(), 0U);
}

TEST_F(ViewerTest, LfOnlyLogShowsOneLinePerRow) {
  // Lines ended by LF alone, one by CR LF among them, and an empty line.
  const std::string log = call_line(0) + "\n" + call_line(1) + "\r\n" + call_line(2) + "\n" + "\n" +
                          call_line(4) + "\n";
  write_file(log_path, log);
  press({kKeyEnd, kKeyEsc});
  std::int64_t slots_while_shown = 0;
  pc.add_input_source([&]() -> std::optional<std::int64_t> {
    slots_while_shown = std::max(slots_while_shown, viewer.line_index().line_count());
    return std::nullopt;
  });
  viewer.view_file(kViewModeCallLog, log_path);

  const TextScreen& opened = screen_at_key(0);
  for (const int record : {0, 1, 2}) {
    const int row = kFirstRow + record;
    EXPECT_EQ(record_on_row(opened, row), "00000" + std::to_string(record));
    EXPECT_EQ(text(opened, kTextColumn, row, static_cast<int>(call_line(record).size()) + 1),
              call_line(record) + " ");
  }
  EXPECT_EQ(static_cast<std::uint8_t>(text(opened, kLastTextColumn, kFirstRow, 1)[0]),
            static_cast<std::uint8_t>(kLeftArrow));
  EXPECT_EQ(record_on_row(opened, kFirstRow + 3), "");  // the empty line
  EXPECT_EQ(record_on_row(opened, kFirstRow + 4), "000004");
  EXPECT_EQ(slots_while_shown, 6);

  // End: the last line, alone on the top row.
  EXPECT_EQ(record_on_row(screen_at_key(1), kFirstRow), "000004");
  EXPECT_EQ(record_on_row(screen_at_key(1), kFirstRow + 1), "");
}

struct LineEndCase {
  std::string name;
  std::vector<std::string> lines;  // each with its own line end, if any
  std::vector<int> marked;
};

void PrintTo(const LineEndCase& c, std::ostream* out) {
  *out << c.name;
}

class LineEndRewriteTest : public ViewerTest, public ::testing::WithParamInterface<LineEndCase> {};

// Every unmarked line reaches the new file byte for byte, line end included.
TEST_P(LineEndRewriteTest, KeepsEveryUnmarkedLineAsItWas) {
  const LineEndCase& c = GetParam();
  std::string log;
  std::string expected;
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    log += c.lines[i];
    if (std::find(c.marked.begin(), c.marked.end(), static_cast<int>(i)) == c.marked.end())
      expected += c.lines[i];
  }
  write_file(log_path, log);
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    if (std::find(c.marked.begin(), c.marked.end(), static_cast<int>(i)) != c.marked.end())
      press({kKeyF3});
    press({kKeyDown});
  }
  press({kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(read_file(log_path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachLineEnd, LineEndRewriteTest,
    ::testing::Values(
        LineEndCase{"LfOnlyMiddleLine", {"zero\n", "one\n", "two\n", "three\n"}, {1}},
        LineEndCase{"LfOnlyFirstAndLast", {"zero\n", "one\n", "two\n", "three\n"}, {0, 3}},
        LineEndCase{"LfOnlyEmptyLineAfterTheFirstStays", {"zero\n", "\n", "two\n"}, {0}},
        LineEndCase{"LfOnlyLastLineWithoutLineEnd", {"zero\n", "one"}, {0}},
        LineEndCase{"LfLineBetweenCrLfLines", {"zero\r\n", "one\n", "two\r\n"}, {1}},
        LineEndCase{"CrLfLineBetweenLfLines", {"zero\n", "one\r\n", "two\n"}, {1}},
        LineEndCase{"CrLfLineAfterAnLfLine", {"zero\n", "one\r\n", "two\n"}, {0}},
        LineEndCase{"CrLfFirstLine", {"zero\r\n", "\n", "two\r\n"}, {0}}),
    [](const ::testing::TestParamInfo<LineEndCase>& param_info) { return param_info.param.name; });

// Where the index says each line starts, by the rule itself: after every CR, and
// after every LF that does not end a CR LF.
std::vector<std::uint64_t> line_starts_by_rule(const std::string& bytes) {
  std::vector<std::uint64_t> starts = {0};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')))
      starts.push_back(i + 1);
  }
  return starts;
}

// Line ends at every place in the scan's 16-byte steps and its 1 MiB reads: lines of
// every length from 0 to 40 with each kind of end, then a CR LF, a lone CR and a lone
// LF each split from its neighbour by a read's edge.
TEST_F(ViewerTest, LineStartsAreFoundWhereverTheLineEndsFall) {
  constexpr std::size_t kReadBytes = std::size_t{1024} * 1024;
  const std::vector<std::string> ends = {"\r\n", "\n", "\r", "\n\r"};
  std::string log;
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const std::string& end : ends) log += std::string(length, 'x') + end;
  }
  for (std::size_t edge = 1; edge <= 3; ++edge) {
    log.resize(edge * kReadBytes - 1, 'y');
    log += edge == 1 ? "\r\n" : edge == 2 ? "\rz" : "z\n\n";
  }
  log += "last\r\n";
  write_file(log_path, log);
  press({kKeyEsc});
  std::vector<std::uint64_t> indexed;
  pc.add_input_source([&]() -> std::optional<std::int64_t> {
    const LineIndex& index = viewer.line_index();
    if (indexed.empty() && index.line_count() > 0) {
      for (std::int64_t line = 0; line < index.line_count(); ++line)
        indexed.push_back(index.offset(line));
    }
    return std::nullopt;
  });
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(indexed, line_starts_by_rule(log));
}

// ---- A hole of NULs ------------------------------------------------------------

class DamagedLogTest : public ViewerTest {
 protected:
  // A gigabyte of NULs (a sparse hole, no disk space) in front of record 1.
  static constexpr std::uint64_t kHoleBytes = std::uint64_t{1} << 30;
  // A page reads a few kilobytes for each of its rows, however long the lines.
  static constexpr std::uint64_t kPageReadBound = std::uint64_t{22} * 16 * 1024;

  void SetUp() override {
    write_file(log_path, call_line(0) + "\r\n");
    const std::string tail = call_line(1) + "\r\n" + call_line(2) + "\r\n";
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto hole_end = static_cast<off_t>(call_line(0).size() + 2 + kHoleBytes);
    ASSERT_EQ(::ftruncate(fd, hole_end), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), hole_end), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    file_size = fs::file_size(log_path);
  }

  std::uint64_t file_size = 0;
};

TEST_F(DamagedLogTest, PagesReadOnlyWhatTheyShow) {
  ViewedFile file;
  ASSERT_TRUE(file.open(log_path, FileAccess::kReadOnly));
  LineIndex index;
  ASSERT_TRUE(build_line_index(ui, file, index));
  EXPECT_EQ(index.line_count(), 4);
  EXPECT_EQ(file.bytes_read(), file_size);  // the scan reads every byte once

  draw_viewer_frame(ui, kViewModeCallLog);
  for (const std::int64_t top : {0, 1, 2, 1, 0}) {
    index.top_line = top;
    const std::uint64_t before = file.bytes_read();
    redraw_page(ui, kViewModeCallLog, file, index);
    EXPECT_LE(file.bytes_read() - before, kPageReadBound) << "top line " << top;

    // The damaged line: its number, nothing of its hidden text, "!" at the edge
    // (the left arrow there when it is the current line).
    const int row = kFirstRow + static_cast<int>(1 - top);
    if (row >= kFirstRow) {
      EXPECT_EQ(record_on_row(pc.screen(), row), "000001") << top;
      EXPECT_EQ(text_now(kTextColumn, row, kLastTextColumn - kTextColumn),
                std::string(kLastTextColumn - kTextColumn, ' '));
      EXPECT_EQ(text_now(kLastTextColumn, row, 1), top == 1 ? std::string(1, kLeftArrow) : "!");
    }
    const int after_row = kFirstRow + static_cast<int>(2 - top);
    EXPECT_EQ(record_on_row(pc.screen(), after_row), "000002") << top;
    EXPECT_EQ(text_now(kTextColumn, after_row, static_cast<int>(call_line(2).size())),
              call_line(2));
  }
}

TEST_F(DamagedLogTest, F3RemovesTheDamagedLineAndKeepsTheOthers) {
  press({kKeyDown, kKeyF3, kKeyEsc});
  viewer.view_file(kViewModeCallLog, log_path);
  EXPECT_EQ(attribute(screen_at_key(2), 2, kFirstRow), kReverse);
  EXPECT_EQ(read_file(log_path), call_line(0) + "\r\n" + call_line(2) + "\r\n");
}

}  // namespace
}  // namespace kestran
