// The monitor without a terminal, as a service manager or a script runs it: the
// real kestran with standard input from /dev/null and standard error in a file,
// against the modem simulator. A call lands in the call log, /U from another
// process removes the copy, SIGTERM ends it cleanly, and no lock is left behind;
// a burst of calls is told call by call, each line in one write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/test_directory.h"

// Runs the real program as a child process and judges it only from outside: by what it writes to
// standard error, the call log, the modem's lock file, the runtime directory and its exit status.
// The fixture writes the configuration and sets the runtime directory before a child starts, since
// a child takes its environment at that moment. A typical test then creates the modem simulator,
// starts the resident copy, waits until it says it is waiting for calls, and only then places a
// call or asks it to end. Two socket classes stand in for a service manager and a journal, where a
// plain file could not show separate notices or writes.
extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX

namespace kestran::e2e {
namespace {

namespace fs = std::filesystem;

// Upper bounds for the waits, not fixed delays. The start limit also covers runs that are expected
// to give up during their start, since they get just as far into it.
constexpr milliseconds kStartLimit{60000};
constexpr milliseconds kCallLimit{10000};
constexpr milliseconds kEndLimit{10000};
constexpr milliseconds kPollInterval{20};
constexpr const char* kLockDirectory = "/var/lock";

// kestran started in the background with no terminal at all.
class HeadlessRun {
 public:
  HeadlessRun(const ProgramDirectory& directory, const std::vector<std::string>& arguments)
      : error_path_(directory.path() + "/headless.err"),
        process_(with_program(directory, arguments), error_path_, OutputFile::kFresh,
                 directory.path()) {}
  // A failed ASSERT leaves the test body early, so the destructor is the one place that still gets
  // to print the output. It runs before process_ is destroyed and shows what was written up to
  // then.
  ~HeadlessRun() {
    if (::testing::Test::HasFailure()) std::cerr << "standard error:\n" << messages() << "\n";
  }
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  std::string messages() const { return file_text(error_path_); }

  // Searches everything written since the start, not just what is new. A text that has already
  // appeared therefore satisfies a later wait at once, so a repeated call needs something
  // different to look for.
  bool wait_for_message(std::string_view text, milliseconds limit) const {
    return eventually([&] { return messages().find(text) != std::string::npos; }, limit,
                      kPollInterval);
  }

  // The result is tested before use, and exited before exit_code, since a process ended by a
  // signal has no exit status of its own.
  std::optional<ProcessEnd> wait_for_exit(milliseconds limit) {
    return process_.wait_for_exit(limit);
  }

  void signal(int number) const { process_.signal(number); }

 private:
  // Puts the program's path in front as argv[0]. It is static because it runs in the initializer
  // list, while the object is still being built.
  static std::vector<std::string> with_program(const ProgramDirectory& directory,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{directory.executable()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  // Has to stay declared before process_: members are initialized in the order of declaration, and
  // process_ is started with this path.
  std::string error_path_;
  BackgroundProcess process_;
};

class HeadlessE2e : public ::testing::Test {
 protected:
  HeadlessE2e() {
    // The default option replaces the mode, leaving 0700: nothing for group or others, as a
    // runtime directory is meant to have.
    fs::permissions(runtime_.path(), fs::perms::owner_all);
    // The copy and the programs that ask it share this runtime directory.
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // The starting configuration for the tests; one that needs another modem type writes its own
    // record over this before it starts the program.
    ConfigRecord record = default_config_record();
    record.modem_type = kDirectDevice;
    directory_.write_config(record);
  }
  // Keeps later tests in the same process from inheriting the path of a directory that belonged to
  // this one.
  ~HeadlessE2e() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  // The UUCP lock of the simulator's pseudo-terminal.
  std::string lock_path() const {
    // COM1 is resolved to the device behind it, and only the last part of that path goes into the
    // name: /dev/pts/7 gives /var/lock/LCK..7. canonical() throws when COM1 does not exist, so the
    // simulator has to be running when this is called.
    const fs::path device = fs::canonical(directory_.path() + "/COM1");
    return std::string(kLockDirectory) + "/LCK.." + device.filename().string();
  }

  // A missing directory and an empty one both count as nothing left. The existence test comes
  // first because is_empty() throws on a path that is not there.
  bool socket_left() const {
    const fs::path sockets = runtime_.path() / "kestran";
    return fs::exists(sockets) && !fs::is_empty(sockets);
  }

  TestDirectory runtime_{"kestran-runtime"};
  ProgramDirectory directory_;
};

TEST_F(HeadlessE2e, LogsACallAndIsRemovedByUninstallFromAnotherProcess) {
  directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"/I"});
  ASSERT_TRUE(resident.wait_for_message("waiting for calls", kStartLimit));
  EXPECT_TRUE(fs::exists(lock_path()));

  modem.command("call NMBR=8475550001");
  // Waits for the number alone and checks the whole line afterwards, so a wrong name or wrong
  // spacing fails with the log's text instead of running into the time limit. The wait also proves
  // that the file exists before it is dereferenced.
  ASSERT_TRUE(eventually(
      [&] {
        return directory_.read_file("CALLER.LOG").value_or("").find("847-555-0001") !=
               std::string::npos;
      },
      kCallLimit, kPollInterval));
  const std::string log = *directory_.read_file("CALLER.LOG");
  EXPECT_NE(log.find("     847-555-0001     JOHN Q PUBLIC\r\n"), std::string::npos) << log;
  EXPECT_TRUE(resident.wait_for_message("847-555-0001     JOHN Q PUBLIC", kCallLimit));

  // The second copy must end by itself and leave the first one running, which the removal below
  // depends on.
  const CapturedRun second = run_without_terminal(directory_, {"/I"});
  ASSERT_TRUE(second.end && second.end->exited) << describe(second.end);
  EXPECT_NE(second.err.find("PROGRAM ALREADY INSTALLED IN MEMORY!!!"), std::string::npos)
      << second.err;

  const CapturedRun removal = run_without_terminal(directory_, {"/U"});
  ASSERT_TRUE(removal.end && removal.end->exited) << describe(removal.end);
  EXPECT_EQ(removal.end->exit_code, 0);
  EXPECT_NE(removal.err.find("PROGRAM UNINSTALLED FROM MEMORY"), std::string::npos) << removal.err;
  // The port is free by the time /U has its answer.
  EXPECT_FALSE(fs::exists(lock_path()));

  // The resident copy is a separate process and may still be finishing when /U has returned, so
  // its end is awaited before its last message and its socket are checked.
  const auto end = resident.wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  EXPECT_NE(resident.messages().find("removed from memory"), std::string::npos);
  EXPECT_FALSE(socket_left());
}

// Without a screen a blocked call is said on standard error, as every other call is.
TEST_F(HeadlessE2e, ABlockedCallIsHungUpOnAndSaidOnStandardError) {
  // The pattern is as long as a full number: 800 and seven question marks, which 8005551234 fits
  // digit by digit.
  directory_.write_file("blocked.dat", "800???????,sellers\r\n");
  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"/I"});
  ASSERT_TRUE(resident.wait_for_message("waiting for calls", kStartLimit));

  modem.command("ringing NMBR=8005551234");
  // The line is checked in two pieces, its beginning and its end, because what stands between them
  // is not fixed by this test.
  EXPECT_TRUE(resident.wait_for_message("kestran: blocked call, hung up on: ", kCallLimit));
  EXPECT_TRUE(
      resident.wait_for_message("800-555-1234     BLOCKED NAME NOT RECEIVED\n", kCallLimit));
}

// names.dat and blocked.dat are not looked at for every call, yet every edit made
// while the monitor runs counts from the next call on: written in place, put in
// place by a rename (as the editor saves), made where there was none.
TEST_F(HeadlessE2e, EditsOfTheBookAndTheBlockListCountFromTheNextCall) {
  directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"/I"});
  ASSERT_TRUE(resident.wait_for_message("waiting for calls", kStartLimit));
  modem.command("call NMBR=8475550001");
  ASSERT_TRUE(resident.wait_for_message("847-555-0001     JOHN Q PUBLIC", kCallLimit));

  // Each edit brings a new name, since the wait looks through all earlier output and would find
  // the old name at once.
  directory_.write_file("names.dat", "8475550001,MARY SMITH\r\n");
  modem.command("call NMBR=8475550001");
  EXPECT_TRUE(resident.wait_for_message("847-555-0001     MARY SMITH", kCallLimit))
      << resident.messages();

  // The rename puts a different file under the old name, so a program that kept watching only the
  // file it had opened would miss this edit.
  directory_.write_file("names.new", "8475550001,ACME WIDGETS\r\n");
  fs::rename(directory_.path() + "/names.new", directory_.path() + "/names.dat");
  modem.command("call NMBR=8475550001");
  EXPECT_TRUE(resident.wait_for_message("847-555-0001     ACME WIDGETS", kCallLimit))
      << resident.messages();

  directory_.write_file("blocked.dat", "800???????,sellers\r\n");
  modem.command("ringing NMBR=8005551234");
  EXPECT_TRUE(resident.wait_for_message("kestran: blocked call, hung up on: ", kCallLimit))
      << resident.messages();
}

TEST_F(HeadlessE2e, UninstallInATerminalShowsTheCopyRemoved) {
  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"/I"});
  ASSERT_TRUE(resident.wait_for_message("waiting for calls", kStartLimit));

  PtyTerminal terminal(directory_, {"/U"});
  ASSERT_TRUE(terminal.wait_for_text("PROGRAM UNINSTALLED FROM MEMORY", 11));
  EXPECT_TRUE(terminal.wait_for_text(" PRESS ANY KEY, OR WAIT UNTIL TIMEOUT ", 13));
  // Answers the box so that the test need not sit out its time-out.
  terminal.press_enter();
  const auto removal = terminal.wait_for_exit(kEndLimit);
  ASSERT_TRUE(removal && removal->exited) << describe(removal);
  EXPECT_EQ(removal->exit_code, 0);

  const auto end = resident.wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  EXPECT_FALSE(fs::exists(lock_path()));
}

// The foreground monitor takes the modem over from the resident copy.
TEST_F(HeadlessE2e, TheForegroundMonitorRemovesTheResidentCopyFirst) {
  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"/I"});
  ASSERT_TRUE(resident.wait_for_message("waiting for calls", kStartLimit));

  PtyTerminal terminal(directory_, {"/N"});
  ASSERT_TRUE(terminal.wait_for_text(" KESTRAN-Waiting for a Call... ", 9, kStartLimit));
  // Status 0 shows that the resident copy ended in an orderly way and was not killed by the
  // newcomer.
  const auto end = resident.wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  terminal.press_esc();
  const auto foreground = terminal.wait_for_exit(kEndLimit);
  ASSERT_TRUE(foreground && foreground->exited) << describe(foreground);
  EXPECT_EQ(foreground->exit_code, 0);
}

TEST_F(HeadlessE2e, SigtermEndsItWithNoLockLeftAndStatusZero) {
  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"--headless", "/I"});
  ASSERT_TRUE(resident.wait_for_message("waiting for calls", kStartLimit));
  // Taken once while the copy runs, so that both checks look at the very same file name.
  const std::string lock = lock_path();
  EXPECT_TRUE(fs::exists(lock));

  resident.signal(SIGTERM);
  const auto end = resident.wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(socket_left());
  // 15 is the number of SIGTERM.
  EXPECT_NE(resident.messages().find("stopped by signal 15"), std::string::npos);

  const CapturedRun removal = run_without_terminal(directory_, {"/U"});
  EXPECT_NE(removal.err.find("PROGRAM NOT FOUND IN MEMORY!!!"), std::string::npos) << removal.err;
}

// A service manager's notification socket, as systemd makes it for Type=notify.
class NotifySocket {
 public:
  // Has to be constructed before the program is started, which reads NOTIFY_SOCKET from the
  // environment it inherits. A failed bind is only remembered here, because a fatal assertion
  // cannot be used in a constructor; the test asserts bound() instead.
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is held back and the structure starts zeroed, so the path stays null-terminated.
    std::strncpy(static_cast<char*>(address.sun_path), path.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool bound() const { return bound_; }

  // The next notice, or empty when none comes in time.
  std::string next(milliseconds limit) const {
    // poll() applies the limit, so the recv() after it finds a datagram waiting. Each datagram is
    // one notice, and one call returns one of them, in order of arrival.
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return {};
    std::array<char, 512> buffer{};
    const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
    return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(HeadlessE2e, TellsTheServiceManagerItIsReadyOnceTheModemHasAnswered) {
  const NotifySocket notify((runtime_.path() / "notify").string());
  ASSERT_TRUE(notify.bound());
  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"/I"});
  const std::string ready = notify.next(kStartLimit);
  EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
  // Checked without waiting: the message must already be written when the ready notice arrives,
  // which is what proves the order of the two.
  EXPECT_NE(resident.messages().find("the modem answered"), std::string::npos);
  resident.signal(SIGTERM);
  // Reads just the next notice, so this also requires that none comes between READY=1 and
  // STOPPING=1.
  EXPECT_NE(notify.next(kEndLimit).find("STOPPING=1"), std::string::npos);
  const auto end = resident.wait_for_exit(kEndLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 0);
}

// Standard error as a journal takes it, one record for each write: a
// SOCK_SEQPACKET socket keeps the bounds of every write.
class WriteRecords {
 public:
  WriteRecords() {
    std::array<int, 2> ends{};
    // Close-on-exec keeps these two descriptors out of started programs; a duplicate made with
    // dup2() for standard error does not carry the flag. If the pair cannot be made, both stay -1
    // and no record is ever read.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) == 0) {
      reader_ = ends[0];
      writer_ = ends[1];
    }
  }
  ~WriteRecords() {
    ::close(reader_);
    ::close(writer_);
  }
  WriteRecords(const WriteRecords&) = delete;
  WriteRecords& operator=(const WriteRecords&) = delete;

  // The descriptor stays owned by this object, which should therefore outlive the process that
  // writes to it.
  int writer() const { return writer_; }
  // Every record so far, one a write.
  const std::vector<std::string>& records() {
    std::array<char, 4096> buffer{};
    // Takes in whatever is waiting and stops when recv() would block, adding to the records of
    // earlier calls. Reading often also empties the socket's buffer, which would otherwise fill
    // and hold up the writer.
    for (ssize_t got = 0; (got = ::recv(reader_, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
      records_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
    return records_;
  }
  // All that was written, the records joined.
  std::string text() {
    std::string all;
    for (const std::string& record : records()) all += record;
    return all;
  }
  // Finds a line only where a write begins. A line that follows another within the same write is
  // missed here, though text() still shows it.
  std::vector<std::string> starting_with(std::string_view start) {
    std::vector<std::string> found;
    for (const std::string& record : records()) {
      if (record.starts_with(start)) found.push_back(record);
    }
    return found;
  }

 private:
  int reader_ = -1;
  int writer_ = -1;
  std::vector<std::string> records_;
};

// Far more calls at once than windows may wait (a headless copy shows none): each
// call is told, each failed append reported, each line whole in one write of its
// own, so that another writer to the same journal never cuts into it.
class CallBurst : public HeadlessE2e, public ::testing::WithParamInterface<std::string> {};

TEST_P(CallBurst, EveryCallIsToldInOneLineOfOneWrite) {
  const bool log_fails = GetParam() == "LogCannotBeWritten";
  // A directory under the log's name makes every attempt to open it for writing fail, even for
  // root, whom permission bits would not stop.
  if (log_fails) fs::create_directory(directory_.path() + "/CALLER.LOG");
  constexpr int kCalls = 100;
  std::string burst = "send ";
  for (int i = 0; i < kCalls; ++i) {
    std::array<char, 32> line{};
    // The doubled backslashes send the simulator the characters \r\n as text, not a real line end,
    // so the whole burst stays one command. For i = 7 the piece reads NMBR = 8475550107\r\n.
    std::snprintf(line.data(), line.size(), "NMBR = 84755501%02d\\r\\n", i);
    burst += line.data();
  }
  WriteRecords journal;
  ModemSimulator modem(directory_.path());
  BackgroundProcess resident({directory_.executable(), "/I"}, journal.writer(), directory_.path());
  ASSERT_TRUE(
      eventually([&] { return journal.text().find("waiting for calls") != std::string::npos; },
                 kStartLimit, kPollInterval))
      << journal.text();

  modem.command(burst);
  const std::string told = log_fails ? "kestran: call NOT LOGGED (" : "kestran: call: ";
  // The result is left unused on purpose: if calls are missing, the counts below say how many and
  // show the text.
  eventually([&] { return journal.starting_with(told).size() >= kCalls; }, kCallLimit,
             kPollInterval);
  // Every call told (the lines, however written), and each line one write.
  std::size_t lines_told = 0;
  // The newline put in front lets the search also find a line at the very start. Comparing this
  // count with the number of records tells a lost call from a merged one: two lines in one write
  // give 100 lines but only 99 records.
  const std::string text = "\n" + journal.text();
  for (std::size_t at = text.find("\n" + told); at != std::string::npos;
       at = text.find("\n" + told, at + 1))
    ++lines_told;
  EXPECT_EQ(lines_told, static_cast<std::size_t>(kCalls)) << text;
  const std::vector<std::string> calls = journal.starting_with(told);
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    const std::string& record = calls[static_cast<std::size_t>(i)];
    // The first newline must be the last character, so the record is exactly one complete line.
    EXPECT_EQ(record.find('\n'), record.size() - 1) << record;
    std::array<char, 16> number{};
    // Record i must hold the number sent as i, for example 847-555-0107 for 7, so the order of the
    // calls is checked as well.
    std::snprintf(number.data(), number.size(), "847-555-01%02d", i);
    EXPECT_NE(record.find(std::string("     ") + number.data() + "     NAME NOT RECEIVED\n"),
              std::string::npos)
        << record;
    if (log_fails) {
      EXPECT_NE(record.find("CALLER.LOG: Is a directory): "), std::string::npos) << record;
    }
  }
}

// The value also becomes the end of the test's name, so it may hold only characters that are valid
// there, and LogCannotBeWritten must match the string the test compares with.
INSTANTIATE_TEST_SUITE_P(Logs, CallBurst, ::testing::Values("Logged", "LogCannotBeWritten"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

TEST_F(HeadlessE2e, UninstallWithNothingResidentSaysSo) {
  const CapturedRun removal = run_without_terminal(directory_, {"/U"});
  ASSERT_TRUE(removal.end && removal.end->exited) << describe(removal.end);
  EXPECT_EQ(removal.end->exit_code, 0);
  // Compares the whole output, so any further message would fail the test. Finding nothing to
  // remove still counts as success, with status 0.
  EXPECT_EQ(removal.err, "kestran: PROGRAM NOT FOUND IN MEMORY!!!\n");
}

// Someone else could plant a socket in a directory open to others: it is not used,
// and the user is told why.
TEST_F(HeadlessE2e, ASocketDirectoryOpenToOthersIsRefusedWithTheReason) {
  const fs::path sockets = runtime_.path() / "kestran";
  fs::create_directory(sockets);
  // Set after the directory is made, because the mode given at creation is cut down by the umask.
  // The result is 0707.
  fs::permissions(sockets, fs::perms::owner_all | fs::perms::others_all);

  const CapturedRun removal = run_without_terminal(directory_, {"/U"});
  EXPECT_NE(removal.err.find("PROGRAM NOT FOUND IN MEMORY!!!"), std::string::npos) << removal.err;
  EXPECT_NE(removal.err.find(sockets.string() + ": is open to other users"), std::string::npos)
      << removal.err;

  ModemSimulator modem(directory_.path());
  HeadlessRun resident(directory_, {"/I"});
  const auto end = resident.wait_for_exit(kStartLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 1);
  EXPECT_NE(resident.messages().find("cannot stay resident: " + sockets.string() +
                                     ": is open to other users"),
            std::string::npos);
  // The refusal must leave nothing behind: no lock on the port and no socket in the directory.
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_TRUE(fs::is_empty(sockets));
}

TEST_F(HeadlessE2e, AModemThatRefusesTheCallerIdCommandEndsItWithTheMessage) {
  ConfigRecord record = default_config_record();
  // Replaces the fixture's record, which sets the direct device, so that the modem type is the
  // default one and the simulator's error reply comes into play.
  directory_.write_config(record);
  ModemSimulator modem(directory_.path(), {"--no-echo", "--cid-reply", "error"});
  HeadlessRun resident(directory_, {"/I"});
  const auto end = resident.wait_for_exit(kStartLimit);
  ASSERT_TRUE(end && end->exited) << describe(end);
  EXPECT_EQ(end->exit_code, 1);
  EXPECT_NE(resident.messages().find("MODEM INITIALIZATION FAILED!!!"), std::string::npos);
  EXPECT_FALSE(fs::exists(lock_path()));
  EXPECT_FALSE(socket_left());
}

TEST_F(HeadlessE2e, OptionsThatNeedAScreenAreRefusedWithHeadless) {
  const CapturedRun run = run_without_terminal(directory_, {"--headless", "/N"});
  ASSERT_TRUE(run.end && run.end->exited) << describe(run.end);
  // Status 2 sets a wrong command line apart from a failed start, which ends with 1. No simulator
  // is running, so the refusal cannot depend on a modem.
  EXPECT_EQ(run.end->exit_code, 2);
  EXPECT_NE(run.err.find("--headless runs /I and /U only"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kestran::e2e
