// The phone book lookup: the same names as a scan of the file from its first line,
// the book read once for many calls and again when it changes.
#include "callerid/phone_book_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/event_loop.h"
#include "platform/file_changes.h"
#include "platform/sim/simulated_pc.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

// The lookup's answer as text: the name, or what stands for its absence.
constexpr std::string_view kNoBookText = "<no book>";
constexpr std::string_view kNotFoundText = "<not found>";

// Folds the kind and the name into one string, so a single comparison in a test checks both. The
// name is copied out of the answer, which leaves the result independent of whatever the answer
// refers to.
std::string answer_text(const BookAnswer& answer) {
  switch (answer.kind) {
    case BookAnswer::Kind::kFound:
      return std::string(answer.name);
    case BookAnswer::Kind::kNotFound:
      return std::string(kNotFoundText);
    case BookAnswer::Kind::kNoBook:
      break;
  }
  return std::string(kNoBookText);
}

// The lookup as a scan line by line from the first line, stopping at the first match.
std::string scanned_answer(const std::optional<std::string>& book_bytes, std::string_view number) {
  // An absent book and an empty one differ: nullopt ends here as "<no book>", while "" goes on to
  // the scan, yields no line and ends as "<not found>".
  if (!book_bytes) return std::string(kNoBookText);
  BookText book(*book_bytes);
  BookLine line;
  while (read_book_line(book, line)) {
    const std::string_view text = line.text();
    if (book_line_matches(text, number)) {
      // The name begins one character after the number, whatever that character is. For
      // "5551234567,FIRST" and ten digits it is substr(11), "FIRST"; for "5551" on
      // "5551234567890,LONG" the skipped character is the 2, which gives "34567890,LONG". A line
      // no longer than the number, such as "333", has an empty name, and the size check keeps
      // substr within the text.
      return number.size() + 1 < text.size() ? std::string(text.substr(number.size() + 1)) : "";
    }
  }
  return std::string(kNotFoundText);
}

// Counts how often the book is read, and reads it from the disk all the same.
class CountingSource : public BookSource {
 public:
  std::optional<PlatformError> identity(const std::string& path, FileIdentity& identity) override {
    // Counted before the call is passed on, so a look that fails, as for a missing book, counts
    // too.
    ++looks;
    return files_.identity(path, identity);
  }
  std::optional<PlatformError> read(const std::string& path, std::string& bytes,
                                    FileIdentity& identity) override {
    ++reads;
    return files_.read(path, bytes, identity);
  }
  int reads = 0;
  int looks = 0;  // stats of the path

 private:
  FileBookSource files_;
};

// Gives each test a directory of its own and one lookup that lives as long as the test, so what
// the lookup keeps between calls can be observed through the counters. No book exists until a test
// writes one.
class PhoneBookLookupTest : public ::testing::Test {
 protected:
  PhoneBookLookupTest() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name contains a slash, which would otherwise split the directory name
    // into two path levels.
    std::replace(name.begin(), name.end(), '/', '-');
    directory_ = std::filesystem::temp_directory_path() /
                 ("kestran-lookup-" + std::to_string(::getpid()) + "-" + name);
    // A process id can come round again, so anything a broken-off run left under this name is
    // cleared before the test starts.
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    path_ = (directory_ / "names.dat").string();
  }
  ~PhoneBookLookupTest() override { std::filesystem::remove_all(directory_); }

  // Rewrites the file in place. Binary mode keeps CR and LF as given, and the temporary stream
  // closes at the end of the statement, so the bytes are in the file before the next lookup.
  void write_book(std::string_view bytes) const { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string find(std::string_view number) { return answer_text(lookup_.find(path_, number)); }
  // The modification time moved by whole seconds, as a copy or an editor may leave it.
  void shift_modification_time(int seconds) const {
    // Moves the time relative to the one the file has now. Two quick writes can receive the same
    // timestamp, so a test that depends on a different time has to force it.
    std::filesystem::last_write_time(
        path_, std::filesystem::last_write_time(path_) + std::chrono::seconds(seconds));
  }

  std::filesystem::path directory_;
  std::string path_;
  CountingSource source_;
  // Declared after the source because members are built in this order and the lookup is
  // constructed with a reference to it.
  PhoneBookLookup lookup_{source_};
};

struct LookupCase {
  std::string label;
  std::optional<std::string> book;  // empty: no names.dat
  std::string number;
  std::string name;
};

// GoogleTest finds this overload by its name and prints the label when a case fails, in place of
// the raw bytes of the struct.
void PrintTo(const LookupCase& example, std::ostream* out) {
  *out << example.label;
}

class LookupCaseTest : public PhoneBookLookupTest,
                       public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupCaseTest, GivesTheNameAScanFromTheFirstLineGives) {
  const LookupCase& example = GetParam();
  if (example.book) write_book(*example.book);
  const std::string found = find(example.number);
  // The table's name fixes the rule by hand; the scan below then has to agree with it. A mistake
  // shared by the lookup and the scan would still fail here.
  EXPECT_EQ(found, example.name);
  EXPECT_EQ(found, scanned_answer(example.book, example.number));
}

// A "?" ends the comparison: "5551?67890" takes 5551000000 because only "5551" is compared, and
// refuses 5552000000 at the fourth digit. The zero byte case passes its length, 22, since a plain
// literal would stop at that byte. In the cut case 78 ones and "2345" keep 79 characters, so the
// line ends at the 2 and no name is left.
INSTANTIATE_TEST_SUITE_P(
    Books, LookupCaseTest,
    ::testing::Values(
        LookupCase{"first of two equal numbers", "5551234567,FIRST\r\n5551234567,SECOND\r\n",
                   "5551234567", "FIRST"},
        LookupCase{"no line matches", "5550000000,OTHER\r\n", "5559999999", "<not found>"},
        LookupCase{"no book", std::nullopt, "5551234567", "<no book>"},
        LookupCase{"empty book", "", "5551234567", "<not found>"},
        LookupCase{"empty number", "\n,NO NUMBER\n", "", "<not found>"},
        LookupCase{"lone LF and CR LF", "111,A\n222,B\r\n", "222", "B"},
        LookupCase{"CR inside a line is dropped", "55\r5,SPLIT\n", "555", "SPLIT"},
        LookupCase{"last line without LF", "5551234567,LAST", "5551234567", "<not found>"},
        LookupCase{"line shorter than the number", "555\n5551234567,LONG\n", "5551234567", "LONG"},
        LookupCase{"line of just the number", "333\n", "333", ""},
        LookupCase{"longer book number", "5551234567890,LONG\n", "5551", "34567890,LONG"},
        LookupCase{"wildcard before exact", "555???????,AREA\n5551234567,EXACT\n", "5551234567",
                   "AREA"},
        LookupCase{"exact before wildcard", "5551234567,EXACT\n555???????,AREA\n", "5551234567",
                   "EXACT"},
        LookupCase{"earlier of two wildcards", "5551?67890,FIFTH\n555???????,AREA\n", "5551000000",
                   "FIFTH"},
        LookupCase{"wildcard prefix differs", "5551?67890,FIFTH\n555???????,AREA\n", "5552000000",
                   "AREA"},
        LookupCase{"leading wildcard matches all", "??????????,ANYONE\n", "7771234567", "ANYONE"},
        LookupCase{"wildcard after the number's length", "555?,LATE\n", "555", ",LATE"},
        LookupCase{"wildcard line shorter than the number", "55?\n", "5551234567", ""},
        LookupCase{"case counts", "abc,LOWER\nABC,UPPER\n", "ABC", "UPPER"},
        LookupCase{"zero byte ends the line", std::string("555\0,HIDDEN\n555,SHOWN\n", 22), "555",
                   ""},
        LookupCase{"line cut at 79 characters", std::string(78, '1') + "2345\n",
                   std::string(78, '1') + "2", ""},
        LookupCase{"number longer than the line cut", std::string(79, '9') + "\n",
                   std::string(79, '9'), ""}),
    [](const ::testing::TestParamInfo<LookupCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores here and wants every name
      // different, so labels must stay distinct after test_name has converted them.
      return test_name(param_info.param.label);
    });

// Many lines, numbers repeated and of several lengths, wildcards among them: every
// number gives what the scan gives.
TEST_F(PhoneBookLookupTest, ALargeBookGivesTheScansNamesForEveryNumber) {
  std::string book;
  for (int i = 0; i < 3000; ++i) {
    // 7919 and 1500 have no common factor, so the first 1500 lines visit every number from 5550000
    // to 5551499 once and the next 1500 repeat them in the same order. For example, i = 1 and i =
    // 1501 both give 5550419.
    const std::string number = std::to_string(5550000 + (i * 7919) % 1500);
    book += number + (i % 5 == 0 ? "9" : "") + "," + "NAME " + std::to_string(i) + "\r\n";
    if (i % 700 == 0) book += number.substr(0, 4) + "???,WILD " + std::to_string(i) + "\n";
  }
  write_book(book);
  // Runs past 5551499, so numbers that no line matches, such as 5551500, are compared as well. The
  // added 9 asks for eight digits, the length of every fifth numbered line.
  for (int n = 0; n < 1600; n += 3) {
    const std::string number = std::to_string(5550000 + n);
    EXPECT_EQ(find(number), scanned_answer(book, number)) << number;
    EXPECT_EQ(find(number + "9"), scanned_answer(book, number + "9")) << number << "9";
  }
  // The loop makes 1068 lookups, and the unchanged file is read for the first of them only.
  EXPECT_EQ(source_.reads, 1);
}

TEST_F(PhoneBookLookupTest, TheBookIsReadOnceForManyCalls) {
  write_book("5551234567,JOHN\r\n5550000000,MARY\r\n");
  for (int call = 0; call < 100; ++call) {
    // Alternating between two numbers shows that the whole book is kept, not just the last answer.
    EXPECT_EQ(find(call % 2 == 0 ? "5551234567" : "5550000000"), call % 2 == 0 ? "JOHN" : "MARY");
  }
  EXPECT_EQ(source_.reads, 1);
}

TEST_F(PhoneBookLookupTest, ABookOfTheSameSizeWithANewModificationTimeIsReadAgain) {
  write_book("5551234567,JOHN\r\n");
  EXPECT_EQ(find("5551234567"), "JOHN");
  // JOHN and MARY have the same length, so the size cannot reveal this edit and only the
  // modification time can.
  write_book("5551234567,MARY\r\n");
  shift_modification_time(1);
  EXPECT_EQ(find("5551234567"), "MARY");
  EXPECT_EQ(source_.reads, 2);
}

TEST_F(PhoneBookLookupTest, ABookOfANewSizeOrPutInPlaceOfTheOldIsReadAgain) {
  write_book("5551234567,JOHN\r\n");
  EXPECT_EQ(find("5551234567"), "JOHN");
  write_book("5551234567,JOHN SMITH\r\n");
  EXPECT_EQ(find("5551234567"), "JOHN SMITH");

  // As the editor saves: a new file renamed over the old one, same size, same time.
  const auto time = std::filesystem::last_write_time(path_);
  const std::string fresh = path_ + ".new";
  std::ofstream(fresh, std::ios::binary) << "5551234567,MARY SMITH\r\n";
  // The new file has the old one's size and now its time too. Both exist side by side until the
  // rename, so they are different files on the disk, and that is the one difference left to
  // notice.
  std::filesystem::last_write_time(fresh, time);
  std::filesystem::rename(fresh, path_);
  EXPECT_EQ(find("5551234567"), "MARY SMITH");
  EXPECT_EQ(source_.reads, 3);
}

TEST_F(PhoneBookLookupTest, ABookThatGoesAwayIsNoBookAndComesBackWhenItReturns) {
  write_book("5551234567,JOHN\r\n");
  EXPECT_EQ(find("5551234567"), "JOHN");
  std::filesystem::remove(path_);
  EXPECT_EQ(find("5551234567"), kNoBookText);
  write_book("5551234567,JOHN\r\n");
  EXPECT_EQ(find("5551234567"), "JOHN");
}

TEST_F(PhoneBookLookupTest, ADirectoryOrAnUnreadableBookIsNoBook) {
  // A directory can be looked up by path like a file, so the path's existence alone must not count
  // as having a book.
  std::filesystem::create_directory(path_);
  EXPECT_EQ(find("5551234567"), kNoBookText);
  std::filesystem::remove(path_);
  // Placed after the directory check, so that half still runs for the superuser, whom file
  // permissions do not stop.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  write_book("5551234567,JOHN\r\n");
  std::filesystem::permissions(path_, std::filesystem::perms::none);
  EXPECT_EQ(find("5551234567"), kNoBookText);
}

// Told of the book's changes by the kernel, a lookup looks at the file only after
// one, and sees every kind of edit made while the monitor runs.
class WatchedBookTest : public PhoneBookLookupTest {
 protected:
  WatchedBookTest() { lookup_.watch_changes_with(changes_); }
  // A wait of zero handles the events already pending and returns without blocking. Without it, a
  // change on the disk would not yet have reached the lookup.
  void settle() { loop_.wait_for_input(0); }  // the events read, as between two calls

  // The order matters: the loop is built on the simulated PC, and the change monitor on the loop.
  SimulatedPc pc_;
  EventLoop loop_{pc_};
  FileChanges changes_{loop_};
};

struct BookEdit {
  std::string label;
  std::optional<std::string> book;  // before the edit; empty: no names.dat
  std::function<void(const std::string& path)> edit;
  std::string name;  // found for 5551234567 after it
};

TEST_F(WatchedBookTest, AnUnchangedBookIsNotLookedAtAndEveryEditIsSeen) {
  const auto write = [](const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const std::vector<BookEdit> edits{
      {"written in place", "5551234567,JOHN\r\n",
       [&](const std::string& path) { write(path, "5551234567,MARY\r\n"); }, "MARY"},
      {"replaced by a rename, as the editor saves", "5551234567,JOHN\r\n",
       [&](const std::string& path) {
         write(path + ".new", "5551234567,MARY\r\n");
         std::filesystem::rename(path + ".new", path);
       },
       "MARY"},
      {"removed", "5551234567,JOHN\r\n",
       [](const std::string& path) { std::filesystem::remove(path); }, std::string(kNoBookText)},
      {"made where there was none", std::nullopt,
       [&](const std::string& path) { write(path, "5551234567,MARY\r\n"); }, "MARY"},
      {"the file its link names written", std::nullopt,
       [&](const std::string& path) { write(path + ".target", "5551234567,MARY\r\n"); }, "MARY"},
  };
  for (const BookEdit& example : edits) {
    SCOPED_TRACE(example.label);
    // One lookup serves all the edits, so each case begins by taking away the previous book. If
    // the path is a link, remove takes the link and not its target.
    std::filesystem::remove(path_);
    if (example.book) write_book(*example.book);
    // The case is recognised by the start of its label, so rewording that label would drop the
    // link from its set-up.
    if (example.label.starts_with("the file its link")) {
      // The later edit writes the target and leaves the link itself untouched, so watching only
      // the book's own directory entry for changes would not be enough.
      write(path_ + ".target", "5551234567,JOHN\r\n");
      std::filesystem::create_symlink(path_ + ".target", path_);
    }
    settle();
    const std::string before = find("5551234567");
    settle();
    // Taken after the first find, which may look at the file because the set-up has just changed
    // it. From here on, the count has to stand still until the edit.
    const int looks = source_.looks;
    for (int call = 0; call < 3; ++call) {
      EXPECT_EQ(find("5551234567"), before);
      settle();
    }
    EXPECT_EQ(source_.looks, looks);  // no stat for a book that did not change

    example.edit(path_);
    // The edit is noticed through its event, so the events have to be read before the lookup is
    // asked again.
    settle();
    EXPECT_EQ(find("5551234567"), example.name);
  }
}

}  // namespace
}  // namespace kestran
