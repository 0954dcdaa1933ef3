// Peers that stop or go away while the monitor runs, with the real kestran against
// the modem simulator: a standard error whose reader has gone or stalls, a printer FIFO whose
// reader stops after 1 KiB, and a call log whose lock another program holds. In
// each the monitor lives on, and every call is logged or, when it cannot be, said
// so with its fields.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/test_directory.h"

namespace kestran::e2e {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr milliseconds kStartLimit{60000};
constexpr milliseconds kCallLimit{10000};
constexpr milliseconds kEndLimit{10000};
constexpr milliseconds kPollStep{10};
constexpr std::array<const char*, 3> kNumbers = {"8475550001", "8475550002", "8475550003"};
constexpr std::array<const char*, 3> kDashed = {"847-555-0001", "847-555-0002", "847-555-0003"};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// True once the process is a zombie: it has ended and waits to be reaped.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(") ");
  return name_end == std::string::npos || text.compare(name_end + 2, 1, "Z") == 0;
}

class LostPeersE2e : public ::testing::Test {
 protected:
  LostPeersE2e() {
    fs::permissions(runtime_.path(), fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ConfigRecord record = default_config_record();
    record.modem_type = kDirectDevice;
    directory_.write_config(record);
  }
  ~LostPeersE2e() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  std::string path_of(const std::string& name) const { return directory_.path() + "/" + name; }
  std::string log() const { return directory_.read_file("CALLER.LOG").value_or(""); }
  // The calls' numbers in the order the log has them.
  std::vector<std::string> logged_numbers() const {
    std::vector<std::string> numbers;
    const std::string text = log();
    for (std::size_t at = 0; (at = text.find("847-555-", at)) != std::string::npos; ++at)
      numbers.push_back(text.substr(at, 12));
    return numbers;
  }
  std::vector<std::string> all_numbers() const { return {kDashed.begin(), kDashed.end()}; }

  TestDirectory runtime_{"kestran-runtime"};
  ProgramDirectory directory_;
};

// --- a standard error without a reader --------------------------------------------

TEST_F(LostPeersE2e, AStandardErrorWhoseReaderHasGoneStopsTheMessagesNotTheCalls) {
  const std::string pipe = path_of("stderr.fifo");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ModemSimulator modem(directory_.path());
  BackgroundProcess monitor({directory_.executable(), "/I"}, pipe, OutputFile::kFresh,
                            directory_.path());
  std::string said;
  ASSERT_TRUE(eventually(
      [&] {
        std::array<char, 256> buffer{};
        const ssize_t count = ::read(reader, buffer.data(), buffer.size());
        if (count > 0) said.append(buffer.data(), static_cast<std::size_t>(count));
        return said.find("waiting for calls") != std::string::npos;
      },
      kStartLimit))
      << said;
  ::close(reader);  // the logger is gone

  for (std::size_t i = 0; i < kNumbers.size(); ++i) {
    modem.command(std::string("call NMBR=") + kNumbers[i]);
    wait_for_logged_calls(directory_, i + 1, kCallLimit);
  }
  EXPECT_EQ(logged_numbers(), all_numbers());
  EXPECT_FALSE(monitor.wait_for_exit(milliseconds{200})) << "the monitor ended";
  monitor.signal(SIGTERM);
  const auto end = monitor.wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

// --- a standard error nobody reads -------------------------------------------------

// Everything the pipe holds now, read without waiting.
std::string read_available(int reader) {
  std::string text;
  std::array<char, 4096> buffer{};
  pollfd readable{reader, POLLIN, 0};
  while (::poll(&readable, 1, 0) > 0) {
    const ssize_t count = ::read(reader, buffer.data(), buffer.size());
    if (count <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return text;
}

// Reads into `said` until `text` is among it.
bool read_until(int reader, std::string& said, const std::string& text, milliseconds limit) {
  return eventually(
      [&] {
        said += read_available(reader);
        return said.find(text) != std::string::npos;
      },
      limit);
}

// A logger that has stopped reading (the pipe full) while 200 calls come: more lines
// than the monitor queues for it. Every call is logged at once all the same; when
// the logger reads again it gets the queued lines, then how many were left out,
// then what came after. The pipe's own description, which the logger's side shares,
// never turns non-blocking.
TEST_F(LostPeersE2e, AStandardErrorNobodyReadsHoldsUpNoCallAndHearsWhatWasLeftOut) {
  constexpr int kSmallestPipe = 4096;
  constexpr int kCalls = 200;
  constexpr int kFirstNumber = 1000;
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  const int reader = ends[0];
  const int shared = ends[1];
  ::fcntl(reader, F_SETPIPE_SZ, kSmallestPipe);
  ModemSimulator modem(directory_.path());
  BackgroundProcess monitor({directory_.executable(), "/I"}, shared, directory_.path());
  std::string said;
  ASSERT_TRUE(read_until(reader, said, "waiting for calls", kStartLimit)) << said;

  // The logger stalls: the pipe is filled through a description of the test's own.
  const int filler = ::open(("/proc/self/fd/" + std::to_string(shared)).c_str(),
                            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string fill(kSmallestPipe, '#');
  while (::write(filler, fill.data(), fill.size()) > 0) {
  }
  ::close(filler);

  std::vector<std::string> expected;
  for (int i = 0; i < kCalls; ++i) {
    const std::string digits = std::to_string(kFirstNumber + i);
    modem.command("call NMBR=847555" + digits);
    expected.push_back("847-555-" + digits);
  }
  wait_for_logged_calls(directory_, kCalls, kCallLimit);
  EXPECT_EQ(logged_numbers(), expected);
  EXPECT_FALSE(monitor.wait_for_exit(milliseconds{200})) << "the monitor ended";
  EXPECT_EQ(::fcntl(shared, F_GETFL) & O_NONBLOCK, 0);

  // The logger reads again.
  const std::string prefix = "kestran: ";
  const std::string left_out_words = " message(s) left out while standard error was not read";
  std::string later;
  ASSERT_TRUE(read_until(reader, later, left_out_words, kCallLimit)) << later;
  const std::size_t gap = later.find(left_out_words);
  const std::size_t count_at = later.rfind(prefix, gap) + prefix.size();
  const int left_out = std::stoi(later.substr(count_at, gap - count_at));
  const std::size_t told = count_of(later.substr(0, count_at), prefix + "call: ");
  EXPECT_GT(told, 0U) << later;
  EXPECT_GT(left_out, 0) << later;
  EXPECT_EQ(told + static_cast<std::size_t>(left_out), static_cast<std::size_t>(kCalls)) << later;
  // The lines kept are the first calls, in order.
  EXPECT_NE(later.find("847-555-" + std::to_string(kFirstNumber)), std::string::npos) << later;

  modem.command("call NMBR=8475559999");
  wait_for_logged_calls(directory_, kCalls + 1, kCallLimit);
  ASSERT_TRUE(read_until(reader, later, "847-555-9999", kCallLimit)) << later;
  EXPECT_GT(later.find("847-555-9999"), gap);

  monitor.signal(SIGTERM);
  const auto end = monitor.wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  later += read_available(reader);
  EXPECT_NE(later.find("stopped by signal 15"), std::string::npos) << later;
  EXPECT_EQ(::fcntl(shared, F_GETFL) & O_NONBLOCK, 0);
  ::close(reader);
  ::close(shared);
}

// --- a printer FIFO that stops reading -------------------------------------------

// A call log longer than the pipe holds, printed with F2 from the phone log to an
// LPT1 FIFO whose reader the test plays.
class PrinterFifoE2e : public LostPeersE2e {
 protected:
  static constexpr int kSmallestPipe = 4096;
  static constexpr int kLogLines = 300;
  PrinterFifoE2e() {
    std::string calls;
    for (int i = 0; i < kLogLines; ++i) {
      calls += "03/21/95    02:30pm     312-555-" + std::to_string(1000 + i) + "     CALLER\r\n";
    }
    directory_.write_file("CALLER.LOG", calls);
    const std::string fifo = path_of("LPT1");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    ::fcntl(reader_, F_SETPIPE_SZ, kSmallestPipe);
  }
  ~PrinterFifoE2e() override {
    if (reader_ >= 0) ::close(reader_);
  }
  // The phone log from the wait box, and F2.
  static void print_the_log(PtyTerminal& terminal) {
    ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kStartLimit));
    terminal.press_function(1);
    ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-PHONE LOG "));
    terminal.press_function(2);
  }

  int reader_ = -1;
};

TEST_F(PrinterFifoE2e, AReaderThatStopsEndsTheJobWithTheReasonAndCallsGoOn) {
  constexpr std::size_t kReaderTakes = 1024;
  constexpr int kReaderPollMs = 50;
  std::jthread reading([reader = std::exchange(reader_, -1)] {
    std::size_t taken = 0;
    std::array<char, 256> buffer{};
    eventually(
        [&] {
          pollfd readable{reader, POLLIN, 0};
          if (::poll(&readable, 1, kReaderPollMs) > 0) {
            const ssize_t count =
                ::read(reader, buffer.data(), std::min(buffer.size(), kReaderTakes - taken));
            if (count > 0) taken += static_cast<std::size_t>(count);
          }
          return taken >= kReaderTakes;
        },
        kStartLimit, milliseconds{0});
    ::close(reader);
  });

  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  print_the_log(terminal);
  ASSERT_TRUE(terminal.wait_for_text("PRINTER TIMEOUT OCCURRED", 10, kStartLimit));
  EXPECT_TRUE(terminal.wait_for_text("LPT1: the program reading it has gone", 11))
      << terminal.screen_text();
  EXPECT_TRUE(terminal.wait_for_text("(Broken pipe)", 12)) << terminal.screen_text();
  reading.join();
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-PHONE LOG "));
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9));

  modem.command(std::string("call NMBR=") + kNumbers[0]);
  wait_for_logged_calls(directory_, kLogLines + 1, kCallLimit);
  EXPECT_NE(log().find(kDashed[0]), std::string::npos);
  EXPECT_TRUE(terminal.wait_for_text(kDashed[0])) << terminal.screen_text();
  quit_foreground_monitor(terminal, kEndLimit);
  EXPECT_EQ(terminal.termios_changes(), "");
}

// A reader that takes nothing for now (the pipe full): the printing box stays up, a
// call that comes meanwhile is logged at once, well before the printer's 10 s
// time-out, and ESC ends the report without a time-out.
TEST_F(PrinterFifoE2e, AReaderThatTakesNothingHoldsUpNoCallAndEscEndsTheReport) {
  constexpr milliseconds kBeforeThePrinterTimesOut{5000};
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  print_the_log(terminal);
  ASSERT_TRUE(eventually(
      [&] {
        int unread = 0;
        return ::ioctl(reader_, FIONREAD, &unread) == 0 && unread >= kSmallestPipe;
      },
      kStartLimit));
  ASSERT_TRUE(terminal.wait_for_text("PRINTING...."));

  modem.command(std::string("call NMBR=") + kNumbers[0]);
  wait_for_logged_calls(directory_, kLogLines + 1, kBeforeThePrinterTimesOut);
  EXPECT_NE(log().find(kDashed[0]), std::string::npos);
  EXPECT_TRUE(terminal.wait_for_text("PRINTING....")) << terminal.screen_text();

  terminal.press_esc();
  // The page again where the box stood.
  ASSERT_TRUE(terminal.wait_for_text("000008   03/21/95    02:30pm     312-555-1008", 11));
  EXPECT_EQ(terminal.screen_text().find("PRINTER TIMEOUT"), std::string::npos)
      << terminal.screen_text();
  terminal.press_esc();
  EXPECT_TRUE(terminal.wait_for_text(kDashed[0])) << terminal.screen_text();
  quit_foreground_monitor(terminal, kEndLimit);
  EXPECT_EQ(terminal.termios_changes(), "");
}

// --- a call log locked by another program -----------------------------------------

// This test is the other program: it takes CALLER.LOG's lock on an open file of its
// own, as a second monitor or a script with flock(1) would.
class LockedLog {
 public:
  explicit LockedLog(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~LockedLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedLog(const LockedLog&) = delete;
  LockedLog& operator=(const LockedLog&) = delete;
  bool locked() const { return locked_; }
  void let_go() const { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
  bool locked_ = false;
};

class LockedLogE2e : public LostPeersE2e {
 protected:
  std::string messages() const { return directory_.read_file("headless.err").value_or(""); }
  bool wait_for_count(const std::string& text, std::size_t count, milliseconds limit) const {
    return eventually([&] { return count_of(messages(), text) >= count; }, limit, kPollStep);
  }
  // The three calls, each reported held before the next comes.
  void three_calls_held(ModemSimulator& modem) const {
    for (std::size_t i = 0; i < kNumbers.size(); ++i) {
      modem.command(std::string("call NMBR=") + kNumbers[i]);
      ASSERT_TRUE(wait_for_count("held until the call log's lock is free", i + 1, kCallLimit))
          << messages();
    }
  }
  std::string holder() const { return "(process " + std::to_string(::getpid()) + ")"; }
  std::unique_ptr<BackgroundProcess> start_monitor() const {
    auto monitor = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{directory_.executable(), "/I"}, path_of("headless.err"),
        OutputFile::kFresh, directory_.path());
    EXPECT_TRUE(wait_for_count("waiting for calls", 1, kStartLimit)) << messages();
    return monitor;
  }
};

// The hold of 15 s is 11 s here: what matters is that it passes the 10 s
// after which the lock is reported.
TEST_F(LockedLogE2e, CallsWaitWhileTheLockIsHeldAndAreLoggedInOrderOnceItIsLetGo) {
  constexpr milliseconds kHold{11000};
  ModemSimulator modem(directory_.path());
  const auto monitor = start_monitor();
  const LockedLog lock(path_of("CALLER.LOG"));
  ASSERT_TRUE(lock.locked());
  const auto held_from = SteadyClock::now();
  three_calls_held(modem);
  EXPECT_EQ(log(), "");

  ASSERT_TRUE(wait_for_count("locked by another program " + holder(), 1, kHold + kCallLimit))
      << messages();
  EXPECT_NE(messages().find("3 call(s) wait in memory and are logged once it lets go"),
            std::string::npos)
      << messages();
  std::this_thread::sleep_for(kHold - (SteadyClock::now() - held_from));
  EXPECT_EQ(log(), "");
  lock.let_go();
  wait_for_logged_calls(directory_, kNumbers.size(), kCallLimit);
  EXPECT_EQ(logged_numbers(), all_numbers());
  EXPECT_TRUE(
      wait_for_count("its lock was let go; the 3 call(s) held meanwhile are logged", 1, kCallLimit))
      << messages();
  EXPECT_EQ(count_of(messages(), "locked by another program"), 1U) << messages();

  monitor->signal(SIGTERM);
  const auto end = monitor->wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

// SIGTERM while the lock is still held: the monitor ends at once (after its last
// short try), and every held call is reported NOT LOGGED with its fields (the
// holder is named only after a hold long enough to be reported).
TEST_F(LockedLogE2e, SigtermDuringTheHoldEndsTheMonitorAndNamesEveryCallNotLogged) {
  ModemSimulator modem(directory_.path());
  const auto monitor = start_monitor();
  const LockedLog lock(path_of("CALLER.LOG"));
  ASSERT_TRUE(lock.locked());
  three_calls_held(modem);

  const auto signalled = SteadyClock::now();
  monitor->signal(SIGTERM);
  const auto end = monitor->wait_for_exit(kEndLimit);
  const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - signalled);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  std::printf("SIGTERM to exit with 3 calls held: %lld ms (the harness polls every 20 ms)\n",
              static_cast<long long>(took.count()));
  const std::string said = messages();
  for (const char* dashed : kDashed) {
    EXPECT_NE(
        said.find("call NOT LOGGED (" + path_of("CALLER.LOG") + ": locked by another program): "),
        std::string::npos)
        << said;
    EXPECT_NE(said.find(std::string(dashed) + "     NAME NOT RECEIVED"), std::string::npos) << said;
  }
  EXPECT_EQ(count_of(said, "call NOT LOGGED"), 3U) << said;
  EXPECT_NE(said.find("stopped by signal 15"), std::string::npos) << said;
  EXPECT_EQ(log(), "");
}

// The viewer leaving with a mark while another program holds the log's lock: the
// program does not freeze. The box names the holder, a call that comes meanwhile
// waits in memory, and once the lock is let go the log holds the unmarked lines and
// then the call.
TEST_F(LostPeersE2e, TheViewersRewriteWaitsForALockedLogWhileCallsAreHeldInOrder) {
  const std::string earlier =
      "03/21/95    02:30pm     312-555-1000     FIRST\r\n"
      "03/21/95    02:31pm     312-555-1001     SECOND\r\n";
  directory_.write_file("CALLER.LOG", earlier);
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kStartLimit));
  terminal.press_function(1);
  ASSERT_TRUE(terminal.wait_for_text("312-555-1000", 3));
  terminal.press_function(3);  // the first line marked
  terminal.settle();
  const LockedLog lock(path_of("CALLER.LOG"));
  ASSERT_TRUE(lock.locked());
  terminal.press_esc();
  ASSERT_TRUE(terminal.wait_for_text("CALL LOG LOCKED BY ANOTHER PROGRAM", 11));
  EXPECT_TRUE(terminal.wait_for_text("PROCESS " + std::to_string(::getpid()), 12))
      << terminal.screen_text();

  modem.command(std::string("call NMBR=") + kNumbers[0]);
  // Time for the call to come while the lock is held; the log must come out the
  // same whichever of the call and the rewrite gets the lock first.
  std::this_thread::sleep_for(milliseconds{300});
  lock.let_go();
  const std::string second = "03/21/95    02:31pm     312-555-1001     SECOND\r\n";
  ASSERT_TRUE(eventually(
      [&] {
        const std::string now = log();
        return now.starts_with(second) && now.find(kDashed[0]) != std::string::npos;
      },
      kCallLimit))
      << log();
  EXPECT_EQ(count_of(log(), "\r\n"), 2U) << log();
  EXPECT_TRUE(terminal.wait_for_text(kDashed[0])) << terminal.screen_text();
  quit_foreground_monitor(terminal, kEndLimit);
}

// --- a stop signal in a terminal while calls wait for the lock --------------------

// /N in a terminal: the calls come while another program holds CALLER.LOG's lock,
// their windows show, and SIGTERM comes while the wait box or the phone book's
// editor is up. The screen unwinds, the held calls get their last try, the terminal is
// given back, and the program still ends by the signal, as it always has.
class TerminalStopE2e : public LockedLogE2e {
 protected:
  static constexpr std::string_view kWaitBox = " KESTRAN-Waiting for a Call... ";
  static constexpr int kWaitBoxRow = 9;

  // The calls' windows seen one after the other: each call is taken and held.
  void calls_held_on_the_wait_box(PtyTerminal& terminal, ModemSimulator& modem) const {
    for (const char* number : kNumbers) modem.command(std::string("call NMBR=") + number);
    for (const char* dashed : kDashed) {
      ASSERT_TRUE(terminal.wait_for_text(dashed, std::nullopt, kCallLimit))
          << terminal.screen_text();
    }
    ASSERT_TRUE(eventually(
        [&] {
          terminal.settle();
          return terminal.screen_text().find("KESTRAN-Incoming Call") == std::string::npos &&
                 terminal.row_text(kWaitBoxRow).find(kWaitBox) != std::string::npos;
        },
        kCallLimit))
        << terminal.screen_text();
    EXPECT_EQ(log(), "");
  }

  // Ends the monitor with SIGTERM; the holder lets go of the lock between the
  // signal's coming and its being taken when `lets_go` (the monitor is stopped
  // meanwhile, so the order is certain), else it keeps it.
  void stop_while_held(PtyTerminal& terminal, const LockedLog& lock, bool lets_go) const {
    if (lets_go) {
      ASSERT_EQ(::kill(terminal.pid(), SIGSTOP), 0);
    }
    const auto signalled = SteadyClock::now();
    terminal.send_signal(SIGTERM);
    if (lets_go) {
      lock.let_go();
      ASSERT_EQ(::kill(terminal.pid(), SIGCONT), 0);
    }
    // Timed to the process's end (a zombie until reaped), not to the harness's
    // reading of the screen after it.
    eventually([&] { return has_ended(terminal.pid()); }, kEndLimit);
    const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - signalled);
    const auto end = terminal.wait_for_exit(kEndLimit);
    ASSERT_TRUE(end) << describe(end);
    EXPECT_FALSE(end->exited) << describe(end);
    EXPECT_EQ(end->signal, SIGTERM) << describe(end);
    std::printf("SIGTERM to exit in a terminal with 3 calls held: %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(terminal.termios_changes(), "");
    EXPECT_FALSE(terminal.alternate_screen_active());
    EXPECT_TRUE(terminal.cursor().visible);
  }

  // What standard error said once the terminal was given back, the rows that a long
  // line wrapped over joined again.
  static std::string said_after(const PtyTerminal& terminal) {
    std::string said = terminal.screen_text();
    std::erase(said, '\n');
    return said;
  }
};

TEST_F(TerminalStopE2e, SigtermOnTheWaitBoxWritesTheHeldCallsOnceTheHolderLetsGo) {
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, kWaitBoxRow, kStartLimit));
  const LockedLog lock(path_of("CALLER.LOG"));
  ASSERT_TRUE(lock.locked());
  calls_held_on_the_wait_box(terminal, modem);

  stop_while_held(terminal, lock, true);
  EXPECT_EQ(logged_numbers(), all_numbers());
  EXPECT_EQ(count_of(said_after(terminal), "NOT LOGGED"), 0U);
}

TEST_F(TerminalStopE2e, SigtermInThePhoneBookSaysEveryCallTheKeptLockLeftNotLogged) {
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, kWaitBoxRow, kStartLimit));
  const LockedLog lock(path_of("CALLER.LOG"));
  ASSERT_TRUE(lock.locked());
  calls_held_on_the_wait_box(terminal, modem);
  terminal.press_function(2);
  ASSERT_TRUE(terminal.wait_for_text("KESTRAN-PHONE BOOK"));

  stop_while_held(terminal, lock, false);
  EXPECT_EQ(log(), "");
  const std::string said = said_after(terminal);
  EXPECT_EQ(count_of(said, "call NOT LOGGED (" + path_of("CALLER.LOG") +
                               ": locked by another program): "),
            kNumbers.size());
  for (const char* dashed : kDashed) {
    EXPECT_NE(said.find(dashed), std::string::npos);
  }
}

// A modem that goes away and comes back silent: its initialisation would take
// seconds to fail. SIGTERM while it is under way gives it up: the monitor never
// sends the dialogue's next command, says every held call it could not write, and
// gives the terminal back.
TEST_F(TerminalStopE2e, SigtermDuringTheReturningModemsSilentInitialisationEndsAtOnce) {
  ConfigRecord record = default_config_record();
  record.modem_type = 0;  // a Hayes modem, taken through the whole dialogue
  directory_.write_config(record);
  auto modem =
      std::make_unique<ModemSimulator>(directory_.path(), std::vector<std::string>{"--no-echo"});
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, kWaitBoxRow, kStartLimit));
  const LockedLog lock(path_of("CALLER.LOG"));
  ASSERT_TRUE(lock.locked());
  calls_held_on_the_wait_box(terminal, *modem);

  modem.reset();  // the device goes away
  ASSERT_TRUE(terminal.wait_for_text("MODEM LOST - WAITING FOR IT TO RETURN", 11, kCallLimit));
  const std::string sent = path_of("returned-modem.log");
  modem = std::make_unique<ModemSimulator>(directory_.path(),
                                           std::vector<std::string>{"--silent", "--log", sent});
  ASSERT_TRUE(terminal.wait_for_text("INITIALIZING MODEM", std::nullopt, kCallLimit))
      << terminal.screen_text();
  ASSERT_TRUE(eventually([&] { return directory_.read_file("returned-modem.log") == "AT Z\r"; },
                         kCallLimit));

  stop_while_held(terminal, lock, false);
  modem.reset();
  // The reset's second of waiting was cut short: "AT" never followed.
  EXPECT_EQ(directory_.read_file("returned-modem.log"), "AT Z\r");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(count_of(said_after(terminal), "call NOT LOGGED ("), kNumbers.size())
      << said_after(terminal);
}

}  // namespace
}  // namespace kestran::e2e
