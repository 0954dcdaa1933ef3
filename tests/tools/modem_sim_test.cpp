// The modem simulator as the program meets it: a process that publishes its
// pseudo-terminal, answers AT commands on the slave side, and places calls when
// told on its standard input, its control FIFO or its script. Waits are bounded:
// bytes that have not come within kPatience fail the test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestran::eventually;
using kestran::file_text;
using kestran::kPatience;
using kestran::TestDirectory;

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kRing = "\r\nRING\r\n";

// A running simulator: its standard input to command it, the slave side opened as
// the program would open it.
class ModemSim {
 public:
  explicit ModemSim(const std::vector<std::string>& options) {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    if (pipe(input.data()) != 0 || pipe(output.data()) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      for (int fd : {input[0], input[1], output[0], output[1]}) {
        close(fd);
      }
      std::vector<char*> argv{const_cast<char*>(KESTRAN_MODEM_SIM)};
      for (const std::string& option : options) {
        argv.push_back(const_cast<char*>(option.c_str()));
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    commands_ = input[1];
    announcements_ = output[0];
    slave_path_ = read_first_line();
    if (!slave_path_.empty()) {
      slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
  }
  ~ModemSim() {
    if (slave_ >= 0) {
      close(slave_);
    }
    if (commands_ >= 0) {
      close(commands_);
    }
    if (announcements_ >= 0) {
      close(announcements_);
    }
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      if (!wait_for_exit()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  ModemSim(const ModemSim&) = delete;
  ModemSim& operator=(const ModemSim&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  bool ready() const { return slave_ >= 0; }

  void command(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(commands_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(slave_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the modem sends, up to and including `count` bytes.
  std::string read_bytes(std::size_t count) {
    std::string bytes;
    eventually([&] {
      std::array<char, 512> chunk{};
      const ssize_t length =
          read(slave_, chunk.data(), std::min(chunk.size(), count - bytes.size()));
      if (length > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(length));
      }
      return bytes.size() >= count;
    });
    return bytes;
  }
  // Types a command line and reads the answer, which is expected to be `expected`.
  std::string dialogue(const std::string& typed, const std::string& expected) {
    type(typed);
    return read_bytes(expected.size());
  }
  // Everything up to and including `marker`, which the caller had the simulator
  // send after everything else: any byte before it came although none was due.
  std::string read_through(const std::string& marker) {
    std::string bytes;
    eventually([&] {
      std::array<char, 512> chunk{};
      const ssize_t length = read(slave_, chunk.data(), chunk.size());
      if (length > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(length));
      }
      return bytes.ends_with(marker);
    });
    return bytes;
  }
  // The exit status once the process has ended, or -1 when it did not end in time.
  int exit_status() {
    if (!exited_ && !wait_for_exit()) {
      return -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  std::string read_first_line() {
    std::string line;
    eventually([&] {
      pollfd watched{announcements_, POLLIN, 0};
      char c = 0;
      while (poll(&watched, 1, 0) == 1 && read(announcements_, &c, 1) == 1) {
        if (c == '\n') {
          return true;
        }
        line.push_back(c);
      }
      return false;
    });
    return line;
  }
  bool wait_for_exit() {
    exited_ = eventually([&] { return waitpid(pid_, &status_, WNOHANG) == pid_; });
    return exited_;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int announcements_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  bool exited_ = false;
  int status_ = 0;
};

TEST(ModemSimTest, AnswersTheDialogueLikeAHayesModem) {
  ModemSim sim({});
  ASSERT_TRUE(sim.ready());
  // Echo on at first: the command comes back before the answer.
  EXPECT_EQ(sim.dialogue("AT Z\r", "AT Z\r" + kOk), "AT Z\r" + kOk);
  EXPECT_EQ(sim.dialogue("AT E\r", "AT E\r" + kOk), "AT E\r" + kOk);

  struct Exchange {
    std::string typed;
    std::string answer;
  };
  const Exchange echo_off[] = {
      {"AT\r", kOk},          {"AT H\r", kOk},         {"AT #CID=1\r", kOk}, {"at %ccid=1\r", kOk},
      {"AT #c I d=1\r", kOk},  // blanks are no part of any command
      {"ATE0H\r", kOk},       {"AT #CID=2\r", kError}, {"AT X\r", kError},   {"ATE1\r", kOk},
  };
  for (const Exchange& exchange : echo_off) {
    SCOPED_TRACE(exchange.typed);
    EXPECT_EQ(sim.dialogue(exchange.typed, exchange.answer), exchange.answer);
  }
  EXPECT_EQ(sim.dialogue("AT\r", "AT\r" + kOk), "AT\r" + kOk) << "ATE1 put the echo back";
  EXPECT_EQ(sim.dialogue("ATE\r", "ATE\r" + kOk), "ATE\r" + kOk);
  EXPECT_EQ(sim.dialogue("ATZ\r", kOk), kOk);
  EXPECT_EQ(sim.dialogue("AT\r", "AT\r" + kOk), "AT\r" + kOk) << "ATZ put the echo back";
}

TEST(ModemSimTest, CallerIdAnswerFollowsTheOptions) {
  struct Case {
    std::vector<std::string> options;
    std::string typed;
    std::string answer;
  };
  const Case cases[] = {
      {{"--no-echo", "--cid-reply", "error"}, "AT #CID=1\r", kError},
      {{"--no-echo", "--cid-commands=+VCID=1,#CC"}, "AT+vcid=1\r", kOk},
      {{"--no-echo", "--cid-commands=+VCID=1,#CC"}, "AT #CID=1\r", kError},
      // Silent: nothing for the Caller-ID command; the AT after it is answered.
      {{"--no-echo", "--cid-reply=silent"}, "AT #CID=1\rAT\r", kOk},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.typed + " with " + entry.options.back());
    ModemSim sim(entry.options);
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(sim.dialogue(entry.typed, entry.answer), entry.answer);
    sim.command("raw MARK");
    EXPECT_EQ(sim.read_through("MARK\r\n"), "MARK\r\n") << "nothing more before the marker";
  }
}

TEST(ModemSimTest, SilentModemSendsNothingButLogsWhatItGot) {
  TestDirectory directory{"kestran-sim"};
  const fs::path log = directory.path() / "received.log";
  ModemSim sim({"--silent", "--log", log.string()});
  ASSERT_TRUE(sim.ready());
  const std::string typed = "AT Z\rAT\rAT #CID=1\r";
  sim.type(typed);
  ASSERT_TRUE(eventually([&] { return file_text(log) == typed; })) << file_text(log);
  // Everything it had to say about those lines is said by now; the marker comes after.
  sim.command("raw MARK");
  EXPECT_EQ(sim.read_through("MARK\r\n"), "MARK\r\n");
}

TEST(ModemSimTest, PlacesCallsWithTheBytesOfARealModem) {
  struct Case {
    std::string command;
    std::string bytes;
  };
  const Case cases[] = {
      {"call DATE=1015 TIME=2038 NMBR=8475550001 NAME=U.S.ROBOTICS",
       kRing + "\r\nDATE = 1015\r\nTIME = 2038\r\nNMBR = 8475550001\r\nNAME = U.S.ROBOTICS\r\n" +
           kRing},
      {"call NMBR=P \"NAME=JOHN Q PUBLIC\" MESG=\"OUT OF AREA\"",
       kRing + "\r\nNMBR = P\r\nNAME = JOHN Q PUBLIC\r\nMESG = OUT OF AREA\r\n" + kRing},
      {"call NMBR=O", kRing + "\r\nNMBR = O\r\n" + kRing},
      {"ring", kRing},
      {"rings 2", kRing + kRing},
      {"raw NMBR=5551234\\x01\\x80", "NMBR=5551234\x01\x80\r\n"},
      {"send NMBR = 1\\r", "NMBR = 1\r"},
      {"long 30", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD\r\n"},
  };
  ModemSim sim({"--no-echo"});
  ASSERT_TRUE(sim.ready());
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.command);
    sim.command(entry.command);
    EXPECT_EQ(sim.read_bytes(entry.bytes.size()), entry.bytes);
  }

  constexpr std::size_t kNoise = 512;
  sim.command("noise " + std::to_string(kNoise));
  const std::string noise = sim.read_bytes(kNoise);
  ASSERT_EQ(noise.size(), kNoise);
  EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [](char c) { return (c & 0x80) != 0; }));
  EXPECT_TRUE(std::any_of(noise.begin(), noise.end(), [](char c) { return c > 0 && c < ' '; }));
  sim.command("raw MARK");
  EXPECT_EQ(sim.read_through("MARK\r\n"), "MARK\r\n") << "nothing more before the marker";
}

// A ringing call rings at the cadence until the line is taken off hook; the
// events file tells when each ring and each hook command came.
TEST(ModemSimTest, OffHookEndsTheRingingAndEveryHookCommandIsRecorded) {
  TestDirectory directory{"kestran-sim"};
  const fs::path events = directory.path() / "events.txt";
  ModemSim sim({"--no-echo", "--events", events.string(), "--ring-interval", "500"});
  ASSERT_TRUE(sim.ready());
  sim.command("ringing NMBR=8005551234");
  EXPECT_EQ(sim.read_bytes(kRing.size() + 21), kRing + "\r\nNMBR = 8005551234\r\n");
  EXPECT_EQ(sim.dialogue("ATH1\r", kOk), kOk);
  EXPECT_EQ(sim.dialogue("ATH0\r", kOk), kOk);
  std::this_thread::sleep_for(1200ms);  // two more rings' time
  sim.command("raw MARK");
  EXPECT_EQ(sim.read_through("MARK\r\n"), "MARK\r\n") << "no ring after the off-hook";

  std::istringstream lines(file_text(events));
  std::vector<std::string> what;
  std::vector<long> at;
  long ms = 0;
  for (std::string event; lines >> ms >> event;) {
    what.push_back(event);
    at.push_back(ms);
  }
  EXPECT_EQ(what, (std::vector<std::string>{"ringing", "off-hook", "on-hook"}));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

// Refused, the off-hook leaves the call ringing at its cadence.
TEST(ModemSimTest, AnOffHookErrorLeavesTheLineRinging) {
  ModemSim sim({"--no-echo", "--offhook-reply", "error", "--ring-interval", "500"});
  ASSERT_TRUE(sim.ready());
  sim.command("ringing NMBR=8005551234");
  EXPECT_EQ(sim.read_bytes(kRing.size() + 21), kRing + "\r\nNMBR = 8005551234\r\n");
  EXPECT_EQ(sim.dialogue("ATH1\r", kError), kError);
  EXPECT_EQ(sim.read_bytes(kRing.size()), kRing);
}

TEST(ModemSimTest, LinkControlFifoScriptAndQuit) {
  TestDirectory directory{"kestran-sim"};
  const fs::path link = directory.path() / "COM1";
  const fs::path control = directory.path() / "control";
  const fs::path script = directory.path() / "calls.txt";
  std::ofstream(script) << "# one call once the program has switched Caller-ID on\n"
                           "wait-cid\n"
                           "call NMBR=8475550001\n";
  ModemSim sim({"--no-echo", "--link", link.string(), "--control", control.string(), "--script",
                script.string()});
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(fs::read_symlink(link).string(), sim.slave_path());

  EXPECT_EQ(sim.dialogue("AT #CID=1\r", kOk), kOk);
  const std::string call = kRing + "\r\nNMBR = 8475550001\r\n" + kRing;
  EXPECT_EQ(sim.read_bytes(call.size()), call);

  std::ofstream(control) << "ring\nquit\n";
  EXPECT_EQ(sim.read_bytes(kRing.size()), kRing);
  EXPECT_EQ(sim.exit_status(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(control));
}

TEST(ModemSimTest, LoopedScriptRunsAgainAndAgain) {
  TestDirectory directory{"kestran-sim"};
  const fs::path script = directory.path() / "ticks.txt";
  std::ofstream(script) << "sleep 1\nraw TICK\n";
  ModemSim sim({"--script", script.string(), "--loop"});
  ASSERT_TRUE(sim.ready());
  const std::string three_rounds = "TICK\r\nTICK\r\nTICK\r\n";
  EXPECT_EQ(sim.read_bytes(three_rounds.size()), three_rounds);
}

// What the simulator says on standard error, and its exit status, for options it
// cannot take: it never starts a modem on a half-understood command line.
TEST(ModemSimTest, WrongOptionsAreNamedAndEndWithTheUsage) {
  struct Case {
    std::string options;
    std::string said;
  };
  const Case cases[] = {
      {"--bogus", "unknown option '--bogus'"},
      {"stray", "unknown option 'stray'"},
      {"--link", "--link needs a value"},
      {"--no-echo=1", "--no-echo takes no value"},
      {"--seed x", "--seed needs a number"},
      {"--cid-reply=maybe", "--cid-reply is ok, error or silent"},
      {"--loop", "--loop needs --script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string command =
        std::string("'") + KESTRAN_MODEM_SIM + "' " + c.options + " </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> chunk{};
    while (fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) {
      output += chunk.data();
    }
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(output.starts_with("kestran-modem-sim: " + c.said + "\nUsage: ")) << output;
  }
  // The usual forms still work: a value after "=" or as the next argument.
  ModemSim sim({"--no-echo", "--seed=7", "--cid-reply", "ok"});
  EXPECT_TRUE(sim.ready());
}

}  // namespace
