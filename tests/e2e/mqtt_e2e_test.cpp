// MQTT as a user sets it up: kestran.conf's [mqtt] naming a real mosquitto broker
// started by the test on the loopback interface, mosquitto_sub as the subscriber
// (a home automation's stand-in), the modem simulator placing the calls to the real
// kestran. What the subscriber receives, what arrives once a broker that was
// stopped during calls is back, the monitor's "offline" heard once at its end, and
// two monitors with topics of their own side by side on one broker.
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/configuration.h"
#include "tests/e2e/background_process.h"
#include "tests/e2e/modem_simulator.h"
#include "tests/e2e/pty_terminal.h"
#include "tests/e2e/test_config.h"
#include "tests/support/eventually.h"
#include "tests/support/modem_types.h"
#include "tests/support/test_directory.h"

namespace kestran::e2e {
namespace {

// Runs the real kestran against a real broker and watches it from outside, through text files, the
// broker's log and the terminal's screen. A test starts a Broker, writes its address into
// kestran.conf, attaches a Subscriber where it has one, and only then starts the modem simulator
// and kestran. A simulated call goes from the modem to kestran, into CALLER.LOG and through the
// broker into the subscriber's output file. The expected payload takes its date and time from
// CALLER.LOG, so a call must be logged before its line can be built. Nothing signals arrival, so
// the checks poll until a limit passes. The derived fixtures add the resident copy's environment,
// a password or TLS to the same pattern.
constexpr milliseconds kMessageLimit{20000};
constexpr milliseconds kStartLimit{5000};
constexpr milliseconds kPollStep{20};
// Foreground tests wait for this text on the terminal before they let the modem place a call.
constexpr const char* kWaitBox = " KESTRAN-Waiting for a Call... ";
// The expected discovery documents and the client id "kestran-e2e" spell this topic out with a
// hyphen for the slash, so they must change along with it.
constexpr const char* kTopic = "kestran/e2e";

// Returns the first candidate this user may execute, so the order is the preference. An empty
// result means none was found, which the fixtures turn into a skipped test.
std::string found_program(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

const std::string kBrokerProgram = found_program({"/usr/sbin/mosquitto", "/usr/bin/mosquitto"});
const std::string kSubscriberProgram = found_program({"/usr/bin/mosquitto_sub"});
const std::string kPasswordProgram = found_program({"/usr/bin/mosquitto_passwd"});
const std::string kOpensslProgram = found_program({"/usr/bin/openssl"});

// One attempt on a fresh socket, closed again at once; the caller does the repeating. It shows
// only that the port is listening. Nothing of MQTT is spoken, so the same check serves the brokers
// that want a password or TLS.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// mosquitto on 127.0.0.1 with a configuration file of its own in a scratch
// directory, keeping its sessions there across a stop and a start (persistence),
// so that a subscriber's session outlives the broker's absence.
class Broker {
 public:
  // `listener_lines`: more of the listener's settings (a password file, TLS).
  explicit Broker(const std::string& listener_lines = "allow_anonymous true\n")
      : port_(free_loopback_port()) {
    // A mosquitto started as root switches to the user named in its configuration, by default one
    // that could not write into this scratch directory. Naming the current user keeps the log and
    // the sessions writable. A uid without a passwd entry gives a null pointer, hence the
    // fallback.
    const passwd* user = ::getpwuid(::getuid());
    std::string config = "listener " + std::to_string(port_) + " 127.0.0.1\n" +
                         "persistence true\npersistence_location " + directory_.path().string() +
                         "/\n" + "user " + (user != nullptr ? user->pw_name : "root") + "\n";
    // Added after the "listener" line because mosquitto applies settings such as certfile to the
    // listener named before them.
    config += listener_lines;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before start() has the broker read it.
    std::ofstream(directory_.path() / "mosquitto.conf") << config;
    start();
  }

  // Serves the first start and every later one: port, configuration and directory stay the same,
  // so clients find the same broker again. Returns once the port answers. If it does not within
  // kStartLimit, it throws with the broker's log as the message, also out of the constructor.
  void start() {
    // The new process is created before the assignment lets the old one go, so stop() must come
    // before a second start(), or both would want the same port.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kBrokerProgram, "-c",
                                 (directory_.path() / "mosquitto.conf").string()},
        (directory_.path() / "broker.log").string(), OutputFile::kAppended);
    if (!eventually([&] { return accepts_connections(port_); }, kStartLimit, kPollStep))
      throw std::runtime_error(log());
  }
  // Takes the broker down by destroying its process object. The directory and the port number stay
  // for the next start().
  void stop() { process_.reset(); }

  int port() const { return port_; }
  const std::filesystem::path& directory() const { return directory_.path(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Read afresh at each call. The log is appended to across restarts, so it covers all the runs of
  // this broker.
  std::string log() const { return file_text(directory_.path() / "broker.log"); }

 private:
  // Declared before process_ and so destroyed after it: the broker goes first, then the directory
  // it writes into.
  TestDirectory directory_{"mqtt-broker"};
  int port_;
  std::unique_ptr<BackgroundProcess> process_;
};

// mosquitto_sub with a persistent session (QoS 1, its own client id), printing
// "topic payload" lines into a file.
class Subscriber {
 public:
  // Nothing here waits for the subscription to be in place. A test that needs to know waits for a
  // first message, such as the monitor's "online".
  Subscriber(const Broker& broker, const std::string& client_id,
             const std::vector<std::string>& topics, const std::string& output,
             const std::vector<std::string>& credentials = {})
      : output_(output) {
    // "-c" asks the broker to keep the session after a disconnect, which needs the fixed id given
    // with "-i". A later Subscriber with the same id takes up that session and the QoS 1 messages
    // kept for it. "-v" puts the topic in front of the payload, which the searches below rely on.
    std::vector<std::string> arguments{kSubscriberProgram,
                                       "-h",
                                       "127.0.0.1",
                                       "-p",
                                       std::to_string(broker.port()),
                                       "-v",
                                       "-q",
                                       "1",
                                       "-c",
                                       "-i",
                                       client_id};
    // Passed on as they are, so they can be any further options: a user and password in one test,
    // "--cafile" in another.
    arguments.insert(arguments.end(), credentials.begin(), credentials.end());
    for (const std::string& topic : topics) {
      arguments.push_back("-t");
      arguments.push_back(topic);
    }
    process_ = std::make_unique<BackgroundProcess>(arguments, output, OutputFile::kAppended);
  }
  void stop() { process_.reset(); }

  std::string received() const { return file_text(output_); }
  // Counts the lines that begin with `start`, not its appearances inside a payload. The newline
  // put in front lets the first line match like the others: with "a x" and "a y" received, the
  // text is "\na x\na y\n" and "\na " is found at 0 and 4, giving 2.
  std::size_t count(const std::string& start) const {
    const std::string text = "\n" + received();
    std::size_t found = 0;
    for (std::size_t at = text.find("\n" + start); at != std::string::npos;
         at = text.find("\n" + start, at + 1))
      ++found;
    return found;
  }
  // Satisfied by more than `wanted` too. A test that needs an exact number calls count() once
  // nothing more can come.
  bool wait_for_count(const std::string& start, std::size_t wanted) const {
    return eventually([&] { return count(start) >= wanted; }, kMessageLimit, kPollStep);
  }
  // Whether the line came within the limit.
  bool wait_for(const std::string& line) const {
    // The newline makes sure the line is complete: mosquitto_sub may have written only part of it
    // when the file is read.
    return eventually([&] { return received().find(line + "\n") != std::string::npos; },
                      kMessageLimit, kPollStep);
  }

 private:
  std::string output_;
  std::unique_ptr<BackgroundProcess> process_;
};

// Each test gets directories of its own: directory_ is where kestran finds its configuration,
// names and log, scratch_ takes the output of the helper programs.
class MqttE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kBrokerProgram.empty() || kSubscriberProgram.empty())
      GTEST_SKIP() << "mosquitto and mosquitto_sub are not installed (Debian: mosquitto, "
                      "mosquitto-clients)";
#ifndef KESTRAN_HAVE_MQTT
    GTEST_SKIP() << "this kestran is built without libmosquitto";
#endif
    directory_.write_config(test_config_record());  // names from the phone book only
  }

  std::string in_directory(const std::string& name) const {
    return (std::filesystem::path(directory_.path()) / name).string();
  }

  // `more` lands inside the [mqtt] section because it comes last, and it must bring its own line
  // ends. The tests call this before they start kestran.
  void write_mqtt(const Broker& broker, const std::string& more = {}) {
    directory_.write_file("kestran.conf", "[mqtt]\nbroker = " + broker.address() +
                                              "\ntopic = " + kTopic + "\n" + more);
  }

  void wait_for_logged_calls(std::size_t count) {
    // The member function hides the one of the same name in the namespace, so the call has to be
    // qualified.
    e2e::wait_for_logged_calls(directory_, count, kMessageLimit);
  }

  // With the subscriber listening, /N comes up and says it is online, and a call
  // reaches the subscriber as the log has it; then the monitor is quit. `screen` is
  // what it left on the terminal.
  void take_a_call_through(const Broker& broker, const Subscriber& subscriber,
                           std::string& screen) {
    // Declared before the terminal, so the simulator is there before kestran starts and goes only
    // after it.
    ModemSimulator modem(directory_.path());
    PtyTerminal terminal(directory_, {"/N", "/T1"});
    ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9)) << terminal.screen_text();
    // An "online" in the subscriber's file proves the monitor's connection and the subscription at
    // once, so a call placed from here on has its whole way open.
    ASSERT_TRUE(subscriber.wait_for(std::string(kTopic) + "/status online"))
        << subscriber.received() << broker.log();
    modem.command("call NMBR=8475550001");
    // call_line() reads the date and time out of the log, so the call must be in it first.
    wait_for_logged_calls(1);
    EXPECT_TRUE(subscriber.wait_for(call_line(0, "847-555-0001", "NAME NOT RECEIVED")))
        << subscriber.received();
    quit_foreground_monitor(terminal, kMessageLimit);
    // Taken after the monitor has quit, since it reports trouble with the broker at its end. The
    // screen comes back through a parameter because googletest's ASSERT macros need a function
    // that returns void.
    screen = terminal.screen_text();
  }

  // The payload of a call as the log has it: the log line's date and time.
  std::string call_line(std::size_t index, const std::string& number, const std::string& name) {
    // The call at `index`, counted from 0, must already be logged; without its line there is no
    // date or time to cut out.
    const std::string log = directory_.read_file("CALLER.LOG").value_or("");
    std::size_t start = 0;
    // Each round moves past one line end: index 0 stays at the start of the log, index 1 begins
    // after the first newline.
    for (std::size_t i = 0; i < index; ++i) start = log.find('\n', start) + 1;
    // The log has fixed columns: in "03/21/95    02:30pm" the date is the 8 characters from 0,
    // then come four spaces, and the time is the 7 characters from 12.
    const std::string date = log.substr(start, 8);
    const std::string time = log.substr(start + 12, 7);
    return std::string(kTopic) + "/call {\"event_type\":\"incoming_call\",\"date\":\"" + date +
           "\",\"time\":\"" + time + "\",\"number\":\"" + number + "\",\"name\":\"" + name + "\"}";
  }

  // Unlike Subscriber::count(), this finds `part` anywhere in a line.
  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++found;
    return found;
  }

  // Once the monitor has ended: it said goodbye (the broker's "disconnected", not
  // "closed its connection"), so the subscriber heard "offline" from it alone, not
  // again from its will. A mark published after the broker had let it go shows
  // that all that could come has come.
  void expect_offline_once(const Broker& broker, const Subscriber& subscriber,
                           const std::string& client_id) {
    const std::string goodbye = "Client " + client_id + " disconnected.";
    // Either ending stops the wait, so a monitor that just dropped its connection is reported by
    // the check below at once and not after the full limit.
    eventually(
        [&] {
          const std::string said = broker.log();
          return said.find(goodbye) != std::string::npos ||
                 said.find("Client " + client_id + " closed its connection") != std::string::npos;
        },
        kMessageLimit, kPollStep);
    EXPECT_NE(broker.log().find(goodbye), std::string::npos) << broker.log();
    BackgroundProcess mark(
        {found_program({"/usr/bin/mosquitto_pub"}), "-h", "127.0.0.1", "-p",
         std::to_string(broker.port()), "-t", std::string(kTopic) + "/mark", "-m", "done"},
        (scratch_.path() / "mark.txt").string(), OutputFile::kAppended);
    mark.wait();
    // Needs a subscriber to the whole tree under kTopic; one that listens to "/call" alone would
    // never see the mark.
    ASSERT_TRUE(subscriber.wait_for(std::string(kTopic) + "/mark done")) << subscriber.received();
    EXPECT_EQ(subscriber.count(std::string(kTopic) + "/status offline"), 1U)
        << subscriber.received();
  }

  TestDirectory scratch_{"mqtt-e2e"};
  ProgramDirectory directory_;
};

TEST_F(MqttE2e, TheSubscriberGetsTheCallsJsonTheStatusAndTheDiscoveryDocuments) {
  Broker broker;
  // "é" is 0x82 in names.dat's code page; the quotes must reach JSON escaped.
  directory_.write_file("names.dat", "8475550001,JOSE \"PEPE\" M\x82NDEZ\r\n");
  write_mqtt(broker, "discovery = homeassistant\n");
  const std::string output = (scratch_.path() / "sub.txt").string();
  // Attached before kestran starts, so the first discovery documents are in the file and a later
  // second one can be told from them.
  Subscriber subscriber(broker, "e2e-watcher", {std::string(kTopic) + "/#", "homeassistant/#"},
                        output);
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  ASSERT_TRUE(subscriber.wait_for(std::string(kTopic) + "/status online"))
      << subscriber.received() << broker.log();
  // The document is compared as text, so the order of its keys and the absence of spaces count as
  // well.
  ASSERT_TRUE(subscriber.wait_for(
      "homeassistant/event/kestran-e2e/call/config {\"name\":\"Call\","
      "\"unique_id\":\"kestran_kestran-e2e_call\","
      "\"state_topic\":\"kestran/e2e/call\",\"event_types\":[\"incoming_call\",\"blocked_call\"],"
      "\"icon\":\"mdi:phone-incoming\",\"availability_topic\":\"kestran/e2e/status\","
      "\"payload_available\":\"online\",\"payload_not_available\":\"offline\","
      "\"device\":{\"identifiers\":[\"kestran_kestran-e2e\"],\"name\":\"KESTRAN kestran/e2e\","
      "\"manufacturer\":\"KESTRAN\",\"model\":\"Caller-ID monitor\"}}"))
      << subscriber.received();
  EXPECT_NE(subscriber.received().find("homeassistant/sensor/kestran-e2e/last_caller/config {"),
            std::string::npos)
      << subscriber.received();

  modem.command("call NMBR=8475550001");
  wait_for_logged_calls(1);
  // Three backslashes and a quote in the source are a backslash and a quote in the payload, as
  // JSON writes a quote inside a string.
  const std::string call = call_line(0, "847-555-0001", "JOSE \\\"PEPE\\\" MÉNDEZ");
  // 0x82 is "é": the expectation is written with its own UTF-8.
  const std::string expected = call.substr(0, call.find("MÉNDEZ")) + "M\u00e9NDEZ\"}";
  EXPECT_TRUE(subscriber.wait_for(expected)) << subscriber.received();
  // The same payload under another topic. The first space in `expected` is the one after the
  // topic, so the cut keeps that space and the whole JSON.
  const std::string last_call =
      std::string(kTopic) + "/last_call" + expected.substr(expected.find(' '));
  EXPECT_TRUE(subscriber.wait_for(last_call)) << subscriber.received();

  // Home Assistant starting again asks for the documents again.
  BackgroundProcess announce(
      {found_program({"/usr/bin/mosquitto_pub"}), "-h", "127.0.0.1", "-p",
       std::to_string(broker.port()), "-t", "homeassistant/status", "-m", "online"},
      (scratch_.path() / "pub.txt").string(), OutputFile::kAppended);
  // The document sent at the start is the first; a count of 2 therefore needs one sent after the
  // announcement.
  EXPECT_TRUE(subscriber.wait_for_count("homeassistant/event/kestran-e2e/call/config {", 2))
      << subscriber.received();
  EXPECT_TRUE(subscriber.wait_for_count("homeassistant/sensor/kestran-e2e/last_caller/config {", 2))
      << subscriber.received();
  quit_foreground_monitor(terminal, kMessageLimit);
  expect_offline_once(broker, subscriber, "kestran-e2e");
}

// Two monitors, each with its modem and its own topic ending alike, on one broker:
// each keeps its one connection and its own entities, and /Q names the client id.
TEST_F(MqttE2e, TwoMonitorsWithTopicsOfTheirOwnShareOneBroker) {
  Broker broker;
  ProgramDirectory upstairs;
  ConfigRecord record = default_config_record();
  record.modem_type = kDirectDevice;
  upstairs.write_config(record);
  // Both topics end in "office". A client id made from the last level alone would be the same for
  // both, and an MQTT broker closes the older connection when a second client comes with its id.
  directory_.write_file("kestran.conf",
                        "[mqtt]\nbroker = " + broker.address() +
                            "\ntopic = kestran/office\ndiscovery = homeassistant\n");
  upstairs.write_file("kestran.conf", "[mqtt]\nbroker = " + broker.address() +
                                          "\ntopic = upstairs/office\ndiscovery = homeassistant\n");
  Subscriber subscriber(broker, "e2e-two", {"kestran/#", "upstairs/#", "homeassistant/#"},
                        (scratch_.path() / "sub.txt").string());
  ModemSimulator office_modem(directory_.path());
  ModemSimulator upstairs_modem(upstairs.path());
  PtyTerminal office(directory_, {"/N", "/T1"});
  PtyTerminal upstairs_monitor(upstairs, {"/N", "/T1"});
  ASSERT_TRUE(office.wait_for_text(kWaitBox, 9));
  ASSERT_TRUE(upstairs_monitor.wait_for_text(kWaitBox, 9));
  ASSERT_TRUE(subscriber.wait_for("kestran/office/status online")) << broker.log();
  ASSERT_TRUE(subscriber.wait_for("upstairs/office/status online")) << broker.log();

  office_modem.command("call NMBR=8475550001");
  upstairs_modem.command("call NMBR=3125550142");
  EXPECT_TRUE(subscriber.wait_for_count("kestran/office/call {", 1)) << subscriber.received();
  EXPECT_TRUE(subscriber.wait_for_count("upstairs/office/call {", 1)) << subscriber.received();
  for (const std::string id : {"kestran-office", "upstairs-office"}) {
    EXPECT_TRUE(subscriber.wait_for_count("homeassistant/event/" + id + "/call/config {", 1))
        << subscriber.received();
    EXPECT_NE(subscriber.received().find("\"unique_id\":\"kestran_" + id + "_call\""),
              std::string::npos)
        << subscriber.received();
  }
  {
    // Another kestran in the office's directory, run while the office monitor is still up. The
    // block ends it before the monitors are quit.
    PtyTerminal information(directory_, {"/Q"});
    EXPECT_TRUE(information.wait_for_text("MQTT on as kestran-office", 11, kMessageLimit))
        << information.screen_text();
    information.press_enter();
    EXPECT_TRUE(information.wait_for_exit(kMessageLimit));
  }
  quit_foreground_monitor(office, kMessageLimit);
  quit_foreground_monitor(upstairs_monitor, kMessageLimit);
  // Each connected once: neither was thrown out for the other.
  const std::string log = broker.log();
  // mosquitto logs these words when a client arrives with an id in use. The loop below finds one
  // connection line for each id; a reconnect would add a second. The spaces around the id keep it
  // from matching inside a longer one.
  EXPECT_EQ(log.find("already connected"), std::string::npos) << log;
  for (const std::string id : {"kestran-office", "upstairs-office"})
    EXPECT_EQ(occurrences(log, " as " + id + " "), 1U) << log;
}

TEST_F(MqttE2e, CallsWhileTheBrokerIsAwayArriveInOrderOnceItIsBack) {
  Broker broker;
  directory_.write_file("names.dat",
                        "8475550001,FIRST\r\n3125550142,SECOND\r\n2065550199,THIRD\r\n");
  write_mqtt(broker);
  // Separate files for the two subscribers, so a call received before the stop cannot pass for one
  // delivered after it.
  const std::string before = (scratch_.path() / "before.txt").string();
  const std::string after = (scratch_.path() / "after.txt").string();
  // The exact topic without a wildcard, so neither the status nor last_call gets into the files.
  const std::vector<std::string> calls{std::string(kTopic) + "/call"};
  auto subscriber = std::make_unique<Subscriber>(broker, "e2e-session", calls, before);
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));

  modem.command("call NMBR=8475550001");
  wait_for_logged_calls(1);
  ASSERT_TRUE(subscriber->wait_for(call_line(0, "847-555-0001", "FIRST")))
      << subscriber->received();

  subscriber->stop();  // its session stays with the broker
  broker.stop();
  modem.command("call NMBR=3125550142");
  // Waiting for each call to be logged before the next is placed fixes the order that is checked
  // at the end.
  wait_for_logged_calls(2);
  modem.command("call NMBR=2065550199");
  wait_for_logged_calls(3);

  broker.start();
  // The same client id takes up the stored session, so it does not matter whether the monitor or
  // this subscriber reaches the broker first: QoS 1 messages for it are kept until it is back.
  subscriber = std::make_unique<Subscriber>(broker, "e2e-session", calls, after);
  const std::string second = call_line(1, "312-555-0142", "SECOND");
  const std::string third = call_line(2, "206-555-0199", "THIRD");
  // Waits for the later call only. If the order holds, the earlier one is in the file by then, and
  // one reading of it serves both checks.
  ASSERT_TRUE(subscriber->wait_for(third)) << subscriber->received() << broker.log();
  const std::string received = subscriber->received();
  ASSERT_NE(received.find(second + "\n"), std::string::npos) << received;
  EXPECT_LT(received.find(second + "\n"), received.find(third + "\n")) << received;
  quit_foreground_monitor(terminal, kMessageLimit);
  // The user is told the connection went and calls waited.
  EXPECT_NE(terminal.screen_text().find("connection lost"), std::string::npos);
}

// The resident copy, over a shell in a terminal and without any terminal: the
// calls reach the broker the same way.
class MqttResident : public MqttE2e, public ::testing::WithParamInterface<std::string> {
 protected:
  MqttResident() {
    // The XDG convention wants the runtime directory open to its owner alone. The environment is
    // set in the constructor, before the test starts any kestran, so the resident copy and the
    // later /Q and /U runs all inherit the same directory.
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
  }
  // The directory goes with this fixture, so later tests must not inherit its path.
  ~MqttResident() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  TestDirectory runtime_{"kestran-runtime"};
};

TEST_P(MqttResident, PublishesEachCall) {
  Broker broker;
  directory_.write_file("names.dat", "8475550001,JOHN Q PUBLIC\r\n");
  write_mqtt(broker);
  Subscriber subscriber(broker, "e2e-resident", {std::string(kTopic) + "/#"},
                        (scratch_.path() / "sub.txt").string());
  ModemSimulator modem(directory_.path());
  // One of the two is filled, depending on the mode. Both are declared out here so that the
  // resident copy lives on after the branch that starts it.
  std::unique_ptr<PtyTerminal> terminal;
  std::unique_ptr<BackgroundProcess> headless;
  if (GetParam() == "Headless") {
    headless = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{directory_.executable(), "--headless", "/I"},
        (scratch_.path() / "headless.txt").string(), OutputFile::kAppended);
  } else {
    terminal = std::make_unique<PtyTerminal>(directory_, std::vector<std::string>{"/I", "/T1"});
  }
  // Without a terminal there is no waiting box to look for, so in both modes the "online" status
  // is the sign that calls can be placed.
  ASSERT_TRUE(subscriber.wait_for(std::string(kTopic) + "/status online"))
      << subscriber.received() << file_text(scratch_.path() / "headless.txt");
  modem.command("call NMBR=8475550001");
  wait_for_logged_calls(1);
  EXPECT_TRUE(subscriber.wait_for(call_line(0, "847-555-0001", "JOHN Q PUBLIC")))
      << subscriber.received();
  {
    // /Q asks the running copy, whose broker is connected.
    PtyTerminal information(directory_, {"/Q"});
    EXPECT_TRUE(information.wait_for_text("hook off, NCID off, MQTT connected", 11, kMessageLimit))
        << information.screen_text();
    information.press_enter();
    EXPECT_TRUE(information.wait_for_exit(kMessageLimit));
  }
  // Refused while the call's window is up (a second with /T1).
  CapturedRun removal = run_without_terminal(directory_, {"/U"});
  // Each attempt is a new run of /U, and `removal` keeps the text of the latest one for the check
  // below.
  eventually_doing(
      [&] { removal = run_without_terminal(directory_, {"/U"}); },
      [&] { return removal.err.find("PROGRAM UNINSTALLED FROM MEMORY") != std::string::npos; },
      kMessageLimit, milliseconds{200});
  EXPECT_NE(removal.err.find("PROGRAM UNINSTALLED FROM MEMORY"), std::string::npos) << removal.err;
  // Only the arrival of "offline" is checked here, not whether it came from the copy's goodbye or
  // from its will.
  EXPECT_TRUE(subscriber.wait_for(std::string(kTopic) + "/status offline"))
      << subscriber.received();
}

// The parameter doubles as the test's name and as the mode PublishesEachCall compares with
// "Headless", so a rename has to be made in both places.
INSTANTIATE_TEST_SUITE_P(Modes, MqttResident, ::testing::Values("Headless", "InATerminal"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return param_info.param;
                         });

// A broker that wants a user name and password: mosquitto_passwd writes its file.
class PasswordBroker : public MqttE2e {
 protected:
  void SetUp() override {
    MqttE2e::SetUp();
    // GTEST_SKIP in the base returns only from the base's SetUp(), so without this line the setup
    // would go on with a program that is not there.
    if (IsSkipped()) return;
    if (kPasswordProgram.empty()) GTEST_SKIP() << "mosquitto_passwd is not installed";
    const std::string passwords = (scratch_.path() / "broker.passwords").string();
    BackgroundProcess made({kPasswordProgram, "-b", "-c", passwords, "kestran", kPassword},
                           (scratch_.path() / "passwd.txt").string(), OutputFile::kAppended);
    // The password file must be complete before the broker below starts and reads it.
    made.wait();
    broker_ = std::make_unique<Broker>("allow_anonymous false\npassword_file " + passwords + "\n");
  }

  void write_password(const std::string& password) {
    // The file ends in a newline, as an editor would leave it. The login with the right password
    // works only if kestran does not count that newline as part of it.
    directory_.write_file("mqtt.password", password + "\n");
    std::filesystem::permissions(
        in_directory("mqtt.password"),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    write_mqtt(*broker_,
               "username = kestran\npassword_file = " + in_directory("mqtt.password") + "\n");
  }

  static constexpr const char* kPassword = "Corr3ct-h0rse";
  std::unique_ptr<Broker> broker_;
};

TEST_F(PasswordBroker, TakesTheCallsWithTheUsersPassword) {
  write_password(kPassword);
  // The broker turns anonymous clients away, so the subscriber has to log in as well.
  Subscriber subscriber(*broker_, "e2e-password", {std::string(kTopic) + "/#"},
                        (scratch_.path() / "sub.txt").string(), {"-u", "kestran", "-P", kPassword});
  std::string screen;
  take_a_call_through(*broker_, subscriber, screen);
  // A connection that works leaves no word about MQTT on the screen.
  EXPECT_EQ(screen.find("MQTT"), std::string::npos) << screen;
}

TEST_F(PasswordBroker, AWrongPasswordIsReportedAndNeverShown) {
  write_password("wr0ng-Pass");
  ModemSimulator modem(directory_.path());
  PtyTerminal terminal(directory_, {"/N", "/T1"});
  ASSERT_TRUE(terminal.wait_for_text(kWaitBox, 9));
  modem.command("call NMBR=8475550001");
  // The call must be logged although the broker refuses the monitor.
  wait_for_logged_calls(1);
  // The refusal is on the broker's side at once; the monitor tells it at the end.
  eventually([&] { return broker_->log().find("not authorised") != std::string::npos; },
             kMessageLimit, kPollStep);
  quit_foreground_monitor(terminal, kMessageLimit);
  std::string screen = terminal.screen_text();
  // A message longer than a row is broken over two, so the row ends are taken out before it is
  // searched for.
  screen.erase(std::remove(screen.begin(), screen.end(), '\n'), screen.end());
  EXPECT_NE(screen.find("MQTT " + broker_->address() + ": refused: "), std::string::npos) << screen;
  // Only the front of the password is looked for, so a shortened copy of it would be found too.
  EXPECT_EQ(screen.find("wr0ng"), std::string::npos) << screen;
}

// A broker that speaks TLS only, its certificate (for 127.0.0.1) signed by a CA the
// test makes with openssl.
class TlsBroker : public MqttE2e {
 protected:
  void SetUp() override {
    MqttE2e::SetUp();
    if (IsSkipped()) return;
    if (kOpensslProgram.empty()) GTEST_SKIP() << "openssl is not installed";
    const std::string log = in_scratch("openssl.log");
    // "-x509" makes a self-signed certificate instead of a request, and "-nodes" leaves the key
    // without a passphrase, so neither openssl nor the broker stops to ask for one.
    run({kOpensslProgram, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         in_scratch("ca.key"), "-out", in_scratch("ca.crt"), "-days", "2", "-subj",
         "/CN=KESTRAN test CA"},
        log);
    run({kOpensslProgram, "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
         in_scratch("server.key"), "-out", in_scratch("server.csr"), "-subj", "/CN=127.0.0.1"},
        log);
    // A client that connects to an address checks it against the certificate's IP entries. Signing
    // does not carry extensions over from the request by default, so the entry is handed to the
    // signing step in a file.
    std::ofstream(in_scratch("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
    run({kOpensslProgram, "x509", "-req", "-in", in_scratch("server.csr"), "-CA",
         in_scratch("ca.crt"), "-CAkey", in_scratch("ca.key"), "-CAcreateserial", "-out",
         in_scratch("server.crt"), "-days", "2", "-extfile", in_scratch("server.ext")},
        log);
    broker_ = std::make_unique<Broker>("allow_anonymous true\ncafile " + in_scratch("ca.crt") +
                                       "\ncertfile " + in_scratch("server.crt") + "\nkeyfile " +
                                       in_scratch("server.key") + "\n");
  }

  std::string in_scratch(const std::string& name) const {
    return (scratch_.path() / name).string();
  }
  // Waits for each program to end, since every step reads files that the one before it wrote.
  static void run(const std::vector<std::string>& arguments, const std::string& log) {
    BackgroundProcess(arguments, log, OutputFile::kAppended).wait();
  }

  std::unique_ptr<Broker> broker_;
};

// The broker's only listener speaks TLS, so the arrival of "online" and of the call is itself the
// proof that kestran used it.
TEST_F(TlsBroker, TakesTheCallsOverTls) {
  write_mqtt(*broker_, "tls_ca = " + in_scratch("ca.crt") + "\n");
  Subscriber subscriber(*broker_, "e2e-tls", {std::string(kTopic) + "/#"}, in_scratch("sub.txt"),
                        {"--cafile", in_scratch("ca.crt")});
  std::string screen;
  take_a_call_through(*broker_, subscriber, screen);
}

}  // namespace
}  // namespace kestran::e2e
