// telvio-cli modify --plan and watch as programs, against a simulated site in the private
// namespace: the decisions, what reaches the devices, the exit statuses and the events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/BackgroundProgram.h"
#include "support/DevSim.h"
#include "support/EchoPeer.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;
using testsupport::ProgramRun;

const std::string kCli = TELVIO_BIN_DIR "/telvio-cli";

ProgramRun RunCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 30s) {
  return testsupport::RunProgramToEnd(kCli, args, timeout);
}

// Through a shell, for standard input and output redirections.
ProgramRun RunShell(const std::string& script) {
  return testsupport::RunProgramToEnd("/bin/sh", {"-c", script}, 30s);
}

std::string WritePlan(const std::string& body) {
  char path[] = "/tmp/telvio-plan-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::ofstream(path) << "oldIp,newIp,subnetMask,gateway\n" << body;
  return path;
}

using testsupport::ParseJson;

// decision/reason/mac of each row, the part a dry run and its run share.
std::vector<std::string> Decisions(const QJsonObject& root) {
  std::vector<std::string> out;
  for (const auto& value : root["rows"].toArray()) {
    const QJsonObject row = value.toObject();
    out.push_back(
        QString("%1 %2 %3 %4")
            .arg(row["line"].toInt())
            .arg(row["decision"].toString(), row["reason"].toString(), row["mac"].toString())
            .toStdString());
  }
  return out;
}

class PlanProgram : public testsupport::AddressedNamespaceTest {
 protected:
  PlanProgram() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void StartSim(std::vector<std::string> args) {
    sim_ = std::make_unique<DevSim>(std::move(args));
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }
  void TearDown() override {
    for (const auto& path : plans_) unlink(path.c_str());
    AddressedNamespaceTest::TearDown();
  }
  std::string Plan(const std::string& body) {
    plans_.push_back(WritePlan(body));
    return plans_.back();
  }
  std::unique_ptr<DevSim> sim_;
  std::vector<std::string> plans_;
};

TEST_F(PlanProgram, EachNetworkDecisionAndTheDryRunDecidesAsTheRun) {
  // .100 twice (factory-fresh), .101 to .105 once; devices restart for half a second.
  StartSim(
      {"--count", "6", "--base-ip", "10.0.0.100", "--duplicate-ip", "1", "--restart-delay", "500"});
  // A host that answers the echo however loaded the computer is (see EchoPeer).
  const testsupport::EchoPeer host("10.0.0.66/32", "10.0.0.5");
  ASSERT_TRUE(host.ready()) << host.error();
  const std::string plan = Plan(
      "10.0.0.101,10.0.0.150,255.255.255.0,\n"        // 2 send
      "10.0.0.100,10.0.0.151,255.255.255.0,\n"        // 3 two MACs at OLD
      "10.0.0.102,10.0.0.104,255.255.255.0,\n"        // 4 another device at NEW
      "10.0.0.103,10.0.0.66,255.255.255.0,\n"         // 5 a host answers the echo
      "10.0.0.120,10.0.0.152,255.255.255.0,\n"        // 6 nobody at OLD
      "10.0.0.105,10.0.0.105,255.255.0.0,10.0.0.1\n"  // 7 mask only: its own device is there
  );
  const std::vector<std::string> expected = {
      "2 send  02:00:5E:10:00:01",           "3 skip old-several-macs ",
      "4 skip new-in-use 02:00:5E:10:00:02", "5 skip new-answers-echo 02:00:5E:10:00:03",
      "6 skip old-not-answering ",           "7 send  02:00:5E:10:00:05"};
  const ProgramRun dry =
      RunCli({"modify", "--plan", plan, "--dry-run", "--wait", "0.5", "--format", "json"});
  EXPECT_EQ(dry.exitCode, 1) << dry.err;
  EXPECT_EQ(dry.err, "");
  const QJsonObject dryRoot = ParseJson(dry.out);
  EXPECT_TRUE(dryRoot["dryRun"].toBool());
  EXPECT_EQ(Decisions(dryRoot), expected);
  // Each row names the device the search saw at OLD, so that it can be checked before sending.
  EXPECT_EQ(dryRoot["rows"].toArray()[0].toObject()["deviceName"].toString(), "Camera 0002");
  EXPECT_EQ(dryRoot["rows"].toArray()[1].toObject()["deviceName"].toString(), "");
  const ProgramRun dryTable = RunCli({"modify", "--plan", plan, "--dry-run", "--wait", "0.5"});
  EXPECT_NE(dryTable.out.find("  MAC                Device Name  Decision  "), std::string::npos)
      << dryTable.out;
  EXPECT_NE(dryTable.out.find("  02:00:5E:10:00:01  Camera 0002  send"), std::string::npos)
      << dryTable.out;
  const ProgramRun dryCsv =
      RunCli({"modify", "--plan", plan, "--dry-run", "--wait", "0.5", "--format", "csv"});
  EXPECT_NE(dryCsv.out.find(",verified,verification,deviceName\n"), std::string::npos) << dryCsv.out;
  EXPECT_NE(dryCsv.out.find(",Camera 0002\n"), std::string::npos) << dryCsv.out;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_->ModifyRequests().size(), 0u);

  const ProgramRun run = RunCli({"modify", "--plan", plan, "--wait", "0.5", "--verify-wait",
                                 "10", "--format", "json", "--progress"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The last progress line is the count the run ended with.
  const std::string lastLine = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
  EXPECT_EQ(lastLine.rfind("telvio-cli: verified: 2 of 2 in ", 0), 0u) << run.err;
  const QJsonObject root = ParseJson(run.out);
  EXPECT_FALSE(root["dryRun"].toBool(true));
  EXPECT_EQ(Decisions(root), expected);
  const QJsonArray rows = root["rows"].toArray();
  EXPECT_EQ(rows[5].toObject()["deviceName"].toString(), "Camera 0006");
  for (const auto& value : rows) {
    const QJsonObject row = value.toObject();
    EXPECT_EQ(row["verified"].toBool(), row["decision"].toString() == "send")
        << row["line"].toInt();
  }
  EXPECT_EQ(rows[1].toObject()["detail"].toString(),
            "2 devices answer at 10.0.0.100 (02:00:5E:10:00:00, 02:00:5E:10:00:06): the request "
            "would reach them all");
  // One request per sent row from the one local address, and only those devices changed.
  const auto requests = sim_->ModifyRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Field("oldIp"), "10.0.0.101");
  EXPECT_EQ(requests[0].Field("gateway"), "10.0.0.1");
  EXPECT_EQ(requests[1].Field("oldIp"), "10.0.0.105");
  EXPECT_EQ(requests[1].Field("subnetMask"), "255.255.0.0");

  // The same plan again: the devices have moved, and nothing is left to send.
  const ProgramRun again =
      RunCli({"modify", "--plan", plan, "--wait", "0.5", "--verify-wait", "5"});
  EXPECT_EQ(again.exitCode, 1) << again.err;  // row 7 is sendable again: its device is still there
}

TEST_F(PlanProgram, ABadFileOrAPlanWithNothingToSendSendsNothing) {
  StartSim({"--count", "2", "--base-ip", "10.0.0.100"});
  const std::string good = "10.0.0.100,10.0.0.150,255.255.255.0,\n";
  const ProgramRun piped = RunShell("printf 'oldIp,newIp,subnetMask,gateway\\r\\n" +
                                    std::string("10.0.0.100,10.0.0.150,255.255.255.0,\\r\\n") +
                                    "10.0.0.101,10.0.0.5.1,255.255.255.0,\\r\\n' | " + kCli +
                                    " modify --plan - --dry-run");
  EXPECT_EQ(piped.exitCode, 2);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err,
            "telvio-cli: standard input: line 3: newIp: not an IPv4 address: 10.0.0.5.1; nothing "
            "was sent\n");
  const std::string fields = Plan(good + "10.0.0.101,10.0.0.151,255.255.255.0\n");
  const ProgramRun short_ = RunCli({"modify", "--plan", fields});
  EXPECT_EQ(short_.exitCode, 2);
  EXPECT_EQ(short_.err, "telvio-cli: " + fields +
                            ": line 3: 3 fields, expected 4 (oldIp,newIp,subnetMask,gateway); "
                            "nothing was sent\n");
  const ProgramRun missing = RunCli({"modify", "--plan", "/nonexistent/plan.csv"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err,
            "telvio-cli: cannot read /nonexistent/plan.csv: No such file or directory; nothing "
            "was sent\n");
  // Shown as the table shows texts: a right-to-left override and a byte that is not UTF-8
  // cannot turn the line around or garble it.
  const ProgramRun hostile =
      RunCli({"modify", "--plan", Plan("10.0.0.100,\xE2\x80\xAE" "10.0.0.150\xFF,255.255.255.0,\n")});
  EXPECT_EQ(hostile.exitCode, 2);
  EXPECT_NE(hostile.err.find(": line 2: newIp: not an IPv4 address: \\u202e10.0.0.150\\xff; "
                             "nothing was sent\n"),
            std::string::npos)
      << hostile.err;
  // Endless blank lines end the reading as endless rows do; an option is no file name.
  const ProgramRun blanks = RunShell("(echo oldIp,newIp,subnetMask,gateway; yes '') | " + kCli +
                                     " modify --plan - --dry-run");
  EXPECT_EQ(blanks.exitCode, 2);
  EXPECT_EQ(blanks.err,
            "telvio-cli: standard input: line 131073: more than 131072 lines; nothing was sent\n");
  const ProgramRun option = RunCli({"modify", "--plan", "--dry-run"});
  EXPECT_EQ(option.exitCode, 2);
  EXPECT_EQ(option.err, "telvio-cli: --plan needs a value (see telvio-cli --help)\n");
  // A bad file is refused before the search, too.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_->Received().size(), 0u);

  const ProgramRun none =
      RunCli({"modify", "--plan", Plan("10.0.0.120,10.0.0.150,255.255.255.0,\n"), "--wait", "0.3"});
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_EQ(none.err, "telvio-cli: no row of the plan can be sent; nothing was sent\n");
  EXPECT_NE(none.out.find("skip                no device answers at 10.0.0.120"), std::string::npos)
      << none.out;
  // All sent and verified: 0, as CSV.
  const ProgramRun all = RunCli(
      {"modify", "--plan", Plan(good), "--wait", "0.3", "--verify-wait", "5", "--format", "csv"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out,
            "line,oldIp,newIp,subnetMask,gateway,mac,decision,reason,detail,verified,verification,"
            "deviceName\n"
            "2,10.0.0.100,10.0.0.150,255.255.255.0,10.0.0.1,02:00:5E:10:00:00,send,,,true,"
            "verified,Camera 0001\n");
  EXPECT_EQ(sim_->ModifyRequests().size(), 1u);
}

TEST(PlanProgramAlone, WithoutALocalAddressThePlanExitsFour) {
  ASSERT_TRUE(testsupport::RequirePrivateNamespace());
  const std::string plan = WritePlan("10.0.0.100,10.0.0.150,255.255.255.0,\n");
  const ProgramRun run = RunCli({"modify", "--plan", plan, "--wait", "0.2"});
  unlink(plan.c_str());
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.err, "telvio-cli: no local IPv4 address to send from; nothing was sent\n");
}

// telvio-cli watch in the background, its standard output in a file, until a signal.
class Watcher : public testsupport::BackgroundProgram {
 public:
  explicit Watcher(const std::vector<std::string>& args) : BackgroundProgram(kCli, args) {}
  std::vector<QJsonObject> Events() const {
    std::vector<QJsonObject> events;
    const std::string out = Read("out");
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      events.push_back(ParseJson(out.substr(start, end - start)));
    }
    return events;
  }
};

std::vector<std::string> Summary(const std::vector<QJsonObject>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string line = e["event"].toString().toStdString() + " " +
                       e["mac"].toString().toStdString() + " " +
                       e["ipAddress"].toString().toStdString();
    if (e["event"].toString() == "changed" || e["event"].toString() == "moved") {
      line += " from " + e["before"].toObject()["ipAddress"].toString().toStdString();
    }
    out.push_back(line);
  }
  return out;
}

TEST_F(PlanProgram, WatchSeesDevicesAppearChangeAndGo) {
  // Device 2 arrives after 1.5 s, device 3 leaves then; device 1 is re-addressed at 2.5 s.
  StartSim({"--count", "3", "--base-ip", "10.0.0.100", "--drop-out", "2:0:1500", "--drop-out",
            "3:1500"});
  const auto start = std::chrono::steady_clock::now();
  // Without the wait for a restart, a device that left is gone after two missed rounds.
  Watcher watch({"watch", "--interval", "1", "--format", "jsonl", "--moved-within", "0"});
  std::this_thread::sleep_until(start + 2500ms);
  // Sent at once: the probe of a free NEW would wait out its timeout first.
  EXPECT_EQ(
      RunCli({"modify", "10.0.0.100", "--ip", "10.0.0.150", "--mask", "255.255.255.0",
              "--no-probe"})
          .exitCode,
      0);
  std::this_thread::sleep_until(start + 5500ms);
  EXPECT_EQ(watch.Stop(SIGTERM), 0) << watch.Read("err");
  EXPECT_EQ(watch.Read("err"), "");
  const auto events = watch.Events();
  std::vector<std::string> summary = Summary(events);
  // Within a round the order is the order of the replies; the rounds are in order.
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "appeared 02:00:5E:10:00:00 10.0.0.100",
                         "appeared 02:00:5E:10:00:02 10.0.0.102",
                         "appeared 02:00:5E:10:00:01 10.0.0.101",
                         "moved 02:00:5E:10:00:00 10.0.0.150 from 10.0.0.100",
                         "gone 02:00:5E:10:00:02 10.0.0.102",
                     }));
  for (const auto& e : events)
    EXPECT_EQ(e["time"].toString().size(), 20) << e["time"].toString().toStdString();
}

// A device restarting to take its new address misses rounds: one moved event, old and new
// address, and neither gone nor appeared.
TEST_F(PlanProgram, WatchSeesARestartIntoANewAddressAsOneMove) {
  StartSim({"--count", "1", "--base-ip", "10.0.0.100", "--restart-delay", "3500"});
  Watcher watch({"watch", "--interval", "1", "--format", "jsonl", "--moved-within", "600"});
  for (int i = 0; i < 600 && watch.Events().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(
      RunCli({"modify", "10.0.0.100", "--ip", "10.0.0.150", "--mask", "255.255.255.0"}).exitCode,
      0);
  for (int i = 0; i < 1200 && watch.Events().size() < 2; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1500ms);  // a round more: nothing else to say
  EXPECT_EQ(watch.Stop(SIGTERM), 0) << watch.Read("err");
  const auto events = watch.Events();
  EXPECT_EQ(Summary(events), (std::vector<std::string>{
                                 "appeared 02:00:5E:10:00:00 10.0.0.100",
                                 "moved 02:00:5E:10:00:00 10.0.0.150 from 10.0.0.100",
                             }));
}

TEST_F(PlanProgram, WatchEndsCleanlyOnSigintAndWithFiveWhenItCannotWrite) {
  StartSim({"--count", "2", "--base-ip", "10.0.0.100", "--duplicate-ip", "1"});
  Watcher watch({"watch", "--interval", "1"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(watch.Stop(SIGINT), 0);
  // Two MACs at one address are both seen.
  const std::string out = watch.Read("out");
  EXPECT_NE(out.find("appeared  02:00:5E:10:00:00  10.0.0.100 255.255.255.0 \"Camera 0001\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("appeared  02:00:5E:10:00:02  10.0.0.100 255.255.255.0 \"Camera 0003\"\n"),
            std::string::npos)
      << out;

  const ProgramRun full = RunShell(kCli + " watch --interval 1 >/dev/full");
  EXPECT_EQ(full.exitCode, 5);
  EXPECT_EQ(full.err, "telvio-cli: cannot write to standard output: No space left on device\n");
}

}  // namespace
