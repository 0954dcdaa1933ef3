// Which addresses the NCID client may be pointed at, and which of them are the
// loopback interface (off it, the user is warned: the protocol is unencrypted).
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <string>

namespace kestran {
namespace {

struct HostCase {
  std::string host;
  bool numeric;
  bool loopback;
};

class Hosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(Hosts, AreNumericAndLoopbackOrNot) {
  EXPECT_EQ(is_numeric_host(GetParam().host), GetParam().numeric) << GetParam().host;
  EXPECT_EQ(is_loopback_host(GetParam().host), GetParam().loopback) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Hosts,
    ::testing::Values(HostCase{"127.0.0.1", true, true}, HostCase{"127.8.9.10", true, true},
                      HostCase{"::1", true, true}, HostCase{"192.168.1.2", true, false},
                      HostCase{"fe80::1", true, false}, HostCase{"localhost", false, false},
                      HostCase{"ncid.example", false, false}));

}  // namespace
}  // namespace kestran
