// Who holds a file's flock, read from the kernel's list of locks: the holder of
// that device and inode, never a waiter, another file or a lock of another kind;
// and the real list naming this test while it holds a file's lock.
#include "platform/lock_holder.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/test_directory.h"

namespace kestran {
namespace {

struct ListCase {
  const char* label;
  std::string proc_locks;
  std::optional<long> holder;
};

class FlockHolderInTest : public ::testing::TestWithParam<ListCase> {};

// Device 08:02 (major 8, minor 2), inode 1311277.
const FileIdentity kLog{makedev(8, 2), 1311277, 0, 0, 0, true};

TEST_P(FlockHolderInTest, FindsTheHolderOfThatFileOnly) {
  EXPECT_EQ(flock_holder_in(GetParam().proc_locks, kLog), GetParam().holder);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FlockHolderInTest,
    ::testing::Values(
        ListCase{"Holder", "1: FLOCK  ADVISORY  WRITE 4711 08:02:1311277 0 EOF\n", 4711},
        ListCase{"AmongOthers",
                 "1: POSIX  ADVISORY  WRITE 17 08:02:1311277 0 EOF\n"
                 "2: FLOCK  ADVISORY  WRITE 18 08:02:99 0 EOF\n"
                 "3: FLOCK  ADVISORY  WRITE 19 08:03:1311277 0 EOF\n"
                 "4: FLOCK  ADVISORY  WRITE 4711 08:02:1311277 0 EOF\n",
                 4711},
        ListCase{"WaiterIsNoHolder", "1: -> FLOCK  ADVISORY  WRITE 12 08:02:1311277 0 EOF\n",
                 std::nullopt},
        ListCase{"HexadecimalDevice", "1: FLOCK  ADVISORY  WRITE 5 00:2b:1311277 0 EOF\n",
                 std::nullopt},
        ListCase{"OtherNamespace", "1: FLOCK  ADVISORY  WRITE 0 08:02:1311277 0 EOF\n",
                 std::nullopt},
        ListCase{"Garbled", "1: FLOCK\n:::\n1: FLOCK ADVISORY WRITE x 08:02:1311277\n\n",
                 std::nullopt},
        ListCase{"NoLastLineEnd", "1: FLOCK  ADVISORY  WRITE 4711 08:02:1311277 0 EOF", 4711}),
    [](const auto& list) { return std::string(list.param.label); });

TEST(FlockHolderTest, TheSystemsListNamesThisProcessWhileItHoldsTheLock) {
  TestDirectory directory{"kestran-lock-holder"};
  const std::string path = (directory.path() / "CALLER.LOG").string();
  File file;
  ASSERT_FALSE(file.open(path, OpenFor::kAppending));
  FileIdentity identity;
  ASSERT_FALSE(file.identity(identity));
  EXPECT_EQ(flock_holder(identity), std::nullopt);
  ASSERT_FALSE(file.lock_exclusive());
  EXPECT_EQ(flock_holder(identity), static_cast<long>(::getpid()));
}

}  // namespace
}  // namespace kestran
