// The window lists ONVIF devices beside the native ones against the simulator: one row per
// device and address, a device of both protocols marked, and the commands on a row of ONVIF
// alone (Modify IP sends nothing, Open Web opens the XAddrs host and port).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>

#include "core/devices/DeviceRows.h"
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

TEST_F(OnvifWindow, ListsBothKindsMarksBothAndRefusesModifyOfOnvifRow) {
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

  // Modify IP on the ONVIF row: a box says why, nothing is sent.
  ClickRow(list, onvif);
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.150");
  {
    platform::ScopedMessageBoxRecorder boxes;
    ClickButton(*dialog, IDC_MODIFY_IP);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_TRUE(boxes.Calls()[0].text.contains("10.0.0.201 answers only ONVIF"))
        << boxes.Calls()[0].text.toStdString();
  }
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

}  // namespace
