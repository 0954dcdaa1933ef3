// The NCID client's connection, its lines and its tries, run from the event loop.
#include "sources/ncid_source.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sources/ncid_lines.h"

namespace kestran {
namespace {

// Runs a single TCP link as a state machine over phase_: a try is connecting, then connected, and
// a failure at either stage leads to waiting and a new try. The event loop drives it from two
// sides: the watch calls take_ready when the socket is ready, and run_background acts on the times
// that next_due_ms names. Bytes read become lines, lines become reports in waiting_, and
// next_report hands these out in order of arrival. Both the fill of waiting_ and the text left in
// output_ decide what the socket is watched for, so watch_connection has to follow a change to
// either.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kGreeting = "200";
constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::size_t kReadChunkBytes = 4096;

std::string seconds_text(std::int64_t ms) {
  return std::to_string(ms / kMsPerSecond) + " s";
}

// "1 s, then after 2, 4, 8, 16 and every 30 s": the steps from `step` on.
std::string steps_text(std::size_t step) {
  // With step 0 this gives "1 s, then after 2, 4, 8, 16 and every 30 s"; with step 4 the loop adds
  // nothing and it gives "16 s, then after every 30 s"; from step 5 on it is "30 s (and every 30
  // s)".
  const std::size_t last = kNcidRetryStepsMs.size() - 1;
  std::string text = seconds_text(kNcidRetryStepsMs[std::min(step, last)]);
  if (step >= last) return text + " (and every " + seconds_text(kNcidRetryStepsMs[last]) + ")";
  text += ", then after";
  for (std::size_t i = step + 1; i < last; ++i)
    text += (i == step + 1 ? " " : ", ") + std::to_string(kNcidRetryStepsMs[i] / kMsPerSecond);
  return text + (step + 1 < last ? " and" : "") + " every " + seconds_text(kNcidRetryStepsMs[last]);
}

}  // namespace

std::string NcidSource::description() const {
  if (!settings_.from_ncid()) return "no NCID server";
  return "NCID server " + settings_.ncid->text();
}

void NcidSource::report(const std::string& what) {
  reports_.report("NCID source " + settings_.ncid->text() + ": " + what);
}

void NcidSource::start() {
  // A second start while a try or a connection is under way changes nothing.
  if (!settings_.from_ncid() || phase_ != Phase::kOff) return;
  if (!is_loopback_host(settings_.ncid->host)) {
    report(
        "warning: not the loopback interface; the calls come unencrypted and unchecked (the "
        "protocol has neither), so use it only on a network you trust, or through an SSH "
        "tunnel");
  }
  retry_step_ = 0;
  try_connecting(clock_.now_ms());
}

void NcidSource::stop() {
  close_connection();
  phase_ = Phase::kOff;
  trouble_.clear();
}

std::string NcidSource::local_address() const {
  return connected() ? connection_.local_text() : std::string();
}

void NcidSource::try_connecting(std::int64_t now) {
  auto begun = connect_tcp(*settings_.ncid);
  if (auto* error = std::get_if<PlatformError>(&begun)) {
    lose_connection(error->reason, now);
    return;
  }
  connection_ = std::move(std::get<TcpConnection>(begun));
  phase_ = Phase::kConnecting;
  watch_ = EventLoop::Watch(loop_, connection_.descriptor(), Interest::kReadWrite,
                            [this](Readiness ready) { take_ready(ready); });
  connect_until_ms_ = now + kNcidConnectTimeoutMs;
  // What the last connection left is dropped, or half a line from it would be joined to the first
  // line of the new one. trouble_ stays until the server greets.
  greeted_ = false;
  output_.clear();
  line_.clear();
  overlong_ = false;
}

// A ready socket does not yet mean success, so connect_error decides between connected and lost.
// With ended false nothing but the deadline counts: a connect begun at 5000 ms is given up from
// 15000 ms on.
void NcidSource::look_at_connect(std::int64_t now, bool ended) {
  if (ended) {
    if (const auto error = connection_.connect_error()) {
      lose_connection(error->reason, now);
      return;
    }
    phase_ = Phase::kConnected;
    watch_connection();
    return;
  }
  if (now >= connect_until_ms_)
    lose_connection("no answer within " + seconds_text(kNcidConnectTimeoutMs), now);
}

void NcidSource::take_ready(Readiness ready) {
  if (phase_ == Phase::kConnecting) {
    look_at_connect(clock_.now_ms(), true);
    if (phase_ != Phase::kConnected) return;
  }
  send_waiting();
  // Sending may have lost the connection, so the phase is looked at again before reading.
  if (phase_ == Phase::kConnected && ready.readable) read_lines();
  watch_connection();
}

void NcidSource::watch_connection() {
  if (phase_ == Phase::kConnecting) {
    watch_.set_interest(Interest::kReadWrite);
    return;
  }
  if (phase_ != Phase::kConnected) return;
  const bool read = waiting_.size() < kNcidWaitingReports;
  // Room to write is asked for just while text waits: a socket with room is ready at once and
  // would wake the loop over and over.
  const bool write = !output_.empty();
  watch_.set_interest(read && write ? Interest::kReadWrite
                      : read        ? Interest::kRead
                      : write       ? Interest::kWrite
                                    : Interest::kNone);
}

void NcidSource::close_connection() {
  // The watch goes before the socket closes, so the loop does not watch a descriptor that is no
  // longer open.
  watch_.reset();
  connection_.close();
}

void NcidSource::lose_connection(const std::string& reason, std::int64_t now) {
  close_connection();
  phase_ = Phase::kWaiting;
  const std::size_t last = kNcidRetryStepsMs.size() - 1;
  // Delay and report both use the step as it stands, and it moves on afterwards: the first failure
  // after a start waits 1000 ms, the second 2000 ms, and from the sixth on 30000 ms. Reports
  // already in waiting_ are kept.
  const std::int64_t delay = kNcidRetryStepsMs[std::min(retry_step_, last)];
  next_try_ms_ = now + delay;
  // Said once for each new reason: a server that stays away is not a line a minute.
  if (reason != last_reported_)
    report(reason + "; no calls until it is back; trying again in " + steps_text(retry_step_));
  last_reported_ = reason;
  trouble_ = reason + "; next try in " + seconds_text(delay);
  retry_step_ = std::min(retry_step_ + 1, last);
  announce_news();
}

void NcidSource::send_waiting() {
  if (output_.empty()) return;
  auto sent = connection_.send_some(output_);
  if (auto* error = std::get_if<PlatformError>(&sent)) {
    lose_connection(error->reason, clock_.now_ms());
    return;
  }
  // The socket may take just part of the text; the rest stays at the front for the next time there
  // is room.
  output_.erase(0, std::get<std::size_t>(sent));
}

void NcidSource::take_line() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!greeted_ && line_.starts_with(kGreeting)) {
    greeted_ = true;
    // The steps go back here and not when the connect succeeds, so a server that accepts and
    // closes without a greeting is still tried at growing intervals.
    retry_step_ = 0;
    // last_reported_ tells a first connection from a return, so it is read before it is cleared.
    // Once cleared, the same reason is reported again at the next loss.
    report(last_reported_.empty() ? "connected; calls are taken"
                                  : "connected again; calls are taken");
    last_reported_.clear();
    announce_news();  // the wait box's reason row goes
    trouble_.clear();
    output_ += "HELLO: IDENT: client kestran " + version_ + std::string(kLineEnd);
    if (!settings_.server_log) output_ += "HELLO: CMD: no_log" + std::string(kLineEnd);
    send_waiting();
    return;
  }
  const NcidLine meaning = read_ncid_line(line_);
  switch (meaning.kind) {
    case NcidLineKind::kCall:
    case NcidLineKind::kBlocked:  // hung up on by the server: logged with the mark
      waiting_.emplace_back(meaning.call);
      break;
    case NcidLineKind::kRing:
      waiting_.emplace_back(SourceRing{});
      break;
    case NcidLineKind::kNothing:
      break;
  }
}

void NcidSource::take_byte(char byte) {
  if (byte == '\n') {
    if (!overlong_) take_line();
    line_.clear();
    overlong_ = false;
  } else if (overlong_) {
    return;
  } else if (line_.size() >= kNcidServerLongestLine) {
    overlong_ = true;
    line_.clear();
  } else {
    line_.push_back(byte);
  }
}

void NcidSource::read_lines() {
  std::array<char, kReadChunkBytes> buffer{};
  // The budget of 16384 bytes allows four full chunks a run.
  std::size_t budget = kNcidReadPerRunBytes;
  while (budget > 0 && waiting_.size() < kNcidWaitingReports && phase_ == Phase::kConnected) {
    const TcpConnection::Received got =
        connection_.receive_some(buffer.data(), std::min(budget, buffer.size()));
    budget -= std::min(budget, got.count);
    // A line may end the connection, when the answer to the greeting cannot be sent, so the phase
    // is checked before each byte. Bytes that came along with the close are still taken before the
    // loss is handled.
    for (std::size_t i = 0; i < got.count && phase_ == Phase::kConnected; ++i) take_byte(buffer[i]);
    if (got.closed && phase_ == Phase::kConnected) {
      lose_connection("the connection to the server ended", clock_.now_ms());
      return;
    }
    if (got.count == 0) return;
  }
  // Full: the server's bytes wait in the socket until the receiver has taken these,
  // and the loop is not woken by them meanwhile.
  watch_connection();
}

std::optional<SourceReport> NcidSource::next_report() {
  if (waiting_.empty()) return std::nullopt;
  SourceReport report = std::move(waiting_.front());
  waiting_.pop_front();
  // Taking one of 256 reports makes room, so reading is switched on again here.
  watch_connection();
  return report;
}

std::optional<std::string> NcidSource::waiting_reason() {
  if (phase_ == Phase::kOff) return std::nullopt;
  // During a new try the old trouble is still shown; "connecting" appears when there is none, as
  // on the first try.
  if (!trouble_.empty()) return "NCID " + settings_.ncid->text() + ": " + trouble_;
  if (!greeted_) return "NCID " + settings_.ncid->text() + ": connecting";
  return std::nullopt;
}

void NcidSource::run_background() {
  const std::int64_t now = clock_.now_ms();
  switch (phase_) {
    case Phase::kOff:
      return;
    case Phase::kWaiting:
      if (now >= next_try_ms_) try_connecting(now);
      return;
    case Phase::kConnecting:
      look_at_connect(now, false);  // its end comes through the watch
      return;
    case Phase::kConnected:
      break;
  }
  // What the watch held back while the reports were full, once the receiver took them.
  watch_connection();
}

// Each time given matches a check in run_background: the next try while waiting, the deadline
// while connecting.
std::optional<std::int64_t> NcidSource::next_due_ms() {
  const std::int64_t now = clock_.now_ms();
  switch (phase_) {
    case Phase::kOff:
      return std::nullopt;
    case Phase::kWaiting:
      return next_try_ms_;
    case Phase::kConnecting:
      return connect_until_ms_;
    case Phase::kConnected:
      break;
  }
  // Reports the receiver has still to take: at once. (HELLO: lines still to go wait
  // for the socket's room through the watch.)
  if (!waiting_.empty()) return now;
  return std::nullopt;
}

}  // namespace kestran
