// A site commissioned from a plan: 50 devices at 50 distinct addresses, each restarting for a
// while after its request, all moved to the plan's addresses and verified; the dry run decides
// as the run does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/DevSim.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ProgramRun;

ProgramRun RunCli(const std::vector<std::string>& args) {
  return testsupport::RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli", args, 60s);
}

using testsupport::ParseJson;

class PlanSite : public testsupport::AddressedNamespaceTest {
 protected:
  PlanSite() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
};

TEST_F(PlanSite, FiftyDevicesMoveToThePlansAddressesAndAreEachVerified) {
  constexpr int kDevices = 50;
  testsupport::DevSim sim({"--count", std::to_string(kDevices), "--base-ip", "10.0.0.100",
                           "--restart-delay", "1500", "--jitter", "20"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  char path[] = "/tmp/telvio-site-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // As a spreadsheet saves it: BOM, CRLF, some fields quoted. The new addresses are on the
    // local network, so that each is probed for real (and draws no echo).
    std::ofstream plan(path, std::ios::binary);
    plan << "\xEF\xBB\xBFoldIp,newIp,subnetMask,gateway\r\n";
    for (int i = 0; i < kDevices; ++i) {
      plan << "10.0.0." << 100 + i << ",\"10.0.0." << 150 + i << "\",255.255.255.0,"
           << (i % 2 == 0 ? "" : "10.0.0.254") << "\r\n";
    }
  }
  const std::vector<std::string> base = {
      "modify",   "--plan", path, "--wait", "10", "--expect", std::to_string(kDevices),
      "--format", "json"};
  auto dryArgs = base;
  dryArgs.push_back("--dry-run");
  const ProgramRun dry = RunCli(dryArgs);
  ASSERT_EQ(dry.exitCode, 0) << dry.err << dry.out;
  auto runArgs = base;
  runArgs.insert(runArgs.end(), {"--verify-wait", "20"});
  const ProgramRun run = RunCli(runArgs);
  unlink(path);
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;

  const QJsonArray dryRows = ParseJson(dry.out)["rows"].toArray();
  const QJsonArray rows = ParseJson(run.out)["rows"].toArray();
  ASSERT_EQ(rows.size(), kDevices);
  ASSERT_EQ(dryRows.size(), kDevices);
  std::set<QString> macs;
  for (int i = 0; i < kDevices; ++i) {
    QJsonObject row = rows[i].toObject();
    QJsonObject dryRow = dryRows[i].toObject();
    EXPECT_TRUE(row["verified"].toBool()) << i;
    EXPECT_FALSE(dryRow["verified"].toBool(true)) << i;
    EXPECT_EQ(row["verification"].toString(), "verified") << i;
    EXPECT_EQ(dryRow["verification"].toString(), "") << i;
    for (const char* key : {"verified", "verification"}) {
      row.remove(key);
      dryRow.remove(key);
    }
    EXPECT_EQ(row, dryRow) << i;
    EXPECT_EQ(row["decision"].toString(), "send");
    EXPECT_EQ(row["gateway"].toString(), i % 2 == 0 ? "10.0.0.1" : "10.0.0.254");
    macs.insert(row["mac"].toString());
  }
  EXPECT_EQ(macs.size(), std::size_t{kDevices});
  // Every device restarted once, and answers where the plan put it.
  const auto restarts = sim.Events();
  EXPECT_EQ(std::count_if(restarts.begin(), restarts.end(),
                          [](const std::string& e) { return e.find("restart devices=1") == 0; }),
            kDevices);
  const ProgramRun after =
      RunCli({"search", "--wait", "5", "--expect", std::to_string(kDevices), "--format", "json"});
  std::set<QString> addresses;
  for (const auto& d : ParseJson(after.out)["devices"].toArray()) {
    addresses.insert(d.toObject()["ipAddress"].toString());
  }
  ASSERT_EQ(addresses.size(), std::size_t{kDevices});
  EXPECT_EQ(*addresses.begin(), "10.0.0.150");
  EXPECT_EQ(*addresses.rbegin(), "10.0.0.199");
}

}  // namespace
