// The termios serial port on a real pseudo-terminal pair. The test holds the
// master, which plays the modem's end of the cable; the port opens the slave
// through a COM1 link in a scratch program directory and keeps its UUCP lock in a
// scratch lock directory. The program's wait is a MonotonicClock watching the
// port, as the terminal's wait watches it in the program. Waits are bounded: a
// byte that has not crossed within kPatience is a failure, never a hang.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/serial/serial_settings.h"
#include "platform/serial/tty_serial_port.h"
#include "platform/serial/uucp_lock.h"
#include "platform/signal_guard.h"
#include "platform/terminal/terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/test_directory.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPassedDivisor = 6;  // 19200 baud
// The line control byte is that of the PC's UART: the low two bits hold the data bits less five,
// bit 2 a second stop bit, bit 3 parity, bit 4 even parity. 0x1A is binary 11010, so 7 bits, one
// stop bit, even parity; 0x03 is 8 bits without parity.
constexpr int kLineControl7E1 = 0x1A;
constexpr int kLineControl8N1 = 0x03;
constexpr int kDtrAndRts = 3;
constexpr int kSendTimeoutTicks = 99;

bool readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

// A process that stays alive until the object goes, or one that is already gone.
class ChildProcess {
 public:
  // The child blocks on a pipe whose write end the parent keeps. Closing that end, or the end of
  // the test program, gives the child end-of-file and it exits, so no signal is needed. On failure
  // pid() is -1, which the test using it checks for.
  static ChildProcess alive() {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
      return ChildProcess(-1, -1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      // With its own copy of the write end open the child would not see end-of-file, and the
      // destructor would wait for it without end.
      close(ends[1]);
      char ignored = 0;
      [[maybe_unused]] const ssize_t got = read(ends[0], &ignored, 1);
      _exit(0);
    }
    close(ends[0]);
    return ChildProcess(pid, ends[1]);
  }
  static ChildProcess gone() {
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(0);
    }
    // Until it is waited for, an ended child is a zombie and its id still belongs to a process;
    // after this the id is free.
    waitpid(pid, nullptr, 0);
    return ChildProcess(pid, -1);
  }
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), release_(other.release_) {
    other.pid_ = -1;
    other.release_ = -1;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() {
    // Close first, then wait: the child ends because of the close. A release_ of -1 marks an
    // object with no child left to collect.
    if (release_ >= 0) {
      close(release_);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int release) : pid_(pid), release_(release) {}
  pid_t pid_;
  int release_;
};

class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() {
    if (open_master() < 0) {
      ADD_FAILURE() << "no pseudo-terminal";
    }
    // Registered once for the fixture; the clock goes on watching the port through later closes
    // and opens, as the vanished-device test needs.
    clock_.add_input_source(port_);
  }
  // The port is closed while both ends of the pair still exist; its own destructor, as a member's,
  // would run after the pair was gone.
  ~SerialPortTest() override {
    port_.com_close();
    close_slave();
    close_master();
  }

  // A new pseudo-terminal pair, its slave linked as COM1; the master, or -1.
  int open_master() {
    close_master();
    close_slave();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::array<char, 128> name{};
    // The slave cannot be opened before grantpt and unlockpt have succeeded, so the chain runs in
    // this order and stops at the first failure.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name.data(), name.size()) != 0) {
      close_master();
      return -1;
    }
    // The port reports the resolved device path, not the COM1 link, so the tests compare with the
    // canonical name. The lock file's name comes from its last part: /dev/pts/5 would give LCK..5.
    slave_path_ = fs::canonical(name.data()).string();
    // The test's own view of the slave, for its settings and its input queue.
    slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    fs::remove(com1());
    fs::create_symlink(slave_path_, com1());
    tcgetattr(slave_, &before_open_);
    return master_;
  }

  void close_slave() {
    if (slave_ >= 0) {
      close(slave_);
    }
    slave_ = -1;
  }

  // The program's wait, ending for the port's input or its failure; bounded, so
  // that a wait the port does not end is a failed expectation after it.
  void wait_for_the_port() {
    clock_.wait_for_input(static_cast<int>(std::chrono::milliseconds(kPatience).count()));
  }

  // Whether the program's wait would end now for the port.
  bool wait_would_end() {
    // Polls with the port's own request and no time-out, reading nothing. Even with no events
    // asked for, poll still reports a hang-up, so a full queue does not hide one.
    const PollRequest request = port_.poll_request();
    pollfd watched{request.fd, request.events, 0};
    return request.fd >= 0 && poll(&watched, 1, 0) == 1;
  }

  fs::path com1() const { return program_directory_.path() / "COM1"; }
  fs::path lock_file() const {
    return lock_directory_.path() / ("LCK.." + fs::path(slave_path_).filename().string());
  }

  // The program's sequence for opening the modem's port.
  void open_port(int capacity = kReceiveQueueCapacity) {
    // A default PortRecord leads to the COM1 link. The assertion leaves just this helper, so after
    // a refused open none of the settings below are made, but the test runs on.
    const std::optional<PlatformError> error = port_.com_open(PortRecord{});
    ASSERT_FALSE(error) << error->message();
    port_.com_set_buffer(capacity);
    port_.com_set_control(kDtrAndRts);
    port_.com_set_line(kPassedDivisor, kLineControl7E1);
    port_.com_reset();
    port_.com_enable_receive();
  }

  void close_master() {
    if (master_ >= 0) {
      close(master_);
    }
    master_ = -1;
  }

  void write_master(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The master is opened in blocking mode, so it is read only when readable() says so. When the
  // patience runs out, what has arrived is returned and the caller's comparison shows what is
  // short.
  std::string read_master(std::size_t count) {
    std::string bytes;
    eventually([&] {
      std::array<char, 256> chunk{};
      if (readable(master_)) {
        const ssize_t length = read(master_, chunk.data(), chunk.size());
        if (length > 0) {
          bytes.append(chunk.data(), static_cast<std::size_t>(length));
        }
      }
      return bytes.size() >= count;
    });
    return bytes;
  }

  // com_receive returns an int, so the bytes 00 and FF can stay distinct from kNoByteWaiting. Each
  // try empties the port, until count bytes have come or the patience runs out.
  std::string receive(std::size_t count) {
    std::string bytes;
    eventually([&] {
      for (int byte = port_.com_receive(); byte != kNoByteWaiting; byte = port_.com_receive()) {
        bytes.push_back(static_cast<char>(byte));
      }
      return bytes.size() >= count;
    });
    return bytes;
  }

  // The input queue belongs to the terminal, not to a descriptor, so the test's own descriptor
  // sees what the port has not read yet. The start value -1 matches no expected count if the ioctl
  // fails.
  int kernel_input_waiting() const {
    int waiting = -1;
    ioctl(slave_, FIONREAD, &waiting);
    return waiting;
  }

  TestDirectory program_directory_{"kestran-serial"};
  TestDirectory lock_directory_{"kestran-serial"};
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  termios before_open_{};
  TtySerialPort port_{program_directory_.path().string(), lock_directory_.path().string()};
  // The program's wait without a terminal, watching the port.
  MonotonicClock clock_;
};

struct LineCase {
  int divisor;
  int line_control;
  speed_t speed;
  tcflag_t data_bits;
  bool parity;
};

// The divisor divides 115200: 3 gives 38400, 12 gives 9600, 384 gives 300. 5 would give 23040, for
// which termios has no speed. 0x1B is 0x1A with 8 data bits, so it fits neither of the two
// framings named above.
const LineCase kLineCases[] = {
    {kPassedDivisor, kLineControl7E1, B19200, CS7, true},
    {3, kLineControl7E1, B38400, CS7, true},
    {384, kLineControl7E1, B300, CS7, true},
    {5, kLineControl7E1, B19200, CS7, true},  // no such speed: 19200
    {12, kLineControl8N1, B9600, CS8, false},
    {12, 0x1B, B9600, CS7, true},  // any other framing: 7E1
};

void expect_raw_without_flow_control(const termios& settings) {
  EXPECT_FALSE(settings.c_cflag & (PARODD | CSTOPB | CRTSCTS));
  EXPECT_TRUE(settings.c_cflag & CLOCAL);
  EXPECT_TRUE(settings.c_cflag & CREAD);
  EXPECT_FALSE(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | INPCK));
  EXPECT_FALSE(settings.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(settings.c_oflag & OPOST);
}

// A pseudo-terminal keeps no data bits or parity of its own (Linux makes every
// one CS8 without parity), so the framing is checked on the settings as built.
TEST(SerialLineSettingsTest, FramingAndSpeedFollowTheLineControlAndDivisor) {
  // Starts with the flags that must be cleared set, and without CLOCAL and CREAD, so a function
  // that returned its input unchanged would fail both ways.
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | ISTRIP;
  cooked.c_oflag = OPOST;
  cooked.c_lflag = ICANON | ECHO | ISIG;
  cooked.c_cflag = CS8 | CSTOPB | CRTSCTS | PARODD;
  for (const LineCase& line : kLineCases) {
    SCOPED_TRACE(testing::Message()
                 << "divisor " << line.divisor << " line control " << line.line_control);
    const termios settings = serial_line_settings(cooked, line.divisor, line.line_control);
    EXPECT_EQ(cfgetospeed(&settings), line.speed);
    EXPECT_EQ(cfgetispeed(&settings), line.speed);
    // CSIZE covers a field of several bits, so it is masked out and compared as a value; on Linux,
    // testing CS7 as a flag would also pass for CS8.
    EXPECT_EQ(settings.c_cflag & CSIZE, line.data_bits);
    EXPECT_EQ((settings.c_cflag & PARENB) != 0, line.parity);
    expect_raw_without_flow_control(settings);
  }
}

TEST_F(SerialPortTest, LineSettingsReachTheDeviceAndTheOriginalComesBack) {
  open_port();
  EXPECT_EQ(port_.device_path(), slave_path_);
  EXPECT_FALSE(port_.com_failure()) << "a pseudo-terminal's missing modem lines are no failure";

  for (const LineCase& line : kLineCases) {
    SCOPED_TRACE(testing::Message()
                 << "divisor " << line.divisor << " line control " << line.line_control);
    port_.com_set_line(line.divisor, line.line_control);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave_, &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), line.speed);
    EXPECT_EQ(cfgetispeed(&settings), line.speed);
    expect_raw_without_flow_control(settings);
  }
  EXPECT_FALSE(port_.com_failure()) << port_.com_failure()->message();

  port_.com_close();
  termios after_close{};
  ASSERT_EQ(tcgetattr(slave_, &after_close), 0);
  EXPECT_EQ(after_close.c_iflag, before_open_.c_iflag);
  EXPECT_EQ(after_close.c_oflag, before_open_.c_oflag);
  EXPECT_EQ(after_close.c_cflag, before_open_.c_cflag);
  EXPECT_EQ(after_close.c_lflag, before_open_.c_lflag);
  EXPECT_EQ(port_.device_path(), "");
}

TEST_F(SerialPortTest, BytesCrossBothWaysUnchanged) {
  open_port();
  for (char byte : std::string("AT Z\r")) {
    EXPECT_EQ(port_.com_send(static_cast<std::uint8_t>(byte), kSendTimeoutTicks), 0);
  }
  EXPECT_EQ(read_master(5), "AT Z\r");

  EXPECT_FALSE(wait_would_end()) << "nothing has arrived";
  // The length is given because the last byte is zero: six bytes of reply, then 80, FF and 00.
  // Without the 9 the string would stop at the zero and hold 8.
  const std::string reply("\r\nOK\r\n\x80\xff\x00", 9);
  write_master(reply);
  // Waits for all nine bytes, so that the single wait below can take them in one go.
  ASSERT_TRUE(eventually([&] { return kernel_input_waiting() == static_cast<int>(reply.size()); }));
  wait_for_the_port();
  EXPECT_EQ(kernel_input_waiting(), 0) << "the wait read the device into the queue";
  EXPECT_FALSE(wait_would_end()) << "bytes already queued end no further wait";
  EXPECT_EQ(receive(reply.size()), reply);
  EXPECT_EQ(port_.com_receive(), kNoByteWaiting);

  // Without any wait, as the modem dialogue reads its replies.
  write_master("RING\r");
  EXPECT_EQ(receive(5), "RING\r");
}

TEST_F(SerialPortTest, FullQueueLeavesTheRestWaitingInTheKernel) {
  constexpr int kCapacity = 10;
  constexpr int kSent = 100;
  open_port(kCapacity);
  std::string sent;
  for (int i = 0; i < kSent; ++i) {
    // The bytes run from 0x21 to 0x84, no two alike, so a lost or swapped one shows.
    sent.push_back(static_cast<char>('!' + i));
  }
  write_master(sent);
  ASSERT_TRUE(eventually([&] { return kernel_input_waiting() == kSent; }));

  // One wait moves 10 bytes into the queue and leaves 90 in the kernel, which holds them until
  // receive() makes room.
  wait_for_the_port();
  EXPECT_EQ(kernel_input_waiting(), kSent - kCapacity) << "the wait took more than the queue holds";
  EXPECT_FALSE(wait_would_end()) << "a full queue must not make every wait end at once";
  clock_.wait_for_input(0);
  EXPECT_EQ(kernel_input_waiting(), kSent - kCapacity);

  EXPECT_EQ(receive(kSent), sent) << "every byte arrives, in order";
}

TEST_F(SerialPortTest, LockFileLivesAsLongAsThePortIsOpen) {
  open_port();
  const std::string pid = std::to_string(getpid());
  // Ten columns with the process id at the right, then a line feed: 1234 is written as six spaces,
  // 1234 and the line end.
  EXPECT_EQ(file_text(lock_file()), std::string(10 - pid.size(), ' ') + pid + "\n");
  EXPECT_EQ(port_.lock_path(), lock_file().string());

  port_.com_close();
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(port_.lock_path(), "");

  {
    TtySerialPort scoped(program_directory_.path().string(), lock_directory_.path().string());
    ASSERT_FALSE(scoped.com_open(PortRecord{}));
    EXPECT_TRUE(fs::exists(lock_file()));
  }
  EXPECT_FALSE(fs::exists(lock_file())) << "the destructor releases the lock";
}

// The lock removes itself when a signal ends the program, with no help from the
// program's main function: the lock registers its own emergency unlink.
TEST_F(SerialPortTest, FatalSignalWhileOpenLeavesNoLockFile) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The guard is installed before the port opens and registers its unlink. The exit codes 2, 3
    // and 4 tell which step went wrong if the signal does not end the child.
    auto installed = SignalGuard::install(slave_);
    if (!std::holds_alternative<std::unique_ptr<SignalGuard>>(installed)) {
      _exit(2);
    }
    TtySerialPort port(program_directory_.path().string(), lock_directory_.path().string());
    if (port.com_open(PortRecord{}) || !fs::exists(lock_file())) {
      _exit(3);
    }
    // SIGTERM ends the child here, so the port's destructor does not run and the lock has to go by
    // the emergency unlink.
    raise(SIGTERM);
    _exit(4);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_FALSE(fs::exists(lock_file()));
}

// Without a lock directory the port still serves, but says it is unlocked; the
// device's own flock keeps a second monitor off it all the same.
TEST_F(SerialPortTest, UnlockablePortServesWithAWarningAndItsFlockKeepsOthersOff) {
  const std::string missing = (lock_directory_.path() / "missing").string();
  TtySerialPort unlocked(program_directory_.path().string(), missing);
  ASSERT_FALSE(unlocked.com_open(PortRecord{}));
  const std::optional<PlatformError> warning = unlocked.com_warning();
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->what, slave_path_);
  EXPECT_NE(warning->reason.find("not locked: no lock file can be made in " + missing),
            std::string::npos)
      << warning->message();

  // port_ has a usable lock directory and finds no lock file there, so the refusal comes from the
  // flock alone.
  const std::optional<PlatformError> refused = port_.com_open(PortRecord{});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), slave_path_ + ": in use (another program holds the device locked)");
  EXPECT_FALSE(fs::exists(lock_file())) << "a refused port leaves no UUCP lock";

  unlocked.com_close();
  EXPECT_FALSE(port_.com_open(PortRecord{}));
  EXPECT_FALSE(port_.com_warning()) << "a locked port has nothing to warn of";
}

TEST_F(SerialPortTest, LockOfALiveProcessRefusesThePort) {
  const ChildProcess holder = ChildProcess::alive();
  ASSERT_GT(holder.pid(), 0);
  const std::string held = uucp_lock_text(holder.pid());
  std::ofstream(lock_file()) << held;

  const std::optional<PlatformError> error = port_.com_open(PortRecord{});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), slave_path_ + ": in use by process " + std::to_string(holder.pid()));
  EXPECT_EQ(file_text(lock_file()), held) << "another program's lock is left alone";
  // Closing a port that was refused must not remove a lock it does not own.
  port_.com_close();
  EXPECT_EQ(file_text(lock_file()), held);
}

TEST_F(SerialPortTest, StaleLocksAreTakenOver) {
  const ChildProcess gone = ChildProcess::gone();
  ASSERT_GT(gone.pid(), 0);
  // A dead process's id, text that is no id, and an empty file: in none of them does a living
  // process hold the lock.
  for (const std::string& stale :
       {uucp_lock_text(gone.pid()), std::string("garbage\n"), std::string()}) {
    SCOPED_TRACE("stale lock \"" + stale + "\"");
    std::ofstream(lock_file()) << stale;
    const std::optional<PlatformError> error = port_.com_open(PortRecord{});
    ASSERT_FALSE(error) << error->message();
    EXPECT_EQ(file_text(lock_file()), uucp_lock_text(getpid()));
    port_.com_close();
    EXPECT_FALSE(fs::exists(lock_file()));
  }
}

TEST_F(SerialPortTest, DevicesThatCannotServeAreNamedWithTheReason) {
  struct Case {
    std::string link_target;  // empty: a plain file named COM1
    std::string device;
    std::string reason;
  };
  // A link to this path leads nowhere, as when a USB adapter has been pulled out; the error names
  // the target, not the link.
  const std::string unplugged = (program_directory_.path() / "ttyUSB7").string();
  const std::string plain_file = com1().string();
  const Case cases[] = {
      {unplugged, unplugged, "no such device"},
      {"/dev/null", "/dev/null", "not a serial device"},
      {"", plain_file, "not a serial device"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.device);
    fs::remove(com1());
    if (entry.link_target.empty()) {
      std::ofstream(com1()) << "not a device";
    } else {
      fs::create_symlink(entry.link_target, com1());
    }
    const std::optional<PlatformError> error = port_.com_open(PortRecord{});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->what, entry.device);
    EXPECT_EQ(error->reason, entry.reason);
    EXPECT_TRUE(fs::is_empty(lock_directory_.path())) << "no lock is left behind";
    EXPECT_EQ(port_.com_receive(), kNoByteWaiting);
    EXPECT_LT(port_.com_send('A', kSendTimeoutTicks), 0);
  }
  // COM numbers start at 1 and ttyS numbers at 0.
  EXPECT_EQ(port_.device_for_port(2), "/dev/ttyS1") << "without a COM2 entry";
}

// The event loop's reader takes only what a wait read: the device is not asked
// again when the wait has just found it empty.
TEST_F(SerialPortTest, TheQueuedReceiveTakesWhatTheWaitReadAndNeverReadsTheDevice) {
  open_port();
  write_master("RING\r");
  ASSERT_TRUE(eventually([&] { return kernel_input_waiting() == 5; }));
  EXPECT_EQ(port_.com_receive_queued(), kNoByteWaiting);
  EXPECT_EQ(kernel_input_waiting(), 5) << "the device was not read";
  wait_for_the_port();
  std::string bytes;
  for (int byte = port_.com_receive_queued(); byte != kNoByteWaiting;
       byte = port_.com_receive_queued()) {
    bytes.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(bytes, "RING\r");
}

// The wait hears the hang-up whether the queue has room or not; with no wait,
// reading the port finds it.
TEST_F(SerialPortTest, VanishedDeviceEndsTheWaitAndIsReported) {
  struct Case {
    const char* name;
    int capacity;
    bool waits;
  };
  // RING has four bytes: two fill the queue and two stay in the kernel.
  constexpr int kFullAtOnce = 2;
  const Case cases[] = {
      {"waiting, queue with room", kReceiveQueueCapacity, true},
      {"waiting, queue full", kFullAtOnce, true},
      {"reading without a wait", kReceiveQueueCapacity, false},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.name);
    // The port lets go of the old pair before open_master replaces it and moves the COM1 link.
    port_.com_close();
    ASSERT_GE(open_master(), 0);
    open_port(entry.capacity);
    write_master("RING");
    ASSERT_TRUE(eventually([&] { return kernel_input_waiting() == 4; }));
    if (entry.capacity == kFullAtOnce) {
      wait_for_the_port();
      ASSERT_EQ(port_.poll_request().events, 0) << "the queue is full";
    }
    close_master();

    constexpr int kWaits = 3;  // the bytes still waiting, then the hang-up
    for (int i = 0; i < kWaits && !port_.com_failure(); ++i) {
      if (entry.waits) {
        wait_for_the_port();
      } else {
        eventually([&] { return port_.com_receive() == kNoByteWaiting; });
      }
    }
    ASSERT_TRUE(port_.com_failure());
    EXPECT_EQ(port_.com_failure()->message(), slave_path_ + ": device disconnected");
    EXPECT_EQ(port_.poll_request().fd, PollRequest::kNotWatched) << "a failed port ends no wait";
    // With the full queue two bytes were still held, yet a failed port hands out none.
    EXPECT_EQ(port_.com_receive(), kNoByteWaiting);
    EXPECT_LT(port_.com_send('A', kSendTimeoutTicks), 0);

    port_.com_close();
    EXPECT_FALSE(fs::exists(lock_file()));
  }
}

TEST_F(SerialPortTest, SendingToAVanishedDeviceFails) {
  ASSERT_FALSE(port_.com_open(PortRecord{}));
  close_master();
  // Nothing has read the port since the master closed, so the send itself has to find the hang-up.
  EXPECT_LT(port_.com_send('A', kSendTimeoutTicks), 0);
  ASSERT_TRUE(port_.com_failure());
  EXPECT_EQ(port_.com_failure()->what, slave_path_);
}

}  // namespace
}  // namespace kestran
