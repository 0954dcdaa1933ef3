// The web page's HTML, made by hand: a handful of small documents need no template
// engine, and every text from the log, the modem or names.dat goes through
// html_text.
#include "web/web_pages.h"

#include <array>

namespace kestran {
namespace {

// Builds each HTML document as one string: a page function assembles the body from its data and
// document() wraps it in the shared head and navigation. Fields from calls and the phone book are
// CP437 and pass through html_text, while search values, titles and messages are UTF-8 and pass
// through html_utf8. The log page also carries the ids and data attributes by which the script
// finds the table, so both have to change together.
constexpr std::string_view kBlockedMarkText = "BLOCKED";

// Only the title is escaped here. The body goes in as it is, so callers must have escaped every
// piece of text in it.
std::string document(std::string_view title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_utf8(title) +
         " - KESTRAN</title><link rel=\"stylesheet\" href=\"/style.css\">"
         "<script src=\"/app.js\" defer></script></head><body><header><h1>KESTRAN</h1><nav>"
         "<a href=\"/\">Calls</a><a href=\"/pictures\">Pictures</a>"
         "<a href=\"/book\">Phone book</a></nav></header><main>\n" +
         body + "</main></body></html>\n";
}

std::string call_row(const WebCall& call) {
  std::string row = "<tr><td>" + html_text(call.date) + "</td><td>" + html_text(call.time) +
                    "</td><td>" + html_text(call.number) + "</td><td>" + html_text(call.name);
  // The class and the word match what the script adds to a blocked call's row, so live rows look
  // like served ones.
  if (call.blocked) row += "<span class=\"blocked\">" + std::string(kBlockedMarkText) + "</span>";
  return row + "</td></tr>\n";
}

std::string page_link(const LogQuery& query, std::size_t page, std::string_view words) {
  // url_encoded leaves no quote, ampersand or angle bracket, so its result needs no further
  // escaping inside the attribute.
  std::string href = "/?q=" + url_encoded(query.text) + "&amp;date=" + url_encoded(query.date);
  // Pages count from 0 in the code and from 1 in the address: page 1 is written as page=2, and
  // page_number subtracts the one again. The newest page needs no number.
  if (page > 0) href += "&amp;page=" + std::to_string(page + 1);
  return "<a href=\"" + href + "\">" + std::string(words) + "</a>";
}

}  // namespace

std::string log_page_html(const CallPage& page, const LogQuery& query, std::int64_t log_lines) {
  // New calls may be put on top only where the list starts with the newest call and is not
  // filtered; on other pages the script stops when it sees "no".
  const bool live = query.page == 0 && query.text.empty() && query.date.empty();
  std::string body =
      "<form method=\"get\" action=\"/\" role=\"search\">"
      "<input type=\"search\" name=\"q\" placeholder=\"Number or name\" value=\"" +
      html_utf8(query.text) + "\" aria-label=\"Number or name\">" +
      "<input type=\"date\" name=\"date\" value=\"" + html_utf8(query.date) +
      "\" aria-label=\"Date\"><button type=\"submit\">Search</button></form>\n";
  body += "<p>" + std::to_string(log_lines) + " calls in the log" +
          (live ? "" : "; page " + std::to_string(query.page + 1)) + ".</p>\n";
  // data-most gives the script the page size, so it can drop rows from the bottom as new ones
  // arrive.
  body += "<table id=\"calls\" data-live=\"" + std::string(live ? "yes" : "no") +
          "\" data-most=\"" + std::to_string(kCallsPerPage) +
          "\"><thead><tr><th>Date</th><th>Time</th><th>Number</th><th>Name</th></tr></thead>"
          "<tbody>\n";
  for (const WebCall& call : page.calls) body += call_row(call);
  body += "</tbody></table>\n";
  // The script removes this paragraph by its id when the first call comes in.
  if (page.calls.empty()) body += "<p id=\"no-calls\">No calls.</p>\n";
  body += "<nav class=\"pages\">";
  // page is unsigned, so the test also keeps the subtraction from wrapping around on the newest
  // page.
  if (query.page > 0) body += page_link(query, query.page - 1, "Newer");
  if (page.older) body += page_link(query, query.page + 1, "Older");
  body += "</nav>\n";
  return document("Calls", body);
}

std::string pictures_html(const CallPictures& pictures) {
  std::vector<int> days(pictures.per_day.begin(), pictures.per_day.end());
  std::vector<std::string> day_labels;
  const int first = day_number(pictures.first_day);
  for (int day = 0; day < kPictureDays; ++day) {
    // Going through day numbers carries labels over month ends: the day after 4/30 is labelled
    // 5/1.
    const CallDay date = day_from_number(first + day);
    day_labels.push_back(std::to_string(date.month) + "/" + std::to_string(date.day));
  }
  std::vector<int> hours(pictures.per_hour.begin(), pictures.per_hour.end());
  std::vector<std::string> hour_labels;
  for (int hour = 0; hour < kHoursOfDay; ++hour) hour_labels.push_back(std::to_string(hour));
  std::string body = "<h2>Calls per day, the last 30 days</h2>\n" +
                     bar_chart_svg("per-day", "Calls per day", days, day_labels) +
                     "\n<h2>Calls by hour of day</h2>\n" +
                     bar_chart_svg("per-hour", "Calls by hour of day", hours, hour_labels) +
                     "\n<h2>Most frequent callers</h2>\n<table id=\"top-callers\"><thead><tr>"
                     "<th>Calls</th><th>Number</th><th>Name</th></tr></thead><tbody>\n";
  for (const FrequentCaller& caller : pictures.top_callers) {
    body += "<tr><td>" + std::to_string(caller.calls) + "</td><td>" + html_text(caller.number) +
            "</td><td>" + html_text(caller.name) + "</td></tr>\n";
  }
  return document("Pictures", body + "</tbody></table>\n");
}

std::string phone_book_html(const PhoneBook& book) {
  std::string body =
      "<h2>Phone book</h2>\n<table id=\"book\"><thead><tr><th>Number</th><th>Name</th></tr>"
      "</thead><tbody>\n";
  // Only the first entry_count slots are shown, not the whole array.
  for (int entry = 0; entry < book.entry_count; ++entry) {
    const PhoneBookEntry& slot = book.entries[static_cast<std::size_t>(entry)];
    body +=
        "<tr><td>" + html_text(slot.number) + "</td><td>" + html_text(slot.name) + "</td></tr>\n";
  }
  return document("Phone book", body + "</tbody></table>\n");
}

std::string message_html(std::string_view title, std::string_view text) {
  return document(title, "<p>" + html_utf8(text) + "</p>\n");
}

}  // namespace kestran
