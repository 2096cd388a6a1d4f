// The main window against simulated devices, with real sockets inside the private namespace.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>

#include "gui/platform/Button.h"
#include "gui/platform/MessageBoxSeam.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"

using namespace testsupport;

namespace {

std::string TextAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::string text;
  for (std::size_t i = offset; i < bytes.size() && bytes[i] != 0; ++i) text += char(bytes[i]);
  return text;
}

class MainWindowE2E : public AddressedNamespaceTest {
 protected:
  MainWindowE2E() : AddressedNamespaceTest({"10.0.0.5/24"}) {}

  void StartSim(std::vector<std::string> args) {
    sim_ = std::make_unique<DevSim>(std::move(args));
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }

  void SearchAndWait(CVarnelDlg& dialog, int rows) {
    ClickButton(dialog, IDC_SEARCH);
    ASSERT_TRUE(PumpUntil([&] { return dialog.m_deviceList.GetItemCount() >= rows; }))
        << dialog.m_deviceList.GetItemCount() << " rows";
  }

  std::unique_ptr<DevSim> sim_;
};

TEST_F(MainWindowE2E, SearchShowsOneRowPerDeviceWithItsCells) {
  StartSim({"--count", "3", "--base-ip", "10.0.0.100", "--model", "X1", "--rtsp", "554"});
  auto dialog = OpenMainDialog();
  SearchAndWait(*dialog, 3);
  PumpFor(200ms);  // nothing more arrives
  CSortListCtrl& list = dialog->m_deviceList;
  ASSERT_EQ(list.GetItemCount(), 3);
  const int row = FindRow(list, "10.0.0.101");
  ASSERT_GE(row, 0);
  const QStringList expected = {
      QString::number(row + 1), "IPCAMERA X1", "Camera 0002", "10.0.0.101", "255.255.255.0",
      "02:00:5E:10:00:01",      "80",          "554",         "1"};
  for (int column = 0; column < 9; ++column) {
    EXPECT_EQ(Cell(list, row, column), expected[column]) << "column " << column;
  }
  EXPECT_EQ(list.GetRowRecord(row)->row.deviceInfo, (554u << 8) | (3u << 4));
}

TEST_F(MainWindowE2E, MaxRowsOfTheSettingsFileBoundsTheListAndCountsTheRest) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid() && QDir(config.path()).mkpath("telvio"));
  std::ofstream(config.filePath("telvio/telvio.ini").toStdString()) << "[Settings]\nMaxRows=10\n";
  const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  StartSim({"--count", "40", "--base-ip", "10.0.0.100"});
  auto dialog = OpenMainDialog();
  if (previous.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", previous);
  }
  CSortListCtrl& list = dialog->m_deviceList;
  EXPECT_EQ(list.GetRowLimit(), 10u);
  for (int search = 0; search < 2; ++search) {
    ClickButton(*dialog, IDC_SEARCH);
    // Every reply either became a row or was counted: by the full queue or the full list.
    ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() + dialog->DroppedReplies() >= 40; }))
        << list.GetItemCount() << " rows, " << dialog->DroppedReplies() << " dropped";
    PumpFor(200ms);
    EXPECT_EQ(list.GetItemCount(), 10) << "search " << search;
    EXPECT_EQ(dialog->DroppedReplies(), 30u) << "search " << search;
    ClickRow(list, 3);
    EXPECT_EQ(AddressFieldText(*dialog, IDC_NEW_IP), Cell(list, 3, 3));
  }
}

TEST_F(MainWindowE2E, ModifiedDeviceAnswersTheNextSearchWithItsNewAddress) {
  StartSim({"--count", "3", "--base-ip", "10.0.0.100"});
  auto dialog = OpenMainDialog();
  SearchAndWait(*dialog, 3);
  CSortListCtrl& list = dialog->m_deviceList;
  ClickRow(list, FindRow(list, "10.0.0.101"));
  EXPECT_EQ(AddressFieldText(*dialog, IDC_NEW_IP), "10.0.0.101");
  EXPECT_EQ(AddressFieldText(*dialog, IDC_GATEWAY), "10.0.0.1");
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.150");
  platform::ScopedMessageBoxRecorder boxes;
  ClickButton(*dialog, IDC_MODIFY_IP);
  ASSERT_TRUE(sim_->WaitForEvent("modify applied"));
  EXPECT_TRUE(boxes.Calls().empty());

  const auto requests = sim_->ModifyRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& bytes = requests[0].bytes;
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(TextAt(bytes, 13), "10.0.0.101");
  EXPECT_EQ(TextAt(bytes, 61), "10.0.0.150");
  EXPECT_EQ(TextAt(bytes, 109), "255.255.255.0");
  EXPECT_EQ(TextAt(bytes, 157), "10.0.0.1");
  EXPECT_EQ(bytes[253], 0);

  SearchAndWait(*dialog, 3);
  PumpFor(200ms);
  EXPECT_GE(FindRow(list, "10.0.0.150"), 0);
  EXPECT_EQ(FindRow(list, "10.0.0.101"), -1);
}

// After Modify IP the title band says what was sent, then what a check from sockets of its own
// found, with telvio-cli's rules; the list is not touched, and a new search clears the status.
TEST_F(MainWindowE2E, AfterModifyTheStatusSaysSentThenTheVerdict) {
  StartSim({"--count", "3", "--base-ip", "10.0.0.100"});
  auto dialog = OpenMainDialog();
  dialog->m_verifyWait = 10s;
  SearchAndWait(*dialog, 3);
  CSortListCtrl& list = dialog->m_deviceList;
  struct Case {
    const char* row;
    const char* newIp;
    const char* status;
  } cases[] = {
      {"10.0.0.101", "10.0.0.150", "Sent: 10.0.0.101 -> 10.0.0.150: verified"},
      // Only the gateway changes: no reply carries it.
      {"10.0.0.102", "10.0.0.102", "Sent: 10.0.0.102 -> 10.0.0.102: cannot be verified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ClickRow(list, FindRow(list, c.row));
    SetAddressField(*dialog, IDC_NEW_IP, c.newIp);
    const int rows = list.GetItemCount();
    platform::ScopedMessageBoxRecorder boxes;
    ClickButton(*dialog, IDC_MODIFY_IP);
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_TRUE(dialog->StatusText().startsWith(
        QStringLiteral("Sent: %1 -> %2").arg(c.row, c.newIp)))
        << dialog->StatusText().toStdString();
    EXPECT_TRUE(PumpUntil([&] { return dialog->StatusText() == c.status; }, 20s))
        << dialog->StatusText().toStdString();
    EXPECT_EQ(list.GetItemCount(), rows);
    EXPECT_EQ(dialog->GetDlgItem(IDC_TITLE)->GetWindowTextW(), QStringLiteral("- ") + c.status);
  }
  // A new search clears it: the band counts the new search's rows.
  ClickButton(*dialog, IDC_SEARCH);
  EXPECT_EQ(dialog->StatusText(), QString());
  EXPECT_EQ(dialog->GetDlgItem(IDC_TITLE)->GetWindowTextW(), "- 0 devices, searching");
}

// A search while a check runs clears the status for good: the check's late verdict does not
// come back. Closing the window ends a check at once, long before its wait.
TEST_F(MainWindowE2E, ASearchOrACloseEndsARunningCheck) {
  StartSim({"--count", "2", "--base-ip", "10.0.0.100", "--restart-delay", "60000"});
  auto dialog = OpenMainDialog();
  dialog->m_verifyWait = 120s;
  SearchAndWait(*dialog, 2);
  CSortListCtrl& list = dialog->m_deviceList;
  ClickRow(list, FindRow(list, "10.0.0.100"));
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.150");
  ClickButton(*dialog, IDC_MODIFY_IP);
  EXPECT_EQ(dialog->StatusText(), "Sent: 10.0.0.100 -> 10.0.0.150");
  ClickButton(*dialog, IDC_SEARCH);
  PumpFor(300ms);
  EXPECT_EQ(dialog->StatusText(), QString());
  ClickRow(list, FindRow(list, "10.0.0.101"));
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.151");
  ClickButton(*dialog, IDC_MODIFY_IP);
  ASSERT_EQ(dialog->StatusText(), "Sent: 10.0.0.101 -> 10.0.0.151");
  dialog.reset();  // returns once the check has ended; a check that waited would take 120 s
}

// Several devices at one address: one row, and Modify IP asks first; Cancel sends nothing, OK
// sends the one request that every one of them takes.
TEST_F(MainWindowE2E, ModifyOnASharedAddressAsksAndCancelSendsNothing) {
  StartSim({"--count", "2", "--base-ip", "10.0.0.100", "--duplicate-ip", "2"});
  auto dialog = OpenMainDialog();
  SearchAndWait(*dialog, 2);
  CSortListCtrl& list = dialog->m_deviceList;
  ASSERT_TRUE(PumpUntil([&] { return list.DevicesAt(QStringLiteral("10.0.0.100")) == 3; }))
      << list.DevicesAt(QStringLiteral("10.0.0.100"));
  EXPECT_EQ(list.GetItemCount(), 2);
  ClickRow(list, FindRow(list, "10.0.0.100"));
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.150");
  {
    platform::ScopedMessageBoxRecorder boxes({IDCANCEL});
    ClickButton(*dialog, IDC_MODIFY_IP);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              "3 devices answer at 10.0.0.100. Every one of them will take the new address "
              "10.0.0.150. Modify them all?");
  }
  EXPECT_EQ(dialog->StatusText(), QString());
  platform::ScopedMessageBoxRecorder boxes({IDOK});
  ClickButton(*dialog, IDC_MODIFY_IP);
  ASSERT_TRUE(sim_->WaitForEvent("modify applied"));
  const auto requests = sim_->ModifyRequests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_EQ(TextAt(r.bytes, 61), "10.0.0.150");
}

struct ModifyCase {
  const char* name;
  const char* newIp;
  const char* gateway;
  const char* mask;
  int answer;       // to the segment question
  const char* box;  // expected message box text, or nullptr
  bool sent;
  const char* sentGateway;  // gateway text in the datagram when sent
};

class ModifyTable : public MainWindowE2E, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(ModifyTable, ChecksTheAddressAndTheGatewayBeforeSending) {
  const ModifyCase& c = GetParam();
  StartSim({"--count", "1", "--base-ip", "10.0.0.100"});
  // The application hands the dialog its title, the caption of every box.
  auto dialog = OpenMainDialog({.title = QStringLiteral("cam-tool")});
  SetAddressField(*dialog, IDC_NEW_IP, c.newIp);
  SetAddressField(*dialog, IDC_GATEWAY, c.gateway);
  SetAddressField(*dialog, IDC_SUBNET_MASK, c.mask);
  platform::ScopedMessageBoxRecorder boxes({c.answer});
  ClickButton(*dialog, IDC_MODIFY_IP);
  if (c.sent) {
    ASSERT_TRUE(sim_->WaitForReceived(1));
  } else {
    PumpFor(300ms);
  }
  const auto requests = sim_->ModifyRequests();
  ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
  if (c.box != nullptr) {
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, QString::fromLatin1(c.box));
    EXPECT_EQ(boxes.Calls()[0].caption, QStringLiteral("cam-tool"));
    EXPECT_EQ(boxes.Calls()[0].type & MB_ICONWARNING, MB_ICONWARNING);
  } else {
    EXPECT_TRUE(boxes.Calls().empty());
  }
  if (c.sent) {
    // Without a row click the device is named 0.0.0.0.
    EXPECT_EQ(TextAt(requests[0].bytes, 13), "0.0.0.0");
    EXPECT_EQ(TextAt(requests[0].bytes, 61), c.newIp);
    EXPECT_EQ(TextAt(requests[0].bytes, 157), c.sentGateway);
    EXPECT_EQ(AddressFieldText(*dialog, IDC_GATEWAY), c.sentGateway);
  }
}

constexpr const char* kSegment =
    "IP address and gate way are not in the same network segment! are you sure modify?";

INSTANTIATE_TEST_SUITE_P(
    Cases, ModifyTable,
    ::testing::Values(
        ModifyCase{"FourthOctetZero", "192.168.1.0", "0.0.0.0", "255.255.255.0", IDOK,
                   "Invalid IP address\n192.168.1.0 is not a device address: its last part must "
                   "be 1 to 254",
                   false, nullptr},
        ModifyCase{"FourthOctet255", "192.168.1.255", "0.0.0.0", "255.255.255.0", IDOK,
                   "Invalid IP address\n192.168.1.255 is not a device address: its last part "
                   "must be 1 to 254",
                   false, nullptr},
        ModifyCase{"AllZero", "0.0.0.0", "0.0.0.0", "255.255.255.0", IDOK,
                   "Invalid IP address\n0.0.0.0 is not a device address: its last part must be "
                   "1 to 254",
                   false, nullptr},
        ModifyCase{"GatewayCompleted", "10.0.0.7", "0.0.0.0", "255.255.255.0", IDOK, nullptr,
                   true, "10.0.0.1"},
        ModifyCase{"OtherSegmentOk", "192.168.2.20", "192.168.1.1", "255.255.255.0", IDOK,
                   kSegment, true, "192.168.1.1"},
        ModifyCase{"OtherSegmentCancel", "192.168.2.20", "192.168.1.1", "255.255.255.0",
                   IDCANCEL, kSegment, false, nullptr},
        // The mask decides, not the first three parts.
        ModifyCase{"SegmentOfTheMask", "10.20.5.11", "10.20.0.1", "255.255.0.0", IDOK, nullptr,
                   true, "10.20.0.1"},
        ModifyCase{"MaskSeparates", "172.16.5.20", "172.16.5.254", "255.255.255.128", IDOK,
                   kSegment, true, "172.16.5.254"},
        // Devices on an isolated network use their own address as the gateway.
        ModifyCase{"GatewayIsNewIp", "10.0.0.7", "10.0.0.7", "255.255.255.0", IDOK, nullptr, true,
                   "10.0.0.7"},
        // Addresses no device can use get the same box with the rule, before any question.
        ModifyCase{"Multicast", "224.1.1.1", "0.0.0.0", "255.255.255.0", IDOK,
                   "Invalid IP address\n224.1.1.1 is a multicast address; a device cannot use it",
                   false, nullptr},
        ModifyCase{"BroadcastUnderTheMask", "10.0.0.127", "192.168.1.1", "255.255.255.128", IDOK,
                   "Invalid IP address\n10.0.0.127 is the broadcast address of 10.0.0.0/25; a "
                   "device cannot use it",
                   false, nullptr},
        ModifyCase{"MaskNotContiguous", "10.0.0.7", "10.0.0.1", "255.0.255.0", IDOK,
                   "Invalid IP address\nsubnet mask 255.0.255.0 is not ones followed by zeros; a "
                   "device cannot use it",
                   false, nullptr}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(MainWindowE2E, DhcpSendsTheFlagAndNoAddresses) {
  StartSim({"--count", "1", "--base-ip", "10.0.0.100"});
  auto dialog = OpenMainDialog();
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.9");
  platform::CWnd* box = dialog->GetDlgItem(IDC_USE_DHCP);
  box->ShowWindow(SW_SHOW);  // hidden in the shipped layout
  platform::ScopedMessageBoxRecorder boxes;
  ClickButton(*dialog, IDC_USE_DHCP);
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].text, "0");
  EXPECT_FALSE(dialog->GetDlgItem(IDC_NEW_IP)->IsWindowEnabled());
  EXPECT_FALSE(dialog->GetDlgItem(IDC_GATEWAY)->IsWindowEnabled());

  ClickButton(*dialog, IDC_MODIFY_IP);
  ASSERT_TRUE(sim_->WaitForReceived(1));
  const auto requests = sim_->ModifyRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& bytes = requests[0].bytes;
  EXPECT_EQ(bytes[253], 1);
  EXPECT_TRUE(std::all_of(bytes.begin() + 61, bytes.begin() + 205, [](auto b) { return b == 0; }));

  ClickButton(*dialog, IDC_USE_DHCP);
  EXPECT_EQ(boxes.Calls().back().text, "1");
  EXPECT_TRUE(dialog->GetDlgItem(IDC_NEW_IP)->IsWindowEnabled());
}

TEST_F(MainWindowE2E, TwoLocalAddressesSendTwoIdenticalRequestsWithPaddedFields) {
  ASSERT_FALSE(AddTestAddress("192.168.1.10/24").empty());
  StartSim({"--count", "1", "--base-ip", "10.0.0.100"});
  auto dialog = OpenMainDialog();
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.20");
  SetAddressField(*dialog, IDC_SUBNET_MASK, "255.255.255.255");
  // A /32 holds no gateway: the question comes, and OK sends.
  platform::ScopedMessageBoxRecorder boxes({IDOK});
  ClickButton(*dialog, IDC_MODIFY_IP);
  ASSERT_TRUE(sim_->WaitForReceived(2));
  EXPECT_EQ(boxes.Calls().size(), 1u);
  const auto requests = sim_->ModifyRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, requests[1].bytes);
  EXPECT_NE(requests[0].from, requests[1].from);
  const auto& bytes = requests[0].bytes;
  EXPECT_EQ(TextAt(bytes, 109), "255.255.255.255");
  EXPECT_TRUE(
      std::all_of(bytes.begin() + 109 + 15, bytes.begin() + 157, [](auto b) { return b == 0; }));
}

TEST_F(MainWindowE2E, PingTellsTakenFromFreeAddresses) {
  auto dialog = OpenMainDialog();
  platform::ScopedMessageBoxRecorder boxes;
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.5");  // this namespace's own address answers
  dialog->OnPing();
  SetAddressField(*dialog, IDC_NEW_IP, "10.0.0.77");  // nobody there
  QElapsedTimer timer;
  timer.start();
  dialog->OnPing();
  EXPECT_LT(timer.elapsed(), 2600);
  // No route to it: the echo cannot leave, so the window cannot tell.
  SetAddressField(*dialog, IDC_NEW_IP, "10.9.9.9");
  dialog->OnPing();
  ASSERT_EQ(boxes.Calls().size(), 3u);
  EXPECT_EQ(boxes.Calls()[0].text, "Warnning!! This IP address is  existed!");
  EXPECT_EQ(boxes.Calls()[1].text, "This IP address is available!");
  EXPECT_EQ(boxes.Calls()[2].text,
            "This IP address could not be checked!\n"
            "cannot send the echo request: Network is unreachable");
  EXPECT_EQ(boxes.Calls()[2].type & MB_ICONWARNING, MB_ICONWARNING);
}

}  // namespace
