// An NCID server as the receiver's source: KESTRAN connects to [source] ncid as
// an NCID client and takes each call the server announces.
//
// The connection goes through these steps, all from the event loop and none of
// them waiting: the connect in progress (at most kNcidConnectTimeoutMs), the
// server's greeting ("200 ..."), answered with
//   HELLO: IDENT: client kestran <version>
//   HELLO: CMD: no_log          (unless [source] server_log = yes)
// and from then on its lines: each CID: a call, each CIDINFO: ring a ring; the
// call log it may send (CIDLOG:), its answers and messages are read and let go.
// When the server cannot be reached or goes away, the next try follows the steps
// of kNcidRetryStepsMs (1, 2, 4, 8, 16, then every 30 s), back to the first once a
// server has greeted; each change is said on standard error, and the wait box's
// reason row says why no calls come and when the next try is.
//
// The server's bytes are outside input: a line longer than kNcidServerLongestLine
// is dropped whole, at most kNcidReadPerRunBytes are read a run so that a server
// that floods never keeps the loop, and calls read but not yet taken by the
// receiver are at most kNcidWaitingReports (the socket is then left unread, and
// the server waits). A server that stalls costs nothing: it is only not read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/problem_reports.h"
#include "platform/tcp_socket.h"
#include "settings/settings.h"
#include "sources/call_source.h"

namespace kestran {

inline constexpr std::array<std::int64_t, 6> kNcidRetryStepsMs = {1000, 2000,  4000,
                                                                  8000, 16000, 30000};
inline constexpr std::int64_t kNcidConnectTimeoutMs = 10000;
inline constexpr std::size_t kNcidReadPerRunBytes = std::size_t{16} * 1024;
inline constexpr std::size_t kNcidWaitingReports = 256;

class NcidSource final : public CallSource, public BackgroundTask {
 public:
  NcidSource(const SourceSettings& settings, std::string version, EventLoop& loop,
             ProblemReports& reports)
      : settings_(settings),
        version_(std::move(version)),
        loop_(loop),
        clock_(loop.clock()),
        reports_(reports) {}
  ~NcidSource() override { stop(); }
  NcidSource(const NcidSource&) = delete;
  NcidSource& operator=(const NcidSource&) = delete;

  // Connects to the server of [source] ncid, when there is one.
  void start();
  // The connection closed and no more tries (a copy standing down, the end).
  void stop();
  bool connected() const { return phase_ == Phase::kConnected; }
  // This end's address while connected ("127.0.0.1:40312"), else empty: the
  // program's own NCID server never serves a call back to it.
  std::string local_address() const;

  void start_receiving() override {}
  std::optional<SourceReport> next_report() override;
  bool has_report() override { return !waiting_.empty(); }
  std::optional<PlatformError> failure() override { return std::nullopt; }
  std::optional<std::string> waiting_reason() override;
  std::string description() const override;

  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

 private:
  enum class Phase : std::uint8_t { kOff, kConnecting, kConnected, kWaiting };

  void try_connecting(std::int64_t now);
  // The connect in progress has ended (its socket is ready), or has run out of time.
  void look_at_connect(std::int64_t now, bool ended);
  void take_ready(Readiness ready);
  // Watched for the connect's end and for room while HELLO: lines wait; for input
  // unless the reports are full.
  void watch_connection();
  void read_lines();
  void take_byte(char byte);
  void take_line();
  void send_waiting();
  void lose_connection(const std::string& reason, std::int64_t now);
  void close_connection();
  void report(const std::string& what);

  const SourceSettings& settings_;
  std::string version_;
  EventLoop& loop_;
  Clock& clock_;
  ProblemReports& reports_;

  Phase phase_ = Phase::kOff;
  TcpConnection connection_;
  std::int64_t connect_until_ms_ = 0;
  std::int64_t next_try_ms_ = 0;
  std::size_t retry_step_ = 0;
  bool greeted_ = false;
  EventLoop::Watch watch_;
  std::string output_;         // HELLO: lines the socket has not taken yet
  std::string line_;           // the server's line so far
  bool overlong_ = false;      // the line passed kNcidServerLongestLine: dropped to its end
  std::string trouble_;        // why no calls come now; empty while connected
  std::string last_reported_;  // the trouble last said on standard error
  std::deque<SourceReport> waiting_;
};

}  // namespace kestran
