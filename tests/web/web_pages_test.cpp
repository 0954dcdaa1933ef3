// The web page's reading of the log and its pictures, on small fixture logs: pages
// newest first through the line index, a log that grows or is replaced, the
// search, the charts' bars, and the texts escaped wherever they go.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_directory.h"
#include "web/call_log_pages.h"
#include "web/call_pictures.h"
#include "web/web_call.h"
#include "web/web_pages.h"

namespace kestran {
namespace {

// Builds the log's fixed columns: date at 0, time at 12, number at 24 and name at 41. The time is
// padded to 12 characters, so "10:00am" gets 5 blanks and "14:30" gets 7; a longer time would make
// the padding length wrap round.
std::string log_line(const std::string& date, const std::string& time, const std::string& name) {
  std::string padded_time = time + std::string(12 - time.size(), ' ');
  return date + "    " + padded_time + "312-555-0142     " + name + "\r\n";
}

class CallLogPagesTest : public ::testing::Test {
 protected:
  // Replaces the file unless std::ios::app is given. Binary mode keeps CR LF as written, and the
  // temporary stream closes at the end of the statement, so the bytes are in the file before the
  // next refresh.
  void write(const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path_, std::ios::binary | mode) << text;
  }
  std::vector<std::string> names(const CallPage& page) {
    std::vector<std::string> found;
    for (const WebCall& call : page.calls) found.push_back(call.name);
    return found;
  }

  // Must stay ahead of path_, which is built from it: members are initialised in the order they
  // are declared.
  TestDirectory directory_{"kestran-web"};
  std::string path_ = (directory_.path() / "CALLER.LOG").string();
};

TEST_F(CallLogPagesTest, PagesRunNewestFirstAndFollowTheLog) {
  std::string log;
  // The checks below fit pages of 50: 120 calls make two full pages and a third of 20 that ends
  // with N1, the oldest. A page number past the end gives an empty page, not an error.
  for (int n = 1; n <= 120; ++n) log += log_line("12/01/26", "10:00am", "N" + std::to_string(n));
  write(log);
  CallLogPages pages(path_);
  ASSERT_TRUE(pages.refresh());
  EXPECT_EQ(pages.lines(), 120);
  const CallPage first = pages.page({}, 0);
  ASSERT_EQ(first.calls.size(), kCallsPerPage);
  EXPECT_EQ(first.calls.front().name, "N120");
  EXPECT_TRUE(first.older);
  const CallPage last = pages.page({}, 2);
  EXPECT_EQ(last.calls.size(), 20U);
  EXPECT_EQ(last.calls.back().name, "N1");
  EXPECT_FALSE(last.older);
  EXPECT_TRUE(pages.page({}, 3).calls.empty());

  // A line being written (no line end yet) is no call; once whole it is the newest.
  write(log_line("12/02/26", "11:00am", "LATE").substr(0, 30), std::ios::app);
  ASSERT_TRUE(pages.refresh());
  EXPECT_EQ(pages.page({}, 0).calls.front().name, "N120");
  // The first write stopped after 30 bytes, inside the number at "312-55". This one adds the rest
  // of the same line, so refresh must join both parts into one call.
  write(log_line("12/02/26", "11:00am", "LATE").substr(30), std::ios::app);
  ASSERT_TRUE(pages.refresh());
  EXPECT_EQ(pages.page({}, 0).calls.front().name, "LATE");

  // Replaced by a shorter log (the viewer's rewrite): indexed afresh.
  const std::string replacement = path_ + ".new";
  std::ofstream(replacement, std::ios::binary) << log_line("12/03/26", "09:00am", "ONLY");
  // The rename puts a different, shorter file under the same name, so nothing indexed from the old
  // log may survive.
  std::filesystem::rename(replacement, path_);
  ASSERT_TRUE(pages.refresh());
  EXPECT_EQ(names(pages.page({}, 0)), std::vector<std::string>{"ONLY"});
}

TEST_F(CallLogPagesTest, ASearchFindsByNumberNameAndDay) {
  write(log_line("12/01/26", "10:00am", "ACME WIDGETS") + log_line("12/02/26", "14:30", "Bob") +
        log_line("12/02/26", "03:00pm", "BLOCKED SPAMMER") + "a line that is no call\r\n" +
        log_line("12/03/26", "10:00am", "acme again"));
  CallLogPages pages(path_);
  ASSERT_TRUE(pages.refresh());
  struct Case {
    CallSearch search;
    std::vector<std::string> found;
  };
  // Text matches in any letter case, and a number matches whatever its punctuation. Text and day
  // must both fit, so Bob is not found on the day before his call. The line that is no call never
  // turns up, and "BLOCKED" is read as a flag, not as part of the name.
  for (const Case& test : {
           Case{{"acme", {}}, {"acme again", "ACME WIDGETS"}},
           Case{{"(312) 555-0142", {}}, {"acme again", "SPAMMER", "Bob", "ACME WIDGETS"}},
           Case{{"", CallDay{2026, 12, 2}}, {"SPAMMER", "Bob"}},
           Case{{"bob", CallDay{2026, 12, 1}}, {}},
       }) {
    EXPECT_EQ(names(pages.page(test.search, 0)), test.found) << test.search.text;
  }
  EXPECT_TRUE(pages.page({"spammer", {}}, 0).calls.front().blocked);
}

TEST_F(CallLogPagesTest, ThePicturesCountTheLastThirtyDays) {
  // Today is 12/31/26: 12/01/26 is 30 days back, 11/30/26 one day too old.
  write(log_line("11/30/26", "09:00am", "TOO OLD") + log_line("12/02/26", "09:00am", "A") +
        log_line("12/02/26", "09:30am", "A") + log_line("12/31/26", "11:00pm", "A") +
        log_line("12/31/26", "12:15am", "B"));
  CallLogPages pages(path_);
  ASSERT_TRUE(pages.refresh());
  // The window is 30 days including today, so day 0 is 12/02 and day 29 is 12/31. The hours follow
  // the 12-hour clock: 12:15am counts under 0 and 11:00pm under 23.
  const CallPictures pictures = call_pictures(pages, CallDay{2026, 12, 31});
  EXPECT_EQ(pictures.first_day, (CallDay{2026, 12, 2}));
  EXPECT_EQ(pictures.per_day[0], 2);
  EXPECT_EQ(pictures.per_day[29], 2);
  EXPECT_EQ(pictures.per_hour[0], 1);
  EXPECT_EQ(pictures.per_hour[9], 2);
  EXPECT_EQ(pictures.per_hour[23], 1);
  ASSERT_EQ(pictures.top_callers.size(), 2U);
  EXPECT_EQ(pictures.top_callers[0].name, "A");
  EXPECT_EQ(pictures.top_callers[0].calls, 3);

  // Bars are scaled to the largest count: 2 gives height 100, 1 gives 50 and 0 stays 0. The last
  // label checks that titles are escaped.
  const std::string svg = bar_chart_svg("c", "Calls", {2, 0, 1}, {"a", "b", "<c>"});
  EXPECT_NE(svg.find("height=\"100\" data-count=\"2\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("height=\"0\" data-count=\"0\""), std::string::npos);
  EXPECT_NE(svg.find("height=\"50\" data-count=\"1\"><title>&lt;c&gt;: 1</title>"),
            std::string::npos);
}

TEST(WebCallTexts, EveryOutsideTextIsEscapedWhereItGoes) {
  EXPECT_EQ(html_text("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(html_text("\"' onmouseover=x &amp;"), "&quot;&#39; onmouseover=x &amp;amp;");
  EXPECT_EQ(html_text("CAF\x82"), "CAF\xC3\xA9");  // CP437 é as UTF-8
  EXPECT_EQ(url_encoded("a b&c=\"/"), "a%20b%26c%3D%22%2F");
  // The name holds a quote, a backslash and a line feed because each format treats them
  // differently: JSON escapes all three, while CSV doubles the quote, keeps the backslash and
  // drops the line feed, which would otherwise break the row.
  const WebCall call{"12/22/26", "07:41am", "847-555-0001", "SAY \"HI\"\\\n", false};
  EXPECT_EQ(call_json(call),
            "{\"event_type\":\"incoming_call\",\"date\":\"12/22/26\",\"time\":\"07:41am\","
            "\"number\":\"847-555-0001\",\"name\":\"SAY \\\"HI\\\"\\\\\\u000a\"}");
  EXPECT_EQ(call_csv(call),
            "\"incoming_call\",\"12/22/26\",\"07:41am\",\"847-555-0001\","
            "\"SAY \"\"HI\"\"\\\"\r\n");
  // The search text goes back into the input's value attribute, so a quote in it must not end the
  // attribute and let the tag after it into the page.
  const std::string page = log_page_html({}, {"\"><b>", "", 0}, 0);
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;b&gt;\""), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST(WebCallTexts, DatesAndHoursReadAsTheLogWritesThem) {
  // Two-digit years fall in two centuries: 95 is read as 1995 and 68 as 2068.
  EXPECT_EQ(call_day("03/21/95"), (CallDay{1995, 3, 21}));
  EXPECT_EQ(call_day("12/31/68"), (CallDay{2068, 12, 31}));
  EXPECT_EQ(call_day("13/01/26"), std::nullopt);
  EXPECT_EQ(iso_day("2026-12-30"), (CallDay{2026, 12, 30}));
  EXPECT_EQ(iso_day("12/30/26"), std::nullopt);
  // Converting to a day number and back must give the same date, here at the start of 1970, on a
  // leap day and on the last day of a year.
  for (const CallDay day : {CallDay{1970, 1, 1}, CallDay{2000, 2, 29}, CallDay{2026, 12, 31}})
    EXPECT_EQ(day_from_number(day_number(day)), day);
  EXPECT_EQ(day_number(CallDay{2027, 1, 1}) - day_number(CallDay{2026, 12, 31}), 1);
  // At 12 the am/pm clock is irregular: 12am is hour 0 and 12pm stays 12, while 07pm becomes 19. A
  // time without am or pm is read as 24-hour, where 24:00 is no hour.
  EXPECT_EQ(call_hour("12:05am"), 0);
  EXPECT_EQ(call_hour("12:30pm"), 12);
  EXPECT_EQ(call_hour("07:41pm"), 19);
  EXPECT_EQ(call_hour("23:59"), 23);
  EXPECT_EQ(call_hour("24:00"), std::nullopt);
}

}  // namespace
}  // namespace kestran
