// The guard judges the namespace by what it holds; these tests change this private namespace
// (the harness gives each test case a fresh one) and undo the change afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "netns/NamespaceGuard.h"

namespace {

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class NamespaceGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TELVIO_PRIVATE_NETNS") == nullptr) {
      GTEST_SKIP() << "changes the namespace: run under tests/net/netns-run only";
    }
  }
};

TEST_F(NamespaceGuardTest, HarnessNamespaceWithVethPairIsPrivate) {
  std::string why = "untouched";
  EXPECT_TRUE(platform::IsPrivateTestNamespace(&why)) << why;
  ASSERT_TRUE(
      Shell("ip link add tvg0 type veth peer name tvg0p && ip link set tvg0 up && "
            "ip link set tvg0p up && ip addr add 10.77.0.1/24 dev tvg0"));
  EXPECT_TRUE(platform::IsPrivateTestNamespace(&why)) << why;
  EXPECT_TRUE(platform::IsPrivateTestNamespace());  // no reason wanted
  Shell("ip link del tvg0");
}

struct Intrusion {
  const char* name;
  const char* add;
  const char* remove;
  const char* reason;  // part of the reason the guard gives
};

void PrintTo(const Intrusion& intrusion, std::ostream* os) { *os << intrusion.name; }

class NamespaceGuardIntrusion : public NamespaceGuardTest,
                                public ::testing::WithParamInterface<Intrusion> {};

TEST_P(NamespaceGuardIntrusion, MakesNamespaceNotPrivate) {
  const Intrusion& intrusion = GetParam();
  ASSERT_TRUE(
      Shell("ip link add tvg0 type veth peer name tvg0p && ip link set tvg0 up && "
            "ip link set tvg0p up && ip addr add 10.77.0.1/24 dev tvg0"));
  if (!Shell(intrusion.add)) {
    Shell("ip link del tvg0");
    GTEST_SKIP() << "cannot set up: " << intrusion.add;
  }
  std::string why;
  EXPECT_FALSE(platform::IsPrivateTestNamespace(&why));
  EXPECT_NE(why.find(intrusion.reason), std::string::npos) << why;
  Shell(intrusion.remove);
  Shell("ip link del tvg0");
  EXPECT_TRUE(platform::IsPrivateTestNamespace(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamespaceGuardIntrusion,
    ::testing::Values(
        Intrusion{"DummyInterface", "ip link add d0 type dummy", "ip link del d0", "d0 (dummy)"},
        Intrusion{"BridgeInterface", "ip link add br7 type bridge", "ip link del br7",
                  "br7 (bridge)"},
        Intrusion{"DefaultRouteV4", "ip route add default dev tvg0", "ip route del default",
                  "default IPv4 route via tvg0"},
        Intrusion{"DefaultRouteV4ViaGateway", "ip route add default via 10.77.0.2",
                  "ip route del default", "default IPv4 route"},
        Intrusion{"DefaultRouteV6",
                  "ip -6 addr add fd00:77::1/64 dev tvg0 nodad && ip -6 route add default dev tvg0",
                  "ip -6 route del default dev tvg0", "default IPv6 route via tvg0"}),
    [](const ::testing::TestParamInfo<Intrusion>& param) { return std::string(param.param.name); });

}  // namespace
