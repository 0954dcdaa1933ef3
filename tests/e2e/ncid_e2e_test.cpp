// The NCID server as a user's NCID client meets it: kestran.conf's [ncid] listen
// address on the loopback interface, the real kestran in the foreground and
// without a terminal, the modem simulator placing a call, and a TCP client of the
// test's own that connects and reads what an NCID client would show: the greeting,
// the call log, the call and its rings, the end of the ringing, and the fields as
// the client takes them apart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callerid/call_delivery.h"
#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/test_directory.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX

namespace kestran::e2e {
namespace {

constexpr milliseconds kStartLimit{30000};
constexpr milliseconds kLineLimit{10000};
constexpr milliseconds kRetryInterval{20};
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";
constexpr const char* kEarlierCall = "03/21/95    02:30pm     312-555-0142     ACME WIDGETS\r\n";
constexpr const char* kEarlierCallLine =
    "CIDLOG: *DATE*03211995*TIME*1430*LINE*-*NMBR*3125550142*MESG*NONE*NAME*ACME WIDGETS*\r\n";

// A field of a line as the NCID client takes it: what stands between "*NAME*" and
// the next "*".
std::string client_field(const std::string& line, const std::string& name) {
  const std::string label = "*" + name + "*";
  const std::size_t start = line.find(label);
  if (start == std::string::npos) return "(no " + name + ")";
  const std::size_t value = start + label.size();
  return line.substr(value, line.find('*', value) - value);
}

// An NCID client: connects (trying again while the monitor is still starting) and
// reads lines.
class NcidClient {
 public:
  explicit NcidClient(std::uint16_t port) : fd_(connect_to_loopback(port, kStartLimit)) {}
  ~NcidClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  NcidClient(const NcidClient&) = delete;
  NcidClient& operator=(const NcidClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void say(std::string_view text) const {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }

  // The lines (each with its CR LF) up to and including the first that starts with
  // `prefix`; what came so far when none does within the limit.
  std::vector<std::string> lines_through(std::string_view prefix, milliseconds limit = kLineLimit) {
    std::vector<std::string> lines;
    eventually(
        [&] {
          for (std::size_t end = 0; (end = received_.find('\n')) != std::string::npos;) {
            lines.push_back(received_.substr(0, end + 1));
            received_.erase(0, end + 1);
            if (lines.back().starts_with(prefix)) return true;
          }
          pollfd readable{fd_, POLLIN, 0};
          if (::poll(&readable, 1, static_cast<int>(kRetryInterval.count())) <= 0) return false;
          std::array<char, 4096> buffer{};
          const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
          if (got <= 0) return true;  // the copy closed the connection
          received_.append(buffer.data(), static_cast<std::size_t>(got));
          return false;
        },
        limit, milliseconds{0});
    return lines;
  }

 private:
  int fd_ = -1;
  std::string received_;
};

class NcidE2e : public ::testing::Test {
 protected:
  NcidE2e() : port_(free_loopback_port()) {
    ConfigRecord record = default_config_record();
    record.modem_type = kDirectDevice;
    directory_.write_config(record);
    directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
    directory_.write_file("CALLER.LOG", kEarlierCall);
    directory_.write_file("kestran.conf",
                          "[ncid]\nlisten = 127.0.0.1:" + std::to_string(port_) + "\n");
  }

  // The greeting and the earlier call, through the end of the startup.
  void expect_startup(NcidClient& client) {
    ASSERT_TRUE(client.connected());
    client.say("HELLO: IDENT: client e2e 1.0\r\n");
    EXPECT_EQ(client.lines_through("300 "),
              (std::vector<std::string>{
                  "200 Server: KESTRAN 1.3\r\n", "210 API: 1.0 Feature Set 1\r\n", kEarlierCallLine,
                  "250 End of call log\r\n", "300 End of connection startup\r\n"}));
  }

  // A call from the simulator: its ring, then its CID: line, with the date and
  // time the call log has for it.
  void expect_call(NcidClient& client, ModemSimulator& modem) {
    modem.command("call NMBR=8475550001");
    const std::vector<std::string> lines = client.lines_through("CID: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("CIDINFO: *LINE*-*RING*1*TIME*")) << lines.front();
    const std::string log = directory_.read_file("CALLER.LOG").value_or("");
    const std::string line = log.substr(log.find('\n') + 1);
    ASSERT_GE(line.size(), 20U) << log;
    // 10/15/26 and 08:38pm in the log: 10152026 and 2038 for the client.
    const int hour = std::stoi(line.substr(12, 2)) % 12 + (line.substr(17, 2) == "pm" ? 12 : 0);
    std::array<char, 8> time{};
    std::snprintf(time.data(), time.size(), "%02d%s", hour, line.substr(15, 2).c_str());
    EXPECT_EQ(lines.back(), "CID: *DATE*" + line.substr(0, 2) + line.substr(3, 2) + "20" +
                                line.substr(6, 2) + "*TIME*" + time.data() +
                                "*LINE*-*NMBR*8475550001*MESG*NONE*NAME*JOHN Q PUBLIC*\r\n");
  }

  std::uint16_t port_;
  ProgramDirectory directory_;
};

TEST_F(NcidE2e, TheForegroundMonitorTellsAClientItsLogAndTheCall) {
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));
  NcidClient client(port_);
  expect_startup(client);
  expect_call(client, modem);
  quit_foreground_monitor(terminal, kLineLimit);
}

// The client runs its modules on "RING 0" (ncid --ring 0), with the call it was
// given: the number as the modem sent it, all of it, and the protocol's words for
// the numbers that are not there.
TEST_F(NcidE2e, AClientGetsTheModemsNumberAndHearsTheRingingStop) {
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9, kStartLimit));
  NcidClient client(port_);
  expect_startup(client);

  modem.command("call NMBR=18005551212");
  const std::vector<std::string> call = client.lines_through("CID: ");
  ASSERT_FALSE(call.empty());
  EXPECT_EQ(client_field(call.back(), "NMBR"), "18005551212") << call.back();
  // The call's last ring, then nothing for the while that ends the ringing.
  const std::vector<std::string> rings =
      client.lines_through("CIDINFO: *LINE*-*RING*0*", kLineLimit + milliseconds{kRingSilenceMs});
  ASSERT_FALSE(rings.empty());
  EXPECT_EQ(client_field(rings.back(), "RING"), "0") << rings.back();
  EXPECT_EQ(client_field(rings.back(), "TIME").size(), 8U) << rings.back();  // hh:mm:ss

  for (const auto& [modem_number, said] :
       {std::pair{"P", "PRIVATE"}, std::pair{"O", "OUT-OF-AREA"}}) {
    modem.command(std::string("call NMBR=") + modem_number);
    const std::vector<std::string> lines = client.lines_through("CID: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(client_field(lines.back(), "NMBR"), said) << lines.back();
  }
  quit_foreground_monitor(terminal, kLineLimit);
}

// The resident copy, in a terminal over the user's shell or without one.
class NcidResidentE2e : public NcidE2e, public ::testing::WithParamInterface<std::string> {
 protected:
  NcidResidentE2e() {
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
  }
  ~NcidResidentE2e() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  TestDirectory runtime_{"kestran-runtime"};
};

TEST_P(NcidResidentE2e, TellsAClientTheCall) {
  ModemSimulator modem(directory_.path());
  std::unique_ptr<PtyTerminal> terminal;
  std::unique_ptr<BackgroundProcess> headless;
  if (GetParam() == "InATerminal") {
    terminal = std::make_unique<PtyTerminal>(directory_, std::vector<std::string>{"/I", "/T1"});
  } else {
    headless = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{directory_.executable(), "/I"},
        directory_.path() + "/headless.err", OutputFile::kFresh, directory_.path());
  }
  NcidClient client(port_);
  expect_startup(client);
  expect_call(client, modem);
}

INSTANTIATE_TEST_SUITE_P(Modes, NcidResidentE2e, ::testing::Values("Headless", "InATerminal"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

// The copy without a terminal, its control socket in a runtime directory of the
// test's; what it says goes to headless.err.
class CrowdedCopyE2e : public NcidE2e {
 protected:
  CrowdedCopyE2e() {
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  ~CrowdedCopyE2e() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  // The copy's control socket, once it is there.
  std::string control_socket() const {
    std::string found;
    eventually(
        [&] {
          const std::filesystem::path directory = runtime_.path() / "kestran";
          if (std::filesystem::exists(directory)) {
            for (const auto& entry : std::filesystem::directory_iterator(directory))
              if (found.empty() && entry.path().extension() == ".sock")
                found = entry.path().string();
          }
          return !found.empty();
        },
        kStartLimit, kRetryInterval);
    return found;
  }

  std::string messages() const { return directory_.read_file("headless.err").value_or(""); }

  TestDirectory runtime_{"kestran-runtime"};
};

// A connection to the copy's control socket.
int connect_local(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(static_cast<char*>(address.sun_path), sizeof address.sun_path - 1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Clients that connect and say nothing, or connect and leave at once by the
// hundred, hold up no one: a new NCID client is greeted, a control request is
// answered, and a call is logged and told.
TEST_F(CrowdedCopyE2e, SilentAndVanishingClientsHoldUpNoOne) {
  ModemSimulator modem(directory_.path());
  BackgroundProcess copy({directory_.executable(), "/I"}, directory_.path() + "/headless.err",
                         OutputFile::kFresh, directory_.path());
  NcidClient first(port_);
  expect_startup(first);
  const std::string socket = control_socket();
  ASSERT_FALSE(socket.empty()) << messages();

  constexpr int kSilentClients = 32;
  std::vector<int> silent;
  for (int i = 0; i < kSilentClients; ++i) {
    silent.push_back(connect_local(socket));
    ASSERT_GE(silent.back(), 0) << "client " << i;
  }
  constexpr int kStorms = 100;
  for (int i = 0; i < kStorms; ++i) NcidClient(port_).connected();

  NcidClient next(port_);
  ASSERT_TRUE(next.connected());
  EXPECT_EQ(next.lines_through("210 ").size(), 2U);
  const int asking = connect_local(socket);
  ASSERT_GE(asking, 0);
  ASSERT_EQ(::send(asking, "FIND\n", 5, MSG_NOSIGNAL), 5);
  std::array<char, 32> answer{};
  pollfd readable{asking, POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, static_cast<int>(kLineLimit.count())), 1);
  const ssize_t got = ::recv(asking, answer.data(), answer.size(), 0);
  EXPECT_EQ(std::string(answer.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
            "RESIDENT\n");
  ::close(asking);

  modem.command("call NMBR=8475550001");
  wait_for_logged_calls(directory_, 2, kLineLimit);
  EXPECT_FALSE(first.lines_through("CID: ").empty());
  for (const int fd : silent) ::close(fd);
}

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// CPU time used by a process so far, in clock ticks (user and system).
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  constexpr int kUserTimeField = 11;  // counted from the state, the third field
  for (int i = 0; i < kUserTimeField; ++i) fields >> field;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return user + system;
}

// Out of descriptors (ulimit -n 24) with more clients than it can take, the copy
// rests instead of spinning on the connections it cannot accept, and says so once.
TEST_F(CrowdedCopyE2e, OutOfDescriptorsTheCopyRestsAndSaysSoOnce) {
  ModemSimulator modem(directory_.path());
  BackgroundProcess copy(
      {"/bin/sh", "-c", "ulimit -n 24 && exec " + directory_.executable() + " /I"},
      directory_.path() + "/headless.err", OutputFile::kFresh, directory_.path());
  NcidClient first(port_);
  expect_startup(first);
  constexpr int kClients = 30;
  std::vector<std::unique_ptr<NcidClient>> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<NcidClient>(port_));
  ASSERT_TRUE(eventually([&] { return messages().find("cannot accept") != std::string::npos; },
                         kLineLimit, kRetryInterval))
      << messages();

  // Looked at over a few seconds: a spinning loop would use all of them, and say
  // its failure at every turn.
  const pid_t pid = copy.pid();
  const long before = cpu_ticks(pid);
  const std::size_t lines_before = lines_in(messages());
  constexpr auto kWatched = std::chrono::seconds(3);
  std::this_thread::sleep_for(kWatched);
  const long used = cpu_ticks(pid) - before;
  const long ticks_watched = ::sysconf(_SC_CLK_TCK) * kWatched.count();
  EXPECT_LT(used, ticks_watched / 4) << used << " of " << ticks_watched << " ticks";
  const std::string said = messages();
  EXPECT_LE(lines_in(said) - lines_before, static_cast<std::size_t>(kWatched.count()) + 1) << said;
  std::size_t count = 0;
  for (std::size_t at = 0; (at = said.find("cannot accept", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 1U) << said;

  modem.command("call NMBR=8475550001");
  wait_for_logged_calls(directory_, 2, kLineLimit);
  // Said on standard error just after the log line is written.
  EXPECT_TRUE(eventually([&] { return messages().find("call: ") != std::string::npos; }, kLineLimit,
                         kRetryInterval))
      << messages();
}

}  // namespace
}  // namespace kestran::e2e
