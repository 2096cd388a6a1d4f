// telvio-lab as a user runs it: the simulated site it starts, the command beside it, and
// nothing of it left (processes, links, named namespaces) however the command ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DevSim.h"

namespace {

using namespace std::chrono_literals;

const std::string kLab = TELVIO_BIN_DIR "/telvio-lab";
const std::string kCli = TELVIO_BIN_DIR "/telvio-cli";
const std::string kSite = TELVIO_BIN_DIR "/../share/telvio-devsim/site.devices";
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=nobody",
                                            "--regid=nogroup", "--clear-groups"};

std::set<std::string> LinkNames() {
  std::set<std::string> names;
  if (struct if_nameindex* list = if_nameindex()) {
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) names.insert(i->if_name);
    if_freenameindex(list);
  }
  return names;
}

std::set<std::string> NamedNamespaces() {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// This process's children that still live in a network namespace: with this process a
// subreaper, every orphan of the lab is one of them.
std::vector<pid_t> LiveChildren() {
  std::vector<pid_t> live;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream file(task.path() / "children");
    for (pid_t pid = 0; file >> pid;) {
      struct stat ns {};
      if (stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &ns) == 0) {
        live.push_back(pid);
      }
    }
  }
  return live;
}

std::set<std::string> SiteAddresses() {
  std::set<std::string> addresses;
  std::ifstream file(kSite);
  const std::regex ip(R"((^|,)ip=([0-9.]+))");
  for (std::string line; std::getline(file, line);) {
    std::smatch match;
    if (line.rfind("type=", 0) == 0 && std::regex_search(line, match, ip)) {
      addresses.insert(match[2]);
    }
  }
  return addresses;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    linksBefore_ = LinkNames();
    namespacesBefore_ = NamedNamespaces();
    // The lab's scratch files in a folder of this test's own, open to the user nobody too.
    testDir_ = ::testing::TempDir();  // before TMPDIR changes it
    tmp_ = testDir_ + "/lab-tmp-" + std::to_string(getpid());
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directory(tmp_);
    std::filesystem::permissions(tmp_, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : LiveChildren()) kill(pid, SIGKILL);  // what a failing lab left
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }
  void ExpectNothingLeft() const {
    EXPECT_EQ(LiveChildren(), std::vector<pid_t>{}) << "processes of the lab are left";
    EXPECT_EQ(LinkNames(), linksBefore_);
    EXPECT_EQ(NamedNamespaces(), namespacesBefore_);
    EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "the lab's scratch files are left";
  }
  // `prefix` runs the lab as another user ({} for this one).
  static testsupport::ProgramRun RunLab(const std::vector<std::string>& args,
                                        const std::vector<std::string>& prefix = {}) {
    if (prefix.empty()) return testsupport::RunProgramToEnd(kLab, args, 60s);
    return testsupport::RunProgramToEnd(prefix[0],
                                        Concat(Concat({prefix.begin() + 1, prefix.end()}, {kLab}), args),
                                        60s);
  }

 private:
  std::set<std::string> linksBefore_, namespacesBefore_;
  std::string tmp_;

 protected:
  std::string testDir_;
};

// The shipped site found by a search from the command's namespace; as this user (root here)
// with two plain network namespaces, and as nobody inside a user namespace.
class LabSearchTest : public LabTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LabSearchTest, SearchFindsTheShippedSiteAndNothingIsLeft) {
  const bool asNobody = GetParam();
  if (asNobody) {
    const auto probe = testsupport::RunProgramToEnd(
        kAsNobody[0],
        Concat({kAsNobody.begin() + 1, kAsNobody.end()},
               {"/usr/bin/unshare", "--user", "--map-root-user", "--net", "true"}),
        20s);
    if (probe.exitCode != 0) GTEST_SKIP() << "no user namespaces for the user nobody here";
  }
  const auto run =
      RunLab({"--", kCli, "search", "--format", "json"}, asNobody ? kAsNobody : std::vector<std::string>{});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QJsonArray devices = testsupport::ParseJson(run.out)["devices"].toArray();
  std::set<std::string> found;
  for (const auto& device : devices) {
    found.insert(device.toObject()["ipAddress"].toString().toStdString());
    EXPECT_EQ(device.toObject()["localAddress"].toString(), "10.0.0.5");
  }
  EXPECT_EQ(devices.size(), 25);
  EXPECT_EQ(found, SiteAddresses());
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(AsUser, LabSearchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& user) { return user.param ? "Nobody" : "Caller"; });

TEST_F(LabTest, SimulatorOptionsAndAddressesReachTheirEnds) {
  const auto run = RunLab({"--address", "192.168.7.2/24", "--sim-address=192.168.7.3/24",
                           "--count", "3", "--base-ip", "192.168.7.100", "--", "/bin/sh", "-c",
                           "ip -o -4 addr show lab0 && exec \"$0\" search --format csv", kCli});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("inet 192.168.7.2/24"), std::string::npos) << run.out;
  for (const char* ip : {"192.168.7.100", "192.168.7.101", "192.168.7.102"}) {
    EXPECT_NE(run.out.find(std::string(",") + ip + ",255.255.255.0,"), std::string::npos) << run.out;
  }
  ExpectNothingLeft();
}

// Whatever the command started is ended with it, and its exit status is the lab's.
TEST_F(LabTest, TheCommandsStatusAndWhatItLeftRunning) {
  const auto run = RunLab({"--count", "1", "--", "/bin/sh", "-c",
                           "sleep 1000 & setsid sleep 1001 & exit 7"});
  EXPECT_EQ(run.exitCode, 7) << run.err;
  ExpectNothingLeft();
}

// A signal to the lab ends the command, the simulator and the rest: 128 + the signal.
class LabSignalTest : public LabTest, public ::testing::WithParamInterface<int> {};

TEST_P(LabSignalTest, EndsEverything) {
  const std::string started = testDir_ + "/lab-started-" + std::to_string(getpid());
  std::filesystem::remove(started);
  const std::vector<std::string> args = {kLab, "--count", "1", "--", "/bin/sh", "-c",
                                         "sleep 1000 & : >\"$0\"; wait", started};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t lab = -1;
  ASSERT_EQ(posix_spawn(&lab, kLab.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The command runs once it wrote the file (a bound only against a lab that never starts it).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(std::filesystem::exists(started));
  ASSERT_EQ(kill(lab, GetParam()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(lab, &status, 0), lab);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Signals, LabSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                           return std::string(sigabbrev_np(signal.param));
                         });

struct Refusal {
  std::vector<std::string> args;
  int exitCode;
  const char* says;
};

TEST_F(LabTest, RefusesWhatItCannotDoAndChangesNothing) {
  const Refusal cases[] = {
      {{"--allow-host-namespace"}, 125, "is not for the lab"},
      {{"--address", "10.0.0.5"}, 125, "bad value '10.0.0.5' for --address"},
      {{"--sim-address=10.0.0.300/24"}, 125, "bad value '10.0.0.300/24' for --sim-address"},
      {{"--sim-address", "10.0.0.5/24"}, 125, "both 10.0.0.5"},
      {{"--no-such-option"}, 125, "the simulator did not start"},
      {{"--count", "1", "--", "/nonexistent/command"}, 127, ""},
      // The inner stages by hand, in a namespace that telvio-lab did not just make.
      {{"--inside", "1"}, 125, "refusing"},
      {{"--sim", "10.0.0.4/24"}, 125, "refusing"},
  };
  for (const Refusal& refusal : cases) {
    const auto run = RunLab(refusal.args);
    const std::string what = testing::PrintToString(refusal.args);
    EXPECT_EQ(run.exitCode, refusal.exitCode) << what << ": " << run.err;
    EXPECT_NE(run.err.find(refusal.says), std::string::npos) << what << ": " << run.err;
  }
  ExpectNothingLeft();
}

}  // namespace
