// The real telvio on a private X server, driven by XTest input with a person's timing, on a
// bare server (kiosk) and under a small window manager. What is checked is what a user sees:
// the datagrams the simulated devices receive, the window's title and place, its exit status.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "core/devices/DeviceRows.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"
#include "support/RecordingOpener.h"
#include "x11/RealInput.h"

using namespace testsupport;

namespace {

constexpr std::uint32_t XK_Return = 0xff0d;
constexpr std::uint32_t XK_Escape = 0xff1b;
constexpr std::uint32_t XK_space = 0x20;
constexpr std::uint32_t XK_Down = 0xff54;
constexpr std::uint32_t XK_Control_L = 0xffe3;

// A control of template 102 in client pixels, from its dialog units.
QRect ControlArea(int id) {
  for (const platform::DialogControl& c : MainDialogTemplate().controls) {
    if (c.id != id) continue;
    return QRect(platform::DialogUnitsToPixelsX(c.x), platform::DialogUnitsToPixelsY(c.y),
                 platform::DialogUnitsToPixelsX(c.cx), platform::DialogUnitsToPixelsY(c.cy));
  }
  ADD_FAILURE() << "no control " << id << " in template 102";
  return {};
}
// The middle of field `field` (0 to 3) of an address control: four fields of equal width.
QPoint AddressField(int id, int field) {
  const QRect area = ControlArea(id);
  return QPoint(area.left() + area.width() * (2 * field + 1) / 8, area.center().y());
}

const QPoint kSearch = ControlArea(IDC_SEARCH).center();
const QPoint kModifyIp = ControlArea(IDC_MODIFY_IP).center();
const QPoint kNewIpLast = AddressField(IDC_NEW_IP, 3);
const QPoint kSubnetMaskLast = AddressField(IDC_SUBNET_MASK, 3);
const QPoint kGatewayThird = AddressField(IDC_GATEWAY, 2);
// The skin's title band and close button, which the dialog places itself.
const QPoint kTitleBand(250, 20);
const QPoint kCloseButton(503, 18);
QPoint Row(int row) { return QPoint(180, 73 + 15 * row); }

enum class Desktop { Bare, WindowManager };

class RealInputX11 : public AddressedNamespaceTest,
                     public ::testing::WithParamInterface<Desktop> {
 protected:
  RealInputX11() : AddressedNamespaceTest({"10.0.0.5/24"}) {}

  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    if (!input_.ok()) GTEST_SKIP() << input_.why().toStdString();
    ASSERT_TRUE(dir_.isValid());
    if (GetParam() == Desktop::WindowManager) {
      if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) GTEST_SKIP() << "openbox is not installed";
      wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
      ASSERT_TRUE(wm_.waitForStarted(5000));
      ASSERT_TRUE(input_.WaitForWindowManager());
    }
    sim_ = std::make_unique<DevSim>(
        std::vector<std::string>{"--count", "3", "--base-ip", "10.0.0.100"});
    ASSERT_TRUE(sim_->ready()) << sim_->error();

    // The web page opener records its argument.
    opened_ = dir_.filePath(QStringLiteral("opened"));
    const QString opener = dir_.filePath(QStringLiteral("opener"));
    ASSERT_TRUE(testsupport::WriteRecordingOpener(opener, opened_));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TELVIO_URL_OPENER"), opener);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    telvio_.setProcessEnvironment(env);
    telvio_.setWorkingDirectory(dir_.path());
    telvio_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    telvio_.start(QStringLiteral(TELVIO_BIN_DIR "/telvio"), {});
    ASSERT_TRUE(telvio_.waitForStarted(5000));
    window_ = input_.WaitForWindow(QStringLiteral("Telvio"));
    ASSERT_NE(window_, 0u) << "no window titled Telvio";
    // A window manager may still place the window after it is mapped: wait for a place that
    // holds for a while.
    origin_ = input_.SettledClientArea(window_).topLeft() + QPoint(1, 1);  // inside the border
  }

  void TearDown() override {
    if (telvio_.state() != QProcess::NotRunning) {
      telvio_.kill();
      telvio_.waitForFinished(5000);
    }
    if (sim_) sim_->Stop();
    if (wm_.state() != QProcess::NotRunning) {
      wm_.terminate();
      if (!wm_.waitForFinished(3000)) wm_.kill();
    }
    AddressedNamespaceTest::TearDown();
  }

  QPoint At(QPoint client) const { return origin_ + client; }
  void Click(QPoint client) { input_.Click(At(client)); }

  std::size_t Searches() const {
    const auto all = sim_->Received();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const DevSimDatagram& d) { return d.Field("type") == "2"; }));
  }
  bool WaitForSearches(std::size_t n) const {
    return RealInput::WaitUntil([&] { return Searches() >= n; }, 2s);
  }
  bool WaitForModifies(std::size_t n) const {
    return RealInput::WaitUntil([&] { return sim_->ModifyRequests().size() >= n; }, 2s);
  }
  DevSimDatagram LastModify() const {
    const auto requests = sim_->ModifyRequests();
    return requests.empty() ? DevSimDatagram{} : requests.back();
  }
  // Selects an address field's text by a double click and types over it.
  void TypeInto(QPoint field, const char* text) {
    input_.DoubleClick(At(field));
    input_.Type(text);
    RealInput::Sleep(100ms);
  }
  // A search that fills the list with the three simulated devices.
  void SearchAndWaitForRows() {
    const std::size_t before = Searches();
    Click(kSearch);
    ASSERT_TRUE(WaitForSearches(before + 1)) << "the click on Search sent nothing";
    RealInput::Sleep(300ms);  // replies become rows
  }
  QStringList Opened() const {
    QFile file(opened_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // The message box (its caption is the executable's name), or 0.
  std::uint32_t Box() { return input_.FindWindow(QStringLiteral("telvio")); }
  // For a shown box, a person's reaction time follows: a key pressed while the box is still
  // being mapped and focused goes to the window below.
  bool WaitForBox(bool shown) {
    if (!RealInput::WaitUntil([&] { return (Box() != 0) == shown; }, 3s)) return false;
    if (shown) RealInput::Sleep(200ms);
    return true;
  }
  int WaitForExit() {
    if (!telvio_.waitForFinished(10000)) return -1;
    return telvio_.exitStatus() == QProcess::NormalExit ? telvio_.exitCode() : 128;
  }

  RealInput input_;
  QTemporaryDir dir_;
  QString opened_;
  QProcess wm_;
  QProcess telvio_;
  std::unique_ptr<DevSim> sim_;
  std::uint32_t window_ = 0;
  QPoint origin_;
};

// How a message box is answered.
enum class Answer { Enter, Escape, ClickOk };

// After a box closes, one click on Search must send a search at once.
TEST_P(RealInputX11, TheFirstClickAfterEachMessageBoxActs) {
  SearchAndWaitForRows();
  for (const Answer answer : {Answer::Enter, Answer::Escape, Answer::ClickOk}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Click(Row(1));
    TypeInto(kNewIpLast, "255");
    Click(kModifyIp);
    ASSERT_TRUE(WaitForBox(true)) << "no Invalid IP address box";
    const QRect box = input_.ClientArea(Box());
    EXPECT_TRUE(input_.ClientArea(window_).contains(box)) << "the box opened away from the window";
    const QPoint underBox = box.topLeft() + QPoint(10, 5);  // empty list area below the rows
    EXPECT_NE(input_.Pixel(underBox), QColor(Qt::white));
    if (answer == Answer::Enter) input_.Key(XK_Return);
    if (answer == Answer::Escape) input_.Key(XK_Escape);
    if (answer == Answer::ClickOk) {
      input_.Click(QPoint(box.right() - 50, box.bottom() - 22));  // OK, bottom right
    }
    ASSERT_TRUE(WaitForBox(false));
    RealInput::Sleep(150ms);
    // Repainted without further input: the empty part of the list shows where the box was.
    EXPECT_EQ(input_.Pixel(underBox), QColor(Qt::white)) << "stale content after the box";
    const std::size_t before = Searches();
    Click(kSearch);
    EXPECT_TRUE(WaitForSearches(before + 1)) << "the click on Search after the box was lost";
    RealInput::Sleep(300ms);
  }
  // The very next key press acts too: Space presses the focused Modify IP button again.
  Click(kModifyIp);
  ASSERT_TRUE(WaitForBox(true));
  input_.Key(XK_Return);
  ASSERT_TRUE(WaitForBox(false));
  RealInput::Sleep(150ms);
  input_.Key(XK_space);
  EXPECT_TRUE(WaitForBox(true)) << "the key press after the box was lost";
  input_.Key(XK_Escape);
  EXPECT_TRUE(WaitForBox(false));
  EXPECT_TRUE(sim_->ModifyRequests().empty());
}

// The gateway question, answered either way, then a row click, an address field and the Modify
// IP button, read back through the datagram; the row click and Modify IP come within the
// double-click interval.
TEST_P(RealInputX11, RowClickFieldsAndModifyActAfterTheGatewayQuestion) {
  SearchAndWaitForRows();
  Click(Row(1));  // 10.0.0.101: New IP 10.0.0.101, GateWay 10.0.0.1
  TypeInto(kGatewayThird, "9");
  Click(kModifyIp);
  ASSERT_TRUE(WaitForBox(true)) << "no question about the gateway";
  input_.Key(XK_Escape);  // Cancel: nothing sent
  ASSERT_TRUE(WaitForBox(false));
  RealInput::Sleep(150ms);
  TypeInto(kNewIpLast, "77");  // the first click and keys after the box
  Click(kModifyIp);
  ASSERT_TRUE(WaitForBox(true));
  input_.Key(XK_Return);  // OK: sent
  ASSERT_TRUE(WaitForModifies(1));
  EXPECT_EQ(LastModify().Field("oldIp"), "10.0.0.101");
  EXPECT_EQ(LastModify().Field("newIp"), "10.0.0.77");
  EXPECT_EQ(LastModify().Field("gateway"), "10.0.9.1");
  ASSERT_TRUE(WaitForBox(false));
  RealInput::Sleep(150ms);

  // Row 0, then Modify IP 200 ms later: both act.
  input_.pauseAfterClick = 200ms;
  Click(Row(0));
  input_.pauseAfterClick = 250ms;
  Click(kModifyIp);
  ASSERT_TRUE(WaitForModifies(2)) << "the row click or the Modify IP click was lost";
  EXPECT_EQ(LastModify().Field("oldIp"), "10.0.0.100");
  EXPECT_EQ(LastModify().Field("newIp"), "10.0.0.100");
  EXPECT_EQ(LastModify().Field("subnetMask"), "255.255.255.0");
  EXPECT_EQ(LastModify().Field("gateway"), "10.0.0.1");
  EXPECT_EQ(Box(), 0u);
}

// Ctrl+Down moves the list's current row without selecting it: the fields, and so Modify IP,
// stay with the highlighted row. Then the devices share an address: Modify IP asks, Escape
// (Cancel) sends nothing, Enter (OK) sends.
TEST_P(RealInputX11, ModifyActsOnTheHighlightedRowAndAsksForASharedAddress) {
  SearchAndWaitForRows();
  Click(Row(1));  // 10.0.0.101
  input_.Chord(XK_Control_L, XK_Down);
  RealInput::Sleep(150ms);
  Click(kModifyIp);
  ASSERT_TRUE(WaitForModifies(1)) << "Modify IP sent nothing";
  EXPECT_EQ(LastModify().Field("oldIp"), "10.0.0.101");
  EXPECT_EQ(Box(), 0u);

  sim_->Stop();
  sim_ = std::make_unique<DevSim>(std::vector<std::string>{
      "--count", "2", "--base-ip", "10.0.0.100", "--duplicate-ip", "2"});
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  SearchAndWaitForRows();
  Click(Row(0));  // 10.0.0.100, three devices
  Click(kModifyIp);
  ASSERT_TRUE(WaitForBox(true)) << "no question about the devices that share the address";
  input_.Key(XK_Escape);
  ASSERT_TRUE(WaitForBox(false));
  RealInput::Sleep(150ms);
  EXPECT_TRUE(sim_->ModifyRequests().empty());
  Click(kModifyIp);
  ASSERT_TRUE(WaitForBox(true));
  input_.Key(XK_Return);
  ASSERT_TRUE(WaitForModifies(1));
  EXPECT_EQ(LastModify().Field("oldIp"), "10.0.0.100");
}

// Enter in an address field and in the list searches; Escape does nothing; a double click on a
// row opens its web page.
TEST_P(RealInputX11, EnterSearchesEscapeDoesNothingDoubleClickOpensThePage) {
  SearchAndWaitForRows();
  Click(kSubnetMaskLast);
  std::size_t before = Searches();
  input_.Key(XK_Return);
  EXPECT_TRUE(WaitForSearches(before + 1)) << "Enter in an address field";
  RealInput::Sleep(300ms);
  Click(Row(2));
  before = Searches();
  input_.Key(XK_Return);
  EXPECT_TRUE(WaitForSearches(before + 1)) << "Enter in the list";
  RealInput::Sleep(300ms);

  before = Searches();
  input_.Key(XK_Escape);
  RealInput::Sleep(300ms);
  EXPECT_EQ(Searches(), before);
  EXPECT_EQ(telvio_.state(), QProcess::Running);
  EXPECT_NE(input_.FindWindow(QStringLiteral("Telvio")), 0u);

  input_.DoubleClick(At(Row(1)));
  RealInput::WaitUntil([&] { return !Opened().isEmpty(); }, 2s);
  EXPECT_EQ(Opened(), QStringList{QStringLiteral("http://10.0.0.101:80")});
  EXPECT_TRUE(sim_->ModifyRequests().empty());
}

// The clipboard as another X client reads it.
QString ClipboardText() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
  if (!xclip.waitForFinished(10000)) return {};
  return QString::fromUtf8(xclip.readAllStandardOutput());
}
// The IP address cells of copied rows, the header line left out.
QStringList CopiedAddresses(const QString& text) {
  QStringList ips;
  const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (qsizetype i = 1; i < lines.size(); ++i) ips.append(lines[i].split(QLatin1Char('\t')).value(3));
  return ips;
}

// Ctrl+C puts the selected rows on the clipboard, which another client reads; a sort chosen
// by header clicks comes back in the next window and orders its first search's rows.
TEST_P(RealInputX11, CtrlCCopiesTheRowsAndTheSortComesBackInANewWindow) {
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is not installed";
  constexpr std::uint32_t XK_a = 'a', XK_c = 'c';
  const QRect list = ControlArea(IDC_DEVICE_LIST);
  const QPoint ipHeader(list.left() + 50 + 80 + 100 + 50, list.top() + 8);
  SearchAndWaitForRows();
  Click(ipHeader);
  RealInput::Sleep(600ms);  // not a double click
  Click(ipHeader);  // descending
  Click(Row(0));
  input_.Chord(XK_Control_L, XK_a);
  input_.Chord(XK_Control_L, XK_c);
  const QString copied = ClipboardText();
  const QStringList lines = copied.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 5) << copied.toStdString();  // the header, three rows, the last break
  EXPECT_EQ(lines[0], QStringLiteral("Index\tModel\tDevice Name\tIP address\tSubnet Mask\tMAC\t"
                                     "HTTP Port\tRTSP Port\tChannels"));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(lines[i].split(QLatin1Char('\t')).size(), 9) << lines[i].toStdString();
    EXPECT_TRUE(lines[i].startsWith(QString::number(i) + QLatin1Char('\t'))) << lines[i].toStdString();
  }
  EXPECT_EQ(CopiedAddresses(copied),
            QStringList({"10.0.0.102", "10.0.0.101", "10.0.0.100"}));
  Click(kCloseButton);
  ASSERT_EQ(WaitForExit(), 0);

  telvio_.start(QStringLiteral(TELVIO_BIN_DIR "/telvio"), {});
  ASSERT_TRUE(telvio_.waitForStarted(5000));
  window_ = input_.WaitForWindow(QStringLiteral("Telvio"));
  ASSERT_NE(window_, 0u);
  origin_ = input_.SettledClientArea(window_).topLeft() + QPoint(1, 1);
  SearchAndWaitForRows();
  // The rows take the sort when the search ends; a person copies until they see it.
  QStringList seen;
  RealInput::WaitUntil(
      [&] {
        Click(Row(0));
        input_.Chord(XK_Control_L, XK_a);
        input_.Chord(XK_Control_L, XK_c);
        seen = CopiedAddresses(ClipboardText());
        return seen == QStringList({"10.0.0.102", "10.0.0.101", "10.0.0.100"});
      },
      20s, 500ms);
  EXPECT_EQ(seen, QStringList({"10.0.0.102", "10.0.0.101", "10.0.0.100"}));
}

// A press in the title band drags the window; the close button ends the program with status 0.
TEST_P(RealInputX11, TitleBandDragsAndTheCloseButtonEndsTheProgram) {
  EXPECT_EQ(input_.Title(window_), QStringLiteral("Telvio"));
  // A 528 x 613 client area inside a one-pixel dark line.
  const QRect outer = input_.ClientArea(window_);
  EXPECT_EQ(outer.size(), QSize(530, 615));
  EXPECT_LT(qGray(input_.Pixel(outer.topLeft() + QPoint(0, 300)).rgb()), 80);
  EXPECT_LT(qGray(input_.Pixel(outer.topLeft() + QPoint(529, 300)).rgb()), 80);
  EXPECT_GT(qGray(input_.Pixel(outer.topLeft() + QPoint(1, 300)).rgb()), 120);
  const QPoint before = input_.ClientArea(window_).topLeft();
  input_.MoveTo(At(kTitleBand));
  RealInput::Sleep(40ms);
  input_.Press();
  RealInput::Sleep(60ms);
  input_.MoveTo(At(kTitleBand) + QPoint(-90, 60));
  RealInput::Sleep(60ms);
  input_.Release();
  RealInput::Sleep(300ms);
  const QPoint after = input_.ClientArea(window_).topLeft();
  EXPECT_EQ(after - before, QPoint(-90, 60)) << before.x() << "," << before.y() << " -> " << after.x() << "," << after.y();

  // After the drag, the controls answer at their new place.
  origin_ = after;
  SearchAndWaitForRows();
  Click(kCloseButton);
  EXPECT_EQ(WaitForExit(), 0);
}

// Another client destroys the window: the program ends as by the close button.
TEST_P(RealInputX11, AWindowDestroyedByAnotherClientEndsTheProgram) {
  SearchAndWaitForRows();
  input_.DestroyWindow(window_);
  EXPECT_EQ(WaitForExit(), 0);
}

// The window in this process, so that what a screen reader reads of it can be asked while a
// person's pointer and keys act through XTest from a thread of their own (the window's event
// loop runs meanwhile). After Modify IP the title band reads what was sent, then the verdict
// of the check; the simulated device restarts before it answers at its new address.
class ModifyStatusX11 : public AddressedNamespaceTest {
 protected:
  ModifyStatusX11() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
    if (RealInput probe; !probe.ok()) GTEST_SKIP() << probe.why().toStdString();
    ASSERT_TRUE(dir_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());  // no config.ini
  }
  void TearDown() override {
    if (!previous_.isEmpty()) QDir::setCurrent(previous_);
    AddressedNamespaceTest::TearDown();
  }
  QTemporaryDir dir_;
  QString previous_;
};

TEST_F(ModifyStatusX11, TheTitleBandReadsWhatWasSentThenTheVerdict) {
  DevSim sim({"--count", "3", "--base-ip", "10.0.0.100", "--restart-delay", "1500"});
  ASSERT_TRUE(sim.ready()) << sim.error();
  auto dialog = OpenMainDialog();
  dialog->m_verifyWait = 10s;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->GetWidget()));
  QAccessibleInterface* title =
      QAccessible::queryAccessibleInterface(dialog->GetDlgItem(IDC_TITLE)->GetWidget());
  ASSERT_NE(title, nullptr);

  std::atomic<int> rows{0};
  std::atomic<bool> acted{false};
  std::thread person([&] {
    RealInput input;
    const std::uint32_t window = input.WaitForWindow(QStringLiteral("Telvio"));
    const QPoint origin = input.SettledClientArea(window).topLeft() + QPoint(1, 1);
    input.Click(origin + kSearch);
    if (RealInput::WaitUntil([&] { return rows.load() == 3; }, 30s)) {
      input.Click(origin + Row(1));  // 10.0.0.101
      input.DoubleClick(origin + kNewIpLast);
      input.Type("150");
      RealInput::Sleep(100ms);
      input.Click(origin + kModifyIp);
    }
    acted = true;
  });
  // Every text the band shows, in order, as a reader would find it on each look.
  QStringList shown;
  const QString verdict = QStringLiteral("- Sent: 10.0.0.101 -> 10.0.0.150: verified");
  PumpUntil(
      [&] {
        rows = dialog->m_deviceList.GetItemCount();
        if (!title->state().invisible) {
          const QString text = title->text(QAccessible::Name);
          if (shown.isEmpty() || shown.back() != text) shown.append(text);
        }
        // "- Sent: OLD -> NEW: verdict"
        return acted.load() && !shown.isEmpty() && shown.back().count(QLatin1String(": ")) > 1;
      },
      90s);  // bounds a hang only: the check ends within its 10 s wait
  person.join();
  ASSERT_EQ(rows.load(), 3) << "the click on Search found no rows";
  // Before the request, the search's count; from it on, the status alone.
  const qsizetype sent = shown.indexOf(QStringLiteral("- Sent: 10.0.0.101 -> 10.0.0.150"));
  ASSERT_GE(sent, 1) << shown.join(QLatin1String(" | ")).toStdString();
  EXPECT_EQ(shown.mid(sent), QStringList({shown[sent], verdict}))
      << shown.join(QLatin1String(" | ")).toStdString();
  static const QRegularExpression count(
      QStringLiteral("^- [0-3] devices?, (searching|search finished)$"));
  for (const QString& text : shown.first(sent)) EXPECT_TRUE(count.match(text).hasMatch()) << text.toStdString();
  EXPECT_TRUE(shown[sent - 1].startsWith(QStringLiteral("- 3 devices, "))) << shown[sent - 1].toStdString();
  const auto requests = sim.ModifyRequests();
  ASSERT_FALSE(requests.empty()) << "the click on Modify IP sent nothing";
  EXPECT_EQ(requests.back().Field("oldIp"), "10.0.0.101");
  EXPECT_EQ(requests.back().Field("newIp"), "10.0.0.150");
  EXPECT_TRUE(sim.WaitForEvent("restart devices=1"));
  EXPECT_EQ(dialog->m_deviceList.GetItemCount(), 3);  // the check leaves the list alone
}

// ONVIF rows of the window in this process, so that the list can be read, while a person's
// pointer and keys act through XTest from a thread of their own. The simulator has a native
// device (10.0.0.101), an ONVIF device alone (10.0.0.201), and one address that answers both
// protocols (10.0.0.200).
class OnvifRowsX11 : public AddressedNamespaceTest {
 protected:
  OnvifRowsX11() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
    if (!input_.ok()) GTEST_SKIP() << input_.why().toStdString();
    ASSERT_TRUE(dir_.isValid());
    previous_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());  // no config.ini
    previousConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit());
    opened_ = dir_.filePath(QStringLiteral("opened"));
    ASSERT_TRUE(WriteRecordingOpener(dir_.filePath(QStringLiteral("opener")), opened_));
    qputenv("TELVIO_URL_OPENER", dir_.filePath(QStringLiteral("opener")).toLocal8Bit());
    sim_ = std::make_unique<DevSim>(std::vector<std::string>{
        "--count", "1", "--base-ip", "10.0.0.100", "--device", "ip=10.0.0.200,name=Both",
        "--onvif-count", "2", "--onvif-base-ip", "10.0.0.200", "--onvif-http", "8080",
        "--onvif-no-announce"});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    dialog_ = OpenMainDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_->GetWidget()));
    const std::uint32_t window = input_.WaitForWindow(QStringLiteral("Telvio"));
    ASSERT_NE(window, 0u);
    origin_ = input_.SettledClientArea(window).topLeft() + QPoint(1, 1);
    // The text of each message box or dialog as it opens, read on the window's thread (in
    // its own event loop).
    QObject::connect(&boxWatch_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal != lastBox_) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          boxes_.append(box->text());
        } else if (auto* label = modal->findChild<QLabel*>()) {
          boxes_.append(label->text());
        }
      }
      lastBox_ = modal;
    });
    boxWatch_.start(10);
  }
  void TearDown() override {
    boxWatch_.stop();
    dialog_.reset();
    if (sim_) sim_->Stop();
    qunsetenv("TELVIO_URL_OPENER");
    if (previousConfig_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", previousConfig_);
    }
    if (!previous_.isEmpty()) QDir::setCurrent(previous_);
    AddressedNamespaceTest::TearDown();
  }

  // Runs a person's acts on a thread of their own while this thread handles the window's
  // events; false when they did not end (a bound on a hang only).
  bool Act(const std::function<void()>& acts) {
    std::atomic<bool> done{false};
    std::thread person([&] {
      acts();
      done = true;
    });
    const bool ended = PumpUntil([&] { return done.load(); }, 60s);
    person.join();
    return ended;
  }
  void Click(QPoint client) { input_.Click(origin_ + client); }
  void TypeInto(QPoint field, const char* text) {
    input_.DoubleClick(origin_ + field);
    input_.Type(text);
    RealInput::Sleep(100ms);
  }
  // On the person's thread: waits for the box to be shown or gone, as a person looks.
  bool WaitForBox(bool shown) {
    const auto box = [&] { return input_.FindWindow(QStringLiteral("telvio")) != 0; };
    if (!RealInput::WaitUntil([&] { return box() == shown; }, 5s)) return false;
    if (shown) RealInput::Sleep(200ms);  // a person's reaction time
    return true;
  }
  QStringList Opened() const {
    QFile file(opened_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  bool AllListed() {
    CSortListCtrl& list = dialog_->m_deviceList;
    const int both = FindRow(list, QStringLiteral("10.0.0.200"));
    return list.GetItemCount() == 3 && both >= 0 &&
           list.GetRowRecord(both)->protocols == devices::Protocols::Both;
  }

  RealInput input_;
  QTemporaryDir dir_;
  QString previous_, opened_;
  QByteArray previousConfig_;
  std::unique_ptr<DevSim> sim_;
  std::unique_ptr<CVarnelDlg> dialog_;
  QPoint origin_;
  QTimer boxWatch_;
  QWidget* lastBox_ = nullptr;
  QStringList boxes_;
};

// A click on Search lists both kinds; a double click on the ONVIF row opens its XAddrs host
// and port; Modify IP on it asks for the device's credentials, cancelled with Escape, and
// sends nothing: the native request made next is the first datagram the simulator gets after
// it, and the ONVIF device's service is asked nothing.
TEST_F(OnvifRowsX11, SearchListsBothKindsAndTheOnvifRowOpensItsPageAndCancelSendsNothing) {
  CSortListCtrl& list = dialog_->m_deviceList;
  ASSERT_TRUE(Act([&] { Click(kSearch); }));
  ASSERT_TRUE(PumpUntil([&] { return AllListed(); }, 10s)) << list.GetItemCount() << " rows";
  struct Expected {
    const char* ip;
    devices::Protocols protocols;
  };
  for (const Expected& e : {Expected{"10.0.0.101", devices::Protocols::Native},
                            Expected{"10.0.0.200", devices::Protocols::Both},
                            Expected{"10.0.0.201", devices::Protocols::Onvif}}) {
    const int row = FindRow(list, QString::fromLatin1(e.ip));
    ASSERT_GE(row, 0) << e.ip;
    EXPECT_EQ(list.GetRowRecord(row)->protocols, e.protocols) << e.ip;
  }
  const int onvif = FindRow(list, QStringLiteral("10.0.0.201"));
  const int native = FindRow(list, QStringLiteral("10.0.0.101"));

  ASSERT_TRUE(Act([&] { input_.DoubleClick(origin_ + Row(onvif)); }));
  ASSERT_TRUE(PumpUntil([&] { return !Opened().isEmpty(); })) << "the double click opened nothing";
  EXPECT_EQ(Opened(), QStringList{QStringLiteral("http://10.0.0.201:8080")});

  const std::size_t before = sim_->Received().size();
  bool answered = false;
  ASSERT_TRUE(Act([&] {
    Click(Row(onvif));
    TypeInto(kNewIpLast, "150");
    Click(kModifyIp);
    if (!WaitForBox(true)) return;
    input_.Key(XK_Escape);
    answered = WaitForBox(false);
  }));
  ASSERT_EQ(boxes_.size(), 1) << "no credentials dialog on Modify IP of the ONVIF row";
  EXPECT_TRUE(boxes_[0].contains(QLatin1String("ONVIF device at 10.0.0.201")))
      << boxes_[0].toStdString();
  EXPECT_TRUE(answered) << "Escape did not close the dialog";
  EXPECT_EQ(dialog_->StatusText(), QString());

  ASSERT_TRUE(Act([&] {
    Click(Row(native));
    TypeInto(kNewIpLast, "151");
    Click(kModifyIp);
  }));
  ASSERT_TRUE(PumpUntil([&] { return !sim_->ModifyRequests().empty(); }))
      << "Modify IP of the native row sent nothing";
  const auto received = sim_->Received();
  ASSERT_GT(received.size(), before);
  EXPECT_EQ(received[before].Field("type"), "3");
  EXPECT_EQ(received[before].Field("oldIp"), "10.0.0.101");
  EXPECT_EQ(received[before].Field("newIp"), "10.0.0.151");
  EXPECT_EQ(sim_->ModifyRequests().size(), 1u);
  EXPECT_EQ(boxes_.size(), 1);
  // Nor was the ONVIF device's own service asked anything.
  for (const std::string& event : sim_->Events()) {
    EXPECT_EQ(event.find("onvif http"), std::string::npos) << event;
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, RealInputX11,
                         ::testing::Values(Desktop::Bare, Desktop::WindowManager),
                         [](const ::testing::TestParamInfo<Desktop>& param) {
                           return param.param == Desktop::Bare ? "BareServer" : "Openbox";
                         });

}  // namespace
