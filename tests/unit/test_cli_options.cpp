// telvio-cli's command line and the decisions of its modify command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/CliMain.h"
#include "cli/CliOptions.h"
#include "cli/ModifyPlan.h"
#include "cli/PingTarget.h"
#include "cli/StandardOutput.h"
#include "support/NetNs.h"

namespace {

using namespace cli;
using testsupport::AddressValue;
using Args = std::vector<std::string>;

TEST(CliWaitSeconds, ReadsWholeAndFractionalSecondsUpToAnHour) {
  EXPECT_EQ(ParseWaitSeconds("2"), std::chrono::milliseconds(2000));
  EXPECT_EQ(ParseWaitSeconds("0.25"), std::chrono::milliseconds(250));
  EXPECT_EQ(ParseWaitSeconds("0"), std::chrono::milliseconds(0));
  EXPECT_EQ(ParseWaitSeconds("3600"), std::chrono::milliseconds(3600000));
  EXPECT_EQ(ParseWaitSeconds("1.0005"), std::chrono::milliseconds(1000));
  EXPECT_EQ(ParseWaitSeconds("3600.0000"), std::chrono::milliseconds(3600000));
  for (const char* bad : {"", ".", "-1", "1.", "1e3", "3600.001", "3600.0001", "3600.00000001",
                          "99999", "2s", "nan"}) {
    EXPECT_FALSE(ParseWaitSeconds(bad)) << bad;
  }
}

TEST(CliRowCountAndMac, AcceptOnlyTheirOwnForms) {
  EXPECT_EQ(ParseRowCount("1"), 1u);
  EXPECT_EQ(ParseRowCount("1000000"), 1000000u);
  for (const char* bad : {"", "0", "007", "1000001", "99999999", "+5", "5 ", "2.5", "1e3"}) {
    EXPECT_FALSE(ParseRowCount(bad)) << bad;
  }
  EXPECT_EQ(ParseMacAddress("02:00:5e:10:00:ff"), "02:00:5E:10:00:FF");
  EXPECT_EQ(ParseMacAddress("02-00-5E-10-00-FF"), "02:00:5E:10:00:FF");
  for (const char* bad :
       {"", "02:00:5E:10:00", "02:00:5E:10:00:FF:", "02:00-5E:10:00:FF", "0200.5E10.00FF",
        "02:00:5E:10:00:FG", "2:00:5E:10:00:FF0", "02:00:5E:10:00:F"}) {
    EXPECT_FALSE(ParseMacAddress(bad)) << bad;
  }
}

TEST(CliArguments, ReadsEachCommandWithItsOptions) {
  auto search =
      ParseArguments({"search", "--wait", "0.5", "--format=json", "--all", "--encoding", "GBK"});
  ASSERT_TRUE(search.command) << search.error;
  EXPECT_EQ(search.command->kind, CommandKind::Search);
  EXPECT_EQ(search.command->search.wait, std::chrono::milliseconds(500));
  EXPECT_EQ(search.command->search.format, Format::Json);
  EXPECT_TRUE(search.command->search.all);
  EXPECT_EQ(search.command->search.encoding, "GBK");

  auto defaults = ParseArguments({"search"});
  ASSERT_TRUE(defaults.command);
  EXPECT_EQ(defaults.command->search.wait, DEFAULT_WAIT);
  EXPECT_EQ(defaults.command->search.format, Format::Table);
  EXPECT_FALSE(defaults.command->search.all);
  EXPECT_EQ(defaults.command->search.encoding, "");
  EXPECT_FALSE(defaults.command->search.csvRaw);
  EXPECT_TRUE(ParseArguments({"search", "--csv-raw", "--format", "csv"}).command->search.csvRaw);
  EXPECT_FALSE(defaults.command->search.maxRows);  // the window's MaxRows default
  EXPECT_EQ(ParseArguments({"search", "--max-rows", "5"}).command->search.maxRows, 5u);
  EXPECT_EQ(ParseArguments({"search", "--max-rows=16777216"}).command->search.maxRows, 16777216u);

  auto modify = ParseArguments({"modify", "10.0.0.101", "--ip", "10.0.0.150", "--mask",
                                "255.255.0.0", "--gateway", "10.0.1.1", "--yes", "--verify"});
  ASSERT_TRUE(modify.command) << modify.error;
  const ModifyOptions& m = modify.command->modify;
  EXPECT_EQ(m.oldIp, AddressValue("10.0.0.101"));
  EXPECT_EQ(m.newIp, AddressValue("10.0.0.150"));
  EXPECT_EQ(m.subnetMask, AddressValue("255.255.0.0"));
  EXPECT_EQ(m.gateway, AddressValue("10.0.1.1"));
  EXPECT_TRUE(m.yes && m.verify && !m.dhcp);

  auto limits =
      ParseArguments({"search", "--expect", "250", "--settle", "0.05", "--format", "jsonl"});
  ASSERT_TRUE(limits.command) << limits.error;
  EXPECT_EQ(limits.command->search.expect, 250u);
  EXPECT_EQ(limits.command->search.settle, std::chrono::milliseconds(50));
  EXPECT_EQ(limits.command->search.format, Format::Jsonl);
  EXPECT_EQ(defaults.command->search.expect, 0u);
  EXPECT_FALSE(defaults.command->search.settle);
  EXPECT_EQ(m.wait, DEFAULT_WAIT);
  EXPECT_EQ(m.verifyWait, DEFAULT_VERIFY_WAIT);
  EXPECT_FALSE(m.mac);

  auto verify = ParseArguments({"modify", "10.0.0.101", "--ip", "10.0.0.150", "--mask",
                                "255.255.255.0", "--verify", "--verify-wait", "5.5", "--wait", "1",
                                "--expect", "3", "--settle", "0.2"});
  ASSERT_TRUE(verify.command) << verify.error;
  const ModifyOptions& v = verify.command->modify;
  EXPECT_EQ(v.verifyWait, std::chrono::milliseconds(5500));
  EXPECT_EQ(v.wait, std::chrono::milliseconds(1000));
  EXPECT_EQ(v.expect, 3u);
  EXPECT_EQ(v.settle, std::chrono::milliseconds(200));
  auto named = ParseArguments({"modify", "10.0.0.101", "--ip", "10.0.0.150", "--mask",
                               "255.255.255.0", "--verify", "--mac", "02-00-5e-10-00-0a"});
  ASSERT_TRUE(named.command) << named.error;
  EXPECT_EQ(named.command->modify.mac, "02:00:5E:10:00:0A");

  auto dhcp = ParseArguments({"modify", "--dhcp", "10.0.0.101"});
  ASSERT_TRUE(dhcp.command) << dhcp.error;
  EXPECT_TRUE(dhcp.command->modify.dhcp);
  EXPECT_FALSE(dhcp.command->modify.gateway);

  auto ping = ParseArguments({"ping", "10.0.0.7"});
  ASSERT_TRUE(ping.command);
  EXPECT_EQ(ping.command->ping.address, AddressValue("10.0.0.7"));

  EXPECT_EQ(ParseArguments({"--version"}).command->kind, CommandKind::Version);
  // Help anywhere wins, so that a modify asking for help sends nothing.
  EXPECT_EQ(ParseArguments({"modify", "1.2.3.4", "--dhcp", "--help"}).command->kind,
            CommandKind::Help);
  EXPECT_EQ(ParseArguments({"bogus", "-h"}).command->kind, CommandKind::Help);
}

struct BadArgs {
  Args args;
  const char* error;  // a part of the message
};

TEST(CliArguments, RejectsBadCommandLinesWithOneLineReasons) {
  const BadArgs cases[] = {
      {{}, "no command"},
      {{"serch"}, "unknown command serch"},
      {{"--verbose"}, "unknown option --verbose"},
      {{"search", "--format", "xml"}, "--format: expected table, json, jsonl or csv"},
      {{"search", "--expect", "0"}, "--expect: not a number of rows from 1 to 1000000"},
      {{"search", "--expect", "01"}, "--expect: not a number of rows"},
      {{"search", "--expect", "1000001"}, "--expect: not a number of rows"},
      {{"search", "--expect", "-3"}, "--expect: not a number of rows"},
      {{"search", "--settle", "soon"}, "--settle: not a number of seconds from 0 to 3600"},
      {{"search", "--max-rows", "0"}, "--max-rows: not a number of rows from 1 to 16777216: 0"},
      {{"search", "--max-rows", "16777217"}, "--max-rows: not a number of rows"},
      {{"search", "--max-rows", "010"}, "--max-rows: not a number of rows"},
      {{"search", "--max-rows", "all"}, "--max-rows: not a number of rows"},
      {{"modify", "1.2.3.4", "--dhcp", "--max-rows", "5"}, "unknown option --max-rows"},
      {{"search", "--wait"}, "--wait needs a value"},
      {{"search", "--wait", "-1"}, "--wait: not a number"},
      {{"search", "--all=yes"}, "--all takes no value"},
      {{"search", "--all", "--all"}, "--all given twice"},
      {{"search", "--csv-raw"}, "--csv-raw is for --format csv"},
      {{"search", "--format", "json", "--csv-raw"}, "--csv-raw is for --format csv"},
      {{"search", "extra"}, "search takes no argument"},
      {{"search", "--ip", "1.2.3.4"}, "unknown option --ip"},
      {{"search", "--encoding", "NO-SUCH"}, "--encoding: not a code page that iconv knows"},
      {{"search", "--encoding", "GBK//IGNORE"}, "--encoding: not a code page"},
      {{"search", "--encoding="}, "--encoding: not a code page"},
      {{"ping", "1.2.3.4", "--encoding", "GBK"}, "unknown option --encoding"},
      {{"modify"}, "needs the device's current address"},
      {{"modify", "1.2.3.4", "5.6.7.8", "--dhcp"}, "one address, not 2"},
      {{"modify", "1.2.3", "--dhcp"}, "OLD_IP: not an IPv4 address"},
      {{"modify", "1.2.3.4"}, "needs --ip NEW and --mask MASK, or --dhcp"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.9"}, "needs --ip NEW and --mask MASK"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.x", "--mask", "255.0.0.0"}, "--ip: not an IPv4"},
      {{"modify", "1.2.3.4", "--dhcp", "--ip", "1.2.3.9"}, "--dhcp cannot be combined with --ip"},
      {{"modify", "1.2.3.4", "--dhcp", "--verify"}, "--verify needs --ip"},
      {{"modify", "1.2.3.4", "--dhcp", "--wait", "1"}, "--wait is for --verify"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.9", "--mask", "255.0.0.0", "--expect", "1"},
       "--expect is for --verify"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.9", "--mask", "255.0.0.0", "--mac",
        "02:00:5E:10:00:00"},
       "--mac is for --verify"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.9", "--mask", "255.0.0.0", "--verify-wait", "5"},
       "--verify-wait is for --verify"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.9", "--mask", "255.0.0.0", "--verify", "--mac",
        "02:00:5E:10:00"},
       "--mac: not a MAC address"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.9", "--mask", "255.0.0.0", "--verify", "--mac",
        "02:00:5E:10:00:00", "--settle", "1"},
       "--mac replaces the search at OLD_IP: no --settle with it"},
      {{"modify", "1.2.3.4", "--ip", "1.2.3.9", "--mask", "255.0.0.0", "--verify", "--verify-wait",
        "3601"},
       "--verify-wait: not a number of seconds"},
      {{"ping"}, "exactly one ADDRESS"},
      {{"ping", "example.com"}, "ADDRESS: not an IPv4 address"},
      {{"ping", "1.2.3.4", "--wait", "1"}, "unknown option --wait"},
      {{"--version", "search"}, "--version takes no argument"},
      {{"ping", std::string("1.2.3.4\x1b[2J")}, "1.2.3.4?[2J"},
  };
  for (const auto& c : cases) {
    const ParseResult result = ParseArguments(c.args);
    EXPECT_FALSE(result.command) << c.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

TEST(CliRun, BadArgumentsGiveExitTwoAndOneErrorLine) {
  std::ostringstream out, err;
  EXPECT_EQ(RunCli({"modify", "10.0.0.1", "--ip", "10.0.0.300", "--mask", "255.0.0.0"}, out, err),
            EXIT_USAGE);
  EXPECT_TRUE(out.str().empty());
  EXPECT_EQ(err.str(),
            "telvio-cli: --ip: not an IPv4 address: 10.0.0.300 (see telvio-cli --help)\n");

  std::ostringstream helpOut, helpErr;
  EXPECT_EQ(RunCli({"--help"}, helpOut, helpErr), EXIT_OK);
  EXPECT_NE(helpOut.str().find("Usage: telvio-cli"), std::string::npos);
  EXPECT_TRUE(helpErr.str().empty());
}

TEST(CliRun, AnOutputThatCannotBeWrittenIsExitFiveWithTheReason) {
  struct Case {
    const char* name;
    int fd;
    const char* err;
  };
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Case cases[] = {
      {"full", full, "telvio-cli: cannot write to standard output: No space left on device\n"},
      {"closed", -1, "telvio-cli: cannot write to standard output: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    DescriptorOutput buffer(c.fd);
    std::ostream out(&buffer);
    std::ostringstream err;
    EXPECT_EQ(RunCli({"--help"}, out, err), EXIT_OUTPUT) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
  }
  close(full);

  // A stream that fails without a reason still fails the run; a bad argument keeps its status
  // because it writes nothing to standard output.
  std::ostringstream failed, err;
  failed.setstate(std::ios::badbit);
  EXPECT_EQ(RunCli({"--version"}, failed, err), EXIT_OUTPUT);
  EXPECT_EQ(err.str(), "telvio-cli: cannot write to standard output\n");
  DescriptorOutput closed(-1);
  std::ostream nowhere(&closed);
  std::ostringstream usage;
  EXPECT_EQ(RunCli({"serch"}, nowhere, usage), EXIT_USAGE);
}

TEST(CliPingTarget, RefusesBroadcastAndMulticastAddresses) {
  const std::vector<std::uint32_t> broadcasts = {AddressValue("10.0.0.255"),
                                                 AddressValue("172.16.255.255")};
  const struct {
    const char* address;
    const char* refusal;  // nullptr: probed
  } cases[] = {
      {"255.255.255.255", "ADDRESS: 255.255.255.255 is the broadcast address"},
      {"224.0.0.1", "ADDRESS: 224.0.0.1 is a multicast address"},
      {"239.255.255.250", "ADDRESS: 239.255.255.250 is a multicast address"},
      {"10.0.0.255", "ADDRESS: 10.0.0.255 is the broadcast address of a local network"},
      {"172.16.255.255", "ADDRESS: 172.16.255.255 is the broadcast address of a local network"},
      // A .255 elsewhere can be a host of a wider network.
      {"10.0.1.255", nullptr},
      {"223.255.255.255", nullptr},
      {"240.0.0.1", nullptr},
      {"10.0.0.5", nullptr},
  };
  for (const auto& c : cases) {
    const auto refusal = PingRefusal(AddressValue(c.address), broadcasts);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << c.address << ": " << *refusal;
    } else {
      EXPECT_EQ(refusal.value_or("probed"), c.refusal);
    }
  }
}

// The window's Modify IP decisions: one case per branch, in the window's order.
struct PlanCase {
  const char* name;
  const char* oldIp;
  const char* newIp;  // nullptr: --dhcp
  const char* mask;
  const char* gateway;  // nullptr: no --gateway
  bool yes;
  const char* refusal;  // nullptr: sent
  const char* sentGateway;
};

class CliModifyPlan : public ::testing::TestWithParam<PlanCase> {};

std::string TextAt(const discovery::ModifyRequest& bytes, std::size_t offset) {
  std::string text;
  for (std::size_t i = offset; i < bytes.size() && bytes[i] != 0; ++i) text += char(bytes[i]);
  return text;
}

TEST_P(CliModifyPlan, DecidesAsTheWindowDoes) {
  const PlanCase& c = GetParam();
  ModifyOptions options;
  options.oldIp = AddressValue(c.oldIp);
  options.dhcp = c.newIp == nullptr;
  if (!options.dhcp) {
    options.newIp = AddressValue(c.newIp);
    options.subnetMask = AddressValue(c.mask);
    if (c.gateway != nullptr) options.gateway = AddressValue(c.gateway);
  }
  options.yes = c.yes;
  const ModifyPlan plan = PlanModify(options);
  if (c.refusal != nullptr) {
    EXPECT_TRUE(plan.refused);
    EXPECT_EQ(plan.refusal, c.refusal);
    return;
  }
  ASSERT_FALSE(plan.refused) << plan.refusal;
  const auto& r = plan.request;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()), 12),
            std::string("search.....\0", 12));
  EXPECT_EQ(r[12], 3);
  EXPECT_EQ(TextAt(r, 13), c.oldIp);
  if (options.dhcp) {
    EXPECT_EQ(r[253], 1);
    EXPECT_TRUE(std::all_of(r.begin() + 61, r.begin() + 253, [](auto b) { return b == 0; }));
  } else {
    EXPECT_EQ(r[253], 0);
    EXPECT_EQ(TextAt(r, 61), c.newIp);
    EXPECT_EQ(TextAt(r, 109), c.mask);
    EXPECT_EQ(TextAt(r, 157), c.sentGateway);
  }
}

constexpr const char* kSegment =
    "the gateway 192.168.1.1 is outside 192.168.2.0/24, the network of 192.168.2.20 under the "
    "mask";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliModifyPlan,
    ::testing::Values(
        PlanCase{"FourthOctetZero", "10.0.0.9", "192.168.1.0", "255.255.255.0", nullptr, true,
                 "192.168.1.0 is not a device address: its last part must be 1 to 254", nullptr},
        PlanCase{"FourthOctet255", "10.0.0.9", "192.168.1.255", "255.255.255.0", nullptr, true,
                 "192.168.1.255 is not a device address: its last part must be 1 to 254", nullptr},
        // The address is checked before the gateway is questioned.
        PlanCase{"InvalidBeforeSegment", "10.0.0.9", "10.0.0.0", "255.0.0.0", "172.16.0.1", false,
                 "10.0.0.0 is not a device address: its last part must be 1 to 254", nullptr},
        PlanCase{"GatewayCompleted", "10.0.0.9", "10.0.0.7", "255.255.255.0", nullptr, false,
                 nullptr, "10.0.0.1"},
        // Given, 0.0.0.0 is no blank field to fill in.
        PlanCase{"GatewayZeroRefused", "10.0.0.9", "10.0.0.7", "255.255.255.0", "0.0.0.0", true,
                 "gateway 0.0.0.0 is in 0.0.0.0/8 (this network); a device cannot use it (leave "
                 "the gateway out for NEW with 1 as its last part)",
                 nullptr},
        PlanCase{"GatewayIsNewIp", "10.0.0.9", "10.0.0.7", "255.255.255.0", "10.0.0.7", false,
                 nullptr, "10.0.0.7"},
        PlanCase{"OtherSegmentRefused", "10.0.0.9", "192.168.2.20", "255.255.255.0",
                 "192.168.1.1", false, kSegment, nullptr},
        PlanCase{"OtherSegmentYes", "10.0.0.9", "192.168.2.20", "255.255.255.0", "192.168.1.1",
                 true, nullptr, "192.168.1.1"},
        PlanCase{"SegmentOfTheMask", "10.0.0.9", "10.20.5.11", "255.255.0.0", "10.20.0.1", false,
                 nullptr, "10.20.0.1"},
        PlanCase{"CompletedOutsideTheMask", "10.0.0.9", "10.0.0.200", "255.255.255.128", nullptr,
                 false,
                 "the gateway 10.0.0.1 (filled in) is outside 10.0.0.128/25, the network of "
                 "10.0.0.200 under the mask",
                 nullptr},
        // A /32 holds no gateway: --yes sends it.
        PlanCase{"LongestTexts", "223.255.255.254", "223.255.255.254", "255.255.255.255",
                 "223.255.255.1", true, nullptr, "223.255.255.1"},
        // An address no device can use is refused with the rule it breaks.
        PlanCase{"ReservedAddress", "10.0.0.9", "255.255.255.254", "255.255.255.0",
                 "255.255.255.1", false,
                 "255.255.255.254 is a reserved address (240.0.0.0/4); a device cannot use it",
                 nullptr},
        PlanCase{"Dhcp", "10.0.0.101", nullptr, nullptr, nullptr, false, nullptr, nullptr},
        // With DHCP the field holds the device's own address, and it is checked all the same.
        PlanCase{"DhcpForABroadcastAddress", "10.0.0.255", nullptr, nullptr, nullptr, true,
                 "10.0.0.255 is not a device address: its last part must be 1 to 254", nullptr}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
