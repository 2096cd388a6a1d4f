// The window lists ONVIF devices beside the native ones against the simulator: one row per
// device and address, a device of both protocols marked, and the commands on a row of ONVIF
// alone (Modify IP asks for its credentials and changes it over ONVIF, Open Web opens the
// XAddrs host and port).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "core/devices/DeviceRows.h"
#include "core/onvif/OnvifWindowText.h"
#include "gui/platform/CredentialsDialogSeam.h"
#include "gui/platform/MessageBoxSeam.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"
#include "support/RecordingOpener.h"

using namespace testsupport;

namespace {

class OnvifWindow : public AddressedNamespaceTest {
 protected:
  OnvifWindow() : AddressedNamespaceTest({"10.0.0.5/24"}) {}

  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dir_.isValid() && QDir(dir_.path()).mkpath("telvio"));
    previousConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
  }
  void TearDown() override {
    if (previousConfig_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", previousConfig_);
    }
    qunsetenv("TELVIO_URL_OPENER");
    AddressedNamespaceTest::TearDown();
  }
  void WriteSettings(const std::string& text) {
    std::ofstream(dir_.filePath("telvio/telvio.ini").toStdString()) << text;
  }
  // Two native devices (10.0.0.200, also ONVIF there, and 10.0.0.101), one ONVIF device alone;
  // the ONVIF answers come up to 300 ms late, after the native ones.
  void StartSim() {
    sim_ = std::make_unique<DevSim>(std::vector<std::string>{
        "--count", "1", "--base-ip", "10.0.0.100", "--device", "ip=10.0.0.200,name=Both",
        "--onvif-count", "2", "--onvif-base-ip", "10.0.0.200", "--onvif-http", "8080",
        "--onvif-delay", "300", "--onvif-no-announce"});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }
  bool AllListed(CSortListCtrl& list) {
    const int both = FindRow(list, "10.0.0.200");
    return list.GetItemCount() == 3 && both >= 0 && Cell(list, both, COL_MODEL).endsWith("+ONVIF");
  }

  QTemporaryDir dir_;
  QByteArray previousConfig_;
  std::unique_ptr<DevSim> sim_;
};

TEST_F(OnvifWindow, ListsBothKindsMarksBothAndAsksCredentialsOnOnvifRow) {
  StartSim();
  const QString opened = dir_.filePath("opened");
  ASSERT_TRUE(WriteRecordingOpener(dir_.filePath("opener"), opened));
  qputenv("TELVIO_URL_OPENER", dir_.filePath("opener").toLocal8Bit());
  auto dialog = OpenMainDialog();
  CSortListCtrl& list = dialog->m_deviceList;
  ClickButton(*dialog, IDC_SEARCH);
  ASSERT_TRUE(PumpUntil([&] { return AllListed(list); })) << list.GetItemCount() << " rows";

  const int onvif = FindRow(list, "10.0.0.201");
  ASSERT_GE(onvif, 0);
  EXPECT_EQ(Cell(list, onvif, COL_MODEL), "ONVIF SIM-ONVIF");
  EXPECT_EQ(Cell(list, onvif, COL_DEVICE_NAME), "Onvif 0002");
  EXPECT_EQ(Cell(list, onvif, COL_HTTP_PORT), "8080");
  EXPECT_EQ(Cell(list, onvif, COL_MAC), "");
  // The row of both keeps the native reply's cells (the table's Model has no mark).
  const int both = FindRow(list, "10.0.0.200");
  EXPECT_EQ(Cell(list, both, COL_DEVICE_NAME), "Both");
  EXPECT_EQ(list.GetRowRecord(both)->protocols, devices::Protocols::Both);
  EXPECT_FALSE(list.GetRowRecord(both)->row.cells[COL_MODEL].endsWith("+ONVIF"));
  EXPECT_EQ(Cell(list, FindRow(list, "10.0.0.101"), COL_MODEL), "IPCAMERA SIM-100");

  // Modify IP on the ONVIF row asks for its credentials, not the row of both; cancelled,
  // nothing is sent.
  ClickRow(list, onvif);
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.150");
  SetAddressField(*dialog, IDC_SUBNET_MASK, "255.255.255.0");
  {
    platform::ScopedMessageBoxRecorder boxes;
    platform::ScopedCredentialsRecorder asked;
    ClickButton(*dialog, IDC_MODIFY_IP);
    for (const auto& call : boxes.Calls()) ADD_FAILURE() << call.text.toStdString();
    ASSERT_EQ(asked.Calls().size(), 1u);
    EXPECT_EQ(asked.Calls()[0].device, "10.0.0.201");
  }
  EXPECT_EQ(dialog->StatusText(), "");
  // The native device's request is the first the simulator receives.
  ClickRow(list, FindRow(list, "10.0.0.101"));
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.151");
  {
    platform::ScopedMessageBoxRecorder boxes;
    ClickButton(*dialog, IDC_MODIFY_IP);
    for (const auto& call : boxes.Calls()) ADD_FAILURE() << call.text.toStdString();
  }
  ASSERT_TRUE(sim_->WaitForEvent("modify applied"));
  const auto requests = sim_->ModifyRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Field("oldIp"), "10.0.0.101");

  // Open Web on the ONVIF row: the XAddrs host and port, nothing of its path.
  ClickRow(list, FindRow(list, "10.0.0.201"), /*doubleClick=*/true);
  QString recorded;
  ASSERT_TRUE(PumpUntil([&] {
    QFile file(opened);
    recorded = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    return !recorded.isEmpty();
  }));
  EXPECT_EQ(recorded.trimmed(), "http://10.0.0.201:8080");
}

// [Settings] Protocols chooses the window's protocols; a bad value is all.
TEST_F(OnvifWindow, ProtocolsSettingChoosesTheProtocols) {
  StartSim();
  struct Case {
    const char* value;
    int rows;
    bool onvifRow;
  };
  for (const Case& c : {Case{"native", 2, false}, Case{"onvif", 2, true}, Case{"bogus", 3, true}}) {
    WriteSettings(std::string("[Settings]\nProtocols=") + c.value + "\n");
    auto dialog = OpenMainDialog();
    CSortListCtrl& list = dialog->m_deviceList;
    ClickButton(*dialog, IDC_SEARCH);
    // The answers of the chosen protocols listed, then the ONVIF delay over again for any
    // other answer to show up.
    ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() >= c.rows; })) << c.value;
    PumpFor(700ms);
    EXPECT_EQ(list.GetItemCount(), c.rows) << c.value;
    EXPECT_EQ(FindRow(list, "10.0.0.201") >= 0, c.onvifRow) << c.value;
    EXPECT_EQ(FindRow(list, "10.0.0.101") >= 0, std::string(c.value) != "onvif") << c.value;
  }
}

// Modify IP on an ONVIF device against the simulator's device service, which takes digest
// alone and holds its address on the link.
constexpr char kPassword[] = "Circle of 7 lions";

class OnvifWindowModify : public PrivateNamespaceTest {
 protected:
  void SetUp() override {
    PrivateNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dir_.isValid() && QDir(dir_.path()).mkpath("telvio"));
    previousConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    sim_ = std::make_unique<DevSim>(
        std::vector<std::string>{"--count", "0", "--onvif-count", "1", "--onvif-base-ip",
                                 "10.77.0.200", "--onvif-hold-addresses", "--onvif-password",
                                 kPassword, "--onvif-restart-delay", "500", "--onvif-auth",
                                 "digest", "--onvif-user", "operator"},
        SimNetwork{{{"10.77.0.1/24", "10.77.0.51/24"}}});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }
  void TearDown() override {
    if (previousConfig_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", previousConfig_);
    }
    PrivateNamespaceTest::TearDown();
  }
  // Searches and fills the fields from the device's row: Modify IP then asks for it.
  std::unique_ptr<CVarnelDlg> OpenAtDevice() {
    auto dialog = OpenMainDialog();
    dialog->m_onvifFindWait = 1s;
    dialog->m_verifyWait = 4s;
    ClickButton(*dialog, IDC_SEARCH);
    CSortListCtrl& list = dialog->m_deviceList;
    EXPECT_TRUE(PumpUntil([&] { return FindRow(list, "10.77.0.200") >= 0; }));
    const int row = FindRow(list, "10.77.0.200");
    if (row >= 0) ClickRow(list, row);
    SetAddressField(*dialog, IDC_NEW_IP, "10.77.0.150");
    SetAddressField(*dialog, IDC_SUBNET_MASK, "255.255.255.0");
    SetAddressField(*dialog, IDC_GATEWAY, "10.77.0.254");
    return dialog;
  }
  // Modify IP answered with `reply`; the final status (once one follows "Sent:" or "Not sent:").
  QString Modify(CVarnelDlg& dialog, platform::CredentialsReply reply) {
    platform::ScopedCredentialsRecorder asked({std::move(reply)});
    ClickButton(dialog, IDC_MODIFY_IP);
    EXPECT_EQ(asked.Calls().size(), 1u);
    const auto final = [&] {
      const QString text = dialog.StatusText();
      return text.count(QStringLiteral(": ")) >= 2;
    };
    EXPECT_TRUE(PumpUntil(final, 60s)) << dialog.StatusText().toStdString();
    return dialog.StatusText();
  }
  // The simulator's events that hold `text`, one a line ("" when none does).
  std::string Logged(const std::string& text) const {
    std::string lines;
    for (const std::string& event : sim_->Events()) {
      if (event.find(text) != std::string::npos) lines += event + "\n";
    }
    return lines;
  }
  QString SettingsText() const {
    QFile file(dir_.filePath("telvio/telvio.ini"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  QTemporaryDir dir_;
  QByteArray previousConfig_;
  std::unique_ptr<DevSim> sim_;
};

TEST_F(OnvifWindowModify, CancelSendsNothingWrongPasswordIsRefusedRightOneVerified) {
  auto dialog = OpenAtDevice();
  ASSERT_FALSE(HasFailure());
  {
    platform::ScopedCredentialsRecorder asked({platform::CredentialsReply{}});
    ClickButton(*dialog, IDC_MODIFY_IP);
    ASSERT_EQ(asked.Calls().size(), 1u);
    EXPECT_EQ(asked.Calls()[0].user, "");
    EXPECT_EQ(asked.Calls()[0].site, "10.77.0.0/24");
    EXPECT_FALSE(asked.Calls()[0].remember);
  }
  EXPECT_EQ(dialog->StatusText(), "");
  // Cancel starts nothing: the device's service has had no call.
  EXPECT_EQ(Logged("onvif http"), "") << Logged("onvif http");

  const QString wrong = Modify(*dialog, {true, "operator", "not the password", true});
  EXPECT_EQ(wrong, QStringLiteral("Sent: 10.77.0.200 -> 10.77.0.150: ") +
                       kOnvifRefusedCredentialsStatus);
  EXPECT_NE(Logged("onvif refused device=10.77.0.200"), "");
  EXPECT_EQ(Logged("onvif set "), "");
  EXPECT_EQ(Logged("onvif gateway "), "");

  const QString right = Modify(*dialog, {true, "operator", kPassword, true});
  EXPECT_EQ(right, "Sent: 10.77.0.200 -> 10.77.0.150: verified");
  EXPECT_TRUE(sim_->WaitForEvent(
      "onvif set device=10.77.0.200 new=10.77.0.150/24 reboot-needed=0 auth=digest", 1ms));
  EXPECT_TRUE(
      sim_->WaitForEvent("onvif gateway device=10.77.0.200 gateway=10.77.0.254 auth=digest", 1ms));
  // The user name is remembered for the site, never the password.
  const QString settings = SettingsText();
  EXPECT_TRUE(settings.contains("[OnvifUsers]")) << settings.toStdString();
  EXPECT_TRUE(settings.contains("10.77.0.0/24=operator")) << settings.toStdString();
  EXPECT_FALSE(settings.contains(kPassword));
  EXPECT_EQ(Logged(kPassword), "");

  // Asked again at the site: the user name filled in, the box ticked.
  platform::ScopedCredentialsRecorder asked;
  ClickButton(*dialog, IDC_MODIFY_IP);
  ASSERT_EQ(asked.Calls().size(), 1u);
  EXPECT_EQ(asked.Calls()[0].user, "operator");
  EXPECT_TRUE(asked.Calls()[0].remember);
}

// The real dialog where no secret service runs: "save" ticked, the change still goes through
// with the typed password, and one line says it was not saved.
TEST_F(OnvifWindowModify, WithoutASecretServiceTheSavedPasswordStillServesTheChange) {
  auto dialog = OpenAtDevice();
  ASSERT_FALSE(HasFailure());
  const QByteArray previousBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());  // no bus socket there
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll] {
    auto* asked = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (asked == nullptr) return;
    poll->stop();
    poll->deleteLater();
    const QList<QLineEdit*> fields = asked->findChildren<QLineEdit*>();
    fields.value(0)->setText(QStringLiteral("operator"));
    fields.value(1)->setText(QString::fromLatin1(kPassword));
    for (QCheckBox* box : asked->findChildren<QCheckBox*>()) {
      if (box->text().contains(QStringLiteral("secret store"))) box->setChecked(true);
    }
    asked->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  poll->start(10);
  testing::internal::CaptureStderr();
  ClickButton(*dialog, IDC_MODIFY_IP);
  EXPECT_TRUE(PumpUntil([&] { return dialog->StatusText().count(QStringLiteral(": ")) >= 2; },
                        60s))
      << dialog->StatusText().toStdString();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dialog->StatusText(), "Sent: 10.77.0.200 -> 10.77.0.150: verified");
  EXPECT_NE(said.find("telvio: the password for operator at 10.77.0.0/24 is not saved"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find(kPassword), std::string::npos);
  EXPECT_FALSE(SettingsText().contains(kPassword));
  if (previousBus.isNull()) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    qputenv("DBUS_SESSION_BUS_ADDRESS", previousBus);
  }
  qputenv("XDG_RUNTIME_DIR", previousRuntime);
}

}  // namespace
