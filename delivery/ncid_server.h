// The NCID server: NCID clients (on the desktop, on a phone, the output modules of
// the command-line client) connect over TCP to kestran.conf's [ncid] listen
// address and are told of every call as it comes, unchanged, in their own protocol.
//
// A connection starts with
//   200 Server: KESTRAN <version>
//   210 API: 1.0 Feature Set 1
// then waits for the client's HELLO: lines (`HELLO: IDENT: ...`, `HELLO: CMD: no_log`)
// until its first other line or kNcidHelloWaitMs, whichever comes first; then the
// call log as CIDLOG: lines and "250 End of call log" ("251 Call log not sent" after
// no_log or when the log cannot be read, "252 Call log empty"), and
// "300 End of connection startup". From then on each logged call is a CID: line,
// each ring a CIDINFO: line, and the end of the ringing (kRingSilenceMs after the
// last ring) "CIDINFO: ...*RING*0*...", on which clients run their modules. A
// client's MSG: line goes to every client (the sender too, as its own window shows
// it), its control bytes dropped; what a client sends besides is read and ignored.
// Every line ends in CR LF.
//
// Nothing here waits for a client: the listener and every client are watched from
// the event loop (a client for writing only while its socket is full), and a
// listener short of descriptors rests (platform/accept_backoff.h). The log is read
// in chunks from the event loop,
// never more than a chunk ahead of what the client has taken; each client's output
// waits in a queue of at most kNcidClientQueueBytes, and a client that lets it fill
// (one that never reads) is dropped and reported, never waited for. A client that
// closes or fails is dropped without a word. The protocol has no authentication:
// anyone who reaches the address sees every call, so a listen address off the
// loopback interface is reported when the server starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "callerid/call_delivery.h"
#include "platform/accept_backoff.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/file_io.h"
#include "platform/problem_reports.h"
#include "platform/tcp_socket.h"
#include "settings/settings.h"

namespace kestran {

// Clients served at once; a further connection is closed at once.
inline constexpr std::size_t kMostNcidClients = 128;
// Bytes a client may have waiting unsent; one more line and it is dropped.
inline constexpr std::size_t kNcidClientQueueBytes = std::size_t{64} * 1024;
// The call log is read this much at a time, while the queue holds less than half
// its bound.
inline constexpr std::size_t kNcidLogChunkBytes = 4096;
// A line of the client's (or of the log) longer than this is cut here.
inline constexpr std::size_t kNcidLongestLine = 512;
// How long a new client has for its HELLO: lines before the log is sent.
inline constexpr std::int64_t kNcidHelloWaitMs = 500;
// The longest status for the information screen's "Calls also to" row.
inline constexpr std::size_t kNcidLongestStatus = 22;

inline constexpr std::string_view kNcidNoName = "NO NAME";
// The protocol's words for a number that is not there.
inline constexpr std::string_view kNcidNoNumber = "NO NUMBER";
inline constexpr std::string_view kNcidPrivate = "PRIVATE";
inline constexpr std::string_view kNcidOutOfArea = "OUT-OF-AREA";

// A call's fields as the log has them (blanks around them dropped), but for the
// number of a call just taken, which is the modem's own: clients put in their
// dashes themselves, and the log's form keeps only ten digits.
struct NcidCall {
  std::string date;    // MM/DD/YY
  std::string time;    // hh:mmam, hh:mmpm or HH:MM
  std::string number;  // as the modem sent it, or dashed (from the log)
  std::string name;
};

NcidCall ncid_call(const CallRecord& call);
// The fields of one call log line (without its line end); nothing for a line that
// is not one the log writes.
std::optional<NcidCall> ncid_call_from_log_line(std::string_view text);

// A field for the protocol: "*" and control bytes dropped (the "*" separates the
// fields), code page 437 as UTF-8; `if_empty` when nothing is left.
std::string ncid_value(std::string_view text, std::string_view if_empty = {});
// The number's digits; the modem's "P" (withheld) and "O" (out of area) as
// PRIVATE and OUT-OF-AREA, and NO NUMBER when there is no digit.
std::string ncid_number(std::string_view number);
// MM/DD/YY as mmddyyyy: a two-digit year 69-99 is 1969-1999, 00-68 is 2000-2068
// (the rule of POSIX strptime's %y). Anything else keeps its digits.
std::string ncid_date(std::string_view date);
// hh:mmam, hh:mmpm or HH:MM as 24-hour hhmm (12:05am is 0005, 12:30pm is 1230).
std::string ncid_time(std::string_view time);

// "CID: *DATE*...*NAME*...*" with its CR LF; `label` is "CID", "HUP" (a blocked
// call) or "CIDLOG".
std::string ncid_call_line(std::string_view label, const NcidCall& call);
// "CIDINFO: *LINE*-*RING*<n>*TIME*hh:mm:ss*" with its CR LF; ring 0 says the
// ringing has stopped.
std::string ncid_ring_line(int ring_number, const LocalDateTime& at);
// A client's "MSG: <text>" as it goes to the clients: control bytes dropped, CR LF
// after it.
std::string ncid_message_line(std::string_view client_line);

class NcidServer final : public CallDelivery, public BackgroundTask {
 public:
  NcidServer(const NcidSettings& settings, std::string version, EventLoop& loop, Calendar& calendar,
             ProblemReports& reports)
      : settings_(settings),
        version_(std::move(version)),
        loop_(loop),
        clock_(loop.clock()),
        calendar_(calendar),
        reports_(reports) {}
  ~NcidServer() override { stop(); }
  NcidServer(const NcidServer&) = delete;
  NcidServer& operator=(const NcidServer&) = delete;

  // Listens at the [ncid] address, when there is one; the CIDLOG lines come from
  // `call_log_path`. A failure is reported and the status says so.
  void start(std::string call_log_path);
  // Every client dropped and the address given up (a copy standing down).
  void stop();

  bool listening() const { return listener_.listening(); }
  std::uint16_t port() const { return listener_.port(); }
  std::size_t clients() const { return clients_.size(); }

  // A call's lines go out once the receiver has handed over what it had, in the
  // pass that logged the call, one write for each client. With windows on the
  // screen (/N) they wait for the loop's next pass instead, which comes once the
  // window of that pass's call is drawn.
  void send_after_windows(bool after_windows) { after_windows_ = after_windows; }

  // This program's own NCID client connection to its source ("127.0.0.1:40312"),
  // empty when there is none: a client at that address is the connection the
  // calls came in on, and is never served them back.
  std::function<std::string()> own_source_address;

  void deliver_call(const CallRecord& call) override;
  void deliver_ring(int ring_number, const LocalDateTime& at) override;
  void send_delivered() override;
  // "NCID off", "NCID 127.0.0.1:3333", "NCID :3333, 2 clients", "NCID not listening".
  std::string delivery_status() const override;
  void run_background() override;
  std::optional<std::int64_t> next_due_ms() override;

 private:
  enum class Phase : std::uint8_t { kHello, kLog, kLive };
  struct Client {
    TcpConnection connection;
    std::string peer;
    std::int64_t hello_until_ms = 0;
    std::string input;   // the client's line so far, cut at kNcidLongestLine
    std::string output;  // output[sent..] waits for the socket
    std::size_t sent = 0;
    std::string held;  // calls and rings that came before the startup ended
    File log;          // the log as it was at the connection, read up to log_end
    std::uint64_t log_offset = 0;
    std::uint64_t log_end = 0;
    std::string log_line;  // cut at kNcidLongestLine
    std::size_t log_calls = 0;
    // The small fields together, so that they pack.
    Phase phase = Phase::kHello;
    bool no_log = false;
    bool full = false;  // the socket took less than it was given
    bool gone = false;
    EventLoop::Watch watch;
    std::size_t queued() const { return output.size() - sent + held.size(); }
  };

  void accept_clients();
  void watch_client(Client& client);
  void read_input(Client& client);
  void take_line(Client& client, std::string_view text);
  void begin_log(Client& client);
  void stream_log(Client& client);
  void take_log_bytes(Client& client, std::string_view bytes);
  void end_log_line(Client& client);
  void finish_startup(Client& client, std::string_view log_answer);
  void send(Client& client);
  // Every client with lines waiting and room in its socket is written to.
  void send_waiting();
  // A line for every client. A client without room for a call or ring is dropped
  // (it does not read); a message it has no room for is left out for it, so that
  // one client's messages cannot push the others out.
  enum class WhenFull : std::uint8_t { kDropClient, kLeaveOut };
  void offer(const std::string& text, WhenFull when_full = WhenFull::kDropClient);
  void tell_rings_ended(std::int64_t now);
  void drop(Client& client);
  void report(const std::string& what);

  const NcidSettings& settings_;
  std::string version_;
  EventLoop& loop_;
  Clock& clock_;
  Calendar& calendar_;
  ProblemReports& reports_;
  std::string log_path_;
  TcpListener listener_;
  EventLoop::Watch listening_;
  AcceptBackoff backoff_;
  bool started_ = false;   // asked to listen: not listening now is a failure (or a stand-down)
  bool refusing_ = false;  // a connection beyond the bound was refused
  bool after_windows_ = false;
  std::optional<std::uint64_t> held_in_pass_;  // lines offered in this pass wait for the next
  std::optional<std::int64_t> rings_end_ms_;   // when the ringing counts as stopped
  std::list<Client> clients_;
};

}  // namespace kestran
