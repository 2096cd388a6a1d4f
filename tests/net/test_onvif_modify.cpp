// modify --verify of ONVIF devices against the simulator's device service: both kinds of
// authentication, a device clock far from ours, RebootNeeded, and every way it fails, each
// with its reason and exit status.
#include <gtest/gtest.h>
#include <QJsonArray>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/DevSim.h"
#include "support/NetNs.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DevSim;
using testsupport::ProgramRun;
using testsupport::SimNetwork;

constexpr char kPassword[] = "Circle of 7 lions";

class OnvifModify : public testsupport::PrivateNamespaceTest {
 protected:
  void TearDown() override {
    for (const auto& path : files_) unlink(path.c_str());
    PrivateNamespaceTest::TearDown();
  }
  // One ONVIF device at 10.77.0.200 behind a link, holding its address, with these options.
  void StartSim(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--count", "0", "--onvif-count", "1", "--onvif-base-ip",
                                     "10.77.0.200", "--onvif-hold-addresses",
                                     "--onvif-password", kPassword, "--onvif-restart-delay", "500"};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<DevSim>(args, SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }
  std::string Credentials(const std::string& text, mode_t mode = 0600) {
    char path[] = "/tmp/telvio-credentials-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    std::ofstream(path) << text;
    chmod(path, mode);
    files_.emplace_back(path);
    return path;
  }
  ProgramRun Modify(std::vector<std::string> extra) {
    std::vector<std::string> args = {"modify", "10.77.0.200", "--ip", "10.77.0.150", "--mask",
                                     "255.255.255.0", "--verify", "--wait", "1",
                                     "--verify-wait", "4"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProgramRun run = testsupport::RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli", args, 60s);
    EXPECT_EQ(run.out.find(kPassword), std::string::npos);
    EXPECT_EQ(run.err.find(kPassword), std::string::npos);
    return run;
  }
  bool Logged(const std::string& text) const { return sim_->WaitForEvent(text, 1ms); }
  std::unique_ptr<DevSim> sim_;
  std::vector<std::string> files_;
};

const std::string kVerified =
    "the device urn:uuid:5e1c0000-0000-4000-8000-000000000001 (02:00:5E:20:00:00) answers at "
    "10.77.0.150\n";

TEST_F(OnvifModify, DigestOnlyDeviceMovesAndIsVerified) {
  StartSim({"--onvif-auth", "digest", "--onvif-user", "operator"});
  const ProgramRun run = Modify({"--credentials", Credentials(std::string("operator\n") + kPassword + "\n"),
                                 "--gateway", "10.77.0.254"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "sent the ONVIF change for 10.77.0.200 (urn:uuid:5e1c0000-0000-4000-8000-000000000001)"
            " from 10.77.0.1: new IP 10.77.0.150, prefix length 24, gateway 10.77.0.254\n" +
                kVerified);
  EXPECT_TRUE(Logged("onvif set device=10.77.0.200 new=10.77.0.150/24 reboot-needed=0 auth=digest"));
  EXPECT_TRUE(Logged("onvif gateway device=10.77.0.200 gateway=10.77.0.254 auth=digest"));
}

// A device whose clock is an hour ahead takes only the UsernameToken, whose Created must be
// within 30 s of that clock: taken from GetSystemDateAndTime. The credentials come from the
// environment; RebootNeeded is followed by SystemReboot.
TEST_F(OnvifModify, TokenOnlyDeviceWithSkewedClockAndRebootNeeded) {
  StartSim({"--onvif-auth", "token", "--onvif-clock-skew", "3600", "--onvif-reboot-needed"});
  setenv("TELVIO_ONVIF_USER", "admin", 1);
  setenv("TELVIO_ONVIF_PASSWORD", kPassword, 1);
  const ProgramRun run = Modify({});
  unsetenv("TELVIO_ONVIF_USER");
  unsetenv("TELVIO_ONVIF_PASSWORD");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("prefix length 24, then SystemReboot (the device answered RebootNeeded)\n" +
                         kVerified),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(Logged("reboot-needed=1 auth=token"));
  EXPECT_TRUE(Logged("onvif reboot device=10.77.0.200 auth=token"));
}

// Each failure: its reason on standard error, exit status 1, never "answers at".
TEST_F(OnvifModify, RefusalsAndChangesThatDoNotHoldAreNotVerified) {
  struct Case {
    std::vector<std::string> sim;
    std::string password;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{}, "wrong", "SetNetworkInterfaces at 10.77.0.200: the device refused the user name and "
                    "password (HTTP 401 after the digest); nothing was changed"},
      {{"--onvif-auth", "token"}, "wrong", "the device refused the user name and password "
                                           "(ter:NotAuthorized); nothing was changed"},
      {{"--onvif-refuse", "not-authorized"}, kPassword,
       "the device refused the user name and password (ter:NotAuthorized after the digest); "
       "nothing was changed"},
      {{"--onvif-refuse", "digest-401"}, kPassword, "(HTTP 401 after the digest); nothing was changed"},
      {{"--onvif-reboot-needed", "--onvif-keep-address"}, kPassword,
       "the device still answers at 10.77.0.200 and not at 10.77.0.150 within 4 s (after "
       "RebootNeeded and SystemReboot)"},
      {{"--onvif-revert"}, kPassword,
       "the device answered at 10.77.0.150, then at 10.77.0.200 again: it went back to its old "
       "address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    StartSim(c.sim);
    const ProgramRun run = Modify({"--credentials", Credentials("admin\n" + c.password + "\n")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("answers at"), std::string::npos) << run.out;
    sim_.reset();
    testsupport::RemoveTestAddresses();
  }
}

TEST_F(OnvifModify, CredentialsOthersCanReadOrNoneAreRefusedWithStatus2) {
  StartSim({});
  ProgramRun run = Modify({"--credentials", Credentials("admin\nx\n", 0640)});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("can be read or written by other users (mode 0640); make it private "
                         "first: chmod 600"),
            std::string::npos)
      << run.err;
  run = Modify({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("SetNetworkInterfaces at 10.77.0.200: the device asks for a user name "
                         "and password; nothing was changed (give --credentials FILE"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(Logged("onvif set"));
}

}  // namespace

namespace {

// A plan of one native and one ONVIF row, each device found at OLD by its own protocol, the
// ONVIF row naming its credentials file: both verified. With a wrong password the ONVIF row
// is not, with the device's reason, and the plan exits with 1; a credentials file others can
// read refuses the plan before anything is sent.
TEST_F(OnvifModify, PlanMixesNativeAndOnvifRows) {
  for (const std::string& password : {std::string(kPassword), std::string("wrong")}) {
    SCOPED_TRACE(password);
    sim_ = std::make_unique<DevSim>(
        std::vector<std::string>{"--count", "1", "--base-ip", "10.77.0.100", "--onvif-count",
                                 "1", "--onvif-base-ip", "10.77.0.200", "--onvif-hold-addresses",
                                 "--onvif-password", kPassword, "--onvif-restart-delay", "500"},
        SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    const auto plan = [&](const std::string& credentials) {
      return Credentials("oldIp,newIp,subnetMask,gateway,credentials\n"
                         "10.77.0.100,10.77.0.110,255.255.255.0,,\n"
                         "10.77.0.200,10.77.0.150,255.255.255.0,," + credentials + "\n");
    };
    const auto runPlan = [&](const std::string& file) {
      ProgramRun run = testsupport::RunProgramToEnd(
          TELVIO_BIN_DIR "/telvio-cli",
          {"modify", "--plan", file, "--format", "json", "--wait", "1", "--verify-wait", "4"}, 60s);
      EXPECT_EQ(run.out.find(kPassword), std::string::npos);
      EXPECT_EQ(run.err.find(kPassword), std::string::npos);
      return run;
    };
    if (password == kPassword) {
      const std::string open = Credentials("admin\n" + password + "\n", 0644);
      const ProgramRun refused = runPlan(plan(open));
      EXPECT_EQ(refused.exitCode, 2);
      EXPECT_NE(refused.err.find("line 3: credentials: " + open +
                                 " can be read or written by other users (mode 0644)"),
                std::string::npos)
          << refused.err;
      EXPECT_FALSE(Logged("onvif http"));
    }
    const ProgramRun run = runPlan(plan(Credentials("admin\n" + password + "\n")));
    const QJsonArray rows = testsupport::ParseJson(run.out)["rows"].toArray();
    ASSERT_EQ(rows.size(), 2) << run.out << run.err;
    const QJsonObject native = rows[0].toObject(), camera = rows[1].toObject();
    EXPECT_EQ(native["verification"].toString(), "verified") << run.out;
    EXPECT_EQ(native["mac"].toString(), "02:00:5E:10:00:00");
    EXPECT_EQ(camera["decision"].toString(), "send");
    EXPECT_EQ(camera["deviceName"].toString(), "Onvif 0001");
    if (password == kPassword) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(camera["verification"].toString(), "verified") << run.out;
      EXPECT_EQ(camera["mac"].toString(), "02:00:5E:20:00:00");
      EXPECT_TRUE(Logged("onvif up device=10.77.0.150"));
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_EQ(camera["verification"].toString(), "not-verified");
      EXPECT_NE(camera["detail"].toString().toStdString().find(
                    "the device refused the user name and password (HTTP 401 after the digest); "
                    "nothing was changed"),
                std::string::npos)
          << run.out;
      EXPECT_FALSE(Logged("onvif set"));
    }
    sim_.reset();
    testsupport::RemoveTestAddresses();
  }
}

// A row may name an ONVIF device by its MAC alone: that device moves, the other stays; a row
// whose OLD holds another device than its MAC names is skipped.
TEST_F(OnvifModify, APlanRowKeyedByMacMovesThatDeviceOnly) {
  sim_ = std::make_unique<DevSim>(
      std::vector<std::string>{"--onvif-count", "2", "--onvif-base-ip", "10.77.0.200",
                               "--onvif-hold-addresses", "--onvif-password", kPassword,
                               "--onvif-restart-delay", "500"},
      SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  const std::string file = Credentials(
      "oldIp,newIp,subnetMask,gateway,mac\n"
      ",10.77.0.160,255.255.255.0,,02-00-5e-20-00-01\n"
      "10.77.0.200,10.77.0.170,255.255.255.0,,02:00:5E:20:00:07\n");
  const std::string credentials = Credentials("admin\n" + std::string(kPassword) + "\n");
  const ProgramRun run = testsupport::RunProgramToEnd(
      TELVIO_BIN_DIR "/telvio-cli",
      {"modify", "--plan", file, "--credentials", credentials, "--format", "json", "--wait", "1",
       "--verify-wait", "4"},
      60s);
  EXPECT_EQ(run.err.find(kPassword), std::string::npos);
  const QJsonArray rows = testsupport::ParseJson(run.out)["rows"].toArray();
  ASSERT_EQ(rows.size(), 2) << run.out << run.err;
  const QJsonObject byMac = rows[0].toObject(), mismatch = rows[1].toObject();
  EXPECT_EQ(byMac["oldIp"].toString(), "10.77.0.201") << run.out;
  EXPECT_EQ(byMac["verification"].toString(), "verified") << run.out << run.err;
  EXPECT_EQ(mismatch["decision"].toString(), "skip");
  EXPECT_EQ(mismatch["reason"].toString(), "mac-mismatch") << run.out;
  EXPECT_EQ(run.exitCode, 1) << run.err;  // a row was skipped
  EXPECT_TRUE(Logged("onvif set device=10.77.0.201 new=10.77.0.160"));
  EXPECT_TRUE(Logged("onvif up device=10.77.0.160"));
  EXPECT_FALSE(Logged("onvif set device=10.77.0.200"));
}

}  // namespace
