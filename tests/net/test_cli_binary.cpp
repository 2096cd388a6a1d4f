// telvio-cli as a program, against the simulator in the private namespace: what scripts see
// (standard output, one error line, the exit status) and what reaches the devices.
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
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DevSim.h"
#include "support/EchoPeer.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;

using CliRun = testsupport::ProgramRun;

// Runs build/bin/telvio-cli to its end (killed after the timeout).
CliRun RunCli(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 20s) {
  return testsupport::RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli", args, timeout);
}

enum class Output { Full, Closed, ReaderGone };

// Runs telvio-cli with its standard output on /dev/full, closed, or on a pipe whose reader
// has already left; exit code (-1 at the timeout) and standard error.
CliRun RunCliWithOutput(const std::vector<std::string>& args, Output output,
                        std::chrono::milliseconds timeout = 20s) {
  CliRun run;
  char errPath[] = "/tmp/telvio-cli-err-XXXXXX";
  const int errFd = mkstemp(errPath);
  if (errFd < 0) return run;
  close(errFd);
  int pipeFds[2] = {-1, -1};
  if (output == Output::ReaderGone && pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  switch (output) {
    case Output::Full:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Output::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Output::ReaderGone:
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_TRUNC, 0);
  const std::string binary = TELVIO_BIN_DIR "/telvio-cli";
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (const int fd : pipeFds) {
    if (fd >= 0) close(fd);
  }
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    if (done == pid) {
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  std::ifstream errFile(errPath);
  run.err.assign(std::istreambuf_iterator<char>(errFile), {});
  unlink(errPath);
  return run;
}

using testsupport::ParseJson;

class CliProgram : public testsupport::AddressedNamespaceTest {
 protected:
  CliProgram() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void StartSim(std::vector<std::string> args) {
    sim_ = std::make_unique<DevSim>(std::move(args));
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }
  std::unique_ptr<DevSim> sim_;
};

TEST_F(CliProgram, SearchJsonGivesExactlyTheSimulatedDevicesWithTheWindowsCells) {
  StartSim({"--count", "3", "--base-ip", "10.0.0.100", "--model", "X1", "--rtsp", "554", "--device",
            "type=NVR,ip=10.0.0.9,name=Hall \"A\",mac=00:11:22:33:44:55,http=8080"});
  const CliRun run = RunCli({"search", "--wait", "1", "--format", "json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const QJsonObject root = ParseJson(run.out);
  EXPECT_EQ(root["interfaces"].toArray(), QJsonArray{"10.0.0.5"});
  const QJsonArray devices = root["devices"].toArray();
  std::map<QString, QJsonObject> byIp;
  for (int i = 0; i < devices.size(); ++i) {
    const QJsonObject device = devices[i].toObject();
    EXPECT_EQ(device["index"].toInt(), i + 1);
    byIp[device["ipAddress"].toString()] = device;
  }
  ASSERT_EQ(devices.size(), 4);
  ASSERT_EQ(byIp.size(), 4u);
  const QJsonObject camera = byIp["10.0.0.101"];
  EXPECT_EQ(camera["model"].toString(), "IPCAMERA X1");
  EXPECT_EQ(camera["deviceName"].toString(), "Camera 0002");
  EXPECT_EQ(camera["subnetMask"].toString(), "255.255.255.0");
  EXPECT_EQ(camera["mac"].toString(), "02:00:5E:10:00:01");
  EXPECT_EQ(camera["httpPort"].toInt(), 80);
  EXPECT_EQ(camera["rtspPort"].toInt(), 554);
  EXPECT_EQ(camera["channels"].toInt(), 1);
  EXPECT_EQ(camera["deviceInfo"].toInteger(), (554 << 8) | (3 << 4));
  EXPECT_EQ(camera["localAddress"].toString(), "10.0.0.5");
  EXPECT_FALSE(camera["duplicateIp"].toBool(true));
  const QJsonObject nvr = byIp["10.0.0.9"];
  EXPECT_EQ(nvr["deviceName"].toString(), "Hall \"A\"");
  EXPECT_EQ(nvr["mac"].toString(), "00:11:22:33:44:55");
  EXPECT_EQ(nvr["httpPort"].toInt(), 8080);
  EXPECT_EQ(nvr["deviceInfo"].toInteger() & 0xF0, 5 << 4);
}

TEST_F(CliProgram, AllShowsADuplicatedIpTwiceAndMarksIt) {
  StartSim({"--count", "2", "--base-ip", "10.0.0.100", "--duplicate-ip", "1"});
  const auto duplicates = [](const QJsonArray& devices) {
    std::multiset<QString> marked;
    for (const auto& d : devices) {
      if (d.toObject()["duplicateIp"].toBool()) marked.insert(d.toObject()["ipAddress"].toString());
    }
    return marked;
  };
  const CliRun first = RunCli({"search", "--wait", "1", "--format", "json"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const QJsonArray shown = ParseJson(first.out)["devices"].toArray();
  EXPECT_EQ(shown.size(), 2);  // the window's rule: the first reply per address
  EXPECT_EQ(duplicates(shown), std::multiset<QString>{"10.0.0.100"});

  const CliRun all = RunCli({"search", "--wait", "1", "--format", "json", "--all"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const QJsonArray listed = ParseJson(all.out)["devices"].toArray();
  EXPECT_EQ(listed.size(), 3);
  EXPECT_EQ(duplicates(listed), (std::multiset<QString>{"10.0.0.100", "10.0.0.100"}));

  // CSV carries the same mark.
  const CliRun csv = RunCli({"search", "--wait", "1", "--format", "csv", "--all"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  std::size_t marked = 0;
  for (std::size_t at = 0; (at = csv.out.find(",true,native,,,IPCAMERA,SIM-100\n", at)) != std::string::npos;
       ++at) {
    ++marked;
  }
  EXPECT_EQ(marked, 2u) << csv.out;
}

// --sort and --in for every format: the window's order (the address by value), only the
// devices in the networks, and --expect counting only those.
TEST_F(CliProgram, SortAndSubnetSelectionHoldForEveryFormat) {
  StartSim({"--device", "ip=10.0.0.9,name=B", "--device", "ip=10.0.0.200,name=C", "--device",
            "ip=10.0.0.10,name=A", "--device", "ip=10.0.0.130,name=D", "--device",
            "ip=10.0.0.100,name=E"});
  const std::vector<std::string> selection = {"--in", "10.0.0.0/25", "--in", "10.0.0.200/32",
                                              "--sort", "IP", "--descending", "--wait", "1"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"search"};
    args.insert(args.end(), selection.begin(), selection.end());
    args.insert(args.end(), more.begin(), more.end());
    return RunCli(args);
  };
  const std::vector<QString> expected = {"10.0.0.200", "10.0.0.100", "10.0.0.10", "10.0.0.9"};
  const CliRun json = with({"--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::vector<QString> ips;
  int index = 0;
  for (const auto& d : ParseJson(json.out)["devices"].toArray()) {
    ips.push_back(d.toObject()["ipAddress"].toString());
    EXPECT_EQ(d.toObject()["index"].toInt(), ++index);  // renumbered from the top
  }
  EXPECT_EQ(ips, expected);

  const CliRun jsonl = with({"--format", "jsonl"});
  ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err;
  std::vector<QString> lines;
  std::istringstream in(jsonl.out);
  for (std::string line; std::getline(in, line);) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    lines.push_back(o.contains("summary") ? "rows " + QString::number(o["summary"]["rows"].toInt())
                                          : o["ipAddress"].toString());
  }
  std::vector<QString> withSummary = expected;
  withSummary.push_back("rows 4");
  EXPECT_EQ(lines, withSummary);

  const CliRun csv = with({"--format", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_NE(csv.out.find("\n1,IPCAMERA SIM-100,C,10.0.0.200,"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("\n4,IPCAMERA SIM-100,B,10.0.0.9,"), std::string::npos) << csv.out;
  EXPECT_EQ(csv.out.find("10.0.0.130"), std::string::npos) << csv.out;

  const CliRun table = with({});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const auto at = [&](const char* ip) { return table.out.find(std::string("  ") + ip + "  "); };
  EXPECT_LT(at("10.0.0.200"), at("10.0.0.100"));
  EXPECT_LT(at("10.0.0.10"), at("10.0.0.9"));
  EXPECT_EQ(at("10.0.0.130"), std::string::npos);

  // --expect counts the selected rows: the one device in 10.0.0.128/25 besides .200 is .130.
  const CliRun expect =
      RunCli({"search", "--in", "10.0.0.128/25", "--expect", "2", "--wait", "30", "--format",
              "jsonl"});
  ASSERT_EQ(expect.exitCode, 0) << expect.err;
  EXPECT_NE(expect.out.find("\"rows\": 2,"), std::string::npos) << expect.out;

  const CliRun bad = RunCli({"search", "--in", "10.0.0.1/24"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err,
            "telvio-cli: --in: not an IPv4 network (such as 10.20.0.0/16): 10.0.0.1/24 (see "
            "telvio-cli --help)\n");
}

TEST_F(CliProgram, CsvDefusesFormulasAndTheTableShowsInvisibleCharacters) {
  // U+202E (right-to-left override) in UTF-8, as a device sends it.
  StartSim({"--device", "type=IPCAMERA,ip=10.0.0.9,name=@SUM(1+2)\xe2\x80\xaexyz"});
  const CliRun table = RunCli({"search", "--wait", "0.5"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("  @SUM(1+2)\\u202exyz  "), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("\xe2\x80\xae"), std::string::npos) << table.out;
  const CliRun csv = RunCli({"search", "--wait", "0.5", "--format", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_NE(csv.out.find(",'@SUM(1+2)\xe2\x80\xaexyz,10.0.0.9,"), std::string::npos) << csv.out;
  const CliRun raw = RunCli({"search", "--wait", "0.5", "--format", "csv", "--csv-raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_NE(raw.out.find(",@SUM(1+2)\xe2\x80\xaexyz,10.0.0.9,"), std::string::npos) << raw.out;
}

TEST_F(CliProgram, TwoLocalAddressesSearchFromBothAndNameTheOneEachReplyCameIn) {
  ASSERT_FALSE(testsupport::AddTestAddress("192.168.1.10/24").empty());
  StartSim({"--count", "1", "--base-ip", "10.0.0.100"});
  const CliRun run = RunCli({"search", "--wait", "1", "--format", "json", "--all"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QJsonObject root = ParseJson(run.out);
  EXPECT_EQ(root["interfaces"].toArray().size(), 2);
  std::set<QString> locals;
  for (const auto& d : root["devices"].toArray()) {
    locals.insert(d.toObject()["localAddress"].toString());
    // One device heard on two interfaces is not two devices sharing an address.
    EXPECT_FALSE(d.toObject()["duplicateIp"].toBool(true));
  }
  EXPECT_EQ(locals, (std::set<QString>{"10.0.0.5", "192.168.1.10"}));
  EXPECT_EQ(sim_->Received().size(), 2u);
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* err;  // the whole standard error
};

TEST_F(CliProgram, RefusalsAndBadArgumentsSendNothing) {
  StartSim({"--count", "1", "--base-ip", "10.0.0.100"});
  const Refusal cases[] = {
      {"invalid address",
       {"modify", "10.0.0.100", "--ip", "10.0.0.255", "--mask", "255.255.255.0"},
       3,
       "telvio-cli: 10.0.0.255 is not a device address: its last part must be 1 to 254; nothing "
       "was sent\n"},
      // What no device can use is refused with the rule it breaks.
      {"multicast address",
       {"modify", "10.0.0.100", "--ip", "224.1.1.1", "--mask", "255.255.255.0"},
       3,
       "telvio-cli: 224.1.1.1 is a multicast address; a device cannot use it; nothing was "
       "sent\n"},
      {"broadcast address under the mask",
       {"modify", "10.0.0.100", "--ip", "10.0.0.127", "--mask", "255.255.255.128", "--yes"},
       3,
       "telvio-cli: 10.0.0.127 is the broadcast address of 10.0.0.0/25; a device cannot use "
       "it; nothing was sent\n"},
      {"gateway 0.0.0.0",
       {"modify", "10.0.0.100", "--ip", "10.0.0.7", "--mask", "255.255.255.0", "--gateway",
        "0.0.0.0"},
       3,
       "telvio-cli: gateway 0.0.0.0 is in 0.0.0.0/8 (this network); a device cannot use it "
       "(leave the gateway out for NEW with 1 as its last part); nothing was sent\n"},
      {"segment question",
       {"modify", "10.0.0.100", "--ip", "10.0.1.7", "--mask", "255.255.255.0", "--gateway",
        "10.0.0.1"},
       3,
       "telvio-cli: the gateway 10.0.0.1 is outside 10.0.1.0/24, the network of 10.0.1.7 under "
       "the mask; nothing was sent (correct --gateway, or give --yes to send it as it is)\n"},
      {"lenient address",
       {"modify", "10.0.0.100", "--ip", "10.5", "--mask", "255.0.0.0"},
       2,
       "telvio-cli: --ip: not an IPv4 address: 10.5 (see telvio-cli --help)\n"},
      {"leading zero",
       {"modify", "10.0.0.100", "--ip", "010.0.0.150", "--mask", "255.255.255.0"},
       2,
       "telvio-cli: --ip: not an IPv4 address: 010.0.0.150 (see telvio-cli --help)\n"},
      {"wait past an hour",
       {"modify", "10.0.0.100", "--ip", "10.0.0.150", "--mask", "255.255.255.0", "--verify",
        "--wait", "3600.0001"},
       2,
       "telvio-cli: --wait: not a number of seconds from 0 to 3600: 3600.0001 (see telvio-cli "
       "--help)\n"},
      {"no command", {}, 2, "telvio-cli: no command given (see telvio-cli --help)\n"},
      {"help", {"modify", "10.0.0.100", "--dhcp", "--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    if (c.exitCode != 0) {
      EXPECT_EQ(run.out, "") << c.name;
    }
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sim_->ModifyRequests().size(), 0u);

  // --yes answers the question, and the request goes out.
  const CliRun yes = RunCli({"modify", "10.0.0.100", "--ip", "10.0.1.7", "--mask",
                             "255.255.255.0", "--gateway", "10.0.0.1", "--yes"});
  EXPECT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_EQ(yes.out,
            "sent the modify request for 10.0.0.100 from 10.0.0.5: new IP 10.0.1.7, subnet mask "
            "255.255.255.0, gateway 10.0.0.1 (another segment, confirmed by --yes)\n");
  ASSERT_TRUE(sim_->WaitForReceived(1));
  EXPECT_EQ(sim_->ModifyRequests().size(), 1u);
}

const std::vector<std::string> kMoveTo150 = {"modify", "10.0.0.100",    "--ip",    "10.0.0.150",
                                             "--mask", "255.255.255.0", "--verify"};

std::vector<std::string> With(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(CliProgram, VerifySucceedsOnlyWhenTheDeviceFromOldAnswersAtNew) {
  // Another host already holds the new address, and nobody is at the old one yet.
  StartSim({"--device", "ip=10.0.0.150,mac=00:11:22:33:44:55", "--device",
            "ip=10.0.0.160,mac=02:00:5e:10:00:00"});
  const CliRun nobody = RunCli(With(kMoveTo150, {"--wait", "0.5"}));
  EXPECT_EQ(nobody.exitCode, 3) << nobody.out;
  EXPECT_EQ(nobody.out, "");
  EXPECT_EQ(nobody.err,
            "telvio-cli: no device answers at 10.0.0.100 within 0.5 s; nothing was sent (check the "
            "address with telvio-cli search)\n");
  EXPECT_EQ(sim_->ModifyRequests().size(), 0u);

  // Named by its MAC, the device is looked for at NEW alone; the host there is not it.
  const CliRun named =
      RunCli(With(kMoveTo150, {"--mac", "02:00:5E:10:00:00", "--verify-wait", "1.5"}));
  EXPECT_EQ(named.exitCode, 1) << named.out;
  EXPECT_EQ(named.err,
            "telvio-cli: the device 02:00:5E:10:00:00 does not answer at 10.0.0.150 within 1.5 s "
            "(00:11:22:33:44:55 answers there)\n");
  ASSERT_TRUE(sim_->WaitForEvent("modify unknown oldIp=10.0.0.100"));

  // The device at .160 is not sent next to the other host: two devices at one address.
  const CliRun taken = RunCli({"modify", "10.0.0.160", "--ip", "10.0.0.150", "--mask",
                               "255.255.255.0", "--verify", "--wait", "0.5"});
  EXPECT_EQ(taken.exitCode, 3) << taken.err;
  EXPECT_EQ(taken.err,
            "telvio-cli: new address 10.0.0.150 is in use by 00:11:22:33:44:55; nothing was "
            "sent\n");
  // To a free address it moves, and its own MAC answering from there counts.
  const CliRun moved = RunCli({"modify", "10.0.0.160", "--ip", "10.0.0.151", "--mask",
                               "255.255.255.0", "--verify", "--wait", "0.5", "--verify-wait", "5"});
  EXPECT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_NE(
      moved.out.find("gateway 10.0.0.1 (filled in: the new address with 1 as its last part)\n"),
      std::string::npos)
      << moved.out;
  EXPECT_NE(moved.out.find("\nthe device 02:00:5E:10:00:00 answers at 10.0.0.151\n"),
            std::string::npos)
      << moved.out;
  EXPECT_EQ(sim_->ModifyRequests().size(), 2u);
}

TEST_F(CliProgram, VerifyRefusesWhenSeveralDevicesAnswerAtOld) {
  StartSim({"--count", "1", "--base-ip", "10.0.0.100", "--duplicate-ip", "1"});
  const CliRun two = RunCli(With(kMoveTo150, {"--wait", "0.5"}));
  EXPECT_EQ(two.exitCode, 3);
  EXPECT_EQ(two.err,
            "telvio-cli: 2 devices answer at 10.0.0.100 (02:00:5E:10:00:00, 02:00:5E:10:00:01); "
            "nothing was sent (the request would reach them all: give each its own address first, "
            "one at a time, with only one of them connected)\n");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_->ModifyRequests().size(), 0u);
}

TEST_F(CliProgram, VerifySearchesAgainUntilARestartedDeviceAnswers) {
  // The device comes back at NEW a while after the request, as one that restarts.
  CliRun run;
  std::thread cli([&] {
    run = RunCli(With(kMoveTo150, {"--mac", "02:00:5E:10:00:07", "--verify-wait", "15"}));
  });
  std::this_thread::sleep_for(1500ms);
  StartSim({"--device", "ip=10.0.0.150,mac=02:00:5e:10:00:07"});
  cli.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("the device 02:00:5E:10:00:07 answers at 10.0.0.150\n"), std::string::npos)
      << run.out;
  // It was not running at the first search, so it heard a later one.
  EXPECT_GE(sim_->Received().size(), 1u);
}

std::vector<QJsonObject> JsonLines(const std::string& out) {
  std::vector<QJsonObject> lines;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(ParseJson(out.substr(start, end - start)));
  }
  return lines;
}

TEST_F(CliProgram, ExpectAndSettleEndTheSearchAndJsonlStreamsRows) {
  // The duplicate answers last, after the four devices: a second MAC at 10.0.0.100.
  StartSim({"--count", "4", "--base-ip", "10.0.0.100", "--duplicate-ip", "1"});
  const QJsonObject shared{{"index", 1},
                           {"ipAddress", "10.0.0.100"},
                           {"mac", "02:00:5E:10:00:00"},
                           {"otherMac", "02:00:5E:10:00:04"}};
  // A long --wait that only --expect or --settle can cut short within the run's timeout.
  const CliRun expected =
      RunCli({"search", "--wait", "60", "--expect", "5", "--all", "--format", "jsonl"});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  const std::vector<QJsonObject> lines = JsonLines(expected.out);
  ASSERT_EQ(lines.size(), 7u) << expected.out;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i]["index"].toInt(), i + 1);
    EXPECT_FALSE(lines[i]["duplicateIp"].toBool(true)) << i;
  }
  // Record 1 was written as the only MAC there: a line says that it no longer is, before the
  // record of the second MAC, which knows it already.
  EXPECT_EQ(lines[4], (QJsonObject{{"duplicateIp", shared}})) << expected.out;
  EXPECT_EQ(lines[5]["index"].toInt(), 5);
  EXPECT_EQ(lines[5]["ipAddress"].toString(), "10.0.0.100");
  EXPECT_TRUE(lines[5]["duplicateIp"].toBool());
  const QJsonObject summary = lines[6]["summary"].toObject();
  EXPECT_EQ(summary["rows"].toInt(), 5);
  EXPECT_EQ(summary["interfaces"].toArray(), QJsonArray{"10.0.0.5"});

  // Without --all the second MAC gets no record of its own: that line is all a reader learns.
  const CliRun first = RunCli({"search", "--wait", "60", "--settle", "0.5", "--format", "jsonl"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::vector<QJsonObject> firsts = JsonLines(first.out);
  ASSERT_EQ(firsts.size(), 6u) << first.out;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(firsts[i]["index"].toInt(), i + 1);
  EXPECT_EQ(firsts[4], (QJsonObject{{"duplicateIp", shared}})) << first.out;
  EXPECT_EQ(firsts[5]["summary"].toObject()["rows"].toInt(), 4);

  const CliRun settled = RunCli({"search", "--wait", "60", "--settle", "0.2", "--format", "json"});
  ASSERT_EQ(settled.exitCode, 0) << settled.err;
  EXPECT_EQ(ParseJson(settled.out)["devices"].toArray().size(), 4);
}

TEST_F(CliProgram, MaxRowsBoundsTheRowsAndTheDroppedRestIsCounted) {
  StartSim({"--count", "40", "--base-ip", "10.0.0.100"});
  const std::string said = "telvio-cli: 30 replies dropped past the bound of 10 rows (--max-rows N)\n";
  const CliRun json = RunCli({"search", "--wait", "1", "--max-rows", "10", "--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.err, said);
  const QJsonObject root = ParseJson(json.out);
  EXPECT_EQ(root["devices"].toArray().size(), 10);
  EXPECT_EQ(root["dropped"].toInt(-1), 30);

  const CliRun jsonl = RunCli({"search", "--wait", "1", "--max-rows", "10", "--format", "jsonl"});
  ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err;
  EXPECT_EQ(jsonl.err, said);
  const std::size_t last = jsonl.out.rfind('\n', jsonl.out.size() - 2);
  ASSERT_NE(last, std::string::npos) << jsonl.out;
  const QJsonObject summary = ParseJson(jsonl.out.substr(last + 1))["summary"].toObject();
  EXPECT_EQ(summary["rows"].toInt(), 10);
  EXPECT_EQ(summary["dropped"].toInt(-1), 30);
  EXPECT_EQ(summary["notListed"].toInt(-1), 0);

  // Within the default bound nothing is dropped and nothing is said.
  const CliRun plain = RunCli({"search", "--wait", "1", "--format", "json"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(ParseJson(plain.out)["devices"].toArray().size(), 40);
  EXPECT_EQ(ParseJson(plain.out)["dropped"].toInt(-1), 0);
}

TEST_F(CliProgram, OutputThatCannotBeWrittenIsExitFiveButAReaderThatLeftIsNoError) {
  StartSim({"--count", "2", "--base-ip", "10.0.0.100"});
  const std::vector<std::string> search = {"search", "--wait", "0.3"};
  const std::vector<std::string> modify = {"modify", "10.0.0.100", "--dhcp"};
  const std::string full = "telvio-cli: cannot write to standard output: No space left on device\n";
  const std::string closed = "telvio-cli: cannot write to standard output: Bad file descriptor\n";
  struct Case {
    std::vector<std::string> args;
    Output output;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, Output::Full, 5, full},
      {{"--help"}, Output::Closed, 5, closed},
      {{"--help"}, Output::ReaderGone, 0, ""},
      {search, Output::Full, 5, full},
      {search, Output::Closed, 5, closed},
      {search, Output::ReaderGone, 0, ""},
      // Rows stream, so a reader that left ends even a long search.
      {{"search", "--wait", "60", "--format", "jsonl"}, Output::ReaderGone, 0, ""},
      {modify, Output::Full, 5, full},
      {{"ping", "10.0.0.5"}, Output::Full, 5, full},
      // The command's own status survives a reader that left.
      {{"ping", "10.0.0.77"}, Output::ReaderGone, 1, ""},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCliWithOutput(c.args, c.output);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << int(c.output);
    EXPECT_EQ(run.err, c.err) << c.args[0] << " " << int(c.output);
  }
  // The request went out before its report was lost.
  EXPECT_EQ(sim_->ModifyRequests().size(), 1u);
}

TEST_F(CliProgram, PingExitsZeroForATakenAddressAndOneForAFreeOne) {
  // A host that answers however loaded the computer is (see EchoPeer).
  const testsupport::EchoPeer host("10.0.0.66/32", "10.0.0.5");
  ASSERT_TRUE(host.ready()) << host.error();
  const CliRun taken = RunCli({"ping", "10.0.0.66"});
  EXPECT_EQ(taken.exitCode, 0) << taken.err;
  EXPECT_EQ(taken.out, "10.0.0.66 is taken: a host answers an ICMP echo there\n");
  const CliRun free = RunCli({"ping", "10.0.0.77", "--echo-timeout", "0.5"});
  EXPECT_EQ(free.exitCode, 1) << free.err;
  EXPECT_EQ(free.out, "10.0.0.77 is free: no host answered an ICMP echo\n");
}

// A single modify probes NEW as ping does and sends nothing to an address a host holds,
// with --verify too; --no-probe sends anyway.
TEST_F(CliProgram, ModifyRefusesANewAddressThatAHostHolds) {
  StartSim({"--count", "1", "--base-ip", "10.0.0.100"});
  const testsupport::EchoPeer host("10.0.0.66/32", "10.0.0.5");
  ASSERT_TRUE(host.ready()) << host.error();
  const std::vector<std::string> toHost = {"modify", "10.0.0.100", "--ip", "10.0.0.66", "--mask",
                                           "255.255.255.0"};
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {toHost,
       "telvio-cli: new address 10.0.0.66 is taken: a host answers an ICMP echo there; nothing "
       "was sent (choose another address, or free this one first)\n"},
      {With(toHost, {"--verify", "--wait", "0.5"}),
       "telvio-cli: new address 10.0.0.66 is taken: a host answers an ICMP echo there; nothing "
       "was sent (choose another address, or free this one first)\n"},
      {{"modify", "10.0.0.100", "--ip", "10.0.0.5", "--mask", "255.255.255.0"},
       "telvio-cli: new address 10.0.0.5 is taken: it is an address of this computer; nothing "
       "was sent (choose another address, or free this one first)\n"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sim_->ModifyRequests().size(), 0u);

  const CliRun anyway = RunCli(With(toHost, {"--no-probe"}));
  EXPECT_EQ(anyway.exitCode, 0) << anyway.err;
  EXPECT_EQ(anyway.err, "");
  ASSERT_TRUE(sim_->WaitForReceived(1));
  EXPECT_EQ(sim_->ModifyRequests().size(), 1u);
}

// An address the echo cannot reach is not called free: one line with the reason, exit 6.
TEST_F(CliProgram, PingThatCannotProbeSaysWhyAndExitsSix) {
  const CliRun unroutable = RunCli({"ping", "10.9.9.9"});
  EXPECT_EQ(unroutable.exitCode, 6);
  EXPECT_EQ(unroutable.out, "");
  EXPECT_EQ(unroutable.err,
            "telvio-cli: 10.9.9.9 was not probed: cannot send the echo request: Network is "
            "unreachable; whether a host holds it is not known\n");
  // Without ping sockets for this group and without CAP_NET_RAW no ICMP socket opens.
  std::string range;
  std::ifstream ranges("/proc/sys/net/ipv4/ping_group_range");
  std::getline(ranges, range);
  ASSERT_TRUE(testsupport::SetSysctl("net/ipv4/ping_group_range", "1 0"));
  const CliRun denied = testsupport::RunProgramToEnd(
      "/usr/bin/setpriv",
      {"--inh-caps=-all", "--bounding-set=-all", TELVIO_BIN_DIR "/telvio-cli", "ping", "10.0.0.5"},
      20s);
  EXPECT_EQ(denied.exitCode, 6) << denied.err;
  EXPECT_EQ(denied.err,
            "telvio-cli: 10.0.0.5 was not probed: no permission for ICMP echo sockets "
            "(net.ipv4.ping_group_range does not hold this group, and raw sockets need "
            "CAP_NET_RAW); whether a host holds it is not known\n");
  testsupport::SetSysctl("net/ipv4/ping_group_range", range);
}

TEST_F(CliProgram, PingOfABroadcastOrMulticastAddressIsABadArgument) {
  // The broadcast address of the namespace's own network comes from the interface.
  const struct {
    const char* address;
    const char* what;
  } cases[] = {{"255.255.255.255", "the broadcast address"},
               {"10.0.0.255", "the broadcast address of a local network"},
               {"224.0.0.1", "a multicast address"}};
  for (const auto& c : cases) {
    const CliRun run = RunCli({"ping", c.address});
    EXPECT_EQ(run.exitCode, 2) << c.address;
    EXPECT_EQ(run.out, "") << c.address;
    EXPECT_EQ(run.err, std::string("telvio-cli: ADDRESS: ") + c.address + " is " + c.what +
                           " (see telvio-cli --help)\n");
  }
}

TEST(CliProgramAlone, WithoutALocalAddressNothingIsSentAndTheExitIsFour) {
  ASSERT_TRUE(testsupport::RequirePrivateNamespace());
  const CliRun search = RunCli({"search", "--wait", "0.2", "--format", "json"});
  EXPECT_EQ(search.exitCode, 4);
  EXPECT_EQ(search.out, "");
  EXPECT_EQ(search.err, "telvio-cli: no local IPv4 address to search from; nothing was sent\n");
  const CliRun modify = RunCli({"modify", "10.0.0.100", "--dhcp"});
  EXPECT_EQ(modify.exitCode, 4);
  EXPECT_EQ(modify.err, "telvio-cli: no local IPv4 address to send from; nothing was sent\n");
}

}  // namespace
