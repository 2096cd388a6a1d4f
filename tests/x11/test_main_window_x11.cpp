// The main window's messages to and from other programs, on a private X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QAccessible>
#include <QWidget>
#include <mutex>

#include "core/config/DottedQuad.h"
#include "core/devices/DeviceRows.h"
#include "gui/platform/X11Messages.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"
#include "x11/RealInput.h"

using namespace testsupport;

namespace {

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A top-level window of another program's kind, found by its title.
class ClientWindow {
 public:
  explicit ClientWindow(const QString& title) {
    widget_.setWindowTitle(title);
    widget_.resize(120, 40);
    widget_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget_));
    receiver_ = std::make_unique<platform::X11MessageReceiver>(
        static_cast<std::uint32_t>(widget_.winId()),
        [this](UINT m, WPARAM w, LPARAM l) { messages_.push_back({m, w, l}); });
  }
  const std::vector<Received>& messages() const { return messages_; }

 private:
  QWidget widget_;
  std::unique_ptr<platform::X11MessageReceiver> receiver_;
  std::vector<Received> messages_;
};

class MainWindowX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
    ASSERT_TRUE(dir_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
  }
  void TearDown() override {
    if (!previous_.isEmpty()) QDir::setCurrent(previous_);
  }
  void WriteConfig(const QByteArray& content) {
    QFile file(dir_.filePath("config.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // Three rows; the first and the last selected.
  std::unique_ptr<CVarnelDlg> DialogWithSelection() {
    auto dialog = OpenMainDialog();
    InjectAndDrain(*dialog, {{.type = "IPCAMERA", .ip = "192.168.1.64"},
                             {.type = "NVR", .ip = "10.0.0.2"},
                             {.type = "DVS", .ip = "10.0.0.3", .subtype = 2}});
    auto* selection = ListView(dialog->m_deviceList)->selectionModel();
    auto* model = ListView(dialog->m_deviceList)->model();
    selection->select(model->index(0, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(model->index(2, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return dialog;
  }
  QTemporaryDir dir_;
  QString previous_;
};

void ExpectHandedOff(const ClientWindow& client) {
  ASSERT_TRUE(PumpUntil([&] { return client.messages().size() >= 2; }));
  PumpFor(100ms);
  ASSERT_EQ(client.messages().size(), 2u);
  EXPECT_EQ(client.messages()[0].message, WM_ADD_DEVICE);
  EXPECT_EQ(client.messages()[0].wParam, ParseDottedQuad(QStringLiteral("192.168.1.64")));
  EXPECT_EQ(client.messages()[0].lParam, LPARAM{554 * 256 + 48});
  EXPECT_EQ(client.messages()[1].wParam, 0x0A000003u);
  EXPECT_EQ(client.messages()[1].lParam, LPARAM{554 * 256 + 16 + 2});
}

TEST_F(MainWindowX11, WithoutConfigTheDefaultTitleWithItsBlankIsTheClient) {
  ClientWindow exact(" Pallex");
  ClientWindow withoutBlank("Pallex");
  auto dialog = DialogWithSelection();
  dialog->OnAddToClient();
  ExpectHandedOff(exact);
  EXPECT_TRUE(withoutBlank.messages().empty());
}

TEST_F(MainWindowX11, TheConfiguredTitleNamesTheClientCutTo254Characters) {
  const QString longTitle(300, QLatin1Char('t'));
  WriteConfig("[string]\r\n  CLIENT =  " + longTitle.toLatin1() + "  \r\n");
  ClientWindow cut(longTitle.left(254));
  ClientWindow fallback(" Pallex");
  auto dialog = DialogWithSelection();
  dialog->OnAddToClient();
  ExpectHandedOff(cut);
  EXPECT_TRUE(fallback.messages().empty());
}

TEST_F(MainWindowX11, NoClientWindowMeansNothingIsPosted) {
  WriteConfig("[STRING]\nclient=Nobody Here\n");
  ClientWindow other(" Pallex");
  auto dialog = DialogWithSelection();
  dialog->OnAddToClient();
  PumpFor(200ms);
  EXPECT_TRUE(other.messages().empty());
  EXPECT_FALSE(dialog->IsDialogEnded());
}

// Another program sends the close message to the window titled Telvio.
bool SendFromOtherProgram(const char* title, const char* message) {
  QProcess tool;
  tool.start(QStringLiteral(TELVIO_BIN_DIR "/x11msg"),
             {"send", QString::fromLatin1(title), QString::fromLatin1(message), "0", "0"});
  return tool.waitForFinished(5000) && tool.exitCode() == 0;
}

TEST_F(MainWindowX11, TheCloseMessageFromAnotherProgramClosesOnlyInSoftMode) {
  if (!QFile::exists(QStringLiteral(TELVIO_BIN_DIR "/x11msg"))) GTEST_SKIP() << "no x11msg";
  auto dialog = OpenMainDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->GetWidget()));

  dialog->m_settings.softMode = false;
  ASSERT_TRUE(SendFromOtherProgram("Telvio", "0x1788"));
  PumpFor(300ms);
  EXPECT_FALSE(dialog->IsDialogEnded());

  dialog->m_settings.softMode = true;
  ASSERT_TRUE(SendFromOtherProgram("Telvio", "0x1788"));
  EXPECT_TRUE(PumpUntil([&] { return dialog->IsDialogEnded() == TRUE; }));
  dialog->m_settings.softMode = false;
}

// The switch on the program's own command line reaches its window: only "telvio -Soft" ends on
// the close message. The message is sent again until the window has its receiver.
TEST_F(MainWindowX11, TheProgramStartedWithSoftEndsOnTheCloseMessage) {
  if (!QFile::exists(QStringLiteral(TELVIO_BIN_DIR "/x11msg"))) GTEST_SKIP() << "no x11msg";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  for (const bool soft : {false, true}) {
    SCOPED_TRACE(soft ? "-Soft" : "no argument");
    QProcess telvio;
    telvio.setProcessEnvironment(env);
    telvio.setWorkingDirectory(dir_.path());
    telvio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    telvio.start(QStringLiteral(TELVIO_BIN_DIR "/telvio"),
                 soft ? QStringList{QStringLiteral("-Soft")} : QStringList{});
    ASSERT_TRUE(telvio.waitForStarted(5000));
    int delivered = 0;
    for (int i = 0; i < 100 && telvio.state() == QProcess::Running; ++i) {
      if (SendFromOtherProgram("Telvio", "0x1788")) ++delivered;
      if (!soft && delivered >= 5) break;
      telvio.waitForFinished(200);
    }
    if (soft) {
      EXPECT_TRUE(telvio.state() == QProcess::NotRunning || telvio.waitForFinished(10000));
      EXPECT_EQ(telvio.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(telvio.exitCode(), 0);
    } else {
      EXPECT_EQ(delivered, 5);
      EXPECT_EQ(telvio.state(), QProcess::Running);
      telvio.kill();
      telvio.waitForFinished(5000);
    }
  }
}

// What a screen reader learns of the running window, through the toolkit's accessibility
// interfaces, compared with what the X server shows: where the window is from the moment it
// opens, which label names each address field, and that the list lets several rows be selected.
class AccessibleWindowX11 : public MainWindowX11, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    if (wm_.state() != QProcess::NotRunning) {
      wm_.terminate();
      if (!wm_.waitForFinished(3000)) wm_.kill();
    }
    MainWindowX11::TearDown();
  }
  QProcess wm_;
};

TEST_P(AccessibleWindowX11, IsWhereTheServerShowsItFromTheStartAndItsFieldsAreLabelled) {
  RealInput input;
  if (!input.ok()) GTEST_SKIP() << input.why().toStdString();
  if (GetParam()) {
    wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!wm_.waitForStarted(5000)) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(input.WaitForWindowManager());
  }
  CVarnelDlg dialog;
  QRect onScreen, reported, fieldReported, fieldOnScreen;
  QString labelOfNewIp, labelledByMask;
  bool multiSelectable = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const std::uint32_t window = input.FindWindow(QStringLiteral("Telvio"));
    if (window == 0) return;
    poll.stop();
    // Asked at once: a reader asks as soon as the window appears.
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(dialog.GetWidget());
    reported = top->rect();
    onScreen = input.SettledClientArea(window);
    QCoreApplication::processEvents();
    QWidget* newIp = dialog.GetDlgItem(IDC_NEW_IP)->GetWidget();
    fieldReported = QAccessible::queryAccessibleInterface(newIp)->rect();
    fieldOnScreen =
        QRect(onScreen.topLeft() + newIp->mapTo(dialog.GetWidget(), QPoint(0, 0)), newIp->size());
    for (const auto& [other, relation] :
         QAccessible::queryAccessibleInterface(newIp)->relations(QAccessible::Label)) {
      if (relation == QAccessible::Label) labelOfNewIp = other->text(QAccessible::Name);
    }
    QWidget* maskLabel = dialog.GetDlgItem(IDC_LABEL_SUBNET_MASK)->GetWidget();
    for (const auto& [other, relation] :
         QAccessible::queryAccessibleInterface(maskLabel)->relations(QAccessible::Labelled)) {
      if (relation == QAccessible::Labelled) labelledByMask = other->text(QAccessible::Name);
    }
    multiSelectable = QAccessible::queryAccessibleInterface(dialog.m_deviceList.GetWidget())
                          ->state()
                          .multiSelectable;
    dialog.SendMessage(WM_CLOSE);
  });
  poll.start();
  dialog.DoModal();
  ASSERT_FALSE(onScreen.isEmpty()) << "the window never showed";
  EXPECT_EQ(reported.topLeft(), onScreen.topLeft())
      << reported.x() << "," << reported.y() << " against " << onScreen.x() << "," << onScreen.y();
  EXPECT_EQ(fieldReported, fieldOnScreen);
  EXPECT_EQ(labelOfNewIp, "New IP:");
  EXPECT_EQ(labelledByMask, "Subnet Mask");
  EXPECT_TRUE(multiSelectable);
}

// The hand-off of a selection found by a real search of native and ONVIF devices, to another
// program's window: the message carries a native reply's address and device word, so a row of
// ONVIF alone is left out and a device of both protocols is handed with its native data.
class OnvifHandOffX11 : public AddressedNamespaceTest {
 protected:
  OnvifHandOffX11() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
    if (!QFile::exists(QStringLiteral(TELVIO_BIN_DIR "/x11msg"))) GTEST_SKIP() << "no x11msg";
    ASSERT_TRUE(dir_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());  // no config.ini: the client is " Pallex"
  }
  void TearDown() override {
    if (client_.state() != QProcess::NotRunning) {
      client_.kill();
      client_.waitForFinished(5000);
    }
    if (!previous_.isEmpty()) QDir::setCurrent(previous_);
    AddressedNamespaceTest::TearDown();
  }
  QTemporaryDir dir_;
  QString previous_;
  QProcess client_;
};

TEST_F(OnvifHandOffX11, AddHandsTheRowsWithNativeDataOnly) {
  // 10.0.0.200 answers both (an NVR with its own RTSP port), 10.0.0.101 only the native
  // search, 10.0.0.201 only ONVIF.
  DevSim sim({"--count", "1", "--base-ip", "10.0.0.100", "--device",
              "type=NVR,ip=10.0.0.200,rtsp=8554,name=Both", "--onvif-count", "2",
              "--onvif-base-ip", "10.0.0.200", "--onvif-no-announce"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  // The client: a program of its own that prints what it receives, here the hand-off and then
  // a closing message posted after it (events arrive in order).
  client_.start(QStringLiteral(TELVIO_BIN_DIR "/x11msg"), {"listen", " Pallex", "3"});
  ASSERT_TRUE(client_.waitForReadyRead(5000));
  ASSERT_EQ(client_.readLine().trimmed(), "ready");

  auto dialog = OpenMainDialog();
  CSortListCtrl& list = dialog->m_deviceList;
  ClickButton(*dialog, IDC_SEARCH);
  ASSERT_TRUE(PumpUntil([&] {
    const int both = FindRow(list, QStringLiteral("10.0.0.200"));
    return list.GetItemCount() == 3 && both >= 0 &&
           list.GetRowRecord(both)->protocols == devices::Protocols::Both;
  })) << list.GetItemCount() << " rows";
  ASSERT_GE(FindRow(list, QStringLiteral("10.0.0.201")), 0);
  ListView(list)->selectAll();

  const auto window = platform::FindWindowW(QStringLiteral(" Pallex"));
  ASSERT_NE(window, nullptr);
  dialog->OnAddToClient();
  // Gone already when the hand-off alone was three messages.
  platform::PostMessageW(window.get(), WM_USER + 1, 0, 0);
  ASSERT_TRUE(client_.waitForFinished(10000)) << "the client got fewer than three messages";

  // In the list's order, whichever device answered first.
  QByteArray expected;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    const QString ip = Cell(list, row, COL_IP_ADDRESS);
    // (RTSP port << 8) | (kind << 4): IP camera 3 on 554, NVR 5 on 8554.
    if (ip == QLatin1String("10.0.0.101")) {
      expected += "message=0x4c8 wparam=0xa000065 lparam=0x22a30\n";
    } else if (ip == QLatin1String("10.0.0.200")) {
      expected += "message=0x4c8 wparam=0xa0000c8 lparam=0x216a50\n";
    }
  }
  expected += "message=0x401 wparam=0x0 lparam=0x0\n";
  EXPECT_EQ(client_.readAll(), expected);
}

INSTANTIATE_TEST_SUITE_P(Desktops, AccessibleWindowX11, ::testing::Bool(),
                         [](const auto& param) {
                           return std::string(param.param ? "Openbox" : "BareServer");
                         });

}  // namespace
