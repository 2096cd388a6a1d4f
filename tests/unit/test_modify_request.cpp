#include <gtest/gtest.h>

#include "core/config/ModifyRequest.h"
#include "core/config/DottedQuad.h"
#include "core/config/UsableAddress.h"

namespace {

// The gateway that a row click proposes and that Modify IP completes an empty one to.
TEST(DefaultGateway, KeepsTheFirstThreeOctetsAndEndsInOne) {
  const struct {
    const char* address;
    const char* gateway;
  } cases[] = {
      {"192.168.1.64", "192.168.1.1"}, {"10.0.10.1", "10.0.10.1"},
      {"10.0.0.0", "10.0.0.1"},        {"172.16.5.255", "172.16.5.1"},
      {"0.0.0.0", "0.0.0.1"},          {"255.255.255.255", "255.255.255.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDottedQuad(DefaultGateway(*ParseStrictDottedQuad(c.address))), c.gateway)
        << c.address;
  }
}

std::uint32_t A(const char* text) { return *ParseStrictDottedQuad(text); }

TEST(UsableAddress, RefusesWhatNoDeviceCanUseAndNamesTheRule) {
  const struct {
    const char *newIp, *mask, *gateway;
    std::optional<AddressRule> rule;
    const char* text;
  } cases[] = {
      {"10.0.0.7", "255.255.255.0", "10.0.0.1", std::nullopt, ""},
      {"0.1.2.3", "255.255.255.0", "0.1.2.1", AddressRule::ThisNetwork,
       "0.1.2.3 is in 0.0.0.0/8 (this network); a device cannot use it"},
      {"127.0.0.7", "255.0.0.0", "127.0.0.1", AddressRule::Loopback,
       "127.0.0.7 is a loopback address; a device cannot use it"},
      {"224.1.1.1", "255.255.255.0", "224.1.1.2", AddressRule::Multicast,
       "224.1.1.1 is a multicast address; a device cannot use it"},
      {"239.255.255.7", "255.255.255.0", "10.0.0.1", AddressRule::Multicast, nullptr},
      {"240.0.0.7", "255.255.255.0", "240.0.0.1", AddressRule::Reserved,
       "240.0.0.7 is a reserved address (240.0.0.0/4); a device cannot use it"},
      {"10.0.0.7", "0.0.0.0", "10.0.0.1", AddressRule::MaskZero,
       "subnet mask 0.0.0.0 is no mask; a device cannot use it"},
      {"10.0.0.7", "255.0.255.0", "10.0.0.1", AddressRule::MaskNotContiguous,
       "subnet mask 255.0.255.0 is not ones followed by zeros; a device cannot use it"},
      {"10.0.0.7", "255.255.255.1", "10.0.0.1", AddressRule::MaskNotContiguous, nullptr},
      {"10.0.2.0", "255.255.254.0", "10.0.2.1", AddressRule::NetworkAddress,
       "10.0.2.0 is the network address of 10.0.2.0/23; a device cannot use it"},
      // The fourth octet is neither 0 nor 255; the mask makes it the network's first or last.
      {"10.0.0.128", "255.255.255.128", "10.0.0.129", AddressRule::NetworkAddress, nullptr},
      {"10.0.0.127", "255.255.255.128", "10.0.0.1", AddressRule::BroadcastAddress,
       "10.0.0.127 is the broadcast address of 10.0.0.0/25; a device cannot use it"},
      {"10.0.0.7", "255.255.255.0", "224.0.0.1", AddressRule::Multicast,
       "gateway 224.0.0.1 is a multicast address; a device cannot use it"},
      {"10.0.0.7", "255.255.255.0", "127.0.0.1", AddressRule::Loopback, nullptr},
      {"10.0.0.7", "255.255.255.0", "10.0.0.7", AddressRule::GatewayIsNewIp,
       "gateway 10.0.0.7 is the new address itself; a device cannot use it"},
      {"10.0.0.6", "255.255.255.248", "10.0.0.0", AddressRule::NetworkAddress,
       "gateway 10.0.0.0 is the network address of 10.0.0.0/29; a device cannot use it"},
      {"10.0.0.2", "255.255.255.248", "10.0.0.7", AddressRule::BroadcastAddress, nullptr},
      // A gateway outside NEW's network is the segment question's business, not a refusal.
      {"172.16.5.20", "255.255.255.128", "172.16.5.254", std::nullopt, ""},
      // A /31 and a /32 have no network or broadcast address of their own.
      {"10.0.0.6", "255.255.255.254", "10.0.0.7", std::nullopt, ""},
      {"10.0.0.20", "255.255.255.255", "10.0.0.1", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto refusal = CheckUsableAddresses(A(c.newIp), A(c.mask), A(c.gateway));
    const std::string name = std::string(c.newIp) + " " + c.mask + " " + c.gateway;
    ASSERT_EQ(refusal.has_value(), c.rule.has_value()) << name;
    if (!refusal) continue;
    EXPECT_EQ(refusal->rule, *c.rule) << name;
    if (c.text != nullptr) {
      EXPECT_EQ(refusal->text, c.text) << name;
    }
  }
}

TEST(CheckModify, RefusesUnusableAddressesAfterCompletingAndBeforeAsking) {
  // The blank gateway is completed first; a completed .1 that is NEW itself is refused.
  const ModifyDecision completed =
      CheckModify(A("10.0.0.1"), A("255.255.255.0"), 0, /*addressesSent=*/true);
  EXPECT_EQ(completed.verdict, ModifyVerdict::Unusable);
  EXPECT_TRUE(completed.gatewayCompleted);
  EXPECT_EQ(completed.unusable,
            "gateway 10.0.0.1 is the new address itself; a device cannot use it");
  // Refused before the segment question would be asked.
  EXPECT_EQ(CheckModify(A("224.1.1.1"), A("255.255.255.0"), A("10.0.0.1"), true).verdict,
            ModifyVerdict::Unusable);
  // The fourth octet keeps its own answer.
  EXPECT_EQ(CheckModify(A("224.1.1.0"), A("255.255.255.0"), 0, true).verdict,
            ModifyVerdict::InvalidNewIp);
  // A DHCP request carries no addresses: only the fourth octet is looked at.
  EXPECT_EQ(CheckModify(A("224.1.1.1"), 0, 0, /*addressesSent=*/false).verdict,
            ModifyVerdict::Send);
  EXPECT_EQ(CheckModify(A("192.168.2.20"), A("255.255.0.0"), A("192.168.1.1"), true).verdict,
            ModifyVerdict::AskSegment);
}

}  // namespace
