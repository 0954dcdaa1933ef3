// names.dat and the phone book table: what a file's bytes load as, what a save
// writes, that nothing the table does not hold is lost, and that a failed save
// leaves the previous file complete. Every test works in a directory of its own.
#include "phonebook/phone_book_file.h"
#include "tests/support/test_directory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kestran {
namespace {

namespace fs = std::filesystem;

// Holds one expected or loaded line as owned strings, so that == compares text and not the
// addresses of character arrays. The mark of an entry is no part of it, so tests that care about
// marks read the table directly.
struct Entry {
  std::string number;
  std::string name;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Copies only the first entry_count slots. Text that ran into a slot but was never counted stays
// invisible here, which is why some tests look at book.entries themselves.
std::vector<Entry> counted_entries(const PhoneBook& book) {
  std::vector<Entry> entries;
  for (int i = 0; i < book.entry_count; ++i) {
    const PhoneBookEntry& entry = book.entries[static_cast<std::size_t>(i)];
    entries.push_back({entry.number, entry.name});
  }
  return entries;
}

// The index is both the end of the number and the end of the name: numbered_lines(49, 1) is
// "5550000049,CALLER 49" with CR LF. A second call starting where the first stopped therefore
// continues the same sequence.
std::string numbered_lines(int first, int count) {
  std::string lines;
  for (int i = first; i < first + count; ++i) {
    lines += std::to_string(5550000000 + i) + ",CALLER " + std::to_string(i) + "\r\n";
  }
  return lines;
}

class PhoneBookFileTest : public ::testing::Test {
 protected:
  // Only the path is set. No names.dat exists until a test writes one, so the missing file is the
  // starting state.
  void SetUp() override { path_ = (directory_ / "names.dat").string(); }

  // Replaces the whole file. Binary mode keeps the given line ends, and the stream closes on
  // return, so the bytes are there for a load that follows.
  void write_book(const std::string& bytes) {
    std::ofstream file(path_, std::ios::binary);
    file << bytes;
  }
  // A file that cannot be opened also reads as an empty string, so tests for an empty book check
  // separately that the file exists.
  std::string file_bytes() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  // A save and a fresh load of what it wrote.
  PhoneBook round_trip(const PhoneBook& book) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a PhoneBook.
    EXPECT_FALSE(save_phone_book(book, path_).has_value());
    PhoneBook reloaded;
    EXPECT_FALSE(load_phone_book_file(reloaded, path_).has_value());
    return reloaded;
  }

  // Must stay declared before directory_, which is initialised from it.
  TestDirectory scratch_{"kestran-phonebook"};
  fs::path directory_ = scratch_.path();
  std::string path_;
};

// The text in what becomes the test's name, so two cases must still differ after the name
// generator has replaced their punctuation.
struct LoadCase {
  const char* what;
  std::string contents;
  std::vector<Entry> entries;
};

class LoadPhoneBookTest : public ::testing::TestWithParam<LoadCase> {};

// Works on bytes in memory, without names.dat.
TEST_P(LoadPhoneBookTest, CountsTheEntriesTheBytesHold) {
  PhoneBook book;
  load_phone_book(book, GetParam().contents);
  EXPECT_EQ(counted_entries(book), GetParam().entries);
}

// A CR ends a line and a LF is skipped like other control bytes, so CR LF and CR alone load alike
// while LF alone completes nothing. The literal with \x1B is split before its B because a hex
// escape would take that B as another digit.
INSTANTIATE_TEST_SUITE_P(
    Lines, LoadPhoneBookTest,
    ::testing::Values(LoadCase{"empty file", "", {}},
                      LoadCase{"CR LF lines",
                               "5551234567,JOHN SMITH\r\n5559876543,ACME\r\n",
                               {{"5551234567", "JOHN SMITH"}, {"5559876543", "ACME"}}},
                      LoadCase{"CR-only lines", "1,A\r2,B\r", {{"1", "A"}, {"2", "B"}}},
                      LoadCase{"name keeps every comma after the first",
                               "5551234567,SMITH, JOHN, JR\r\n",
                               {{"5551234567", "SMITH, JOHN, JR"}}},
                      LoadCase{"no comma: empty name", "5551234\r\n", {{"5551234", ""}}},
                      LoadCase{"leading comma: empty number", ",NOBODY\r\n", {{"", "NOBODY"}}},
                      LoadCase{"control bytes skipped",
                               "55\t51\x01,A\x1B"
                               "B\r\n",
                               {{"5551", "AB"}}},
                      LoadCase{"fields cut to 12 and 41",
                               "1234567890123456," + std::string(41, 'N') + "TOO LONG\r\n",
                               {{"123456789012", std::string(41, 'N')}}},
                      LoadCase{"final line without CR not counted", "1,A\r\n2,B", {{"1", "A"}}},
                      LoadCase{"LF-only lines never reach a CR", "1,A\n2,B\n", {}}),
    [](const ::testing::TestParamInfo<LoadCase>& param_info) {
      // GoogleTest accepts only letters, digits and underscores in these names: "CR-only lines"
      // becomes "CR_only_lines".
      std::string name;
      for (const char c : std::string(param_info.param.what))
        name += std::isalnum(c) != 0 ? c : '_';
      return name;
    });

// Both loads fill slot 0. If the second left the name alone, the new number would appear under
// JOHN SMITH.
TEST(LoadPhoneBook, ALineWithoutCommaEmptiesANameTheReusedSlotHeld) {
  PhoneBook book;
  load_phone_book(book, "5551234567,JOHN SMITH\r\n");
  load_phone_book(book, "5559876543\r\n");
  EXPECT_EQ(counted_entries(book), (std::vector<Entry>{{"5559876543", ""}}));
}

// The first comma ends the number "1". After it both LFs are dropped and the second comma is
// ordinary text, so the name collects "A", then "2,B". With no CR the slot is never counted.
TEST(LoadPhoneBook, AnLfOnlyFileRunsIntoOneSlot) {
  PhoneBook book;
  load_phone_book(book, "1,A\n2,B\n");
  EXPECT_EQ(book.entry_count, 0);
  EXPECT_STREQ(book.entries[0].number, "1");
  EXPECT_STREQ(book.entries[0].name, "A2,B");
}

// A mark left from the earlier contents would make the next save leave out the entry just loaded.
TEST(LoadPhoneBook, ClearsMarksOfTheLoadedEntries) {
  PhoneBook book;
  book.entries[0].marked = 1;
  load_phone_book(book, "1,A\r\n");
  EXPECT_EQ(book.entries[0].marked, 0);
}

TEST_F(PhoneBookFileTest, MissingFileIsAnEmptyBookAndCreatingItMakesAnEmptyFile) {
  PhoneBook book;
  // Gives the book an entry first, so that a count of 0 afterwards shows the load emptied it.
  load_phone_book(book, "1,A\r\n");
  EXPECT_FALSE(load_phone_book_file(book, path_).has_value());
  EXPECT_EQ(book.entry_count, 0);

  EXPECT_FALSE(create_phone_book_if_missing(path_).has_value());
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(fs::file_size(path_), 0U);

  // With a book already there, creating must not truncate it.
  write_book("1,A\r\n");
  EXPECT_FALSE(create_phone_book_if_missing(path_).has_value());
  EXPECT_EQ(file_bytes(), "1,A\r\n");
}

TEST_F(PhoneBookFileTest, UnreadableFileIsAnErrorNamingIt) {
  // A directory under the file's name cannot be read as a file even by root, whom permission bits
  // would not stop.
  fs::create_directory(path_);
  PhoneBook book;
  const auto error = load_phone_book_file(book, path_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->what, path_);
  EXPECT_EQ(book.entry_count, 0);
}

TEST_F(PhoneBookFileTest, SavingAnEmptyBookLeavesAZeroByteFile) {
  write_book("1,A\r\n");
  PhoneBook book;
  EXPECT_FALSE(save_phone_book(book, path_).has_value());
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(fs::file_size(path_), 0U);
  EXPECT_FALSE(fs::exists(phone_book_scratch_path(path_)));
}

TEST_F(PhoneBookFileTest, WideAndHighBytesAndCommasComeBackUnchanged) {
  // Exactly 41 characters, the widest name a load keeps. The Z at the end would go missing if
  // either direction cut one too early.
  const std::string full_name = std::string(40, 'X') + "Z";
  // Bytes from 0x80 up are not control bytes and must pass. 0xFF is the one most easily confused
  // with end of file when held in a char.
  const std::string high_bytes = "M\x81LLER \xE1\xFF\x80";
  const std::string comma_name = "SMITH, JOHN";
  write_book("5551234567," + full_name + "\r\n5552223333," + high_bytes + "\r\n5554445555," +
             comma_name + "\r\n");
  PhoneBook book;
  ASSERT_FALSE(load_phone_book_file(book, path_).has_value());
  const PhoneBook reloaded = round_trip(book);
  EXPECT_EQ(counted_entries(reloaded), (std::vector<Entry>{{"5551234567", full_name},
                                                           {"5552223333", high_bytes},
                                                           {"5554445555", comma_name}}));
}

TEST_F(PhoneBookFileTest, MarkedEntryIsLeftOutOfEverySaveButStaysMarkedInTheTable) {
  PhoneBook book;
  load_phone_book(book, "1,A\r\n2,B\r\n3,C\r\n");
  book.entries[1].marked = 1;

  ASSERT_FALSE(save_phone_book(book, path_).has_value());
  EXPECT_EQ(file_bytes(), "1,A\r\n3,C\r\n");
  EXPECT_EQ(book.entry_count, 3);
  EXPECT_EQ(book.entries[1].marked, 1);

  // The mark outlives the first save, so the second must skip the same entry again and not bring
  // it back.
  ASSERT_FALSE(save_phone_book(book, path_).has_value());
  EXPECT_EQ(file_bytes(), "1,A\r\n3,C\r\n");
}

// A names.dat far larger than the table: its start is read, and no save may cut
// the file down to that start.
TEST_F(PhoneBookFileTest, ABookLargerThanTheEditorReadsIsCutAndNeverSavedOver) {
  const std::string start = numbered_lines(0, 3);
  write_book(start + std::string(kPhoneBookReadLimit, 'x'));
  PhoneBook book;
  ASSERT_FALSE(load_phone_book_file(book, path_).has_value());
  EXPECT_EQ(book.entry_count, 3);
  // The table records the full size of the file, not the part read: three lines of 21 bytes make
  // 63, plus the limit. The filler has no CR, so it adds no entry.
  EXPECT_EQ(book.cut_file_size, start.size() + kPhoneBookReadLimit);
  const auto refused = save_phone_book(book, path_);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->reason.find("saving would lose the rest"), std::string::npos);
  EXPECT_EQ(file_bytes().size(), start.size() + kPhoneBookReadLimit);

  write_book(start);  // within the limit: as before
  ASSERT_FALSE(load_phone_book_file(book, path_).has_value());
  // The same book object is used again. A size kept from the large file would have the save below
  // refused.
  EXPECT_EQ(book.cut_file_size, 0U);
  EXPECT_FALSE(save_phone_book(book, path_).has_value());
}

TEST_F(PhoneBookFileTest, LinesAfterTheFiftiethAreNotInTheTableButSurviveTheSave) {
  const std::string table_lines = numbered_lines(0, kPhoneBookCapacity);
  // Three complete lines, numbers 50 to 52, then one without a CR, so both kinds of leftover text
  // are covered.
  const std::string later_lines = numbered_lines(kPhoneBookCapacity, 3) + "5559999999,NO LINE END";
  write_book(table_lines + later_lines);
  PhoneBook book;
  ASSERT_FALSE(load_phone_book_file(book, path_).has_value());
  EXPECT_EQ(book.entry_count, kPhoneBookCapacity);
  EXPECT_STREQ(book.entries[49].name, "CALLER 49");

  // Drop the first entry and change the last one: the rest follows unchanged.
  book.entries[0].marked = 1;
  std::snprintf(book.entries[49].name, sizeof book.entries[49].name, "%s", "CHANGED");
  ASSERT_FALSE(save_phone_book(book, path_).has_value());
  // Slots 1 to 48 are unchanged, slot 0 is marked and slot 49 was renamed, so 49 lines come before
  // the later ones.
  const std::string expected = numbered_lines(1, 48) + "5550000049,CHANGED\r\n" + later_lines;
  EXPECT_EQ(file_bytes(), expected);

  // The next load moves the first of the later lines up into the table.
  ASSERT_FALSE(load_phone_book_file(book, path_).has_value());
  EXPECT_EQ(book.entry_count, kPhoneBookCapacity);
  // The file now has 49 lines from the table, so CALLER 50 is the fiftieth and takes the last
  // slot.
  EXPECT_STREQ(book.entries[49].name, "CALLER 50");
}

TEST_F(PhoneBookFileTest, TextTheTableDoesNotCountIsWrittenBackAfterTheEntries) {
  PhoneBook book;
  // Only "1,A" is counted. The unfinished line must survive although slot 1 is then overwritten
  // with a new entry, so it cannot be rebuilt from the slots.
  load_phone_book(book, "1,A\r\n2,NO LINE END");
  std::snprintf(book.entries[1].number, sizeof book.entries[1].number, "%s", "3");
  std::snprintf(book.entries[1].name, sizeof book.entries[1].name, "%s", "C");
  book.entry_count = 2;
  // The unfinished text comes last because it has no line end: an entry written after it would
  // join its line.
  EXPECT_EQ(phone_book_contents(book), "1,A\r\n3,C\r\n2,NO LINE END");

  load_phone_book(book, "1,A\n2,B\n");
  EXPECT_EQ(phone_book_contents(book), "1,A\n2,B\n");
}

// Each way a save can fail before names.dat is replaced.
struct SaveFailure {
  const char* what;
  void (*arrange)(const std::string& scratch_path);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SaveFailure.
void PrintTo(const SaveFailure& failure, std::ostream* out) {
  *out << failure.what;
}

// Takes the parameter through WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class FailedSaveTest : public PhoneBookFileTest,
                       public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(FailedSaveTest, LeavesThePreviousBookCompleteAndSaysWhy) {
  const std::string previous = "5551234567,JOHN SMITH\r\n5559876543,ACME\r\n";
  write_book(previous);
  GetParam().arrange(phone_book_scratch_path(path_));
  PhoneBook book;
  // Differs from the file's contents, so even a partly written book would show in the comparison.
  load_phone_book(book, "5550000000,NEW\r\n");

  const auto error = save_phone_book(book, path_);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->what.empty());
  EXPECT_FALSE(error->reason.empty());
  EXPECT_EQ(file_bytes(), previous);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedSaveTest,
                         ::testing::Values(SaveFailure{
                             "ScratchIsADirectory",
                             [](const std::string& scratch) { fs::create_directory(scratch); }}),
                         [](const ::testing::TestParamInfo<SaveFailure>& param_info) {
                           return std::string(param_info.param.what);
                         });

// A names.dat.new planted as a link to another file: the save removes the link and
// writes a file of its own, so the other file is never touched.
TEST_F(PhoneBookFileTest, ALinkInPlaceOfTheScratchFileIsNotWrittenThrough) {
  const fs::path victim = directory_ / "victim";
  std::ofstream(victim, std::ios::binary) << "someone else's file";
  write_book("1,A\r\n");
  fs::create_symlink(victim, phone_book_scratch_path(path_));
  PhoneBook book;
  load_phone_book(book, "2,B\r\n");

  ASSERT_FALSE(save_phone_book(book, path_).has_value());
  EXPECT_EQ(file_text(victim), "someone else's file");
  // symlink_status looks at names.dat itself. A check that follows links would also pass if the
  // planted link had been moved into its place.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
  EXPECT_EQ(file_bytes(), "2,B\r\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(phone_book_scratch_path(path_))));
}

TEST_F(PhoneBookFileTest, ReadOnlyBookIsRefusedWithTheReason) {
  write_book("1,A\r\n");
  // Replacing a file by rename needs write permission on its directory, not on the file, so the
  // refusal has to come from the book's own permissions.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  PhoneBook book;
  load_phone_book(book, "2,B\r\n");

  const auto error = save_phone_book(book, path_);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), path_ + ": Permission denied");
  EXPECT_EQ(file_bytes(), "1,A\r\n");
  EXPECT_EQ(file_permissions(path_), 0444U);
}

// The book tells who calls: the files the program makes are the owner's alone, and
// a book made readable to others stays so.
TEST_F(PhoneBookFileTest, NewBooksArePrivateAndASavedBookKeepsItsPermissions) {
  // Under this mask a file created with the usual 0666 would come out as 0644, so 0600 below shows
  // that the mode was asked for.
  const ScopedUmask umask(022);
  ASSERT_FALSE(create_phone_book_if_missing(path_).has_value());
  EXPECT_EQ(file_permissions(path_), 0600U);

  // With no earlier book there are no permissions to keep, so the save has to choose the private
  // mode itself.
  fs::remove(path_);
  PhoneBook book;
  load_phone_book(book, "1,A\r\n");
  ASSERT_FALSE(save_phone_book(book, path_).has_value());
  EXPECT_EQ(file_permissions(path_), 0600U);

  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  // The earlier save gave 0600, so 0644 here can only come from the book being replaced.
  ASSERT_FALSE(save_phone_book(book, path_).has_value());
  EXPECT_EQ(file_permissions(path_), 0644U);
}

}  // namespace
}  // namespace kestran
