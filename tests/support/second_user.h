// A second user on the machine, for the tests of what another user can and cannot
// make the program do: plant a file in a shared directory, take a name in /tmp
// first, or run the program as a user who is not root. The user is "kestran-other",
// an unprivileged system account without a home or a login shell, created the
// first time a test running as root asks for it (useradd; several tests asking at
// once are fine). A test that is not root cannot create it or switch to it, and is
// told why, to skip with that reason:
//
//   const auto other = second_user();
//   if (const auto* why = std::get_if<std::string>(&other)) GTEST_SKIP() << *why;
//   const SecondUser& user = std::get<SecondUser>(other);
//   ASSERT_TRUE(user.run([&] { std::ofstream(path) << "planted"; }));
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kestran {

inline constexpr const char* kSecondUserName = "kestran-other";

struct SecondUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;  // as the password database has it (never made)

  // `argv` run as this user, its groups cleared (setpriv), for a process the test starts.
  std::vector<std::string> command(const std::vector<std::string>& argv) const;
  // Runs `step` in a child process that has become this user; true when the step
  // returned without throwing and without a failed expectation of its own.
  bool run(const std::function<void()>& step) const;
  // Gives the file (not what a link leads to) to this user.
  bool take_over(const std::string& path) const;
};

// The second user, created when it is missing; else why none can be had.
std::variant<SecondUser, std::string> second_user();

// A command's exit status (-1 when it did not exit) and its standard output and
// error together.
struct CommandRun {
  int status = -1;
  std::string output;
};
CommandRun run_command(const std::vector<std::string>& command,
                       const std::vector<std::string>& environment = {});

}  // namespace kestran
