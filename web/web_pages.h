// The web page's documents: the call log (newest first, a page of 50, the search
// form, links to the older and newer pages), the pictures, the phone book, and
// the style sheet and script they load. Every page works without the script; the
// script only adds each new call at the top of the first page as it is logged
// (from /events) and never writes markup, only text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "phonebook/phone_book_file.h"
#include "web/call_log_pages.h"
#include "web/call_pictures.h"

namespace kestran {

inline constexpr std::string_view kStyleSheet = R"css(
body{font-family:system-ui,sans-serif;margin:0;background:#f6f6f2;color:#222}
header{background:#1b3a5c;color:#fff;padding:.5em 1em;display:flex;flex-wrap:wrap;gap:1em;align-items:center}
header h1{font-size:1.2em;margin:0}
header a{color:#fff;margin-right:1em}
main{padding:.5em 1em;max-width:60em}
form{display:flex;flex-wrap:wrap;gap:.5em;margin:.5em 0}
input,button{font-size:1em;padding:.3em}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:.3em .5em;border-bottom:1px solid #ccc}
tr.new{background:#fff7c0}
.blocked{color:#a00;font-weight:bold;font-size:.8em;margin-left:.5em}
.pages a{margin-right:1em}
.chart{width:100%;max-width:40em;height:auto;display:block;margin-bottom:1em}
.chart .bar{fill:#1b3a5c}
.chart text{font-size:6px;fill:#444}
@media (max-width:40em){th:nth-child(2),td:nth-child(2){display:none}}
)css";

inline constexpr std::string_view kScript = R"js(
'use strict';
(function () {
  const table = document.getElementById('calls');
  if (!table || table.dataset.live !== 'yes' || !window.EventSource) return;
  const body = table.tBodies[0];
  const most = Number(table.dataset.most);
  const cell = (row, text) => { row.insertCell().textContent = text; return row.cells[row.cells.length - 1]; };
  const events = new EventSource('/events');
  events.addEventListener('call', (event) => {
    const call = JSON.parse(event.data);
    const row = body.insertRow(0);
    row.className = 'new';
    cell(row, call.date); cell(row, call.time); cell(row, call.number);
    const name = cell(row, call.name);
    if (call.event_type === 'blocked_call') {
      const mark = document.createElement('span');
      mark.className = 'blocked';
      mark.textContent = 'BLOCKED';
      name.appendChild(mark);
    }
    const empty = document.getElementById('no-calls');
    if (empty) empty.remove();
    while (body.rows.length > most) body.deleteRow(body.rows.length - 1);
  });
})();
)js";

// The query of a log page: the search and the page number (0: the newest).
struct LogQuery {
  std::string text;  // UTF-8, as the browser sent it
  std::string date;  // YYYY-MM-DD, or empty
  std::size_t page = 0;
};

std::string log_page_html(const CallPage& page, const LogQuery& query, std::int64_t log_lines);
std::string pictures_html(const CallPictures& pictures);
std::string phone_book_html(const PhoneBook& book);
// A short page for an error status ("Not found", ...).
std::string message_html(std::string_view title, std::string_view text);

}  // namespace kestran
