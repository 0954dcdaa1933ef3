// The control socket of the resident copy, over real sockets in a temporary runtime
// directory: which directories it trusts, the questions and answers between a
// resident copy and a later start, a socket left behind by a copy that is gone,
// and peers of another user on either end.
#include "platform/control_socket.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/accept_backoff.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_directory.h"

namespace kestran {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr int kChildCannotSwitchUser = 77;
// Longer than the asking side waits for its answer, so that it always finishes.
constexpr std::chrono::seconds kAskingLimit{20};

// A clock whose only concern here is which descriptors it is asked to watch.
struct Answered {
  int removals = 0;
  bool removable = true;
  bool gives_way = false;  // what keeps it from being removable ends when asked
  int ways_asked = 0;
  std::vector<std::string> reports;
  std::string status = "hook on, MQTT connected";
};

ResidentControlHooks hooks_for(Answered& answered) {
  return {[&answered] { return answered.removable; }, [&answered] { ++answered.removals; },
          [&answered](const std::string& line) { answered.reports.push_back(line); },
          [&answered] { return answered.status; },
          [&answered] {
            ++answered.ways_asked;
            return answered.gives_way;
          }};
}

class ControlSocketTest : public ::testing::Test {
 protected:
  ControlSocketTest() {
    // No test creates this directory: it serves as the text from which the socket's name is made.
    place_.program_directory = "/opt/kestran";
    place_.runtime_directory = (runtime_.path() / "run").string();
    fs::create_directory(*place_.runtime_directory);
    // The mode create_directory gives depends on the umask, so 0700 is set explicitly and the
    // tests do not vary with the user's settings.
    fs::permissions(*place_.runtime_directory, fs::perms::owner_all);
  }

  std::unique_ptr<ResidentControl> listen(Answered& answered) {
    auto made = ResidentControl::listen(place_, loop_, hooks_for(answered));
    if (auto* error = std::get_if<PlatformError>(&made)) {
      ADD_FAILURE() << error->message();
      return nullptr;
    }
    return std::move(std::get<0>(made));
  }

  // Runs `asking` on a thread of its own while the resident copy answers here, as
  // its event loop would.
  template <typename Asking>
  auto while_answering(ResidentControl& control, Asking asking) {
    std::atomic<bool> done = false;
    decltype(asking()) result{};
    std::thread asker([&] {
      result = asking();
      done = true;
    });
    EXPECT_TRUE(eventually_doing(
        [&] {
          loop_.wait_for_input(0);
          control.run_background();
        },
        [&] { return done.load(); }, kAskingLimit))
        << "the asking side never finished";
    asker.join();
    return result;
  }

  // Needs a runtime directory, because it dereferences the optional; tests that reset it must
  // build their paths themselves.
  std::string socket_path() const {
    return *place_.runtime_directory + "/kestran/" + control_socket_name(place_.program_directory);
  }

  TestDirectory runtime_{"kestran-control"};
  ControlSocketPlace place_;
  ManualClock clock_;
  EventLoop loop_{clock_};
};

// An error is recorded as a failure before kNoCopy is returned as a filler, so a test that expects
// kNoCopy still fails on an error.
ControlAnswer answer_of(const std::variant<ControlAnswer, PlatformError>& asked) {
  if (const auto* error = std::get_if<PlatformError>(&asked)) {
    ADD_FAILURE() << error->message();
    return ControlAnswer::kNoCopy;
  }
  return std::get<ControlAnswer>(asked);
}

TEST_F(ControlSocketTest, TheSocketDirectoryIsMadePrivateUnderTheRuntimeDirectory) {
  const auto directory = control_socket_directory(place_);
  ASSERT_TRUE(std::holds_alternative<std::string>(directory));
  EXPECT_EQ(std::get<std::string>(directory), *place_.runtime_directory + "/kestran");
  EXPECT_EQ(file_permissions(std::get<std::string>(directory)), 0700U);
}

TEST_F(ControlSocketTest, WithoutARuntimeDirectoryAPrivateDirectoryOfTheUserIsMadeUnderTheParent) {
  place_.runtime_directory.reset();
  place_.fallback_parent = runtime_.path().string();
  const auto directory = control_socket_directory(place_);
  ASSERT_TRUE(std::holds_alternative<std::string>(directory));
  // The user id is part of the name, so users sharing one parent get different directories: user
  // 1000 gets "kestran-1000".
  const std::string expected = runtime_.path().string() + "/kestran-" + std::to_string(::geteuid());
  EXPECT_EQ(std::get<std::string>(directory), expected);
  EXPECT_EQ(file_permissions(expected), 0700U);
}

// A directory someone else could enter or plant would let them answer for the copy.
TEST_F(ControlSocketTest, ADirectoryThatIsNotPrivateIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& directory);
    const char* reason;
  };
  const Case cases[] = {
      {"open to the group and others",
       [](const fs::path& d) {
         fs::create_directory(d);
         fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
       },
       "is open to other users"},
      {"a link to a private directory",
       [](const fs::path& d) {
         fs::create_directory(d.string() + "-target");
         fs::permissions(d.string() + "-target", fs::perms::owner_all);
         fs::create_directory_symlink(d.string() + "-target", d);
       },
       "is not a directory"},
      {"a plain file", [](const fs::path& d) { std::ofstream(d.string()) << "x"; },
       "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestDirectory runtime("kestran-refused");
    place_.runtime_directory = runtime.path().string();
    c.prepare(runtime.path() / "kestran");
    const auto directory = control_socket_directory(place_);
    ASSERT_TRUE(std::holds_alternative<PlatformError>(directory));
    const PlatformError& error = std::get<PlatformError>(directory);
    EXPECT_EQ(error.what, (runtime.path() / "kestran").string());
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    Answered answered;
    EXPECT_TRUE(std::holds_alternative<PlatformError>(
        ResidentControl::listen(place_, loop_, hooks_for(answered))));
  }
}

// Another user who takes the usual name first keeps nobody from staying resident:
// the name is passed over for one nobody can guess, and found again by the next
// start as this user's own.
TEST_F(ControlSocketTest, AFallbackNameTakenByAnotherIsPassedOverAndTheNewOneFoundAgain) {
  place_.runtime_directory.reset();
  place_.fallback_parent = runtime_.path().string();
  const std::string usual = runtime_.path().string() + "/kestran-" + std::to_string(::geteuid());
  if (::geteuid() == 0) {
    fs::create_directory(usual);
    fs::permissions(usual, fs::perms::owner_all);
    ASSERT_EQ(::chown(usual.c_str(), kNobody, kNobody), 0);
  } else {
    std::ofstream(usual) << "taken";  // what a user who is not root can plant
  }
  const auto directory = control_socket_directory(place_);
  ASSERT_TRUE(std::holds_alternative<std::string>(directory))
      << std::get<PlatformError>(directory).message();
  const std::string& chosen = std::get<std::string>(directory);
  EXPECT_TRUE(chosen.starts_with(usual + "-")) << chosen;
  EXPECT_EQ(file_permissions(chosen), 0700U);
  EXPECT_EQ(std::get<std::string>(control_socket_directory(place_)), chosen);

  Answered answered;
  auto control = listen(answered);
  ASSERT_TRUE(control);
  SocketResidentServices services(place_);
  EXPECT_TRUE(while_answering(*control, [&] { return services.find_resident_copy(); }));
}

TEST_F(ControlSocketTest, EachProgramDirectoryHasASocketOfItsOwn) {
  // A later start works out the name in its own process, so the same directory must give the same
  // name each time.
  EXPECT_EQ(control_socket_name("/opt/kestran"), control_socket_name("/opt/kestran"));
  EXPECT_NE(control_socket_name("/opt/kestran"), control_socket_name("/opt/kestran2"));
  // The last component is the same in both, so the name has to depend on the whole path.
  EXPECT_NE(control_socket_name("/home/a/kestran"), control_socket_name("/home/b/kestran"));
}

TEST_F(ControlSocketTest, ACopyIsFoundThenRemovedAndThenNoLongerFound) {
  Answered answered;
  auto control = listen(answered);
  ASSERT_TRUE(control);

  SocketResidentServices services(place_);
  EXPECT_TRUE(while_answering(*control, [&] { return services.find_resident_copy(); }));
  EXPECT_EQ(answered.removals, 0);
  EXPECT_TRUE(while_answering(*control, [&] { return services.remove_resident_copy(); }));
  EXPECT_EQ(answered.removals, 1);
  EXPECT_FALSE(control->listening());
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
  EXPECT_FALSE(services.find_resident_copy());
  EXPECT_FALSE(services.failure()) << services.failure()->message();
}

TEST_F(ControlSocketTest, TheCopyTellsWhereItsCallsGoAndNoCopyTellsNothing) {
  SocketResidentServices services(place_);
  EXPECT_EQ(services.resident_status(), std::nullopt);
  EXPECT_FALSE(services.failure());

  Answered answered;
  answered.status = "NCID 2 clients\x1b[2J";  // a control byte never reaches the screen
  auto control = listen(answered);
  ASSERT_TRUE(control);
  // The escape byte 0x1B becomes "?", while the printable "[2J" after it passes unchanged.
  EXPECT_EQ(while_answering(*control, [&] { return services.resident_status(); }),
            std::optional<std::string>("NCID 2 clients?[2J"));
  EXPECT_TRUE(control->listening());
}

TEST_F(ControlSocketTest, ACopyWithAnOpenActivationIsBusyAndStaysResident) {
  Answered answered;
  answered.removable = false;
  auto control = listen(answered);
  ASSERT_TRUE(control);
  const std::string path = socket_path();
  EXPECT_EQ(answer_of(while_answering(*control, [&] { return ask_resident_copy(path, "REMOVE"); })),
            ControlAnswer::kBusy);
  EXPECT_EQ(answered.removals, 0);
  EXPECT_EQ(answered.ways_asked, 1);  // nothing gave way
  EXPECT_TRUE(control->listening());
  EXPECT_EQ(answer_of(while_answering(*control, [&] { return ask_resident_copy(path, "FIND"); })),
            ControlAnswer::kResident);
}

// A modem initialisation under way gives way to /U: the removal waits for it to
// end (the next run of the copy's task) instead of being refused.
TEST_F(ControlSocketTest, ARemovalWaitsForWhatGivesWayAndIsThenCarriedOut) {
  Answered answered;
  answered.removable = false;
  answered.gives_way = true;
  auto control = listen(answered);
  ASSERT_TRUE(control);
  const std::string path = socket_path();
  std::atomic<bool> asked = false;
  std::optional<std::variant<ControlAnswer, PlatformError>> reply;
  std::thread asker([&] {
    reply = ask_resident_copy(path, "REMOVE");
    asked = true;
  });
  // Served by the watches alone, as in a paused wait: the removal waits.
  ASSERT_TRUE(eventually_doing([&] { loop_.wait_for_input(0); },
                               [&] { return answered.ways_asked > 0; }, kAskingLimit));
  EXPECT_EQ(answered.removals, 0);
  EXPECT_FALSE(asked.load());
  answered.removable = true;  // what stood in the way has ended
  EXPECT_TRUE(eventually_doing(
      [&] {
        loop_.wait_for_input(0);
        control->run_background();
      },
      [&] { return asked.load(); }, kAskingLimit));
  asker.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(answer_of(*reply), ControlAnswer::kRemoved);
  EXPECT_EQ(answered.removals, 1);
  EXPECT_EQ(answered.ways_asked, 1);
  EXPECT_FALSE(control->listening());
}

TEST_F(ControlSocketTest, ASecondCopyCannotListenWhileTheFirstIsResident) {
  Answered first_answered;
  auto first = listen(first_answered);
  ASSERT_TRUE(first);
  Answered second_answered;
  auto second = ResidentControl::listen(place_, loop_, hooks_for(second_answered));
  ASSERT_TRUE(std::holds_alternative<PlatformError>(second));
  EXPECT_NE(std::get<PlatformError>(second).reason.find("another copy"), std::string::npos);
  EXPECT_TRUE(first->listening());

  first.reset();  // the first copy ends: its socket goes with it
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
  auto third = listen(second_answered);
  EXPECT_TRUE(third && third->listening());
}

// A copy that was killed leaves its socket with nobody listening on it.
TEST_F(ControlSocketTest, ASocketLeftByACopyThatIsGoneMeansNoCopyAndIsReplaced) {
  // Makes the directory beforehand, since bind does not create missing parents.
  ASSERT_TRUE(std::holds_alternative<std::string>(control_socket_directory(place_)));
  const std::string path = socket_path();
  {
    // Closing a bound Unix socket leaves its file on disk. As listen was never called on it, a
    // connection to that file is refused, just as after a killed copy.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the final zero from the initializer above.
    std::strncpy(static_cast<char*>(address.sun_path), path.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(path));
  EXPECT_EQ(answer_of(ask_resident_copy(path, "FIND")), ControlAnswer::kNoCopy);

  Answered answered;
  // The leftover file has to be cleared first, because bind fails on a path that already exists.
  auto control = listen(answered);
  ASSERT_TRUE(control);
  EXPECT_EQ(answer_of(while_answering(*control, [&] { return ask_resident_copy(path, "FIND"); })),
            ControlAnswer::kResident);
}

// A raw client of the test's on the copy's socket.
class RawClient {
 public:
  explicit RawClient(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(static_cast<char*>(address.sun_path), path.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  void say(std::string_view text) const { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // What the copy has sent so far, and whether it has closed the connection.
  std::string heard(bool& closed) const {
    std::string heard;
    std::array<char, 256> bytes{};
    closed = false;
    for (;;) {
      const ssize_t count = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
      if (count > 0) {
        heard.append(bytes.data(), static_cast<std::size_t>(count));
        continue;
      }
      // A connection closed with the request unread may read as reset.
      closed = count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return heard;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Every connection has its own line and deadline: clients that say nothing hold up
// no one, and are closed unanswered once their time is up; a line past the limit
// is closed unanswered at once.
TEST_F(ControlSocketTest, SilentClientsDelayNoOneAndAreClosedAtTheirDeadline) {
  Answered answered;
  auto control = listen(answered);
  ASSERT_TRUE(control);
  constexpr int kSilentClients = 32;
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < kSilentClients; ++i) {
    silent.push_back(std::make_unique<RawClient>(socket_path()));
    ASSERT_TRUE(silent.back()->connected());
    loop_.wait_for_input(0);  // taken, as the copy's loop takes them
  }
  const RawClient overlong(socket_path());
  overlong.say(std::string(kControlLineCapacity + 1, 'F'));
  loop_.wait_for_input(0);
  EXPECT_EQ(control->connections(), kSilentClients + 1U);

  const std::string path = socket_path();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_of(while_answering(*control, [&] { return ask_resident_copy(path, "FIND"); })),
            ControlAnswer::kResident);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(kControlRequestMs));
  bool closed = false;
  EXPECT_EQ(overlong.heard(closed), "");
  EXPECT_TRUE(closed);

  loop_.wait_for_input(0);
  control->run_background();
  EXPECT_EQ(silent.front()->heard(closed), "");
  EXPECT_FALSE(closed);  // still within its time
  clock_.advance(kControlRequestMs);
  control->run_background();
  EXPECT_EQ(control->connections(), 0U);
  for (const auto& client : silent) {
    EXPECT_EQ(client->heard(closed), "");
    EXPECT_TRUE(closed);
  }
}

// Short of descriptors, the listener rests a second at a time instead of spinning
// on the connections it cannot take, says so once, and answers again once it can. A
// connection that would take one of the descriptors kept for the copy's own files
// is closed at once. (A few stay free for the sanitizers, which need them.)
TEST_F(ControlSocketTest, AListenerShortOfDescriptorsRestsAndSaysSoOnce) {
  Answered answered;
  auto control = listen(answered);
  ASSERT_TRUE(control);
  const RawClient first(socket_path());
  const RawClient second(socket_path());
  first.say("FIND\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free) + kReservedDescriptors / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  loop_.wait_for_input(0);
  loop_.wait_for_input(0);  // resting: the second connection does not wake it
  bool closed = false;
  const std::string second_heard_while_resting = second.heard(closed);
  const bool second_closed_while_resting = closed;
  clock_.advance(kAcceptBackoffMs);
  control->run_background();  // tries again, and rests again without a word
  loop_.wait_for_input(0);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(answered.reports.size(), 1U);
  EXPECT_NE(answered.reports[0].find("Too many open files; trying again each second"),
            std::string::npos)
      << answered.reports[0];
  EXPECT_EQ(first.heard(closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(second_heard_while_resting, "");
  EXPECT_FALSE(second_closed_while_resting);
  EXPECT_EQ(second.heard(closed), "");
  EXPECT_TRUE(closed);

  const RawClient later(socket_path());
  later.say("FIND\n");
  clock_.advance(kAcceptBackoffMs);
  control->run_background();
  loop_.wait_for_input(0);
  EXPECT_EQ(later.heard(closed), "RESIDENT\n");
  EXPECT_EQ(answered.reports.size(), 1U);
}

constexpr int kChildWasRefused = 0;
// Also used when connect or write fails, so a permission problem on the path cannot pass for a
// refusal by the copy.
constexpr int kChildWasNotRefused = 1;

// A raw client of another user (the program's own would not even ask a socket of
// root): the child's exit status says what the copy answered.
int ask_as_nobody(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kChildCannotSwitchUser);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(static_cast<char*>(address.sun_path), path.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::_exit(kChildWasNotRefused);
    }
    constexpr std::string_view kRequest = "REMOVE\n";
    if (::write(fd, kRequest.data(), kRequest.size()) < 0) ::_exit(kChildWasNotRefused);
    std::array<char, 32> reply{};
    const ssize_t count = ::read(fd, reply.data(), reply.size());
    const bool refused =
        count > 0 && std::string_view(reply.data(), static_cast<std::size_t>(count)) == "REFUSED\n";
    ::_exit(refused ? kChildWasRefused : kChildWasNotRefused);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ControlSocketTest, AnotherUsersRequestIsRefusedAndReported) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
  Answered answered;
  auto control = listen(answered);
  ASSERT_TRUE(control);
  // Opened up after the copy has checked it, as only a mistake or an attack would.
  fs::permissions(runtime_.path(), fs::perms::owner_all | fs::perms::others_exec);
  // Execute permission lets another user pass through a directory without listing it, and each
  // directory on the way to the socket needs it.
  fs::permissions(*place_.runtime_directory, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(*place_.runtime_directory + "/kestran",
                  fs::perms::owner_all | fs::perms::others_exec);
  // Connecting to a Unix socket needs write permission on its file.
  fs::permissions(socket_path(), fs::perms::all);

  const int answer = while_answering(*control, [&] { return ask_as_nobody(socket_path()); });
  if (answer == kChildCannotSwitchUser) GTEST_SKIP() << "the child could not become nobody";
  EXPECT_EQ(answer, kChildWasRefused);
  EXPECT_EQ(answered.removals, 0);
  EXPECT_TRUE(control->listening());
  ASSERT_EQ(answered.reports.size(), 1U);
  EXPECT_NE(answered.reports[0].find("refused a request"), std::string::npos);
  EXPECT_NE(answered.reports[0].find("uid 65534"), std::string::npos) << answered.reports[0];
}

// A socket served by someone else could answer "REMOVED" and have the caller take the
// port from the real copy: it is not believed.
TEST_F(ControlSocketTest, ASocketServedByAnotherUserIsNotBelieved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  const std::string path = (runtime_.path() / "planted.sock").string();
  // The child binds its socket here after it has given up root, so it needs write permission on
  // the directory.
  fs::permissions(runtime_.path(), fs::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kChildCannotSwitchUser);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(static_cast<char*>(address.sun_path), path.c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
      ::_exit(1);
    }
    const char byte = 1;
    // Sent after listen has succeeded, so the parent cannot connect too early.
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exits early, the last write end closes and read returns 0 instead of blocking.
  // That works because the parent has closed its own write end first.
  const bool served = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  std::variant<ControlAnswer, PlatformError> asked = ControlAnswer::kNoCopy;
  // The child never accepts or replies; the connection just waits in its queue. The refusal must
  // therefore come from who owns the other end, not from an answer.
  if (served) asked = ask_resident_copy(path, "REMOVE");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Comes after the kill and the wait, so that no way out of the test leaves the child running.
  if (!served) GTEST_SKIP() << "the child could not serve as nobody";
  ASSERT_TRUE(std::holds_alternative<PlatformError>(asked));
  EXPECT_NE(std::get<PlatformError>(asked).reason.find("another user (uid 65534)"),
            std::string::npos)
      << std::get<PlatformError>(asked).reason;
}

}  // namespace
}  // namespace kestran
