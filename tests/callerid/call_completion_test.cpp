// Completing a call: the stored forms of date, time and number from the modem's
// texts or the system clock, and the name from names.dat.
#include "callerid/call_completion.h"

#include <gtest/gtest.h>

#include <string>

#include "callerid/phone_book_lookup.h"

#include "tests/callerid/callerid_fixture.h"
#include "tests/support/call_records.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

class CallCompletionTest : public CallerIdTest {
 protected:
  CallCompletionTest() { reset_call_record(call); }
  // The same `phone_book` serves each call of a test, so a book rewritten between two calls has to
  // be noticed by the lookup.
  void complete() { complete_call(call, config.record, run.phone_book_path, phone_book, pc); }
  void at_time(int hour, int minute) { pc.set_local_time({1995, 3, 21, hour, minute, 0}); }
  // The name names.dat gives for a number.
  std::string name_for(std::string_view number) {
    // Completing a call leaves the dashed number and the found name in the record. Without the
    // reset, a second lookup in the same test would start from the first one's result.
    reset_call_record(call);
    call.number.assign(number);
    complete();
    return std::string(call.name.view());
  }

  CallRecord call;
  PhoneBookLookup phone_book;
};

struct ClockTimeCase {
  int hour;
  int minute;
  std::string stored;
};

class ClockTimeTest : public CallCompletionTest,
                      public ::testing::WithParamInterface<ClockTimeCase> {};

TEST_P(ClockTimeTest, TheClockGivesTheTwelveHourFormWithItsTrailingBlank) {
  at_time(GetParam().hour, GetParam().minute);
  complete();
  EXPECT_EQ(call.time.view(), GetParam().stored);
}

// Hour 0 is written as 12am and hour 12 as 12pm; 13:07 becomes 01:07pm with its leading zero. The
// stored text holds a colon and a blank, which gtest does not accept in a test name, so it goes
// through test_name.
INSTANTIATE_TEST_SUITE_P(
    Hours, ClockTimeTest,
    ::testing::Values(ClockTimeCase{0, 5, "12:05am "}, ClockTimeCase{12, 0, "12:00pm "},
                      ClockTimeCase{12, 30, "12:30pm "}, ClockTimeCase{13, 7, "01:07pm "},
                      ClockTimeCase{11, 59, "11:59am "}, ClockTimeCase{23, 59, "11:59pm "}),
    [](const ::testing::TestParamInfo<ClockTimeCase>& param_info) {
      return test_name(param_info.param.stored);
    });

TEST_F(CallCompletionTest, ModemTimesAreUsedWhenTheHeaderIsSetAndFourCharactersCame) {
  set_field(config.record.time_header, "TIME =");
  call.time.assign("0930");
  complete();
  EXPECT_EQ(call.time.view(), "09:30");

  // The previous completion left 09:30 in the field, so the raw modem text has to be assigned
  // again before each call. Three characters are too few, and the fixture's 14:30 is used.
  call.time.assign("093");  // too short: the clock's
  complete();
  EXPECT_EQ(call.time.view(), "02:30pm ");

  set_field(config.record.time_header, "0");
  call.time.assign("0930");
  complete();
  EXPECT_EQ(call.time.view(), "02:30pm ");
}

TEST_F(CallCompletionTest, DatesComeFromTheModemOrTheClock) {
  complete();
  EXPECT_EQ(call.date.view(), "03/21/95");

  // Header "0": the modem's date is ignored.
  call.date.assign("1225");
  complete();
  EXPECT_EQ(call.date.view(), "03/21/95");

  // With the header set, the length decides: four characters are month and day and get the clock's
  // 95, six bring their own year, and three fall back to the clock's whole date.
  set_field(config.record.date_header, "DATE =");
  call.date.assign("1225");  // MMDD takes the system year
  complete();
  EXPECT_EQ(call.date.view(), "12/25/95");
  call.date.assign("122596");
  complete();
  EXPECT_EQ(call.date.view(), "12/25/96");
  call.date.assign("122");
  complete();
  EXPECT_EQ(call.date.view(), "03/21/95");
}

TEST_F(CallCompletionTest, TheYearKeepsItsLeadingZero) {
  // 2005 leaves 5 as its two-digit year, which must be stored as 05, both in the clock's own date
  // and when the modem sends just month and day.
  pc.set_local_time({2005, 1, 2, 9, 3, 0});
  complete();
  EXPECT_EQ(call.date.view(), "01/02/05");
  set_field(config.record.date_header, "DATE =");
  call.date.assign("0704");
  complete();
  EXPECT_EQ(call.date.view(), "07/04/05");
}

struct DashCase {
  std::string raw;
  std::string dashed;
};

class DashedNumberTest : public CallCompletionTest,
                         public ::testing::WithParamInterface<DashCase> {};

TEST_P(DashedNumberTest, TheNumberIsDashedByPosition) {
  call.number.assign(GetParam().raw);
  complete();
  EXPECT_EQ(call.number.view(), GetParam().dashed);
}

// A dash follows the third and the sixth character even when nothing comes after it, so ABC gives
// ABC- and ABCDEF gives ABC-DEF-. Characters past the tenth are dropped. The empty raw text needs
// test_name as well, since gtest refuses an empty name.
INSTANTIATE_TEST_SUITE_P(Lengths, DashedNumberTest,
                         ::testing::Values(DashCase{"", ""}, DashCase{"O", "O"},
                                           DashCase{"AB", "AB"}, DashCase{"ABC", "ABC-"},
                                           DashCase{"ABCD", "ABC-D"},
                                           DashCase{"ABCDEF", "ABC-DEF-"},
                                           DashCase{"ABCDEFG", "ABC-DEF-G"},
                                           DashCase{"ABCDEFGHIJ", "ABC-DEF-GHIJ"},
                                           DashCase{"ABCDEFGHIJKLM", "ABC-DEF-GHIJ"}),
                         [](const ::testing::TestParamInfo<DashCase>& param_info) {
                           return test_name(param_info.param.raw);
                         });

TEST_F(CallCompletionTest, WithoutAPhoneBookTheNameStaysAsItWas) {
  EXPECT_EQ(name_for("5551234567"), "NAME NOT RECEIVED");
}

TEST_F(CallCompletionTest, TheFirstMatchingLineGivesTheName) {
  // A ten-digit number is compared with the first ten characters of a line; the comma after them
  // is skipped and the rest is the name. Lines are tried from the top, so SECOND is not reached.
  write_phone_book("5550000000,OTHER\r\n5551234567,FIRST\r\n5551234567,SECOND\r\n");
  EXPECT_EQ(name_for("5551234567"), "FIRST");
  EXPECT_EQ(name_for("5559999999"), "NAME NOT FOUND");
  // The lookup compares the number as received, before the dashes.
  EXPECT_EQ(call.number.view(), "555-999-9999");
}

TEST_F(CallCompletionTest, QuestionMarksMatchAnyRemainingCharacters) {
  // Here a question mark accepts the whole rest of the number, unlike in the block list's name
  // patterns: 5551000000 matches the first line although 67890 differs. Order matters, as the last
  // line would take any of these numbers if it stood first.
  write_phone_book("5551?67890,FIFTH PLACE\n555???????,AREA 555\n??????????,ANYONE\n");
  EXPECT_EQ(name_for("5551000000"), "FIFTH PLACE");
  EXPECT_EQ(name_for("5552345678"), "AREA 555");
  EXPECT_EQ(name_for("7771234567"), "ANYONE");
}

TEST_F(CallCompletionTest, ALongerBookNumberThatBeginsWithTheReceivedOneMatches) {
  write_phone_book("5551234567890,LONG\n");
  // L = 4: the fifth character is skipped as the separator, the name is the rest.
  EXPECT_EQ(name_for("5551"), "34567890,LONG");
}

TEST_F(CallCompletionTest, TheLastLineWithoutALineFeedIsNeverMatched) {
  // read_book_line returns false for text that no line feed ends, so the lookup stops before it
  // compares this line.
  write_phone_book("5550000000,OTHER\n5551234567,LAST");
  EXPECT_EQ(name_for("5551234567"), "NAME NOT FOUND");
}

TEST_F(CallCompletionTest, AnEmptyNumberOrBookFindsNothing) {
  // An empty number agrees with the start of any line, and skipping one character of the second
  // would give NO NUMBER, so it has to be turned away. An empty book still counts as a book: the
  // answer is NAME NOT FOUND, not NAME NOT RECEIVED.
  write_phone_book("\n,NO NUMBER\n");
  EXPECT_EQ(name_for(""), "NAME NOT FOUND");
  write_phone_book("");
  EXPECT_EQ(name_for("5551234567"), "NAME NOT FOUND");
}

TEST_F(CallCompletionTest, BookNamesAreTakenByteForByteAndCutToTheField) {
  const std::string long_name(60, 'N');
  write_phone_book(
      "111,M\x9A"
      "LLER \xE1\r\n222," +
      long_name + "\n333\n");
  EXPECT_EQ(name_for("111"),
            "M\x9A"
            "LLER \xE1");
  // The line has 64 characters, within the 79 a book line keeps, so the cut to 49 comes from the
  // name field and not from the line reader.
  EXPECT_EQ(name_for("222"), std::string(49, 'N'));
  EXPECT_EQ(name_for("333"), "");  // no separator and no name: empty, not a leftover
}

TEST_F(CallCompletionTest, ControlBytesOfABookNameAreStoredAsQuestionMarks) {
  // Each control byte becomes one question mark and the printable bytes around it stay, so the two
  // adjacent ones, 07 and 1B, give two marks and the length does not change.
  write_phone_book("444,\x1B]0;OWNED\x07\x1B[2JJOE\x7F\n");
  EXPECT_EQ(name_for("444"), "?]0;OWNED??[2JJOE?");
}

TEST_F(CallCompletionTest, NamesFromTheModemAreNotLookedUp) {
  // The book lists the same number under another name, so a lookup that ran despite the name
  // header would show in the result.
  write_phone_book("5551234567,FROM THE BOOK\n");
  set_field(config.record.name_header, "NAME =");
  call.number.assign("5551234567");
  call.name.assign("FROM THE MODEM");
  complete();
  EXPECT_EQ(call.name.view(), "FROM THE MODEM");
}

TEST_F(CallCompletionTest, ADirectoryNamedLikeTheBookIsNoBook) {
  // POSIX lets a directory be opened for reading and fails at the read, so a successful open alone
  // does not prove there is a book.
  std::filesystem::create_directory(run.phone_book_path);
  EXPECT_EQ(name_for("5551234567"), "NAME NOT RECEIVED");
}

TEST(BookLineTest, LinesEndAtLineFeedsWithoutCarriageReturnsAndKeep79Characters) {
  const std::string bytes = "A\rB\r\n" + std::string(90, 'x') + "\n\nTAIL";
  BookText book(bytes);
  BookLine line;
  ASSERT_TRUE(read_book_line(book, line));
  EXPECT_EQ(line.text(), "AB");
  ASSERT_TRUE(read_book_line(book, line));
  EXPECT_EQ(line.text(), std::string(79, 'x'));
  // The empty text is the blank line after the long one: the 11 characters beyond the 79 are
  // dropped up to their line feed and do not come back as a line of their own. TAIL has no line
  // feed, so the next read returns false.
  ASSERT_TRUE(read_book_line(book, line));
  EXPECT_EQ(line.text(), "");
  EXPECT_FALSE(read_book_line(book, line));
}

}  // namespace
}  // namespace kestran

namespace kestran {
namespace {

// A call a source delivered whole (an NCID server's): its own date and time in the
// log's forms, the phone book's name over the server's.
class SourceCallCompletionTest : public CallCompletionTest {
 protected:
  void complete_whole(std::string_view date, std::string_view time, std::string_view number,
                      std::string_view name) {
    // The whole record is replaced, so nothing of an earlier call in the same test is left when a
    // field is passed empty.
    call = call_record({date, time, number, name});
    complete_source_call(call, config.record, run.phone_book_path, phone_book, pc);
  }
};

TEST_F(SourceCallCompletionTest, TheServersTimeIsInTheLogsFormAndTheClockFillsWhatIsMissing) {
  at_time(14, 30);
  // For a modem call the header "0" discards the received time; here it just selects the form, so
  // 0905 is kept and written as 09:05am. The date's three pairs are kept in the order they came,
  // with slashes between them.
  complete_whole("010327", "0905", "8475550001", "SERVER NAME");
  EXPECT_EQ(call.date.view(), "01/03/27");
  EXPECT_EQ(call.time.view(), "09:05am ");  // the default TIME header "0": the clock form
  EXPECT_EQ(call.number.view(), "847-555-0001");

  complete_whole("", "0005", "1", "");
  EXPECT_EQ(call.date.view(), "03/21/95");
  EXPECT_EQ(call.time.view(), "12:05am ");
  EXPECT_EQ(call.number.view(), "1");

  complete_whole("010327", "", "", "");
  EXPECT_EQ(call.time.view(), "02:30pm ");

  // With a time header set, the received time is stored in the 24-hour form, so 2359 becomes 23:59
  // with no am or pm and no trailing blank.
  set_field(config.record.time_header, "TIME =");
  complete_whole("010327", "2359", "8475550001", "X");
  EXPECT_EQ(call.time.view(), "23:59");
}

TEST_F(SourceCallCompletionTest, ThePhoneBooksNameWinsElseTheServersStays) {
  complete_whole("010327", "0905", "8475550001", "");
  EXPECT_EQ(call.name.view(), "NAME NOT RECEIVED");  // no book, no name
  write_phone_book("8475550001,FROM THE BOOK\r\n");
  complete_whole("010327", "0905", "8475550001", "SERVER NAME");
  EXPECT_EQ(call.name.view(), "FROM THE BOOK");
  // This number is not in the book, so the server's name stays. With no name from the server
  // either, the existing book makes it NAME NOT FOUND, where the call before the book was written
  // gave NAME NOT RECEIVED.
  complete_whole("010327", "0905", "8475550002", "SERVER NAME");
  EXPECT_EQ(call.name.view(), "SERVER NAME");
  complete_whole("010327", "0905", "8475550002", "");
  EXPECT_EQ(call.name.view(), "NAME NOT FOUND");
}

}  // namespace
}  // namespace kestran
