// telvio-cli's plan file, the decisions of a plan, and what watch reports.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/search/ChangeCheck.h"
#include "core/search/ChangeVerifier.h"
#include "cli/CliOptions.h"
#include "cli/CommissionPlan.h"
#include "cli/PlanFile.h"
#include "cli/Progress.h"
#include "core/search/ReplySightings.h"
#include "cli/Watch.h"
#include "support/NetNs.h"

namespace {

using namespace cli;
using testsupport::AddressValue;

constexpr char kHeader[] = "oldIp,newIp,subnetMask,gateway\n";

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<std::size_t> lines;  // of the rows read
  std::optional<std::uint32_t> lastGateway;  // of the last row; nothing when empty
};

TEST(PlanFileReading, AcceptsWhatSpreadsheetsAndEditorsWrite) {
  const ReadCase cases[] = {
      {"plain",
       std::string(kHeader) + "10.0.0.1,10.0.0.2,255.255.255.0,10.0.0.9\n",
       {2},
       AddressValue("10.0.0.9")},
      // Read as written, unlike the empty field (the decisions refuse it).
      {"a gateway of 0.0.0.0",
       std::string(kHeader) + "10.0.0.1,10.0.0.2,255.255.255.0,0.0.0.0\n",
       {2},
       0u},
      {"BOM and CRLF",
       "\xEF\xBB\xBFoldIp,newIp,subnetMask,gateway\r\n10.0.0.1,10.0.0.2,255.255.255.0,\r\n",
       {2},
       std::nullopt},
      {"quoted fields, a quoted header",
       "\"oldIp\",newIp,\"subnetMask\",gateway\n\"10.0.0.1\",10.0.0.2,\"255.255.255.0\",\"\"\n",
       {2},
       std::nullopt},
      {"blank lines anywhere",
       std::string("\n") + kHeader +
           "\n  \n10.0.0.1,10.0.0.2,255.0.0.0,\r\n\n10.0.0.3,10.0.0.4,255.0.0.0,\n\n",
       {5, 7},
       std::nullopt},
      {"no line end at the end, an empty last field",
       std::string(kHeader) + "10.0.0.1,10.0.0.2,255.0.0.0,",
       {2},
       std::nullopt},
      {"header only", kHeader, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const PlanFile plan = ParsePlanText(c.text);
    ASSERT_FALSE(plan.error) << c.name << ": " << *plan.error;
    std::vector<std::size_t> lines;
    for (const PlanRow& row : plan.rows) lines.push_back(row.line);
    EXPECT_EQ(lines, c.lines) << c.name;
    if (!plan.rows.empty()) {
      EXPECT_EQ(plan.rows.front().oldIp, AddressValue("10.0.0.1")) << c.name;
      EXPECT_EQ(plan.rows.front().newIp, AddressValue("10.0.0.2")) << c.name;
      EXPECT_EQ(plan.rows.back().gateway, c.lastGateway) << c.name;
    }
  }
}

// The mac column, in either place after the addresses: a row may give it and leave oldIp
// empty (an ONVIF device found by its MAC), or give both.
TEST(PlanFileReading, ReadsTheMacColumn) {
  const PlanFile plan = cli::ParsePlanText(
      "oldIp,newIp,subnetMask,gateway,mac,credentials\n"
      ",10.0.0.9,255.255.255.0,,02-00-5e-20-00-01,/tmp/c\n"
      "10.0.0.5,10.0.0.6,255.255.255.0,,02:00:5E:10:00:00,\n"
      "10.0.0.7,10.0.0.8,255.255.255.0,,,\n");
  ASSERT_FALSE(plan.error) << *plan.error;
  ASSERT_EQ(plan.rows.size(), 3u);
  EXPECT_TRUE(plan.rows[0].byMac);
  EXPECT_EQ(plan.rows[0].mac, std::uint64_t{0x02005E200001});
  EXPECT_EQ(plan.rows[0].credentials, "/tmp/c");
  EXPECT_FALSE(plan.rows[1].byMac);
  EXPECT_EQ(plan.rows[1].mac, std::uint64_t{0x02005E100000});
  EXPECT_EQ(plan.rows[1].oldIp, AddressValue("10.0.0.5"));
  EXPECT_FALSE(plan.rows[2].mac);
  // Without credentials, a row keyed by MAC alone could only be a native device's.
  const auto refused = cli::CheckMacRows(
      cli::ParsePlanText("oldIp,newIp,subnetMask,gateway,mac\n"
                         "10.0.0.5,10.0.0.6,255.255.255.0,,\n"
                         ",10.0.0.9,255.255.255.0,,02:00:5E:20:00:01\n")
          .rows,
      false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            "line 3: oldIp is empty and no credentials are given: a row keyed by mac alone is for "
            "an ONVIF device (a native request names only an address)");
  EXPECT_FALSE(cli::CheckMacRows(plan.rows, false));  // the row's own credentials
}

TEST(PlanFileReading, RefusesTheWholeFileNamingTheLine) {
  const std::string good = "10.0.0.1,10.0.0.2,255.255.255.0,\n";
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 1: no header (oldIp,newIp,subnetMask,gateway)"},
      {"newIp,oldIp,subnetMask,gateway\n",
       "line 1: the header must be oldIp,newIp,subnetMask,gateway (then optionally "
       "credentials and mac, either order)"},
      {"oldIp,newIp,subnetMask,gateway,mac,mac\n",
       "line 1: the header must be oldIp,newIp,subnetMask,gateway (then optionally "
       "credentials and mac, either order)"},
      {"oldIp,newIp,subnetMask,gateway,mac\n,10.0.0.9,255.255.255.0,,\n",
       "line 2: oldIp: not an IPv4 address: "},
      {"oldIp,newIp,subnetMask,gateway,mac\n,10.0.0.9,255.255.255.0,,02:00:5E:10:00\n",
       "line 2: mac: not a MAC address: 02:00:5E:10:00"},
      {"oldIp,newIp,subnetMask,gateway,credentials\n" + good,
       "line 2: 4 fields, expected 5 (oldIp,newIp,subnetMask,gateway,credentials)"},
      {"oldIp,newIp,subnetMask,gateway,credentials\n10.0.0.1,10.0.0.2,255.255.255.0,,a\tb\n",
       "line 2: credentials: a control character in the path"},
      {kHeader + good + "10.0.0.3,10.0.0.4,255.255.255.0\n",
       "line 3: 3 fields, expected 4 (oldIp,newIp,subnetMask,gateway)"},
      {kHeader + good + "10.0.0.3,10.0.0.4,255.255.255.0,,\n",
       "line 3: more than 4 fields (oldIp,newIp,subnetMask,gateway)"},
      {kHeader + good + good + "10.0.0.3,10.0.4,255.255.255.0,\n",
       "line 4: newIp: not an IPv4 address: 10.0.4"},
      {kHeader + std::string("010.0.0.3,10.0.0.4,255.255.255.0,\n"),
       "line 2: oldIp: not an IPv4 address: 010.0.0.3"},
      {kHeader + std::string("10.0.0.3,10.0.0.4,255.255.255.0, 10.0.0.1\n"),
       "line 2: gateway: not an IPv4 address:  10.0.0.1"},
      {kHeader + std::string("10.0.0.3,10.0.0.4,255.255.255.0,10.0.0.1\r\r\n"),
       "line 2: gateway: not an IPv4 address: 10.0.0.1\\x0d"},
      // Shown as the table shows device texts: nothing that could reorder or hide the line.
      {kHeader + std::string("10.0.0.3,10.0.0.4,\xE2\x80\xAE" "0.552.552.552,\n"),
       "line 2: subnetMask: not an IPv4 address: \\u202e0.552.552.552"},
      {kHeader + std::string("10.0.0.3,10.0.0.4\xFF\xC3\xA9,255.255.255.0,\n"),
       "line 2: newIp: not an IPv4 address: 10.0.0.4\\xff\xC3\xA9"},
      {kHeader + std::string("\"10.0.0.3\"x,10.0.0.4,255.255.255.0,\n"),
       "line 2: text after a closing quote"},
      {kHeader + std::string("10.0.0.3,\"10.0.0.4\n,255.255.255.0,\n"),
       "line 2: a quoted field without its closing quote"},
      {kHeader + std::string("\"a\nb\",10.0.0.4,255.255.255.0,\n10.0.0.5,x,y,\n"),
       "line 2: oldIp: not an IPv4 address: a\\x0ab"},
      {kHeader + std::string(100, '1'), "line 2: a field longer than 64 bytes"},
  };
  for (const auto& c : cases) {
    const PlanFile plan = ParsePlanText(c.text);
    EXPECT_EQ(plan.error.value_or("(read)"), c.error) << c.text;
    EXPECT_TRUE(plan.rows.empty());
  }
}

// The optional column names a credentials file per row, a path longer than an address.
TEST(PlanFileReading, TheCredentialsColumnGivesEachRowItsFile) {
  const std::string path = "/srv/site/" + std::string(200, 'c') + ".txt";
  const PlanFile plan = ParsePlanText(
      "oldIp,newIp,subnetMask,gateway,credentials\n10.0.0.1,10.0.0.2,255.255.255.0,,\n"
      "10.0.0.3,10.0.0.4,255.255.255.0,10.0.0.254,\"" + path + "\"\n");
  ASSERT_FALSE(plan.error) << *plan.error;
  ASSERT_EQ(plan.rows.size(), 2u);
  EXPECT_EQ(plan.rows[0].credentials, "");
  EXPECT_EQ(plan.rows[1].credentials, path);
  EXPECT_EQ(plan.rows[1].gateway, AddressValue("10.0.0.254"));
  EXPECT_EQ(ParsePlanText(kHeader + std::string("10.0.0.1,10.0.0.2,255.255.255.0,\n"))
                .rows.front().credentials, "");
}

TEST(PlanFileReading, AHugeFileIsRefusedAtTheFirstRowPastTheLimit) {
  PlanReader reader;
  ASSERT_TRUE(reader.Feed(kHeader));
  const std::string row = "10.0.0.1,10.0.0.2,255.255.255.0,\n";
  for (std::size_t n = 0; n < MOST_PLAN_ROWS; ++n) ASSERT_TRUE(reader.Feed(row));
  // The row past the limit stops the reading: the rest of the input is never looked at.
  EXPECT_FALSE(reader.Feed(row));
  EXPECT_FALSE(reader.Feed(row));
  const PlanFile plan = reader.Finish();
  EXPECT_EQ(plan.error.value_or(""), "line 65538: more than 65536 rows");
  EXPECT_TRUE(plan.rows.empty());
  // At the limit itself the file is read.
  std::string full = kHeader;
  for (std::size_t n = 0; n < MOST_PLAN_ROWS; ++n) full += row;
  EXPECT_EQ(ParsePlanText(full).rows.size(), MOST_PLAN_ROWS);
}

TEST(PlanFileReading, BlankLinesCountTowardsTheBoundOfLinesRead) {
  // As `yes ''` after the header: endless blank lines end the reading too.
  PlanReader reader;
  ASSERT_TRUE(reader.Feed(kHeader));
  const std::string blanks(4096, '\n');
  std::size_t fed = 0;
  while (reader.Feed(blanks) && fed < 10 * MOST_PLAN_LINES) fed += blanks.size();
  EXPECT_LT(fed, MOST_PLAN_LINES);
  EXPECT_EQ(reader.Finish().error.value_or(""), "line 131073: more than 131072 lines");
  // A row after each blank line still fits at the row limit.
  std::string full = kHeader;
  for (std::size_t n = 0; n + 1 < MOST_PLAN_ROWS; ++n) full += "10.0.0.1,10.0.0.2,255.0.0.0,\n\n";
  EXPECT_EQ(ParsePlanText(full).rows.size(), MOST_PLAN_ROWS - 1);
}

PlanRow Row(std::size_t line, const char* oldIp, const char* newIp, const char* gateway = "") {
  return {line, AddressValue(oldIp), AddressValue(newIp), AddressValue("255.255.255.0"),
          *gateway != 0 ? std::optional(AddressValue(gateway)) : std::nullopt, {}, {}, false};
}

TEST(PlanDecisions, EveryRowGetsOneDecisionAndOnlySendableNewAddressesAreProbed) {
  const std::vector<PlanRow> rows = {
      Row(2, "10.0.0.100", "10.0.0.150"),              // send
      Row(3, "10.0.0.101", "10.0.0.255"),              // Invalid IP address
      Row(4, "10.0.0.102", "10.0.0.152", "10.0.9.1"),  // gateway question
      Row(5, "10.0.0.103", "10.0.0.153"),              // OLD twice ...
      Row(6, "10.0.0.103", "10.0.0.154"),              // ... both rows
      Row(7, "10.0.0.104", "10.0.0.155"),              // NEW twice ...
      Row(8, "10.0.0.105", "10.0.0.155"),              // ... both rows
      Row(9, "10.0.0.106", "10.0.0.107"),              // a swap ...
      Row(10, "10.0.0.107", "10.0.0.106"),             // ... both ways
      Row(11, "10.0.0.120", "10.0.0.160"),             // nobody at OLD
      Row(12, "10.0.0.108", "10.0.0.161"),             // two MACs at OLD
      Row(13, "10.0.0.109", "10.0.0.110"),             // another device at NEW
      Row(14, "10.0.0.111", "10.0.0.5"),               // a host answers the echo
      Row(15, "10.0.0.112", "10.0.0.112", "10.0.0.9"),  // only the gateway: unverifiable
      Row(16, "10.0.0.113", "224.0.0.9"),              // no device can use it
      Row(17, "10.0.0.114", "10.9.9.9"),               // the echo could not be sent
      Row(18, "10.0.0.115", "10.0.0.165"),             // its MAC is at NEW already
      Row(19, "10.0.0.116", "10.0.0.166"),             // its MAC answers from elsewhere
  };
  // One device at each address it names, from that address, as real devices answer.
  SiteSurvey site(TrackedAddresses(rows));
  const auto see = [&](MacValue mac, const char* address, const char* from = nullptr) {
    site.See({mac, AddressValue(address), AddressValue("255.255.255.0"),
              AddressValue(from != nullptr ? from : address)});
  };
  const char* one[] = {"10.0.0.100", "10.0.0.101", "10.0.0.102", "10.0.0.103",
                       "10.0.0.104", "10.0.0.105", "10.0.0.106", "10.0.0.107",
                       "10.0.0.109", "10.0.0.110", "10.0.0.111", "10.0.0.112",
                       "10.0.0.113", "10.0.0.114"};
  MacValue n = 0;
  for (const char* address : one) see(++n, address);
  see(0x101, "10.0.0.108");
  see(0x102, "10.0.0.108");
  // The device at .115 also answers at its NEW; the one at .116 from another address.
  see(0x201, "10.0.0.115");
  see(0x201, "10.0.0.165");
  see(0x202, "10.0.0.116");
  see(0x202, "10.0.0.116", "10.0.0.99");
  std::vector<std::uint32_t> probed;
  const auto decisions = JudgePlan(rows, false, site, [&](const std::vector<std::uint32_t>& a) {
    probed = a;
    std::vector<ProbeResult> results;
    for (const auto address : a) {
      if (address == AddressValue("10.9.9.9")) {
        results.push_back({ProbeVerdict::Unprobed,
                           "cannot send the echo request: Network is "
                           "unreachable"});
      } else {
        results.push_back(
            {address == AddressValue("10.0.0.5") ? ProbeVerdict::Taken : ProbeVerdict::Free, ""});
      }
    }
    return results;
  });
  ASSERT_EQ(decisions.size(), rows.size());
  const std::vector<std::string> expected = {"send",
                                             "invalid-ip",
                                             "gateway-segment",
                                             "old-twice",
                                             "old-twice",
                                             "new-twice",
                                             "new-twice",
                                             "swap",
                                             "swap",
                                             "old-not-answering",
                                             "old-several-macs",
                                             "new-in-use",
                                             "new-answers-echo",
                                             "send",
                                             "invalid-ip",
                                             "new-unprobed",
                                             "mac-elsewhere",
                                             "mac-elsewhere"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(decisions[i].send ? "send" : PlanReasonCode(decisions[i].reason), expected[i])
        << "line " << rows[i].line << ": " << decisions[i].detail;
  }
  EXPECT_EQ(decisions[0].gateway, AddressValue("10.0.0.1"));  // completed
  EXPECT_EQ(decisions[0].mac, MacValue{1});
  EXPECT_EQ(decisions[0].verification, Verification::None);
  EXPECT_EQ(decisions[13].verification, Verification::Unverifiable);
  EXPECT_EQ(decisions[1].detail,
            "10.0.0.255 is not a device address: its last part must be 1 to 254");
  EXPECT_EQ(decisions[4].detail, "old address 10.0.0.103 is in line 5 too");
  EXPECT_EQ(decisions[10].detail,
            "2 devices answer at 10.0.0.108 (00:00:00:00:01:01, 00:00:00:00:01:02): the request "
            "would reach them all");
  EXPECT_EQ(decisions[11].detail, "new address 10.0.0.110 is in use by 00:00:00:00:00:0A");
  EXPECT_EQ(decisions[14].detail, "224.0.0.9 is a multicast address; a device cannot use it");
  EXPECT_EQ(decisions[15].detail,
            "new address 10.9.9.9 could not be probed: cannot send the echo request: Network is "
            "unreachable");
  EXPECT_EQ(decisions[16].detail,
            "00:00:00:00:02:01 at 10.0.0.115 also answers at 10.0.0.165 (the new address): it is "
            "not one device at one address");
  EXPECT_EQ(decisions[17].detail,
            "00:00:00:00:02:02 at 10.0.0.116 also answers at 10.0.0.99: it is not one device at "
            "one address");
  // The sendable rows with a new address, once; never the row that keeps its own.
  EXPECT_EQ(probed,
            (std::vector<std::uint32_t>{AddressValue("10.0.0.150"), AddressValue("10.0.0.5"),
                                        AddressValue("10.9.9.9")}));

  // --yes answers the gateway question.
  const auto answered = JudgePlan({rows[2]}, true, site, [](const auto& a) {
    return std::vector<ProbeResult>(a.size(), {ProbeVerdict::Free, ""});
  });
  EXPECT_TRUE(answered[0].send);
  EXPECT_EQ(answered[0].gateway, AddressValue("10.0.9.1"));
}

TEST(ChangeVerification, OnlyTheDeviceItselfAloneAtNewAndGoneFromOldVerifies) {
  const std::uint32_t old = AddressValue("10.0.0.100"), fresh = AddressValue("10.0.0.150");
  const std::uint32_t mask = AddressValue("255.255.255.0"), hostile = AddressValue("10.0.0.66");
  constexpr MacValue kMac = 0x02005E100000, kOther = 0x02005E1000FF;
  const ReplyFacts good{kMac, fresh, mask, fresh}, atOld{kMac, old, mask, old};
  const ReplyFacts other{kOther, fresh, mask, fresh};
  using V = ChangeVerdict;
  const struct {
    const char* name;
    std::vector<std::vector<ReplyFacts>> rounds;
    ChangeVerdict verdict;
    bool refuted;  // final before the wait ends
  } cases[] = {
      {"from NEW, naming NEW, its MAC and mask", {{good}}, V::Verified, false},
      {"a peer elsewhere claiming NEW with its MAC", {{{kMac, fresh, mask, hostile}}},
       V::NotSeenAtNew, false},
      {"from NEW but naming OLD", {{{kMac, old, mask, fresh}}}, V::StillAtOld, false},
      {"another MAC at NEW", {{other}}, V::OtherAtNew, true},
      {"another MAC naming NEW from elsewhere", {{{kOther, fresh, mask, hostile}}}, V::OtherAtNew,
       true},
      {"another mask", {{{kMac, fresh, AddressValue("255.255.0.0"), fresh}}}, V::NotSeenAtNew,
       false},
      {"still answering at OLD in the same round", {{good, atOld}}, V::OldAfterNew, true},
      {"answering at OLD again in a later round", {{good}, {good, atOld}}, V::OldAfterNew, true},
      {"a late reply from OLD, rounds after NEW", {{good}, {good}, {atOld}}, V::OldAfterNew,
       true},
      {"at OLD while restarting, then at NEW", {{atOld}, {}, {good}}, V::Verified, false},
      {"a round without it keeps the verdict", {{good}, {}}, V::Verified, false},
      {"another MAC at NEW in the same round", {{good, other}}, V::SharedNew, true},
      {"another MAC at NEW rounds later", {{good}, {good}, {good, other}}, V::SharedNew, true},
      {"another MAC at NEW before it came", {{other}, {}, {good}}, V::SharedNew, true},
      {"only at OLD", {{atOld}, {atOld}}, V::StillAtOld, false},
      {"nothing", {{}, {}}, V::NotSeenAtNew, false},
  };
  for (const auto& c : cases) {
    ChangeVerifier verifier({{old, fresh, mask, kMac}});
    for (const auto& round : c.rounds) {
      for (const ReplyFacts& facts : round) verifier.See(facts);
      verifier.EndRound();
    }
    EXPECT_EQ(VerdictOf(verifier, 0), c.verdict) << c.name;
    EXPECT_EQ(verifier.Verified(0), c.verdict == V::Verified) << c.name;
    EXPECT_EQ(verifier.VerifiedCount(), c.verdict == V::Verified ? 1u : 0u) << c.name;
    EXPECT_EQ(verifier.Refuted(0), c.refuted) << c.name;
    EXPECT_EQ(verifier.RefutedCount(), c.refuted ? 1u : 0u) << c.name;
  }
  // A new mask at the same address: the device answers where it was, with the new mask; a
  // second MAC there refutes it.
  ChangeVerifier sameAddress({{old, old, AddressValue("255.255.0.0"), kMac}});
  sameAddress.See({kMac, old, AddressValue("255.255.0.0"), old});
  EXPECT_EQ(sameAddress.EndRound(), 1u);
  sameAddress.See({kOther, old, AddressValue("255.255.0.0"), old});
  EXPECT_EQ(sameAddress.EndRound(), 0u);
  EXPECT_EQ(VerdictOf(sameAddress, 0), V::SharedNew);

  // Two targets: one refuted, the other verified; a flood of others at a NEW keeps a few.
  ChangeVerifier two({{old, fresh, mask, kMac}, {old + 1, fresh + 1, mask, kOther}});
  two.See(good);
  two.See({kOther, fresh + 1, mask, fresh + 1});
  for (MacValue m = 1; m <= 100; ++m) two.See({m, fresh, mask, fresh});
  EXPECT_EQ(two.EndRound(), 1u);
  EXPECT_TRUE(two.Refuted(0));
  EXPECT_TRUE(two.Verified(1));
  EXPECT_EQ(two.OthersAtNew(0).size(), ChangeVerifier::MOST_OTHERS_KEPT);
  EXPECT_TRUE(two.MoreOthersAtNew(0));
}

DeviceRecord Record(const char* mac, const char* ip, const char* name = "Cam") {
  DeviceRecord record;
  record.row.cells[COL_MAC] = mac;
  record.row.cells[COL_IP_ADDRESS] = ip;
  record.row.cells[COL_SUBNET_MASK] = "255.255.255.0";
  record.row.cells[COL_DEVICE_NAME] = name;
  return record;
}

std::vector<std::string> Lines(const std::vector<WatchEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(FormatWatchEvent(e, "T", Format::Jsonl));
  return lines;
}

TEST(WatchChanges, AppearedChangedAndGoneAfterTwoMissedRounds) {
  WatchTracker tracker;
  EXPECT_EQ(Lines(tracker.See(Record("A", "10.0.0.1"))),
            std::vector<std::string>{"{\"time\": \"T\", \"event\": \"appeared\", \"mac\": \"A\", "
                                     "\"ipAddress\": \"10.0.0.1\", \"subnetMask\": "
                                     "\"255.255.255.0\", \"deviceName\": \"Cam\"}"});
  // A second MAC at the same address is a device of its own.
  EXPECT_EQ(tracker.See(Record("B", "10.0.0.1")).size(), 1u);
  EXPECT_TRUE(tracker.See(Record("A", "10.0.0.1")).empty());  // heard twice in a round
  EXPECT_TRUE(tracker.EndRound().empty());

  // Round 2: A moves and B is missing once: not gone yet.
  EXPECT_EQ(Lines(tracker.See(Record("A", "10.0.0.9", "Gate"))),
            std::vector<std::string>{
                "{\"time\": \"T\", \"event\": \"moved\", \"mac\": \"A\", \"ipAddress\": "
                "\"10.0.0.9\", \"subnetMask\": \"255.255.255.0\", \"deviceName\": \"Gate\", "
                "\"before\": {\"ipAddress\": \"10.0.0.1\", \"subnetMask\": \"255.255.255.0\", "
                "\"deviceName\": \"Cam\"}}"});
  EXPECT_TRUE(tracker.EndRound().empty());
  // Round 3: B missing a second time.
  tracker.See(Record("A", "10.0.0.9", "Gate"));
  const auto gone = tracker.EndRound();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(FormatWatchEvent(gone[0], "T", Format::Table),
            "T  gone      B  10.0.0.1 255.255.255.0 \"Cam\"");
  // Missing once, then back: never gone.
  EXPECT_TRUE(tracker.EndRound().empty());
  tracker.See(Record("A", "10.0.0.9", "Gate"));
  EXPECT_TRUE(tracker.EndRound().empty());
  // B comes back: appeared again.
  EXPECT_EQ(tracker.See(Record("B", "10.0.0.1"))[0].kind, WatchEvent::Appeared);
}

// One MAC answering at two addresses: said once as such, then quiet while it stays so; an
// address it stops answering at is dropped after two rounds, the MAC gone only with the last.
TEST(WatchChanges, OneMacAtTwoAddressesIsReportedOnceAsSeveral) {
  WatchTracker tracker;
  std::vector<std::string> kinds;
  const auto note = [&](const std::vector<WatchEvent>& events) {
    static const char* names[] = {"appeared", "changed", "gone", "several", "moved"};
    for (const auto& e : events) {
      // Appended piece by piece: "literal" + std::string&& trips GCC 12's -Wrestrict at -O3.
      std::string line = names[e.kind];
      line += ' ';
      line += e.now.ipAddress.toStdString();
      kinds.push_back(std::move(line));
    }
  };
  const auto see = [&](const char* ip) { note(tracker.See(Record("A", ip))); };
  const auto end = [&](bool complete = true) { note(tracker.EndRound(complete)); };
  for (int round = 0; round < 3; ++round) {
    // The replies of the two addresses come in either order.
    see(round % 2 == 0 ? "10.0.0.1" : "10.0.0.2");
    see(round % 2 == 0 ? "10.0.0.2" : "10.0.0.1");
    end();
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"appeared 10.0.0.1", "several 10.0.0.2"}));
  const auto several = [] {
    WatchTracker t;
    t.See(Record("A", "10.0.0.1"));
    return t.See(Record("A", "10.0.0.2"));
  }();
  ASSERT_EQ(several.size(), 1u);
  EXPECT_EQ(FormatWatchEvent(several[0], "T", Format::Jsonl),
            "{\"time\": \"T\", \"event\": \"several\", \"mac\": \"A\", \"ipAddress\": "
            "\"10.0.0.2\", \"subnetMask\": \"255.255.255.0\", \"deviceName\": \"Cam\", "
            "\"addresses\": [\"10.0.0.1\", \"10.0.0.2\"]}");
  EXPECT_EQ(FormatWatchEvent(several[0], "T", Format::Table),
            "T  several   A  10.0.0.2 255.255.255.0 \"Cam\" (answers at 10.0.0.1, 10.0.0.2)");

  // An incomplete round counts no miss: not seen in it is not gone.
  kinds.clear();
  end(false);
  end(false);
  EXPECT_TRUE(kinds.empty());
  // It stops answering at 10.0.0.1; two rounds later it is where it still answers.
  for (int round = 0; round < 2; ++round) {
    see("10.0.0.2");
    end();
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"moved 10.0.0.2"}));
  kinds.clear();
  end();
  end();
  EXPECT_EQ(kinds, (std::vector<std::string>{"gone 10.0.0.2"}));
}

// A run's last progress line is its outcome, even right after a line of the same step that
// holds back the next one.
// A device restarting to take a new address misses rounds: back elsewhere within the window
// it moved, back at its address nothing happened, and only past the window is it gone.
TEST(WatchChanges, BackElsewhereWithinTheWindowIsOneMove) {
  using std::chrono::seconds;
  const WatchTracker::Clock::time_point t0{};
  WatchTracker tracker(seconds(60));
  std::vector<std::string> events;
  const auto note = [&](const std::vector<WatchEvent>& seen) {
    for (const auto& e : seen) {
      std::string line = FormatWatchEvent(e, "T", Format::Table);
      events.push_back(line.substr(3));
    }
  };
  const auto round = [&](int at, std::vector<DeviceRecord> records, bool complete = true) {
    for (const auto& r : records) note(tracker.See(r, t0 + seconds(at)));
    note(tracker.EndRound(complete, t0 + seconds(at)));
  };
  round(0, {Record("A", "10.0.0.1"), Record("B", "10.0.0.2"), Record("C", "10.0.0.3")});
  events.clear();
  // A restarts into 10.0.0.9, B restarts at its own address, C leaves.
  for (int at = 15; at <= 45; at += 15) round(at, {});
  // A round past the bound declares nothing gone, though C's 60 s are over.
  round(60, {Record("A", "10.0.0.9"), Record("B", "10.0.0.2")}, false);
  EXPECT_EQ(events, std::vector<std::string>{"moved     A  10.0.0.1 255.255.255.0 \"Cam\" -> "
                                             "10.0.0.9 255.255.255.0 \"Cam\""});
  events.clear();
  round(75, {Record("A", "10.0.0.9"), Record("B", "10.0.0.2")});
  EXPECT_EQ(events, std::vector<std::string>{"gone      C  10.0.0.3 255.255.255.0 \"Cam\""});

  // Without a window it is gone after two missed rounds, and back elsewhere it appeared.
  WatchTracker at0;
  at0.See(Record("A", "10.0.0.1"));
  at0.EndRound();
  at0.EndRound();
  ASSERT_EQ(at0.EndRound().size(), 1u);
  EXPECT_EQ(at0.See(Record("A", "10.0.0.9"))[0].kind, WatchEvent::Appeared);
}

TEST(PlanProgress, TheLastLineIsTheOutcomeHoweverSoonItComes) {
  std::ostringstream lines;
  {
    Progress progress(lines, Progress::Mode::Lines);
    progress.Show("verifying", "0 of 2 verified, 26 s left");
    progress.Show("verifying", "1 of 2 verified, 25 s left");  // too soon: not shown
    progress.Finish("verified", "2 of 2 in 4 s");
  }
  EXPECT_EQ(lines.str(),
            "telvio-cli: verifying: 0 of 2 verified, 26 s left\n"
            "telvio-cli: verified: 2 of 2 in 4 s\n");
  std::ostringstream terminal;
  {
    Progress progress(terminal, Progress::Mode::Terminal);
    progress.Show("verifying", "0 of 2 verified, 26 s left");
    progress.Finish("verified", "2 of 2 in 4 s");
    progress.Clear();  // the outcome stays on the screen
  }
  EXPECT_EQ(terminal.str(),
            "\rtelvio-cli: verifying: 0 of 2 verified, 26 s left\x1b[K"
            "\rtelvio-cli: verified: 2 of 2 in 4 s\x1b[K\n");
}

TEST(PlanAndWatchArguments, ReadTheirOptionsAndRefuseTheOthers) {
  const auto plan = ParseArguments({"modify", "--plan", "-", "--dry-run", "--yes", "--format",
                                    "csv", "--verify-wait", "5", "--wait", "0.5"});
  ASSERT_TRUE(plan.command) << plan.error;
  EXPECT_EQ(plan.command->modify.plan, "-");
  EXPECT_TRUE(plan.command->modify.dryRun);
  EXPECT_TRUE(plan.command->modify.yes);
  EXPECT_EQ(plan.command->modify.format, Format::Csv);
  EXPECT_EQ(plan.command->modify.verifyWait, std::chrono::seconds(5));
  const auto watch =
      ParseArguments({"watch", "--interval", "1", "--format", "jsonl", "--max-rows", "50"});
  ASSERT_TRUE(watch.command) << watch.error;
  EXPECT_EQ(watch.command->kind, CommandKind::Watch);
  EXPECT_EQ(watch.command->watch.interval, std::chrono::seconds(1));
  EXPECT_EQ(watch.command->watch.maxRows, 50u);
  EXPECT_EQ(ParseArguments({"watch"}).command->watch.interval, std::chrono::seconds(15));
  EXPECT_EQ(ParseArguments({"watch"}).command->watch.movedWithin, std::chrono::seconds(60));
  EXPECT_EQ(ParseArguments({"watch", "--moved-within", "0"}).command->watch.movedWithin,
            std::chrono::seconds(0));

  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"modify", "10.0.0.1", "--plan", "p.csv"},
       "modify --plan takes no OLD_IP: the plan names the devices"},
      {{"modify", "--plan", "p.csv", "--ip", "10.0.0.2"}, "--plan cannot be combined with --ip"},
      {{"modify", "--plan", "p.csv", "--verify"}, "--plan cannot be combined with --verify"},
      {{"modify", "--plan", "p.csv", "--format", "jsonl"},
       "--format: expected table, json or csv, not jsonl"},
      {{"modify", "--plan", ""}, "--plan: empty file name"},
      {{"modify", "--plan", "--dry-run"}, "--plan needs a value"},
      {{"modify", "--plan", "p.csv", "--rate", "0"},
       "--rate: not a number of requests a second from 1 to 100000: 0"},
      {{"modify", "10.0.0.1", "--dhcp", "--rate", "10"}, "--rate is for --plan"},
      {{"modify", "10.0.0.1", "--dhcp", "--dry-run"}, "--dry-run is for --plan"},
      {{"watch", "--interval", "0.5"}, "--interval: not a number of seconds from 1 to 3600: 0.5"},
      {{"watch", "--format", "json"}, "--format: expected table or jsonl, not json"},
      {{"watch", "--all"}, "unknown option --all"},
      {{"watch", "--moved-within", "-1"},
       "--moved-within: not a number of seconds from 0 to 3600: -1"},
  };
  for (const auto& c : bad) {
    const auto parsed = ParseArguments(c.args);
    EXPECT_FALSE(parsed.command) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Past its bound the tracker follows nothing new (new MACs nor new addresses of a known one)
// and counts it; room comes back when a device is gone.
TEST(WatchChanges, PastTheBoundNothingNewIsFollowedAndItIsCounted) {
  EXPECT_EQ(WatchTracker::BoundFor(5), 15u);
  WatchTracker tracker(std::chrono::milliseconds(0), 2);
  EXPECT_EQ(tracker.See(Record("A", "10.0.0.1")).size(), 1u);
  EXPECT_EQ(tracker.See(Record("B", "10.0.0.2")).size(), 1u);
  EXPECT_TRUE(tracker.See(Record("C", "10.0.0.3")).empty());
  EXPECT_TRUE(tracker.See(Record("A", "10.0.0.4")).empty());  // a second address of A
  EXPECT_EQ(tracker.tracked(), 2u);
  EXPECT_EQ(tracker.TakeUntracked(), 2u);
  EXPECT_EQ(tracker.TakeUntracked(), 0u);
  // What it follows it still follows: A moves.
  EXPECT_TRUE(tracker.EndRound().empty());
  EXPECT_EQ(tracker.See(Record("A", "10.0.0.9"))[0].kind, WatchEvent::Moved);
  // B is gone after two missed rounds; then C finds room.
  tracker.See(Record("C", "10.0.0.3"));
  EXPECT_EQ(tracker.TakeUntracked(), 1u);
  EXPECT_TRUE(tracker.EndRound().empty());
  tracker.See(Record("A", "10.0.0.9"));
  EXPECT_EQ(tracker.EndRound().size(), 1u);  // B gone
  EXPECT_EQ(tracker.tracked(), 1u);
  EXPECT_EQ(tracker.See(Record("C", "10.0.0.3"))[0].kind, WatchEvent::Appeared);
  EXPECT_EQ(FormatUntracked(7, 15, "T", Format::Jsonl),
            "{\"time\": \"T\", \"event\": \"untracked\", \"count\": 7, \"bound\": 15}");
  EXPECT_EQ(FormatUntracked(1, 15, "", Format::Table),
            "telvio-cli: 1 reply of this round not followed: the watch follows at most 15 "
            "addresses (three rounds of --max-rows N), and a MAC new to it is not reported until "
            "others are gone");
}

}  // namespace
