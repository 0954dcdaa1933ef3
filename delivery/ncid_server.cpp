// The NCID server's lines and its clients, served from the event loop.
#include "delivery/ncid_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cp437.h"

namespace kestran {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHello = "HELLO:";
constexpr std::string_view kHelloCommand = "CMD:";
constexpr std::string_view kNoLog = "no_log";
constexpr std::string_view kLogSent = "250 End of call log";
constexpr std::string_view kLogNotSent = "251 Call log not sent";
constexpr std::string_view kLogEmpty = "252 Call log empty";
constexpr std::string_view kStartupEnd = "300 End of connection startup";
constexpr std::string_view kMessageLabel = "MSG:";
constexpr int kRingsEnded = 0;  // the ring number that says the ringing has stopped

// The modem's one-letter numbers (callerid/call_log.h keeps them in the log too).
constexpr std::string_view kModemPrivate = "P";
constexpr std::string_view kModemOutOfArea = "O";

// The log's blanks between its fields (callerid/call_log.h writes them).
constexpr std::size_t kBlanksAfterDate = 4;
constexpr std::size_t kTimeColumns = 12;  // a 5- or 8-character time and its blanks
constexpr std::size_t kModemTimeLength = 5;
constexpr std::size_t kBlanksAfterOddTime = 7;
constexpr std::string_view kBlanksBeforeName = "     ";
constexpr std::size_t kBlanksAfterWithheldNumber = 11;
constexpr std::size_t kWithheldNumberLength = 1;

constexpr unsigned char kFirstPrintable = 32;
constexpr unsigned char kDelete = 127;
constexpr unsigned char kFirstHighByte = 128;

constexpr int kYearsPerCentury = 100;
constexpr int kFirstTwentiethCenturyYear = 69;  // POSIX %y: 69-99 is 19xx
constexpr int kNineteenHundred = 1900;
constexpr int kTwoThousand = 2000;
constexpr int kNoonHour = 12;

// Strips blanks only, not tabs or line ends. The early return matters for all-blank text, where
// substr would throw on npos.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The two digits at `at` as a number; nothing unless both are digits.
std::optional<int> two_digits(std::string_view text, std::size_t at) {
  // The length test comes first, so callers may ask at any position before they have checked the
  // text's size.
  if (at + 2 > text.size() || !is_digit(text[at]) || !is_digit(text[at + 1])) return std::nullopt;
  constexpr int kTen = 10;
  return (text[at] - '0') * kTen + (text[at + 1] - '0');
}

std::string without(std::string_view text, char dropped) {
  std::string out;
  for (const char c : text) {
    if (c != dropped) out.push_back(c);
  }
  return out;
}

std::string two_digit_text(int value) {
  std::array<char, 4> text{};
  std::snprintf(text.data(), text.size(), "%02d", value);
  return text.data();
}

std::string line(std::string_view text) {
  return std::string(text) + std::string(kLineEnd);
}

}  // namespace

NcidCall ncid_call(const CallRecord& call) {
  // A record that was never completed (none the receiver hands over) has only the one.
  const FixedText<kNumberCapacity>& number =
      call.modem_number.empty() ? call.number : call.modem_number;
  return {std::string(call.date.trimmed()), std::string(call.time.trimmed()),
          std::string(number.trimmed()), std::string(call.name.trimmed())};
}

// Take "12/22/26", 4 blanks, "07:41am", 5 blanks, "847-555-0001", 5 blanks, "JOHN SMITH". The date
// ends at 8, the time starts at 12 and the number at 12 + 12 = 24. The number is 12 long, so the
// name starts 17 further on, at 41. A line that does not open with a date and its blanks gives
// nothing.
std::optional<NcidCall> ncid_call_from_log_line(std::string_view text) {
  // The inverse of the log's own line: date, 4 blanks, time padded to 12 columns
  // (an odd time and 7 blanks), number (a withheld one and 11 blanks), 5 blanks, name.
  const std::size_t date_end = text.find(' ');
  if (date_end == 0 || date_end == std::string_view::npos) return std::nullopt;
  const std::size_t time_start = date_end + kBlanksAfterDate;
  if (text.size() <= time_start || trimmed(text.substr(date_end, kBlanksAfterDate)).size() != 0)
    return std::nullopt;
  const std::string_view time_text = text.substr(time_start);
  // Without a blank find() gives npos, the largest value, so min() falls back to the whole rest.
  // number_end below relies on the same.
  const std::size_t time_length = std::min(time_text.find(' '), time_text.size());
  const bool usual_time = time_length == kModemTimeLength ||
                          time_length == kModemTimeLength + 2;  // "hh:mmam" and its blank
  const std::size_t number_start =
      time_start + (usual_time ? kTimeColumns : time_length + kBlanksAfterOddTime);
  // Equality passes: a line that ends where the number would start gives an empty number and name.
  if (number_start > text.size()) return std::nullopt;
  const std::string_view rest = text.substr(number_start);
  const std::size_t number_end = std::min(rest.find(kBlanksBeforeName), rest.size());
  const std::string_view number = rest.substr(0, number_end);
  std::size_t name_start = number_end + kBlanksBeforeName.size();
  // A one-character number is padded to the width of a full one: 1 + 5 + 11 = 17, the same column
  // as 12 + 5.
  if (number.size() == kWithheldNumberLength) name_start += kBlanksAfterWithheldNumber;
  const std::string_view name = name_start < rest.size() ? rest.substr(name_start) : "";
  return NcidCall{std::string(text.substr(0, date_end)),
                  std::string(trimmed(time_text.substr(0, time_length))),
                  std::string(trimmed(number)), std::string(trimmed(name))};
}

// Makes a text fit to stand between asterisks. "*" separates the fields and a line end would end
// the line, so both are dropped with the other control bytes: "A*B" becomes "AB". CP437 bytes from
// 128 up go out as UTF-8. Text with nothing left gives if_empty.
std::string ncid_value(std::string_view text, std::string_view if_empty) {
  std::string out;
  for (const char c : trimmed(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete || c == '*') continue;
    if (byte >= kFirstHighByte) {
      append_utf8(out, cp437_to_unicode(byte));
    } else {
      out.push_back(c);
    }
  }
  return out.empty() ? std::string(if_empty) : out;
}

std::string ncid_number(std::string_view number) {
  number = trimmed(number);
  if (number == kModemPrivate) return std::string(kNcidPrivate);
  if (number == kModemOutOfArea) return std::string(kNcidOutOfArea);
  std::string digits;
  for (const char c : number) {
    if (is_digit(c)) digits.push_back(c);
  }
  return digits.empty() ? std::string(kNcidNoNumber) : digits;
}

std::string ncid_date(std::string_view date) {
  const auto month = two_digits(date, 0);
  const auto day = two_digits(date, 3);
  const auto year = two_digits(date, 6);
  // The size is tested first, so date[2] and date[5] are read only when they exist. A date in
  // another form is passed on without its slashes: "12/22" gives "1222".
  if (date.size() != 8 || date[2] != '/' || date[5] != '/' || !month || !day || !year)
    return ncid_value(without(date, '/'));
  // "12/22/26" becomes "12222026"; year 69 becomes 1969 and year 68 becomes 2068.
  const int century = *year >= kFirstTwentiethCenturyYear ? kNineteenHundred : kTwoThousand;
  return two_digit_text(*month) + two_digit_text(*day) +
         std::to_string(century + *year % kYearsPerCentury);
}

// Gives 24-hour "hhmm": "07:41pm" becomes "1941", "12:05am" becomes "0005", and "12:05pm" becomes
// "1205". Without am or pm the hour is kept, so "19:41" also gives "1941". Other forms only lose
// their colons.
std::string ncid_time(std::string_view time) {
  time = trimmed(time);
  auto hour = two_digits(time, 0);
  const auto minute = two_digits(time, 3);
  const bool clock_form =
      time.size() == kModemTimeLength + 2 && (time.ends_with("am") || time.ends_with("pm"));
  if ((time.size() != kModemTimeLength && !clock_form) || time[2] != ':' || !hour || !minute)
    return ncid_value(without(time, ':'));
  if (clock_form) {
    // 12:xxam is just after midnight, 12:xxpm just after noon.
    *hour %= kNoonHour;
    if (time.ends_with("pm")) *hour += kNoonHour;
  }
  return two_digit_text(*hour) + two_digit_text(*minute);
}

std::string ncid_call_line(std::string_view label, const NcidCall& call) {
  return std::string(label) + ": *DATE*" + ncid_date(call.date) + "*TIME*" + ncid_time(call.time) +
         "*LINE*-*NMBR*" + ncid_number(call.number) + "*MESG*NONE*NAME*" +
         ncid_value(call.name, kNcidNoName) + "*" + std::string(kLineEnd);
}

// The time keeps its colons here, unlike in a call's line: "CIDINFO:
// *LINE*-*RING*2*TIME*07:41:05*".
std::string ncid_ring_line(int ring_number, const LocalDateTime& at) {
  return "CIDINFO: *LINE*-*RING*" + std::to_string(ring_number) + "*TIME*" +
         two_digit_text(at.hour) + ":" + two_digit_text(at.minute) + ":" +
         two_digit_text(at.second) + "*" + std::string(kLineEnd);
}

std::string ncid_message_line(std::string_view client_line) {
  std::string out(kMessageLabel);
  out += ' ';
  // The client's own text is UTF-8 already: only the bytes a terminal obeys go.
  const std::string_view text =
      trimmed(client_line.substr(std::min(kMessageLabel.size(), client_line.size())));
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintable && byte != kDelete) out.push_back(c);
  }
  return out + std::string(kLineEnd);
}

// --- the server ---------------------------------------------------------------------

void NcidServer::report(const std::string& what) {
  reports_.report("NCID server " + settings_.listen->text() + ": " + what);
}

void NcidServer::start(std::string call_log_path) {
  if (!settings_.on() || listener_.listening()) return;
  started_ = true;
  log_path_ = std::move(call_log_path);
  auto listening = TcpListener::listen(*settings_.listen);
  if (auto* error = std::get_if<PlatformError>(&listening)) {
    report("cannot listen (" + error->reason + "); NCID clients get no calls");
    return;
  }
  listener_ = std::move(std::get<TcpListener>(listening));
  listening_ = EventLoop::Watch(loop_, listener_.descriptor(), Interest::kRead,
                                [this](Readiness /*ready*/) { accept_clients(); });
  if (!listener_.loopback()) {
    report(
        "warning: not the loopback interface; anyone who can reach it is told every call (the "
        "protocol has no password)");
  }
}

void NcidServer::stop() {
  for (Client& client : clients_) drop(client);
  clients_.clear();
  listening_.reset();
  listener_.close();
}

// Shows the port really bound while listening, which matters when the settings leave the choice to
// the system with port 0. Text longer than kNcidLongestStatus loses the host first, then the port;
// the client count stays.
std::string NcidServer::delivery_status() const {
  if (!settings_.on()) return "NCID off";
  if (started_ && !listener_.listening()) return "NCID not listening";
  const std::uint16_t bound = listener_.listening() ? listener_.port() : settings_.listen->port;
  const std::string port = ":" + std::to_string(bound);
  std::string status = "NCID " + ListenAddress{settings_.listen->host, bound}.text();
  if (status.size() > kNcidLongestStatus) status = "NCID " + port;
  if (clients_.empty()) return status;
  const std::string count = std::to_string(clients_.size()) + " client";
  const std::string clients = count + (clients_.size() == 1 ? "" : "s");
  status = "NCID " + port + ", " + clients;
  return status.size() <= kNcidLongestStatus ? status : "NCID, " + clients;
}

void NcidServer::drop(Client& client) {
  if (client.gone) return;
  client.gone = true;
  client.watch.reset();
  client.connection.close();
  client.log.close();
}

void NcidServer::accept_clients() {
  const std::int64_t now = clock_.now_ms();
  int accept_error = 0;
  while (std::optional<TcpConnection> accepted = listener_.accept(accept_error)) {
    if (takes_reserved_descriptor(accepted->descriptor())) {
      accept_error = EMFILE;  // what the monitor needs for a call comes first
      break;
    }
    if (clients_.size() >= kMostNcidClients) {
      // Closed at once, so that it does not wait in the backlog and wake the loop.
      if (!std::exchange(refusing_, true)) {
        report("a connection refused: " + std::to_string(kMostNcidClients) +
               " clients are served already");
      }
      continue;
    }
    refusing_ = false;
    Client& client = clients_.emplace_back();
    client.connection = std::move(*accepted);
    client.peer = client.connection.peer_text();
    client.hello_until_ms = now + kNcidHelloWaitMs;
    // The log as it is now: a call logged from here on comes as a CID: line.
    if (auto error = client.log.open(log_path_, OpenFor::kReading); !error) {
      if (client.log.size(client.log_end)) client.log.close();
    } else if (!client.log.was_missing()) {
      report("the call log is not sent to " + client.peer + " (" + error->message() + ")");
      client.no_log = true;
    }
    client.output = line("200 Server: KESTRAN " + version_) + line("210 API: 1.0 Feature Set 1");
    watch_client(client);
  }
  if (backoff_.rest_after(accept_error, now)) {
    listening_.set_interest(Interest::kNone);
    if (backoff_.take_report())
      report("cannot accept a client (" + error_from_code("", accept_error).reason +
             "); trying again each second");
  }
}

// Read while it may send, always: its leaving is noticed at once; written to while
// its socket is full.
void NcidServer::watch_client(Client& client) {
  if (!client.watch.watching()) {
    client.watch = EventLoop::Watch(loop_, client.connection.descriptor(), Interest::kRead,
                                    [this, &client](Readiness ready) {
                                      if (ready.readable) read_input(client);
                                      if (!client.gone && ready.writable) send(client);
                                    });
  }
  client.watch.set_interest(client.full ? Interest::kReadWrite : Interest::kRead);
}

void NcidServer::read_input(Client& client) {
  std::array<char, kNcidLongestLine> buffer{};
  // One buffer's worth a run: a client that keeps sending cannot keep the loop here.
  const TcpConnection::Received got = client.connection.receive_some(buffer.data(), buffer.size());
  for (std::size_t i = 0; i < got.count && !client.gone; ++i) {
    const char c = buffer[i];
    if (c == '\n') {
      // Lines may end in "\r\n" or a bare "\n". An unfinished line stays in client.input for the
      // next run, and what exceeds kNcidLongestLine is discarded up to the line's end.
      if (!client.input.empty() && client.input.back() == '\r') client.input.pop_back();
      const std::string text = std::exchange(client.input, {});
      take_line(client, text);
    } else if (client.input.size() < kNcidLongestLine) {
      client.input.push_back(c);
    }
  }
  // Checked last, so that whole lines which came with the close are still taken.
  if (got.closed) drop(client);
}

void NcidServer::take_line(Client& client, std::string_view text) {
  if (client.phase == Phase::kHello) {
    if (text.starts_with(kHello)) {
      std::string_view rest = trimmed(text.substr(kHello.size()));
      if (rest.starts_with(kHelloCommand) && trimmed(rest.substr(kHelloCommand.size())) == kNoLog)
        client.no_log = true;
      return;
    }
    begin_log(client);
  }
  if (text.starts_with(kMessageLabel)) offer(ncid_message_line(text), WhenFull::kLeaveOut);
}

// An open log leaves the client in kLog, where stream_log() carries on run by run. The other two
// cases have nothing to stream and go live at once.
void NcidServer::begin_log(Client& client) {
  client.phase = Phase::kLog;
  if (client.no_log) {
    finish_startup(client, kLogNotSent);
  } else if (!client.log.is_open()) {
    finish_startup(client, kLogEmpty);
  }
}

void NcidServer::stream_log(Client& client) {
  if (client.queued() >= kNcidClientQueueBytes / 2) return;
  std::array<char, kNcidLogChunkBytes> chunk{};
  const std::uint64_t left = client.log_end - client.log_offset;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
  const ReadCount got = client.log.read_at(client.log_offset, chunk.data(), wanted);
  if (got.error)
    report("the call log could not be read to its end for " + client.peer + " (" +
           got.error->message() + ")");
  take_log_bytes(client, {chunk.data(), got.count});
  client.log_offset += got.count;
  if (got.error) {
    finish_startup(client, kLogNotSent);
  } else if (got.count == 0 || client.log_offset >= client.log_end) {
    end_log_line(client);
    finish_startup(client, client.log_calls > 0 ? kLogSent : kLogEmpty);
  }
}

void NcidServer::take_log_bytes(Client& client, std::string_view bytes) {
  for (const char c : bytes) {
    // A line can be split between two chunks, so log_line lives in the client. "\r\n" ends a line
    // twice, and the second time it is empty and passed over.
    if (c == '\r' || c == '\n') {
      end_log_line(client);
    } else if (client.log_line.size() < kNcidLongestLine) {
      client.log_line.push_back(c);
    }
  }
}

void NcidServer::end_log_line(Client& client) {
  if (!client.log_line.empty()) {
    // Lines that do not read as a call are skipped and not counted, so a log made only of such
    // lines is answered as empty.
    if (const std::optional<NcidCall> call = ncid_call_from_log_line(client.log_line)) {
      client.output += ncid_call_line("CIDLOG", *call);
      ++client.log_calls;
    }
  }
  client.log_line.clear();
}

void NcidServer::finish_startup(Client& client, std::string_view log_answer) {
  client.log.close();
  client.output += line(log_answer) + line(kStartupEnd) + std::exchange(client.held, {});
  client.phase = Phase::kLive;
}

void NcidServer::send(Client& client) {
  if (client.sent == client.output.size()) return;
  const std::string_view waiting = std::string_view(client.output).substr(client.sent);
  auto sent = client.connection.send_some(waiting);
  if (std::holds_alternative<PlatformError>(sent)) {
    drop(client);
    return;
  }
  client.sent += std::get<std::size_t>(sent);
  client.full = client.sent < client.output.size();
  if (!client.full) {
    client.output.clear();
    client.sent = 0;
  }
  watch_client(client);
}

void NcidServer::offer(const std::string& text, WhenFull when_full) {
  if (!listener_.listening()) return;
  const std::string source = own_source_address ? own_source_address() : std::string();
  for (Client& client : clients_) {
    if (client.gone || (!source.empty() && client.peer == source)) continue;
    if (client.queued() + text.size() > kNcidClientQueueBytes) {
      if (when_full == WhenFull::kLeaveOut) continue;
      report("client " + client.peer + " dropped: it has not read its last " +
             std::to_string(client.queued()) + " bytes");
      drop(client);
      continue;
    }
    if (client.phase == Phase::kLive) {
      client.output += text;
    } else {
      client.held += text;
    }
  }
  if (after_windows_) held_in_pass_ = loop_.passes_begun();
}

void NcidServer::send_delivered() {
  if (!after_windows_) send_waiting();
}

void NcidServer::send_waiting() {
  for (Client& client : clients_) {
    // A full socket is written to when it has room again (its watch says).
    if (!client.gone && !client.full) send(client);
  }
}

// No line is made without a client to take it: the receiver hands each ring and
// call over from its byte loop, ahead of whatever it reads next.
void NcidServer::deliver_call(const CallRecord& call) {
  if (clients_.empty()) return;
  // A call hung up on is the protocol's HUP: line, in place of CID:.
  offer(ncid_call_line(call.blocked ? "HUP" : "CID", ncid_call(call)));
}

void NcidServer::deliver_ring(int ring_number, const LocalDateTime& at) {
  rings_end_ms_ = clock_.now_ms() + kRingSilenceMs;
  if (clients_.empty()) return;
  offer(ncid_ring_line(ring_number, at));
}

void NcidServer::tell_rings_ended(std::int64_t now) {
  if (!rings_end_ms_ || now < *rings_end_ms_) return;
  rings_end_ms_.reset();
  if (!clients_.empty()) offer(ncid_ring_line(kRingsEnded, calendar_.local_now()));
}

void NcidServer::run_background() {
  if (!listener_.listening()) return;
  const std::int64_t now = clock_.now_ms();
  if (backoff_.take_end(now)) {
    listening_.set_interest(Interest::kRead);
    accept_clients();
  }
  tell_rings_ended(now);
  if (held_in_pass_ && *held_in_pass_ != loop_.passes_begun()) held_in_pass_.reset();
  for (Client& client : clients_) {
    if (client.gone) continue;
    if (client.phase == Phase::kHello && now >= client.hello_until_ms) begin_log(client);
    if (client.phase == Phase::kLog) stream_log(client);
  }
  if (!held_in_pass_) send_waiting();
  clients_.remove_if([](const Client& client) { return client.gone; });
}

std::optional<std::int64_t> NcidServer::next_due_ms() {
  if (!listener_.listening()) return std::nullopt;
  const std::int64_t now = clock_.now_ms();
  std::optional<std::int64_t> due = backoff_.due_ms();
  const auto at = [&due](std::int64_t ms) { due = due ? std::min(*due, ms) : ms; };
  if (rings_end_ms_ && !clients_.empty()) at(*rings_end_ms_);
  for (const Client& client : clients_) {
    if (client.gone) at(now);  // let go of in the next run
    if (client.phase == Phase::kHello) at(client.hello_until_ms);
    if (client.phase == Phase::kLog && client.queued() < kNcidClientQueueBytes / 2) at(now);
    if (client.sent < client.output.size() && !client.full) at(now);
  }
  return due;
}

}  // namespace kestran
