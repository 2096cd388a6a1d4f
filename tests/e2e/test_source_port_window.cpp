// A fixed source port belongs to one process: the window binds it when it starts, a second
// program (window or telvio-cli) is refused instead of sharing it and hearing nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/net/Net.h"
#include "gui/platform/MessageBoxSeam.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"

using namespace testsupport;

namespace {

const std::string kCli = TELVIO_BIN_DIR "/telvio-cli";

class WindowSourcePortOwner : public AddressedNamespaceTest {
 protected:
  WindowSourcePortOwner() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    char dir[] = "/tmp/telvio-config-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    config_ = dir;
    std::filesystem::create_directories(config_ + "/telvio");
    std::ofstream(config_ + "/telvio/telvio.ini") << "[Network]\nSourcePort=40020\n";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (watch_ > 0) {
      kill(watch_, SIGKILL);
      waitpid(watch_, nullptr, 0);
    }
    unsetenv("XDG_CONFIG_HOME");
    if (!config_.empty()) std::filesystem::remove_all(config_);
    AddressedNamespaceTest::TearDown();
  }
  // telvio-cli watch on the port in the background, until it holds the port.
  void StartWatch() {
    const std::vector<std::string> args = {kCli,    "watch",      "--source-port",
                                           "40020", "--interval", "60"};
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&watch_, kCli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500; ++i) {
      const platform::SOCKET probe = platform::OpenUdpSocket();
      const bool taken = platform::BindWithReason(probe, platform::INADDR_ANY_VALUE, 40020) ==
                         platform::BindError::InUse;
      platform::closesocket(probe);
      if (taken) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "watch never bound port 40020";
  }
  std::string config_;
  pid_t watch_ = -1;
};

TEST_F(WindowSourcePortOwner, TheWindowHoldsItsPortFromTheStartAndACliIsRefused) {
  platform::ScopedMessageBoxRecorder boxes;
  auto dialog = OpenMainDialog();
  EXPECT_TRUE(boxes.Calls().empty());
  // Bound before any search.
  const auto sockets = dialog->m_discovery.ReportSockets();
  ASSERT_EQ(sockets.size(), 3u);  // the interface socket and its two broadcast listeners
  EXPECT_EQ(sockets[0].port, 40020);
  for (const char* command : {"search", "watch"}) {
    const ProgramRun run = RunProgramToEnd(kCli, {command, "--source-port", "40020"}, 10s);
    EXPECT_EQ(run.exitCode, 4) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err,
              "telvio-cli: --source-port: port 40020 is in use by another telvio process; "
              "nothing was sent\n")
        << command;
  }
  // The window still hears its devices on the port.
  DevSim sim({"--count", "2", "--base-ip", "10.0.0.100"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  ClickButton(*dialog, IDC_SEARCH);
  EXPECT_TRUE(PumpUntil([&] { return dialog->m_deviceList.GetItemCount() == 2; }));
  ASSERT_TRUE(sim.WaitForReceived(1));
  const std::string from = sim.Received()[0].from;
  EXPECT_EQ(from.substr(from.find(':')), ":40020");
}

TEST_F(WindowSourcePortOwner, AWindowAfterAnotherProgramOnThePortSaysSoInABox) {
  StartWatch();
  platform::ScopedMessageBoxRecorder boxes;
  auto dialog = OpenMainDialog({.title = QStringLiteral("cam-tool")});
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].text,
            "[Network] SourcePort=40020: port 40020 is in use by another telvio process; using "
            "ports the system chooses");
  EXPECT_EQ(boxes.Calls()[0].caption, "cam-tool");
  EXPECT_EQ(boxes.Calls()[0].type & MB_ICONWARNING, MB_ICONWARNING);
  // Its own ports, so that the devices' replies reach it and not the other program.
  DevSim sim({"--count", "2", "--base-ip", "10.0.0.100"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  ClickButton(*dialog, IDC_SEARCH);
  EXPECT_TRUE(PumpUntil([&] { return dialog->m_deviceList.GetItemCount() == 2; }));
}

}  // namespace
