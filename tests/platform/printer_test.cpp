// The real printer ports: LPTn entries of a program directory (file, FIFO, device,
// what cannot serve, a FIFO that stops taking bytes), ports without entry when no printing service
// answers, and a report printed through a real IPP printer (ippeveprinter from cups-ipp-utils)
// started on the loopback interface.
#include "platform/printer/lpt_printer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "config/configuration.h"
#include "platform/event_loop.h"
#include "platform/key_codes.h"
#include "platform/printer/print_queue.h"
#include "platform/signal_guard.h"
#include "platform/sim/simulated_pc.h"
#include "print/report_printer.h"
#include "tests/print/golden_report.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"
#include "tests/support/screen_dump.h"
#include "tests/support/second_user.h"
#include "tests/support/test_directory.h"
#include "ui/ui.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

// A failed assertion leaves only this helper, and the calling test goes on to its own checks. The
// address comes first because 0 means the port is not installed; then the port is initialised, fed
// and its job ended.
void print_bytes(Printer& printer, int port, std::string_view bytes) {
  ASSERT_NE(printer.printer_address(port), 0) << printer.printer_failure(port)->message();
  EXPECT_EQ(printer.printer_init(port), kPrinterReady);
  for (const char c : bytes) printer.printer_write(port, static_cast<std::uint8_t>(c));
  printer.printer_end_job(port);
}

class LptEntryTest : public ::testing::Test {
 protected:
  fs::path entry(int port) const { return directory.path() / LptPrinter::port_name(port); }
  TestDirectory directory{"kestran-lpt"};
  ManualClock clock;
  LptPrinter printer{directory.path().string(), clock};
};

TEST_F(LptEntryTest, AFileGetsEachReportAppendedAsItsBytes) {
  { std::ofstream(entry(1), std::ios::binary) << "EARLIER\f"; }
  print_bytes(printer, 1, "FIRST\r\n\xC4\xB3\f");
  print_bytes(printer, 1, "SECOND\f");
  EXPECT_EQ(file_text(entry(1)), "EARLIER\fFIRST\r\n\xC4\xB3\fSECOND\f");
  EXPECT_FALSE(printer.printer_failure(1));
}

TEST_F(LptEntryTest, ALinkToACharacterDeviceWithoutPrinterStatusIsReady) {
  fs::create_symlink("/dev/null", entry(0));
  print_bytes(printer, 0, "TO NOWHERE\f");
  EXPECT_FALSE(printer.printer_failure(0));
}

TEST_F(LptEntryTest, AFifoIsAPrinterOnlyWhileAProgramReadsIt) {
  ASSERT_EQ(::mkfifo(entry(2).c_str(), 0600), 0);
  // Nothing has the FIFO open yet. The same printer object is asked again below, once a reader is
  // there, so this refusal must not stick.
  EXPECT_EQ(printer.printer_address(2), 0);
  ASSERT_TRUE(printer.printer_failure(2));
  EXPECT_EQ(printer.printer_failure(2)->message(), "LPT3: no program is reading from it");

  // Without O_NONBLOCK this open would block until a writer came, and the writer is this same
  // thread.
  const int reader = ::open(entry(2).c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  print_bytes(printer, 2, "PIPED\f");
  char got[16] = {};
  // Five letters and the form feed make 6 bytes. The read does not wait, so they must be in the
  // pipe when printer_end_job returns.
  EXPECT_EQ(::read(reader, got, sizeof got), 6);
  EXPECT_EQ(std::string(got, 6), "PIPED\f");
  ::close(reader);
}

// The program ignores SIGPIPE, as kestran's main does: the job times out with the
// reason instead of the program ending.
TEST_F(LptEntryTest, AFifoWhoseReaderGoesTimesTheJobOutWithTheReason) {
  ignore_broken_pipes();
  ASSERT_EQ(::mkfifo(entry(2).c_str(), 0600), 0);
  const int reader = ::open(entry(2).c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_NE(printer.printer_address(2), 0);
  ::close(reader);
  std::uint8_t status = kPrinterReady;
  for (int i = 0; i < 5000 && status == kPrinterReady; ++i) status = printer.printer_write(2, 'X');
  EXPECT_NE(status & kPrinterTimeout, 0);
  ASSERT_TRUE(printer.printer_failure(2));
  EXPECT_EQ(printer.printer_failure(2)->message(),
            "LPT3: the program reading it has gone (Broken pipe)");
  printer.printer_end_job(2);
}

// A FIFO whose reader takes nothing for now: the report's bytes are held, never
// waited for inside a write; the held bytes name the descriptor to wait on and the
// time left, and go out in order once the reader takes them.
class StalledFifoTest : public LptEntryTest {
 protected:
  static constexpr int kSmallestPipe = 4096;
  static constexpr int kTimeoutMs = 10000;
  // More than the pipe holds.
  static constexpr std::size_t kReportBytes = std::size_t{2} * kSmallestPipe;
  StalledFifoTest() {
    EXPECT_EQ(::mkfifo(entry(0).c_str(), 0600), 0);
    reader_ = ::open(entry(0).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    ::fcntl(reader_, F_SETPIPE_SZ, kSmallestPipe);
    EXPECT_NE(printer.printer_address(0), 0);
    EXPECT_EQ(printer.printer_init(0), kPrinterReady);
  }
  ~StalledFifoTest() override { ::close(reader_); }
  // Writes `bytes`, which the pipe cannot hold all of.
  void write_report(const std::string& bytes) {
    for (const char c : bytes) {
      (void)printer.printer_held_bytes(0, false);
      printer.printer_write(0, static_cast<std::uint8_t>(c));
    }
  }
  std::string read_all() const {
    std::string text;
    std::array<char, kSmallestPipe> buffer{};
    for (ssize_t count = 0; (count = ::read(reader_, buffer.data(), buffer.size())) > 0;)
      text.append(buffer.data(), static_cast<std::size_t>(count));
    return text;
  }
  int reader_ = -1;
};

TEST_F(StalledFifoTest, HeldBytesAreWaitedForOutsideAndGoOutInOrder) {
  std::string report;
  for (int i = 0; report.size() < kReportBytes; ++i) report += "LINE " + std::to_string(i) + "\r\n";
  write_report(report);
  HeldBytes held = printer.printer_held_bytes(0, true);
  ASSERT_TRUE(held.any());
  clock.advance(kTimeoutMs / 2);
  held = printer.printer_held_bytes(0, true);
  EXPECT_EQ(held.wait_ms, kTimeoutMs / 2);
  EXPECT_EQ(printer.printer_status(0), kPrinterReady);

  std::string printed;
  for (int round = 0; round < 10 && held.any(); ++round) {
    printed += read_all();
    held = printer.printer_held_bytes(0, true);
  }
  EXPECT_FALSE(held.any());
  printer.printer_end_job(0);
  EXPECT_FALSE(printer.printer_failure(0));
  printed += read_all();
  EXPECT_EQ(printed, report);
}

TEST_F(StalledFifoTest, APortThatTakesNoByteForTenSecondsTimesOut) {
  write_report(std::string(kReportBytes, 'X'));
  (void)read_all();                              // the reader took some, then stalled again
  write_report(std::string(kReportBytes, 'Y'));  // the pipe is full again
  ASSERT_TRUE(printer.printer_held_bytes(0, false).any());
  clock.advance(kTimeoutMs - 1);
  EXPECT_TRUE(printer.printer_held_bytes(0, false).any());
  clock.advance(1);
  EXPECT_FALSE(printer.printer_held_bytes(0, false).any());
  EXPECT_NE(printer.printer_status(0) & kPrinterTimeout, 0);
  ASSERT_TRUE(printer.printer_failure(0));
  EXPECT_EQ(printer.printer_failure(0)->message(), "LPT1: the printer took no byte for 10 seconds");
  printer.printer_end_job(0);
}

// A report printed on the simulated PC to an LPT1 FIFO that takes 4 KiB and then
// nothing: the job waits through the event loop, where a task that falls due
// meanwhile runs on time, and the time-out comes 10 s after the FIFO took its last
// byte, with the reason; or ESC ends the report at once.
class StalledReportTest : public ::testing::Test {
 protected:
  static constexpr int kSmallestPipe = 4096;
  static constexpr std::int64_t kSettleMs = 1500;  // after the printer's initialisation
  static constexpr std::int64_t kTimeoutMs = 10000;
  static constexpr std::int64_t kTaskDueMs = 5000;
  static constexpr int kTimeoutRow = 10;

  // Runs once, when it falls due (the receiver's timers are such tasks).
  class DueTask final : public BackgroundTask {
   public:
    explicit DueTask(Clock& clock) : clock_(clock) {}
    void run_background() override {
      if (!ran_at && clock_.now_ms() >= kTaskDueMs) ran_at = clock_.now_ms();
    }
    std::optional<std::int64_t> next_due_ms() override {
      return ran_at ? std::nullopt : std::optional<std::int64_t>(kTaskDueMs);
    }
    std::optional<std::int64_t> ran_at;

   private:
    Clock& clock_;
  };

  StalledReportTest() {
    std::string calls;
    for (int i = 0; calls.size() < std::size_t{4} * kSmallestPipe; ++i)
      calls += "03/21/95    02:30pm     312-555-" + std::to_string(1000 + i) + "     CALLER\r\n";
    std::ofstream(log_path(), std::ios::binary) << calls;
    const std::string fifo = (directory.path() / "LPT1").string();
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    ::fcntl(reader_, F_SETPIPE_SZ, kSmallestPipe);
    pc.add_input_source([this]() -> std::optional<std::int64_t> {
      if (!timeout_shown_at && shows_timeout()) timeout_shown_at = pc.now_ms();
      return std::nullopt;
    });
  }
  ~StalledReportTest() override { ::close(reader_); }

  std::string log_path() const { return (directory.path() / "CALLER.LOG").string(); }
  bool shows_timeout() const {
    return pc.text_at(0, kTimeoutRow, kScreenColumns).find("PRINTER TIMEOUT OCCURRED") !=
           std::string::npos;
  }
  std::size_t unread() const {
    int bytes = 0;
    return ::ioctl(reader_, FIONREAD, &bytes) == 0 ? static_cast<std::size_t>(bytes) : 0;
  }
  void print() {
    const EventLoop::Registration registered(ui.event_loop(), task);
    print_report(ui, default_config_record(), kReportOfCallLog, log_path());
  }

  TestDirectory directory{"kestran-lpt-stalled"};
  SimulatedPc pc;
  ScreenOnFailure screen_on_failure{pc.screen()};
  LptPrinter printer{directory.path().string(), pc.platform().clock};
  Platform platform{pc.platform().display, pc.platform().keyboard, pc.platform().clock,
                    pc.platform().sound,   pc.platform().serial,   pc.platform().calendar,
                    pc.platform().dos,     pc.platform().resident, printer};
  Ui ui{platform};
  DueTask task{pc.platform().clock};
  std::optional<std::int64_t> timeout_shown_at;

 private:
  int reader_ = -1;
};

TEST_F(StalledReportTest, TimesOutTenSecondsAfterTheLastByteWhileTheLoopRunsOn) {
  constexpr std::int64_t kLongAfter = 3'600'000;
  pc.press(kKeyEsc, kLongAfter);  // at the time-out's box
  print();

  ASSERT_TRUE(timeout_shown_at);
  EXPECT_EQ(*timeout_shown_at, kSettleMs + kTimeoutMs);
  EXPECT_NE(pc.text_at(0, kTimeoutRow + 1, kScreenColumns).find("LPT1: the printer took no byte"),
            std::string::npos);
  EXPECT_EQ(task.ran_at, kTaskDueMs);
  EXPECT_EQ(unread(), static_cast<std::size_t>(kSmallestPipe));
}

TEST_F(StalledReportTest, EscWhileTheFifoTakesNothingEndsTheReportAtOnce) {
  constexpr std::int64_t kEscAt = 7000;
  pc.press(kKeyEsc, kEscAt);
  print();

  EXPECT_EQ(pc.now_ms(), kEscAt);
  EXPECT_FALSE(timeout_shown_at);
  EXPECT_EQ(task.ran_at, kTaskDueMs);
  EXPECT_EQ(unread(), static_cast<std::size_t>(kSmallestPipe));
}

TEST_F(LptEntryTest, WhatCannotServeIsNotInstalledAndSaysWhy) {
  fs::create_directory(entry(0));
  // A link whose target is gone still counts as an entry: the port reports the missing target and
  // does not fall back to a printing service.
  fs::create_symlink(directory.path() / "gone", entry(1));
  EXPECT_EQ(printer.printer_address(0), 0);
  EXPECT_EQ(printer.printer_failure(0)->message(), "LPT1: not a printer device, FIFO or file");
  EXPECT_EQ(printer.printer_address(1), 0);
  EXPECT_EQ(printer.printer_failure(1)->message(), "LPT2: No such file or directory");
  EXPECT_EQ(printer.printer_address(4), 0);
}

// Reports hold callers' names: never written through another user's LPTn link, nor
// appended to another user's file of that name.
TEST_F(LptEntryTest, AnEntryOfAnotherUserIsRefusedAndTheirFileNeverWritten) {
  const auto other = second_user();
  if (const auto* why = std::get_if<std::string>(&other)) GTEST_SKIP() << *why;
  const SecondUser& user = std::get<SecondUser>(other);
  const fs::path victim = directory.path() / "diary.txt";
  { std::ofstream(victim) << "mine\n"; }
  fs::create_symlink(victim, entry(0));
  ASSERT_TRUE(user.take_over(entry(0).string()));
  { std::ofstream(entry(1)) << "theirs\n"; }
  ASSERT_TRUE(user.take_over(entry(1).string()));

  EXPECT_EQ(printer.printer_address(0), 0);
  ASSERT_TRUE(printer.printer_failure(0));
  EXPECT_NE(printer.printer_failure(0)->reason.find("it belongs to another user"),
            std::string::npos)
      << printer.printer_failure(0)->message();
  EXPECT_EQ(printer.printer_address(1), 0);
  ASSERT_TRUE(printer.printer_failure(1));
  EXPECT_NE(printer.printer_failure(1)->reason.find("it belongs to another user"),
            std::string::npos)
      << printer.printer_failure(1)->message();
  // The user's own link, but to a file of the other user's.
  fs::create_symlink(entry(1), entry(2));
  EXPECT_EQ(printer.printer_address(2), 0);
  ASSERT_TRUE(printer.printer_failure(2));
  EXPECT_NE(printer.printer_failure(2)->reason.find("the file belongs to another user"),
            std::string::npos)
      << printer.printer_failure(2)->message();
  EXPECT_EQ(file_text(victim), "mine\n");
  EXPECT_EQ(file_text(entry(1)), "theirs\n");
}

TEST_F(LptEntryTest, WithoutEntryAndWithoutPrintingServiceThePortIsNotInstalled) {
  // A service address where nothing listens.
  ASSERT_EQ(::setenv("CUPS_SERVER", "127.0.0.1:1", 1), 0);
  EXPECT_EQ(printer.printer_address(3), 0);
  ASSERT_TRUE(printer.printer_failure(3));
  const std::string message = printer.printer_failure(3)->message();
  // rfind with position 0 tries the start alone, so this is a prefix check. The reason after the
  // "and" is left open because it can differ between builds.
  EXPECT_EQ(message.rfind("LPT4: not in " + directory.path().string() + ", and ", 0), 0) << message;
  EXPECT_EQ(printer.printer_write(3, 'X'), kPrinterTimeout);
}

TEST(LpStatusTest, APrinterDriversStatusBecomesThePcsStatusByte) {
  // LP_PSELECD 0x10, LP_POUTPA 0x20, LP_PERRORP 0x08 (set: no error), LP_PBUSY 0x80.
  EXPECT_EQ(status_from_lp_status(0x18), kPrinterReady);    // a USB printer on line
  // 0xD8 is 0x18 with 0x80 and 0x40 added. Both mean selected and no error, so both give the same
  // status.
  EXPECT_EQ(status_from_lp_status(0xD8), kPrinterReady);    // a parallel one
  EXPECT_EQ(status_from_lp_status(0x08), kPrinterNotBusy);  // off line
  // 0x38 is 0x20 + 0x10 + 0x08: selected and without error, so the paper bit is added to the ready
  // status.
  EXPECT_EQ(status_from_lp_status(0x38), kPrinterReady | kPrinterOutOfPaper);
  EXPECT_EQ(status_from_lp_status(0x00) & kPrinterTimeout, 0);  // never a time-out
}

// C2 BF is also a valid UTF-8 sequence, so a converter that let such pairs pass would fail here.
// Taken as CP437 they are two box-drawing characters, which become three UTF-8 bytes each.
TEST(Utf8FromCp437, KeepsControlsAndConvertsTheRest) {
  EXPECT_EQ(utf8_from_cp437("A\r\n\f\xC2\xBF\xE1\x9B"), "A\r\n\f┬┐ß¢");
}

// A message bus of the test's own, standing in for the system bus that
// ippeveprinter's DNS-SD client insists on (it registers nothing: "-r off").
class PrivateBus {
 public:
  // Writes the configuration, starts the daemon and learns its process id from --print-pid. With
  // --fork the started command ends once the daemon is in the background, so pclose returns. If a
  // step fails, pid_ is -1 and running() says so.
  explicit PrivateBus(const fs::path& folder) {
    const fs::path config = folder / "bus.conf";
    address_ = "unix:path=" + (folder / "bus").string();
    // The stream is a temporary, closed at the end of this statement, so the whole file is written
    // before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>system</type><listen>"
                          << address_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                             "<allow user=\"*\"/></policy></busconfig>\n";
    const std::string command =
        "dbus-daemon --config-file=" + config.string() + " --fork --print-pid 2>/dev/null";
    FILE* started = ::popen(command.c_str(), "r");
    if (started == nullptr) return;
    if (std::fscanf(started, "%d", &pid_) != 1) pid_ = -1;
    ::pclose(started);
  }
  // The check matters: kill with -1 would signal every process this user may signal. There is no
  // waitpid, because the forked daemon is not a child of the test.
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// An IPP printer of its own for the test: ippeveprinter on localhost at a free
// port, keeping the documents it receives in a spool folder.
class IppPrinter {
  // How long ippeveprinter may take to listen and to keep a document, and how often
  // the test looks.
  static constexpr std::chrono::seconds kStartLimit{10};
  static constexpr std::chrono::seconds kDocumentLimit{20};
  static constexpr std::chrono::milliseconds kPollStep{50};

 public:
  explicit IppPrinter(const fs::path& spool) : spool_(spool), bus_(spool) {
    const char* found = nullptr;
    for (const char* candidate : {"/usr/sbin/ippeveprinter", "/usr/bin/ippeveprinter"}) {
      if (::access(candidate, X_OK) == 0) found = candidate;
    }
    if (found == nullptr) {
      why_not_ = "ippeveprinter (Debian package cups-ipp-utils) is not installed";
      return;
    }
    if (!bus_.running()) {
      why_not_ = "dbus-daemon, which ippeveprinter needs, could not be started";
      return;
    }
    port_ = free_port();
    if (port_ == 0) {
      why_not_ = "no free port on the loopback interface";
      return;
    }
    const std::string port_text = std::to_string(port_);
    const std::string spool_text = (spool / "jobs").string();
    fs::create_directory(spool / "jobs");
    const std::string log = (spool / "ippeveprinter.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
      ::execl(found, found, "-p", port_text.c_str(), "-n", "localhost", "-r", "off", "-d",
              spool_text.c_str(), "-k", "-f", "text/plain", "KESTRAN Test",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!wait_until_listening()) {
      why_not_ = "ippeveprinter did not start listening: " + file_text(log);
    }
  }
  ~IppPrinter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::kill(pid_, SIGCONT);  // a stalled one ends only once it runs again
      ::waitpid(pid_, nullptr, 0);
    }
  }
  IppPrinter(const IppPrinter&) = delete;
  IppPrinter& operator=(const IppPrinter&) = delete;

  const std::string& why_not() const { return why_not_; }
  // Stopped, it is a printing service that hangs: the system still accepts its
  // connections, but nothing is read or answered until it runs again.
  void stall() const { ::kill(pid_, SIGSTOP); }
  void resume() const { ::kill(pid_, SIGCONT); }
  std::string uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print"; }

  // The first document it has kept, once there is one.
  std::string document() const {
    std::string kept;
    eventually(
        [&] {
          for (const auto& file : fs::recursive_directory_iterator(spool_ / "jobs")) {
            if (file.is_regular_file() && file.file_size() > 0) {
              kept = file_text(file.path());
              return true;
            }
          }
          return false;
        },
        kDocumentLimit, kPollStep);
    return kept;
  }

 private:
  // The port stays 0 in the zeroed address, which asks the kernel to pick a free one; getsockname
  // reads the choice back. The socket is closed so that ippeveprinter can bind the number itself.
  // A return of 0 means failure.
  static int free_port() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(socket);
    return bound ? ntohs(address.sin_port) : 0;
  }

  bool wait_until_listening() const {
    bool connected = false;
    eventually(
        [&] {
          const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_port = htons(static_cast<std::uint16_t>(port_));
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
          ::close(socket);
          return connected || ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        },
        kStartLimit, kPollStep);
    return connected;
  }

  fs::path spool_;
  PrivateBus bus_;
  std::string why_not_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The library is only looked for when a report needs a queue; when it is not
// there the port's failure names it.
TEST(PrintQueueTest, AMissingPrintingLibraryIsNamedWithTheReason) {
  PlatformError why;
  EXPECT_EQ(load_cups_library("libkestran-absent-cups.so.2", why), nullptr);
  EXPECT_NE(why.message().find("libkestran-absent-cups.so.2"), std::string::npos) << why.message();
  EXPECT_NE(why.message().find(print_service_built() ? "cannot be used" : "built without"),
            std::string::npos)
      << why.message();
}

TEST(PrintQueueTest, AReportReachesAnIppPrinterAsOneUtf8TextJob) {
  if (!print_service_built()) GTEST_SKIP() << "built without libcups (libcups2-dev)";
  TestDirectory spool("kestran-ipp");
  IppPrinter ipp(spool.path());
  if (!ipp.why_not().empty()) GTEST_SKIP() << ipp.why_not();

  TestDirectory program("kestran-ipp-program");
  ManualClock clock;
  LptPrinter printer(program.path().string(), clock, [&ipp](int port, PlatformError& why) {
    return print_queue_at_uri(LptPrinter::port_name(port), ipp.uri(), why);
  });
  SimulatedPc pc;
  ScreenOnFailure screen_on_failure{pc.screen()};
  pc.set_local_time({2026, 12, 22, 9, 41, 0});
  Platform platform = pc.platform();
  Platform with_printer{platform.display, platform.keyboard, platform.clock,
                        platform.sound,   platform.serial,   platform.calendar,
                        platform.dos,     platform.resident, printer};
  Ui ui(with_printer);
  const fs::path manual = program.path() / "manual.doc";
  { std::ofstream(manual, std::ios::binary) << golden_file("manual.doc"); }
  // A key long after the report: a fault box would take it and stay on the screen.
  constexpr std::int64_t kLongAfter = 3'600'000;
  pc.press(kKeyEsc, kLongAfter);
  print_report(ui, default_config_record(), kReportOfManual, manual.string());
  EXPECT_FALSE(printer.printer_failure(0)) << printer.printer_failure(0)->message();
  EXPECT_EQ(pc.text_at(33, 11, 12), "PRINTING....") << pc.text_at(17, 11, 45) << "\n"
                                                    << pc.text_at(17, 12, 45);

  const std::string expected = utf8_from_cp437(golden_report("manual.prn", "12/22/26", "09:41am "));
  EXPECT_EQ(ipp.document(), expected);
}

// A queue whose service stops answering (ippeveprinter stopped): libcups's waits
// run the port's waiting callable between short waits, and the call is given up
// when the callable says so, when the service has not answered for 10 seconds, or
// when the callable throws, which comes out of the port once libcups has returned.
class StalledQueueTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kJobBytes = 4096;  // enough for the job to start

  void SetUp() override {
    if (!print_service_built()) GTEST_SKIP() << "built without libcups (libcups2-dev)";
    if (!ipp.why_not().empty()) GTEST_SKIP() << ipp.why_not();
    // Answered once, it has taken the connections made while it started, and a
    // connection made while it is stopped waits in its queue rather than being turned
    // away.
    ASSERT_NE(printer.printer_address(0), 0);
    ASSERT_EQ(printer.printer_init(0), kPrinterReady) << failure();
    printer.printer_end_job(0);
  }
  void TearDown() override { ipp.resume(); }

  void write_job_bytes(char byte) {
    for (std::size_t i = 0; i < kJobBytes; ++i)
      (void)printer.printer_write(0, static_cast<std::uint8_t>(byte));
  }
  std::string failure() {
    const std::optional<PlatformError> why = printer.printer_failure(0);
    return why ? why->message() : "";
  }

  TestDirectory spool{"kestran-ipp-stalled"};
  IppPrinter ipp{spool.path()};
  TestDirectory program{"kestran-ipp-stalled-program"};
  ManualClock clock;
  LptPrinter printer{program.path().string(), clock, [this](int port, PlatformError& why) {
                       return print_queue_at_uri(LptPrinter::port_name(port), ipp.uri(), why);
                     }};
  int waits = 0;
};

TEST_F(StalledQueueTest, TheWaitingCallableRunsUntilItGivesTheWaitUp) {
  constexpr int kGiveUpAt = 3;
  printer.printer_while_waiting([this] { return ++waits < kGiveUpAt; });
  struct Case {
    const char* stalls;
    bool in_job;
  };
  for (const Case& when : {Case{"asking the state", false}, Case{"ending the job", true}}) {
    SCOPED_TRACE(when.stalls);
    waits = 0;
    ASSERT_NE(printer.printer_address(0), 0);
    if (when.in_job) {
      ASSERT_EQ(printer.printer_init(0), kPrinterReady) << failure();
      write_job_bytes('x');
      ASSERT_EQ(failure(), "");
      ipp.stall();
      printer.printer_end_job(0);
    } else {
      ipp.stall();
      EXPECT_NE(printer.printer_init(0) & kPrinterTimeout, 0);
    }
    EXPECT_EQ(waits, kGiveUpAt);
    const std::string why = failure();
    EXPECT_NE(why.find(ipp.uri()), std::string::npos) << why;
    EXPECT_NE(why.find("the wait for the printing service was ended"), std::string::npos) << why;
    printer.printer_end_job(0);
    ipp.resume();
  }
}

TEST_F(StalledQueueTest, AServiceSilentForTheTimeOutFailsWithTheReasonAndIsReachedAgainLater) {
  printer.printer_while_waiting([this] { return ++waits > 0; });
  ASSERT_NE(printer.printer_address(0), 0);
  ipp.stall();
  EXPECT_NE(printer.printer_init(0) & kPrinterTimeout, 0);
  EXPECT_NE(failure().find("the printing service did not answer for 10 seconds"), std::string::npos)
      << failure();
  EXPECT_GT(waits, 1);  // served again and again, not once for the whole wait

  ipp.resume();
  EXPECT_EQ(printer.printer_init(0), kPrinterReady) << failure();
  printer.printer_end_job(0);
}

TEST_F(StalledQueueTest, AStopRequestInTheWaitComesOutAndTheNextReportPrints) {
  printer.printer_while_waiting([]() -> bool { throw StopRequested{SIGTERM}; });
  ASSERT_NE(printer.printer_address(0), 0);
  ipp.stall();
  try {
    (void)printer.printer_init(0);
    ADD_FAILURE() << "the stop request was not passed on";
  } catch (const StopRequested& stop) {
    EXPECT_EQ(stop.signal_number, SIGTERM);
  }

  ipp.resume();
  printer.printer_while_waiting({});
  ASSERT_EQ(printer.printer_init(0), kPrinterReady) << failure();
  write_job_bytes('y');
  printer.printer_end_job(0);
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(ipp.document(), std::string(kJobBytes, 'y'));
}

// The same through a report on the simulated PC: while the service hangs, the
// event loop's tasks run (a call would be logged), and the report ends with the
// time-out's box and the reason, or at once on ESC.
class StalledQueueReportTest : public StalledQueueTest {
 protected:
  // Counts its runs before the time-out's box is shown, as a due timer of the
  // receiver would run.
  class CountingTask final : public BackgroundTask {
   public:
    CountingTask(Clock& clock, std::function<bool()> box_shown)
        : clock_(clock), box_shown_(std::move(box_shown)) {}
    void run_background() override {
      if (!box_shown_()) ++runs;
    }
    // Due at every pass until then: the waits go on at once while there is one.
    std::optional<std::int64_t> next_due_ms() override {
      return box_shown_() ? std::nullopt : std::optional<std::int64_t>(clock_.now_ms());
    }
    int runs = 0;

   private:
    Clock& clock_;
    std::function<bool()> box_shown_;
  };

  std::string screen_text() const {
    std::string text;
    for (int row = 0; row < kScreenRows; ++row) text += pc.text_at(0, row, kScreenColumns);
    return text;
  }
  bool shows_timeout() const {
    return screen_text().find("PRINTER TIMEOUT OCCURRED") != std::string::npos;
  }
  void print_stalled() {
    const fs::path log = program.path() / "CALLER.LOG";
    {
      std::ofstream(log, std::ios::binary) << "03/21/95    02:30pm     312-555-1000     CALLER\r\n";
    }
    ipp.stall();
    const EventLoop::Registration registered(ui.event_loop(), task);
    print_report(ui, default_config_record(), kReportOfCallLog, log.string());
  }

  SimulatedPc pc;
  ScreenOnFailure screen_on_failure{pc.screen()};
  Platform platform{pc.platform().display, pc.platform().keyboard, pc.platform().clock,
                    pc.platform().sound,   pc.platform().serial,   pc.platform().calendar,
                    pc.platform().dos,     pc.platform().resident, printer};
  Ui ui{platform};
  CountingTask task{pc.platform().clock, [this] { return shows_timeout(); }};
};

TEST_F(StalledQueueReportTest, TheLoopRunsOnAndTheTimeOutIsShownWithTheReason) {
  constexpr std::int64_t kLongAfter = 3'600'000;
  pc.press(kKeyEsc, kLongAfter);  // at the time-out's box
  print_stalled();

  EXPECT_GT(task.runs, 1);
  EXPECT_TRUE(shows_timeout());
  EXPECT_NE(screen_text().find("did not answer"), std::string::npos);
}

TEST_F(StalledQueueReportTest, EscWhileTheServiceHangsEndsTheReportWithoutABox) {
  pc.press(kKeyEsc, 0);
  print_stalled();

  EXPECT_GT(task.runs, 0);
  EXPECT_FALSE(shows_timeout());
}

}  // namespace
}  // namespace kestran
