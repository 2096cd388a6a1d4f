// A plan's echo check as telvio-cli runs it against a simulated site: the probes of every NEW
// go out while the search runs, and a NEW the echo cannot reach is never taken for free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/DevSim.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PlanEcho : public testsupport::AddressedNamespaceTest {
 protected:
  PlanEcho() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void TearDown() override {
    if (!plan_.empty()) unlink(plan_.c_str());
    AddressedNamespaceTest::TearDown();
  }
  std::string Plan(const std::string& body) {
    char path[] = "/tmp/telvio-plan-echo-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    std::ofstream(path) << "oldIp,newIp,subnetMask,gateway\n" << body;
    plan_ = path;
    return plan_;
  }
  std::string plan_;
};

TEST_F(PlanEcho, ProbesRunWithTheSearchAndAnUnreachableNewIsSkipped) {
  testsupport::DevSim sim({"--count", "3", "--base-ip", "10.0.0.100"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  const std::string plan = Plan(
      "10.0.0.100,10.0.0.150,255.255.255.0,\n"  // free
      "10.0.0.101,10.0.0.5,255.255.255.0,\n"    // this namespace's own address answers
      "10.0.0.102,10.9.9.9,255.255.255.0,\n");  // no route: the echo cannot leave
  const auto start = Clock::now();
  const testsupport::ProgramRun run =
      testsupport::RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli",
                                   {"modify", "--plan", plan, "--dry-run", "--format", "json",
                                    "--wait", "1.5", "--echo-timeout", "1.5"},
                                   20s);
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const QJsonArray rows = testsupport::ParseJson(run.out)["rows"].toArray();
  ASSERT_EQ(rows.size(), 3);
  const char* expected[][2] = {
      {"send", ""}, {"skip", "new-answers-echo"}, {"skip", "new-unprobed"}};
  for (int i = 0; i < 3; ++i) {
    const QJsonObject row = rows[i].toObject();
    EXPECT_EQ(row["decision"].toString(), expected[i][0]) << i;
    EXPECT_EQ(row["reason"].toString(), expected[i][1]) << i;
  }
  EXPECT_EQ(rows[2].toObject()["detail"].toString(),
            "new address 10.9.9.9 could not be probed: cannot send the echo request: Network is "
            "unreachable");
  // One after the other, the search and the silent probe would take 3 s.
  EXPECT_LT(elapsed, 2800ms);
}

}  // namespace
