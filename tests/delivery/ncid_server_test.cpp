// The NCID server as a client sees it: the lines for calls, log lines and rings
// (a table of the awkward values), the numbers as the client takes them from a
// completed call, and the server on the loopback interface with real TCP clients
// made by the test: the greeting, the HELLO: lines, the call log (and one that
// cannot be read), the calls and rings as they come, the end of the ringing, a
// client's message to the others, a client that never reads, a client that
// leaves, an address already taken. The clock is the test's, so the HELLO: wait
// passes when the test says; the sockets are real, and each wait for bytes has a
// generous limit, never a speed to meet.
#include "delivery/ncid_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "callerid/call_completion.h"
#include "callerid/call_log.h"
#include "config/configuration.h"
#include "tests/support/call_records.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_directory.h"

namespace kestran {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A field of a line as the NCID client takes it: what stands between "*NAME*" and
// the next "*".
std::string client_field(std::string_view line, std::string_view name) {
  const std::string label = "*" + std::string(name) + "*";
  const std::size_t start = line.find(label);
  if (start == std::string_view::npos) return "(no " + std::string(name) + ")";
  const std::size_t value = start + label.size();
  return std::string(line.substr(value, line.find('*', value) - value));
}

// The time of day the server's calendar gives.
class FixedCalendar final : public Calendar {
 public:
  LocalDateTime local_now() override { return now; }
  LocalDateTime now{2026, 12, 22, 7, 41, 20};
};

// --- the lines ----------------------------------------------------------------------

struct LineCase {
  std::string name;
  NcidCall call;
  std::string line;     // without "CID: " and the line end
  bool logged = false;  // the call log can hold it, so it is read back from a log line too
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kUsualNumber = "847-555-0001";

const std::vector<LineCase> kLineCases = {
    {"Afternoon",
     {"03/21/95", "02:30pm", kUsualNumber, "JOHN Q PUBLIC"},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*8475550001*MESG*NONE*NAME*JOHN Q PUBLIC*",
     true},
    {"Morning",
     {"12/22/26", "07:41am", kUsualNumber, "A"},
     "*DATE*12222026*TIME*0741*LINE*-*NMBR*8475550001*MESG*NONE*NAME*A*",
     true},
    {"JustAfterMidnight",
     {"01/01/00", "12:05am", kUsualNumber, "A"},
     "*DATE*01012000*TIME*0005*LINE*-*NMBR*8475550001*MESG*NONE*NAME*A*",
     true},
    {"JustAfterNoon",
     {"06/30/68", "12:30pm", kUsualNumber, "A"},
     "*DATE*06302068*TIME*1230*LINE*-*NMBR*8475550001*MESG*NONE*NAME*A*",
     true},
    {"ModemTimeAndTheFirstYearOfTheOldCentury",
     {"07/04/69", "23:59", kUsualNumber, "A"},
     "*DATE*07041969*TIME*2359*LINE*-*NMBR*8475550001*MESG*NONE*NAME*A*",
     true},
    {"ModemTime",
     {"03/21/95", "14:30", kUsualNumber, "NAME NOT FOUND"},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*8475550001*MESG*NONE*NAME*NAME NOT FOUND*",
     true},
    {"WithheldNumber",
     {"03/21/95", "14:30", "P", "PRIVATE"},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*PRIVATE*MESG*NONE*NAME*PRIVATE*",
     true},
    {"EmptyNameAndNumber",
     {"03/21/95", "14:30", "", ""},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*NO NUMBER*MESG*NONE*NAME*NO NAME*",
     true},
    {"EmptyNameAndNumberAtNoon",
     {"03/21/95", "12:00pm", "", ""},
     "*DATE*03211995*TIME*1200*LINE*-*NMBR*NO NUMBER*MESG*NONE*NAME*NO NAME*",
     true},
    {"ShortNumber",
     {"03/21/95", "14:30", "847-55", "A B"},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*84755*MESG*NONE*NAME*A B*",
     true},
    // Bytes the log stores as "?", and fields it never writes: only a line.
    {"StarsAndControlBytesDropped",
     {"03/21/95", "14:30", "*847*", "A*B\x1b[2J\r\nC\x7f"},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*847*MESG*NONE*NAME*AB[2JC*"},
    {"NothingButStarsIsEmpty",
     {"03/21/95", "14:30", "*", "**"},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*NO NUMBER*MESG*NONE*NAME*NO NAME*",
     true},
    {"CodePage437AsUtf8",
     {"03/21/95", "14:30", "O", "M\x81LLER"},
     "*DATE*03211995*TIME*1430*LINE*-*NMBR*OUT-OF-AREA*MESG*NONE*NAME*M\xc3\xbcLLER*",
     true},
    {"OddDateAndTimeKeepTheirDigits",
     {"03/2*", "1A:3", kUsualNumber, "A"},
     "*DATE*032*TIME*1A3*LINE*-*NMBR*8475550001*MESG*NONE*NAME*A*"},
};

std::vector<LineCase> logged_line_cases() {
  std::vector<LineCase> logged;
  std::copy_if(kLineCases.begin(), kLineCases.end(), std::back_inserter(logged),
               [](const LineCase& c) { return c.logged; });
  return logged;
}

std::string line_case_name(const ::testing::TestParamInfo<LineCase>& param_info) {
  return param_info.param.name;
}

class NcidLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(NcidLines, ACallIsOneCidLine) {
  const LineCase& c = GetParam();
  EXPECT_EQ(ncid_call_line("CID", c.call), "CID: " + c.line + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, NcidLines, ::testing::ValuesIn(kLineCases), line_case_name);

// Each call the log can hold, as the receiver stores it (a clock time padded to the
// field's width), written by the log's own code and read back.
class NcidLogLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(NcidLogLines, ALogLineGivesBackItsCall) {
  const LineCase& c = GetParam();
  const bool clock_time = c.call.time.ends_with('m');
  const CallRecord call = call_record(
      {c.call.date, clock_time ? c.call.time + " " : c.call.time, c.call.number, c.call.name});
  LogLine buffer{};
  std::string_view text = format_call_record(call, buffer);
  text.remove_suffix(kLogLineEnd.size());
  const std::optional<NcidCall> read = ncid_call_from_log_line(text);
  ASSERT_TRUE(read) << text;
  EXPECT_EQ(ncid_call_line("CIDLOG", *read), "CIDLOG: " + c.line + "\r\n") << text;
  EXPECT_EQ(ncid_call_line("CID", ncid_call(call)), "CID: " + c.line + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, NcidLogLines, ::testing::ValuesIn(logged_line_cases()),
                         line_case_name);

// The last of these has a proper date and time but nothing after them; a line cut short like that
// must give no call rather than one with an empty number and name.
TEST(NcidLogLine, LinesTheLogNeverWritesAreNoCalls) {
  EXPECT_FALSE(ncid_call_from_log_line(""));
  EXPECT_FALSE(ncid_call_from_log_line("garbage"));
  EXPECT_FALSE(ncid_call_from_log_line("03/21/95 14:30"));
}

struct NumberCase {
  std::string name;
  std::string modem_number;
  std::string client_number;  // NMBR as the client takes it
};

void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << c.name;
}

class NcidNumbers : public ::testing::TestWithParam<NumberCase> {};

// The call as the receiver hands it over: completed, its number dashed for the log.
TEST_P(NcidNumbers, AClientGetsTheModemsNumberInItsOwnWords) {
  CallRecord call = call_record({"", "", GetParam().modem_number, "A"});
  PhoneBookLookup no_book;
  FixedCalendar calendar;
  complete_call(call, default_config_record(), "/nonexistent/names.dat", no_book, calendar);
  EXPECT_EQ(client_field(ncid_call_line("CID", ncid_call(call)), "NMBR"), GetParam().client_number);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NcidNumbers,
    ::testing::Values(NumberCase{"TenDigits", "8475550001", "8475550001"},
                      NumberCase{"ElevenDigitsUncut", "18005551212", "18005551212"},
                      NumberCase{"International", "0044207946000099", "0044207946000099"},
                      NumberCase{"OnlyTheDigits", " (847) 555-0001", "8475550001"},
                      NumberCase{"Withheld", "P", "PRIVATE"},
                      NumberCase{"OutOfArea", "O", "OUT-OF-AREA"},
                      NumberCase{"Empty", "", "NO NUMBER"},
                      NumberCase{"NoDigitAtAll", "ANONYMOUS", "NO NUMBER"}),
    [](const ::testing::TestParamInfo<NumberCase>& param_info) { return param_info.param.name; });

// Hour, minute and second are each padded to two digits, so 7, 5, 9 gives 07:05:09. The date in
// the initializer does not appear in the line.
TEST(NcidRingLine, TellsTheRingAndItsTime) {
  EXPECT_EQ(ncid_ring_line(2, {2026, 12, 22, 7, 5, 9}),
            "CIDINFO: *LINE*-*RING*2*TIME*07:05:09*\r\n");
}

// --- the server ---------------------------------------------------------------------

constexpr auto kByteLimit = std::chrono::seconds(10);

// A client of the test's: a blocking-free socket read line by line.
class Client {
 public:
  // The buffer size has to be set before connect(), as TCP settles its window when the connection
  // is made; 0 keeps the system's default. The connect() itself may block, yet it returns without
  // the server running: the kernel completes the handshake for a listening socket before anyone
  // accepts. That lets one thread play both client and server.
  explicit Client(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(); }
  // A copy would own the same descriptor and close it a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // This end's address, as the server sees its peer.
  std::string address() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  }
  void say(std::string_view text) const {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Takes what has come; the complete lines so far, each with its CR LF.
  const std::vector<std::string>& lines() {
    // MSG_DONTWAIT makes recv() give -1 as soon as nothing is waiting, which ends the loop, as
    // does the 0 of a closed connection. It must not block, because the server runs on this same
    // thread and could then never send what is awaited.
    std::array<char, 65536> buffer{};
    for (ssize_t got = 0; (got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
      received_.append(buffer.data(), static_cast<std::size_t>(got));
    // TCP may split the stream anywhere. If "200 A\r\n210" has come, "200 A\r\n" is moved to
    // lines_ and "210" stays in received_ until its line end arrives.
    std::size_t start = 0;
    for (std::size_t end = 0; (end = received_.find('\n', start)) != std::string::npos;) {
      lines_.push_back(received_.substr(start, end + 1 - start));
      start = end + 1;
    }
    received_.erase(0, start);
    // The vector is never emptied, so each count and index in the tests runs from the start of the
    // connection. The reference goes on growing with later calls; tests that need a fixed state
    // copy it.
    return lines_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;  // the start of a line still to come
  std::vector<std::string> lines_;
};

class NcidServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the kernel choose a free port, so tests running side by side do not collide;
  // port() then tells which. The members, server_ included, are already built when this body runs,
  // so the address counts only because the server looks at its settings later, in start().
  NcidServerTest() { settings_.listen = ListenAddress{"127.0.0.1", 0}; }

  std::string log_path() const { return (directory_.path() / "CALLER.LOG").string(); }
  // Uses the log's own formatter, so the server reads what a real log would hold. The stream is
  // closed on return, which puts every line in the file before the server is started on it.
  void write_log(const std::vector<CallRecord>& calls) const {
    std::ofstream log(log_path(), std::ios::binary);
    for (const CallRecord& call : calls) {
      LogLine buffer{};
      log << format_call_record(call, buffer);
    }
  }

  // Must return void, as the ASSERT macros need. The status is printed on failure because it is
  // the quickest hint at why nothing listens.
  void start() {
    server_.start(log_path());
    ASSERT_TRUE(server_.listening()) << server_.delivery_status();
  }

  // Runs the server until the client has `count` lines (or the limit); gives them.
  const std::vector<std::string>& lines_until(Client& client, std::size_t count) {
    eventually_doing([&] { turn(); }, [&] { return client.lines().size() >= count; }, kByteLimit);
    return client.lines();
  }

  // The client's lines once it has `count` (or the limit), the server left alone.
  static const std::vector<std::string>& lines_unturned(Client& client, std::size_t count) {
    eventually([&] { return client.lines().size() >= count; }, kByteLimit);
    return client.lines();
  }

  // The greeting, then the HELLO: wait over.
  const std::vector<std::string>& startup(Client& client, std::size_t count) {
    // That exactly two lines are there shows that the server holds back the rest until the clock
    // moves. `count` includes these two. Since lines are kept, this also works for a client that
    // has already been greeted, as long as nothing further has reached it.
    EXPECT_TRUE(client.connected());
    EXPECT_THAT(lines_until(client, 2),
                ElementsAre("200 Server: KESTRAN 1.3\r\n", "210 API: 1.0 Feature Set 1\r\n"));
    clock_.advance(kNcidHelloWaitMs);
    return lines_until(client, count);
  }

  TestDirectory directory_{"kestran-ncid"};
  NcidSettings settings_;
  // The server's descriptors are looked at, and the server run, as the loop does.
  void turn() {
    loop_.wait_for_input(0);
    server_.run_background();
  }

  // The lines after a few turns of the server, for what must not come: loopback
  // bytes are there at once, so a short while shows what a longer one would.
  const std::vector<std::string>& lines_after_turns(Client& client) {
    constexpr int kTurns = 20;
    for (int turned = 0; turned < kTurns; ++turned) {
      turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return client.lines();
  }

  ManualClock clock_;
  EventLoop loop_{clock_};
  FixedCalendar calendar_;
  ProblemReports reports_{true};
  NcidServer server_{settings_, "1.3", loop_, calendar_, reports_};
};

TEST_F(NcidServerTest, AClientOfAnEmptyLogIsGreetedAndToldTheLogIsEmpty) {
  start();
  Client client(server_.port());
  // No log file was written here at all, and the server treats that like an empty log: code 252
  // and no problem report.
  EXPECT_THAT(startup(client, 4), ElementsAre(::testing::_, ::testing::_, "252 Call log empty\r\n",
                                              "300 End of connection startup\r\n"));
  EXPECT_EQ(server_.delivery_status(), "NCID :" + std::to_string(server_.port()) + ", 1 client");
  EXPECT_EQ(reports_.reported(), 0U);
}

TEST_F(NcidServerTest, NoLogIsSentToAClientThatSaysNoLog) {
  write_log({call_record({"03/21/95", "14:30", kUsualNumber, "A"})});
  start();
  Client client(server_.port());
  client.say("HELLO: IDENT: client test 1.0\r\nHELLO: CMD: no_log\r\n");
  lines_until(client, 2);
  turn();  // the HELLO: lines are taken before the wait is over
  EXPECT_THAT(startup(client, 4),
              ElementsAre(::testing::_, ::testing::_, "251 Call log not sent\r\n",
                          "300 End of connection startup\r\n"));
}

// A client's line is kept up to kNcidLongestLine and the rest of it passed over,
// so a client that never ends its line costs no more than that: what came past the
// limit is neither a line of its own nor part of the one taken.
TEST_F(NcidServerTest, AClientsLineIsCutAtTheLimit) {
  write_log({call_record({"03/21/95", "14:30", kUsualNumber, "A"})});
  start();
  Client client(server_.port());
  lines_until(client, 2);
  const std::string line = "HELLO: CMD: no_log";
  const std::string padding(kNcidLongestLine - line.size(), ' ');
  client.say(line + padding + std::string(std::size_t{32} * 1024, 'X') + "\r\n");
  for (int i = 0; i < 256; ++i) turn();
  EXPECT_THAT(startup(client, 4),
              ElementsAre(::testing::_, ::testing::_, "251 Call log not sent\r\n",
                          "300 End of connection startup\r\n"));
}

TEST_F(NcidServerTest, ALogThatCannotBeReadIsNotSentAndReported) {
  std::filesystem::create_directory(log_path());
  start();
  Client client(server_.port());
  EXPECT_THAT(startup(client, 4),
              ElementsAre(::testing::_, ::testing::_, "251 Call log not sent\r\n",
                          "300 End of connection startup\r\n"));
  ASSERT_EQ(reports_.reported(), 1U);
  EXPECT_THAT(reports_.kept().front(), HasSubstr(log_path()));
}

TEST_F(NcidServerTest, TheWholeLogComesAsCidlogLinesInItsOrder) {
  // More than a chunk and more than the queue's bound, so it is read in turns.
  constexpr int kCalls = 1500;
  std::vector<CallRecord> calls;
  calls.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(call_record({"03/21/95", "02:30pm ", "847-555-" + std::to_string(1000 + i),
                                 "CALLER " + std::to_string(i)}));
  }
  write_log(calls);
  start();
  Client client(server_.port());
  ASSERT_EQ(lines_until(client, 2).size(), 2U);
  client.say("HELLO: IDENT: client test 1.0\r\n");
  client.say("REQ: nothing\r\n");  // any other line ends the wait at once
  const std::vector<std::string> lines = lines_until(client, kCalls + 4);
  ASSERT_EQ(lines.size(), kCalls + 4U);
  EXPECT_EQ(lines[2],
            "CIDLOG: *DATE*03211995*TIME*1430*LINE*-*NMBR*8475551000*MESG*NONE*NAME*CALLER 0*"
            "\r\n");
  EXPECT_EQ(lines[kCalls + 1],
            "CIDLOG: *DATE*03211995*TIME*1430*LINE*-*NMBR*8475552499*MESG*NONE*NAME*CALLER "
            "1499*\r\n");
  EXPECT_EQ(lines[kCalls + 2], "250 End of call log\r\n");
  EXPECT_EQ(lines[kCalls + 3], "300 End of connection startup\r\n");
}

TEST_F(NcidServerTest, CallsAndRingsGoToEveryClientAsTheyCome) {
  start();
  Client first(server_.port());
  Client second(server_.port());
  ASSERT_EQ(startup(first, 4).size(), 4U);
  ASSERT_EQ(lines_until(second, 4).size(), 4U);

  server_.deliver_ring(1, {2026, 12, 22, 7, 41, 3});
  server_.deliver_call(call_record({.name = "JOHN Q PUBLIC"}));
  const std::vector<std::string> expected{
      "CIDINFO: *LINE*-*RING*1*TIME*07:41:03*\r\n",
      "CID: *DATE*12222026*TIME*0741*LINE*-*NMBR*8475550001*MESG*NONE*NAME*JOHN Q PUBLIC*\r\n"};
  for (Client* client : {&first, &second}) {
    const std::vector<std::string> lines = lines_until(*client, 6);
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), expected);
  }
}

// A task of the loop's that hands the server a call, as the receiver does, and says
// so as the receiver says a call is queued for its window.
class DeliveringTask final : public BackgroundTask {
 public:
  std::function<void()> deliver;
  void run_background() override {
    if (!deliver) return;
    std::exchange(deliver, {})();
    announce_news();
  }
  std::optional<std::int64_t> next_due_ms() override { return std::nullopt; }
  bool has_input() override { return static_cast<bool>(deliver); }  // the call's report
};

TEST_F(NcidServerTest, ACallsLinesLeaveInThePassThatTookItOrTheNextWithWindows) {
  start();
  Client client(server_.port());
  ASSERT_EQ(startup(client, 4).size(), 4U);
  const CallRecord call = call_record({.name = "JOHN Q PUBLIC"});

  // No window: the ring and the call written once the receiver has handed them
  // over, before anything else runs.
  server_.deliver_ring(1, {2026, 12, 22, 7, 41, 3});
  server_.deliver_call(call);
  server_.send_delivered();
  ASSERT_EQ(lines_unturned(client, 6).size(), 6U);
  EXPECT_THAT(client.lines().back(), ::testing::StartsWith("CID: "));

  // With windows, the pass that logged the call ends first (its window is drawn
  // then); the next pass sends it.
  server_.send_after_windows(true);
  const EventLoop::Registration serving(loop_, server_);
  DeliveringTask receiver;
  const EventLoop::Registration receiving(loop_, receiver);
  receiver.deliver = [this, &call] {
    server_.deliver_call(call);
    server_.send_delivered();  // held all the same
  };
  loop_.wait_for_input(0);  // the news ends the wait after the pass that took the call
  EXPECT_EQ(client.lines().size(), 6U);
  loop_.wait_for_input(0);
  ASSERT_EQ(lines_unturned(client, 7).size(), 7U);
  EXPECT_THAT(client.lines().back(), ::testing::StartsWith("CID: "));
}

TEST_F(NcidServerTest, ABlockedCallIsAHupLineInPlaceOfTheCidLine) {
  start();
  Client client(server_.port());
  ASSERT_EQ(startup(client, 4).size(), 4U);
  server_.deliver_call(
      call_record({.number = "800-555-1234", .name = "NAME NOT FOUND", .blocked = true}));
  const std::vector<std::string> lines = lines_until(client, 5);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[4],
            "HUP: *DATE*12222026*TIME*0741*LINE*-*NMBR*8005551234*MESG*NONE*NAME*NAME NOT "
            "FOUND*\r\n");
}

TEST_F(NcidServerTest, TheConnectionTheCallsCameInOnIsNeverServedThemBack) {
  start();
  Client source(server_.port());  // the program's own NCID client, on its own server
  Client other(server_.port());
  ASSERT_EQ(startup(source, 4).size(), 4U);
  ASSERT_EQ(lines_until(other, 4).size(), 4U);
  server_.own_source_address = [&source] { return source.address(); };

  server_.deliver_ring(1, {2026, 12, 22, 7, 41, 3});
  server_.deliver_call(call_record({.name = "JOHN Q PUBLIC"}));
  EXPECT_EQ(lines_until(other, 6).size(), 6U);
  server_.run_background();
  EXPECT_EQ(source.lines().size(), 4U);
}

// A client's modules run on "RING 0" (ncid --ring 0): the rings stop, and the
// server says so once the pause that would end them has passed.
TEST_F(NcidServerTest, TheEndOfTheRingingIsToldOnceAfterTheLastRing) {
  start();
  Client client(server_.port());
  ASSERT_EQ(startup(client, 4).size(), 4U);
  server_.deliver_ring(1, {2026, 12, 22, 7, 41, 3});
  server_.deliver_call(call_record({.name = "JOHN Q PUBLIC"}));
  clock_.advance(kRingSilenceMs / 2);
  server_.deliver_ring(2, {2026, 12, 22, 7, 41, 9});
  ASSERT_EQ(lines_until(client, 7).size(), 7U);

  clock_.advance(kRingSilenceMs - 1);  // a further ring would still belong to the call
  EXPECT_EQ(lines_after_turns(client).size(), 7U);
  clock_.advance(1);
  // The loop is woken for it, whenever the clients are next looked at.
  ASSERT_TRUE(server_.next_due_ms());
  EXPECT_LE(*server_.next_due_ms(), clock_.now_ms());
  turn();
  const std::vector<std::string> lines = lines_until(client, 8);
  ASSERT_EQ(lines.size(), 8U);
  EXPECT_EQ(lines.back(), "CIDINFO: *LINE*-*RING*0*TIME*07:41:20*\r\n");
  EXPECT_EQ(client_field(lines.back(), "RING"), "0");

  clock_.advance(kRingSilenceMs * 2);
  EXPECT_EQ(lines_after_turns(client).size(), 8U);
}

// A client's MSG: line (the NCID client's message window) reaches every client,
// itself too, as one line without the bytes a terminal would obey.
TEST_F(NcidServerTest, AClientsMessageGoesToEveryClient) {
  start();
  Client sender(server_.port());
  Client other(server_.port());
  ASSERT_EQ(startup(sender, 4).size(), 4U);
  ASSERT_EQ(lines_until(other, 4).size(), 4U);

  sender.say("MSG: pizza \x1b[2Jis here\x07 \xc3\xa9\r\n");
  sender.say("MSG: " + std::string(2 * kNcidLongestLine, 'x') + "\r\n");
  sender.say("REQ: anything else\r\n");
  lines_after_turns(sender);  // read as it comes, a buffer's worth each time
  for (Client* client : {&sender, &other}) {
    const std::vector<std::string> lines = lines_until(*client, 6);
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[4], "MSG: pizza [2Jis here \xc3\xa9\r\n");
    EXPECT_EQ(lines[5], "MSG: " + std::string(kNcidLongestLine - 5, 'x') + "\r\n");
  }
  EXPECT_EQ(lines_after_turns(other).size(), 6U);
  EXPECT_EQ(reports_.reported(), 0U);
}

TEST_F(NcidServerTest, ACallDuringTheStartupComesAfterIt) {
  write_log({call_record({"03/21/95", "14:30", kUsualNumber, "EARLIER"})});
  start();
  Client client(server_.port());
  ASSERT_EQ(lines_until(client, 2).size(), 2U);
  server_.deliver_call(call_record({"03/21/95", "14:31", "312-555-0142", "LATER"}));
  const std::vector<std::string> lines = startup(client, 6);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_THAT(lines[2], HasSubstr("NAME*EARLIER*"));
  EXPECT_EQ(lines[3], "250 End of call log\r\n");
  EXPECT_EQ(lines[4], "300 End of connection startup\r\n");
  EXPECT_THAT(lines[5], ::testing::StartsWith("CID: "));
  EXPECT_THAT(lines[5], HasSubstr("NAME*LATER*"));
}

TEST_F(NcidServerTest, AClientThatNeverReadsIsDroppedAtTheBoundAndTheOtherGetsEveryLine) {
  start();
  constexpr int kSmallBuffer = 4096;
  Client stuck(server_.port(), kSmallBuffer);
  Client reader(server_.port());
  startup(reader, 4);
  turn();
  ASSERT_EQ(server_.clients(), 2U);

  // Calls until the stuck client's socket and then its queue are full.
  constexpr int kMostCalls = 400000;
  constexpr int kCallsPerTurn = 100;
  std::size_t delivered = 0;
  std::size_t read = 0;
  while (server_.clients() == 2 && delivered < kMostCalls) {
    for (int i = 0; i < kCallsPerTurn; ++i) {
      server_.deliver_call(call_record({.name = "JOHN Q PUBLIC"}));
    }
    delivered += kCallsPerTurn;
    turn();
    read = reader.lines().size();
  }
  ASSERT_EQ(server_.clients(), 1U) << "after " << delivered << " calls";
  EXPECT_EQ(lines_until(reader, delivered + 4).size(), delivered + 4);
  ASSERT_EQ(reports_.reported(), 1U);
  EXPECT_THAT(reports_.kept().front(), HasSubstr("dropped: it has not read its last "));
  EXPECT_GT(read, 0U);
}

// During its startup and after it.
TEST_F(NcidServerTest, AClientThatLeavesIsDroppedWithoutAWord) {
  start();
  Client started(server_.port());
  ASSERT_EQ(startup(started, 4).size(), 4U);
  Client starting(server_.port());
  ASSERT_EQ(lines_until(starting, 2).size(), 2U);
  ASSERT_EQ(server_.clients(), 2U);
  starting.close();
  started.close();
  EXPECT_TRUE(
      eventually_doing([&] { turn(); }, [&] { return server_.clients() == 0; }, kByteLimit));
  EXPECT_EQ(reports_.reported(), 0U);
}

TEST_F(NcidServerTest, AnAddressInUseIsReportedAndTheStatusSaysNotListening) {
  start();
  NcidSettings taken;
  taken.listen = ListenAddress{"127.0.0.1", server_.port()};
  NcidServer second(taken, "1.3", loop_, calendar_, reports_);
  second.start(log_path());
  EXPECT_FALSE(second.listening());
  EXPECT_EQ(second.delivery_status(), "NCID not listening");
  ASSERT_EQ(reports_.reported(), 1U);
  EXPECT_EQ(reports_.kept().front(),
            "NCID server 127.0.0.1:" + std::to_string(server_.port()) +
                ": cannot listen (Address already in use); NCID clients get no calls");
}

TEST_F(NcidServerTest, AnAddressOffTheLoopbackIsWarnedOf) {
  // Set before start(), which is when the address is read. The warning does not keep the server
  // from listening, as start() checks; its text shows the configured port 0, not the one chosen by
  // the kernel.
  settings_.listen = ListenAddress{"0.0.0.0", 0};
  start();
  ASSERT_EQ(reports_.reported(), 1U);
  EXPECT_THAT(reports_.kept().front(), HasSubstr("0.0.0.0:0: warning: not the loopback"));
}

struct StatusCase {
  std::string name;
  // Without a value the server is switched off, which is different from failing to listen.
  std::optional<ListenAddress> listen;
  std::string status;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

class NcidStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NcidStatus, FitsTheInformationScreen) {
  NcidSettings settings;
  settings.listen = GetParam().listen;
  ManualClock clock;
  EventLoop loop(clock);
  FixedCalendar calendar;
  ProblemReports reports(true);
  const NcidServer server(settings, "1.3", loop, calendar, reports);
  EXPECT_EQ(server.delivery_status(), GetParam().status);
  EXPECT_LE(server.delivery_status().size(), kNcidLongestStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NcidStatus,
    ::testing::Values(StatusCase{"Off", std::nullopt, "NCID off"},
                      StatusCase{"Loopback", ListenAddress{"127.0.0.1", 3333},
                                 "NCID 127.0.0.1:3333"},
                      StatusCase{"Ipv6", ListenAddress{"::1", 3333}, "NCID [::1]:3333"},
                      StatusCase{"LongNameShowsThePort",
                                 ListenAddress{"monitor.example.org", 65535}, "NCID :65535"}),
    [](const ::testing::TestParamInfo<StatusCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kestran
