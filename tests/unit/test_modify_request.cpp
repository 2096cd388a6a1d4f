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
      // Devices on an isolated network use their own address as the gateway.
      {"10.0.0.7", "255.255.255.0", "10.0.0.7", std::nullopt, ""},
      {"10.0.0.7", "255.255.255.0", "0.0.0.0", AddressRule::ThisNetwork,
       "gateway 0.0.0.0 is in 0.0.0.0/8 (this network); a device cannot use it"},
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

// The checks in their order, and the one rule of the gateway question: the gateway and NEW in
// one network under the mask.
TEST(CheckModify, DecidesInOrderAndAsksWhenTheMaskSeparatesTheGateway) {
  constexpr std::optional<const char*> kBlank;
  const struct {
    const char *newIp, *mask;
    std::optional<const char*> gateway;  // nothing: the blank field
    bool sent;                           // the addresses are sent (not DHCP)
    ModifyVerdict verdict;
    const char* gatewaySent;
    const char* reason;
  } cases[] = {
      {"10.20.5.11", "255.255.0.0", "10.20.0.1", true, ModifyVerdict::Send, "10.20.0.1", ""},
      {"10.20.5.11", "255.255.255.0", "10.20.0.1", true, ModifyVerdict::AskSegment, "10.20.0.1",
       ""},
      {"192.168.2.20", "255.255.0.0", "192.168.1.1", true, ModifyVerdict::Send, "192.168.1.1",
       ""},
      {"172.16.5.20", "255.255.255.128", "172.16.5.254", true, ModifyVerdict::AskSegment,
       "172.16.5.254", ""},
      {"10.0.0.6", "255.255.255.252", "10.0.0.5", true, ModifyVerdict::Send, "10.0.0.5", ""},
      // A /32 has no other address in its network.
      {"10.0.0.20", "255.255.255.255", "10.0.0.1", true, ModifyVerdict::AskSegment, "10.0.0.1",
       ""},
      // Completed to .1, and questioned too when the mask leaves .1 outside.
      {"10.0.0.7", "255.255.255.0", kBlank, true, ModifyVerdict::Send, "10.0.0.1", ""},
      {"10.0.0.200", "255.255.255.128", kBlank, true, ModifyVerdict::AskSegment, "10.0.0.1", ""},
      // The completed .1 may be NEW itself, and is sent.
      {"10.0.0.1", "255.255.255.0", kBlank, true, ModifyVerdict::Send, "10.0.0.1", ""},
      {"10.0.0.7", "255.255.255.0", "10.0.0.7", true, ModifyVerdict::Send, "10.0.0.7", ""},
      // A gateway given as 0.0.0.0 is not the blank field.
      {"10.0.0.7", "255.255.255.0", "0.0.0.0", true, ModifyVerdict::Unusable, "0.0.0.0",
       "gateway 0.0.0.0 is in 0.0.0.0/8 (this network); a device cannot use it"},
      // Refused before the question would be asked.
      {"224.1.1.1", "255.255.255.0", "10.0.0.1", true, ModifyVerdict::Unusable, "10.0.0.1",
       "224.1.1.1 is a multicast address; a device cannot use it"},
      // The fourth octet keeps its own answer.
      {"224.1.1.0", "255.255.255.0", kBlank, true, ModifyVerdict::InvalidNewIp, "0.0.0.0",
       "224.1.1.0 is not a device address: its last part must be 1 to 254"},
      // A DHCP request carries no addresses: only the fourth octet is looked at, and only a
      // gateway the user gave is questioned.
      {"224.1.1.1", "0.0.0.0", kBlank, false, ModifyVerdict::Send, "224.1.1.1", ""},
      {"10.0.0.200", "255.255.255.128", kBlank, false, ModifyVerdict::Send, "10.0.0.1", ""},
      {"10.0.0.7", "255.255.255.0", "10.0.1.1", false, ModifyVerdict::AskSegment, "10.0.1.1", ""},
  };
  for (const auto& c : cases) {
    const std::optional<std::uint32_t> gateway =
        c.gateway ? std::optional(A(*c.gateway)) : std::nullopt;
    const ModifyDecision d = CheckModify(A(c.newIp), A(c.mask), gateway, c.sent);
    const std::string name = std::string(c.newIp) + " " + c.mask + " " + c.gateway.value_or("-");
    EXPECT_EQ(d.verdict, c.verdict) << name;
    EXPECT_EQ(d.gatewayCompleted, !c.gateway && c.verdict != ModifyVerdict::InvalidNewIp) << name;
    if (c.verdict != ModifyVerdict::InvalidNewIp) {
      EXPECT_EQ(FormatDottedQuad(d.gateway), c.gatewaySent) << name;
    }
    EXPECT_EQ(d.reason, c.reason) << name;
  }
}

}  // namespace
