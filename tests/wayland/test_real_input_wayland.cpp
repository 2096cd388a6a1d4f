// The real telvio as a native Wayland client of a private headless compositor, driven by a
// pointer and keyboard with a person's timing. What is checked is what a user sees: the
// datagrams the simulated devices receive, the windows and their places in the compositor, the
// program's exit status.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "support/DevSim.h"
#include "support/NetNs.h"
#include "support/RecordingOpener.h"
#include "wayland/WaylandSession.h"

using namespace testsupport;

namespace {

constexpr std::uint32_t XK_Return = 0xff0d;
constexpr std::uint32_t XK_Escape = 0xff1b;
constexpr std::uint32_t XK_Down = 0xff54;
constexpr std::uint32_t XK_Control_L = 0xffe3;

// Client positions of the template's controls.
const QPoint kSearch(129, 465);
const QPoint kModifyIp(394, 554);
const QPoint kNewIpLast(482, 371);
const QPoint kTitleBand(250, 20);
const QPoint kCloseButton(503, 18);
const QPoint kMinimizeButton(475, 18);
QPoint Row(int row) { return QPoint(180, 73 + 15 * row); }

const QString kTitle = QStringLiteral("Telvio");
const QString kBoxTitle = QStringLiteral("telvio");  // a message box's caption

class RealInputWayland : public AddressedNamespaceTest {
 protected:
  RealInputWayland() : AddressedNamespaceTest({"10.0.0.5/24"}) {}

  void SetUp() override {
    AddressedNamespaceTest::SetUp();
    if (HasFatalFailure()) return;
    if (!session_.ok()) GTEST_SKIP() << session_.why().toStdString();
    ASSERT_TRUE(dir_.isValid());
    sim_ = std::make_unique<DevSim>(
        std::vector<std::string>{"--count", "3", "--base-ip", "10.0.0.100"});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
    opened_ = dir_.filePath(QStringLiteral("opened"));
    const QString opener = dir_.filePath(QStringLiteral("opener"));
    ASSERT_TRUE(testsupport::WriteRecordingOpener(opener, opened_));
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("TELVIO_URL_OPENER"), opener);
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Sanitizer builds: whole stacks for the leak report (see tests/sanitizer/lsan.supp).
    env_.insert(QStringLiteral("ASAN_OPTIONS"), env_.value(QStringLiteral("ASAN_OPTIONS")) +
                                                    QStringLiteral(":fast_unwind_on_malloc=0"));
  }

  // Starts telvio and waits for its window to settle; false when it did not show.
  bool Start(const QStringList& arguments = {}) {
    // A window of an earlier run in this test is gone first.
    if (!WaitFor([&] { return session_.FindWindow(kTitle).isEmpty(); })) {
      ADD_FAILURE() << "the window of the run before stays";
      return false;
    }
    telvio_.setProcessEnvironment(env_);
    telvio_.setWorkingDirectory(dir_.path());
    if (errors_.isEmpty()) telvio_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    telvio_.start(QStringLiteral(TELVIO_BIN_DIR "/telvio"), arguments);
    if (!telvio_.waitForStarted(5000)) return false;
    if (session_.WaitForWindow(kTitle).isEmpty()) {
      ADD_FAILURE() << "no window; telvio "
                    << (telvio_.state() == QProcess::Running ? "runs" : "ended")
                    << "; the compositor "
                    << (session_.Output().isEmpty() ? "does not answer" : "answers");
      return false;
    }
    origin_ = session_.SettledRect(kTitle).topLeft() + QPoint(1, 1);  // inside the border line
    return true;
  }

  void TearDown() override {
    if (telvio_.state() != QProcess::NotRunning) {
      telvio_.kill();
      telvio_.waitForFinished(5000);
    }
    if (sim_) sim_->Stop();
    AddressedNamespaceTest::TearDown();
  }

  QPoint At(QPoint client) const { return origin_ + client; }
  void Click(QPoint client) { session_.Click(At(client)); }

  std::size_t Searches() const {
    const auto all = sim_->Received();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const DevSimDatagram& d) { return d.Field("type") == "2"; }));
  }
  template <class Condition>
  static bool WaitFor(Condition condition, int tenths = 50) {
    for (int i = 0; i < tenths * 5; ++i) {
      if (condition()) return true;
      WaylandSession::Sleep(20ms);
    }
    return false;
  }
  void SearchAndWaitForRows() {
    const std::size_t before = Searches();
    Click(kSearch);
    ASSERT_TRUE(WaitFor([&] { return Searches() > before; })) << "the click on Search sent nothing";
    WaylandSession::Sleep(300ms);  // replies become rows
  }
  void TypeInto(QPoint field, const char* text) {
    session_.DoubleClick(At(field));
    session_.Type(text);
    WaylandSession::Sleep(100ms);
  }
  // The message box's place once shown (then a person's reaction time), or empty.
  QRect WaitForBox() {
    if (session_.WaitForWindow(kBoxTitle, 5s).isEmpty()) return {};
    const QRect box = session_.SettledRect(kBoxTitle);
    WaylandSession::Sleep(200ms);
    return box;
  }
  bool WaitForNoBox() {
    return WaitFor([&] { return session_.FindWindow(kBoxTitle).isEmpty(); });
  }
  QStringList Opened() const {
    QFile file(opened_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QByteArray ProtocolLog() const {
    QFile log(errors_);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
  }
  int WaitForExit() {
    if (telvio_.state() != QProcess::NotRunning && !telvio_.waitForFinished(10000)) return -1;
    const int status = telvio_.exitStatus() == QProcess::NormalExit ? telvio_.exitCode() : 128;
    if (status != 0 && !errors_.isEmpty()) {  // what it said last, where it did not go to ours
      QFile log(errors_);
      if (log.open(QIODevice::ReadOnly)) {
        const QByteArray text = log.readAll();
        std::fprintf(stderr, "telvio's standard error ends:\n%s\n", text.right(3000).constData());
      }
    }
    return status;
  }

  WaylandSession session_;
  QTemporaryDir dir_;
  QString opened_;
  QString errors_;  // where standard error goes, when not to the test's own
  QProcessEnvironment env_;
  QProcess telvio_;
  std::unique_ptr<DevSim> sim_;
  QPoint origin_;
};

// Search, a row click filling the fields, Modify IP refused by a message box answered by Enter
// and by a click on OK, then Modify IP sent with the fields the click filled.
TEST_F(RealInputWayland, SearchRowClickMessageBoxesAndModify) {
  ASSERT_TRUE(Start());
  SearchAndWaitForRows();
  Click(Row(1));  // 10.0.0.101
  TypeInto(kNewIpLast, "255");
  for (const bool byClick : {false, true}) {
    SCOPED_TRACE(byClick ? "answered by a click" : "answered by Enter");
    Click(kModifyIp);
    const QRect box = WaitForBox();
    ASSERT_FALSE(box.isEmpty()) << "no Invalid IP address box";
    const QRect window = session_.Rect(session_.FindWindow(kTitle));
    EXPECT_TRUE(window.contains(box.center())) << "the box opened away from the window";
    if (byClick) {
      session_.Click(QPoint(box.right() - 50, box.bottom() - 22));  // OK, bottom right
    } else {
      session_.Key(XK_Return);
    }
    ASSERT_TRUE(WaitForNoBox());
    WaylandSession::Sleep(150ms);
  }
  EXPECT_TRUE(sim_->ModifyRequests().empty());
  TypeInto(kNewIpLast, "77");
  Click(kModifyIp);
  ASSERT_TRUE(WaitFor([&] { return !sim_->ModifyRequests().empty(); })) << "Modify IP sent nothing";
  const DevSimDatagram modify = sim_->ModifyRequests().back();
  EXPECT_EQ(modify.Field("oldIp"), "10.0.0.101");
  EXPECT_EQ(modify.Field("newIp"), "10.0.0.77");
  EXPECT_EQ(modify.Field("subnetMask"), "255.255.255.0");
  EXPECT_EQ(modify.Field("gateway"), "10.0.0.1");
}

// Enter in an address field searches, Escape does nothing, a double click on a row opens its
// web page.
TEST_F(RealInputWayland, EnterSearchesEscapeDoesNothingDoubleClickOpensThePage) {
  ASSERT_TRUE(Start());
  SearchAndWaitForRows();
  Click(kNewIpLast);
  std::size_t before = Searches();
  session_.Key(XK_Return);
  EXPECT_TRUE(WaitFor([&] { return Searches() > before; })) << "Enter in an address field";
  WaylandSession::Sleep(300ms);
  before = Searches();
  session_.Key(XK_Escape);
  WaylandSession::Sleep(300ms);
  EXPECT_EQ(Searches(), before);
  EXPECT_EQ(telvio_.state(), QProcess::Running);
  session_.DoubleClick(At(Row(2)));
  EXPECT_TRUE(WaitFor([&] { return !Opened().isEmpty(); }));
  EXPECT_EQ(Opened(), QStringList{QStringLiteral("http://10.0.0.102:80")});
}

// A click on Search lists ONVIF devices beside the native ones, one row per device: a double
// click on each row opens its page, a row of ONVIF alone at its XAddrs port (8080), a device of
// both protocols at its native reply's.
TEST_F(RealInputWayland, SearchListsOnvifDevicesBesideTheNativeOnes) {
  sim_->Stop();
  sim_ = std::make_unique<DevSim>(std::vector<std::string>{
      "--count", "1", "--base-ip", "10.0.0.100", "--device", "ip=10.0.0.200,name=Both",
      "--onvif-count", "2", "--onvif-base-ip", "10.0.0.200", "--onvif-http", "8080",
      "--onvif-no-announce"});
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  ASSERT_TRUE(Start());
  SearchAndWaitForRows();
  ASSERT_TRUE(sim_->WaitForEvent("onvif probe")) << "the click on Search sent no ONVIF probe";
  WaylandSession::Sleep(300ms);  // ONVIF answers become rows
  for (int row = 0; row < 3; ++row) {
    session_.DoubleClick(At(Row(row)));
    ASSERT_TRUE(WaitFor([&] { return Opened().size() > row; })) << "no row " << row;
  }
  QStringList opened = Opened();
  opened.sort();  // the rows are in the order the answers came
  EXPECT_EQ(opened, QStringList({QStringLiteral("http://10.0.0.101:80"),
                                 QStringLiteral("http://10.0.0.200:80"),
                                 QStringLiteral("http://10.0.0.201:8080")}));
  EXPECT_TRUE(sim_->ModifyRequests().empty());
}

// A press in the title band moves the window by the compositor's move; the minimise button's
// request goes out to the compositor; the close button ends the program with status 0.
TEST_F(RealInputWayland, TitleBandDragsMinimiseIsRequestedCloseEnds) {
  // The protocol requests it sends, logged to a file (a pipe nobody reads would stall it).
  env_.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
  errors_ = dir_.filePath(QStringLiteral("protocol.log"));
  telvio_.setStandardErrorFile(errors_);
  ASSERT_TRUE(Start());
  const QRect before = session_.Rect(session_.FindWindow(kTitle));
  session_.MoveTo(At(kTitleBand));
  WaylandSession::Sleep(40ms);
  session_.Press();
  // The compositor moves the window from where the pointer is when the request arrives: the
  // drag goes on once the request is out (a slow build takes its time).
  EXPECT_TRUE(WaitFor([&] { return ProtocolLog().contains(".move("); })) << "no move request";
  WaylandSession::Sleep(60ms);
  session_.MoveTo(At(kTitleBand) + QPoint(-90, 60));
  WaylandSession::Sleep(60ms);
  session_.Release();
  const QRect after = session_.SettledRect(kTitle);
  EXPECT_EQ(after.topLeft() - before.topLeft(), QPoint(-90, 60))
      << before.x() << "," << before.y() << " -> " << after.x() << "," << after.y();
  origin_ = after.topLeft() + QPoint(1, 1);

  // The controls answer at the new place.
  SearchAndWaitForRows();
  Click(kMinimizeButton);
  EXPECT_TRUE(WaitFor([&] { return ProtocolLog().contains(".set_minimized()"); }))
      << "no minimise request reached the compositor";
  // This compositor has no minimised state: the window stays, and the close button ends it.
  Click(kCloseButton);
  EXPECT_EQ(WaitForExit(), 0);
}

// At output scale 2 the window is twice as large in pixels: its title band and buttons lie on
// the output and the controls answer.
TEST_F(RealInputWayland, AtScaleTwoTheTitleBandAndButtonsAreOnTheOutput) {
  ASSERT_TRUE(session_.SetScale(2));
  ASSERT_TRUE(Start());
  const QRect output = session_.Output();
  const QRect window = session_.Rect(session_.FindWindow(kTitle));
  EXPECT_EQ(window.size(), QSize(530, 615));
  EXPECT_TRUE(output.contains(At(QPoint(0, 0))) && output.contains(At(QPoint(527, 37))))
      << "window at " << window.x() << "," << window.y() << " on " << output.width() << "x"
      << output.height();
  EXPECT_TRUE(output.contains(At(kCloseButton)) && output.contains(At(kMinimizeButton)));
  SearchAndWaitForRows();
  Click(kCloseButton);
  EXPECT_EQ(WaitForExit(), 0);
}

// The rows and the buttons below them, at output scale 1 and 2, by a person's pointer and
// keys.
class SelectionWayland : public RealInputWayland, public ::testing::WithParamInterface<int> {
 protected:
  // At scale 2 the window is taller than the output: it goes up until the rows and the buttons
  // below them are on the output (its title band is then above the output's edge).
  void BringRowsAndButtonsOnTheOutput() {
    const QRect output = session_.Output();
    const QPoint belowModify = At(kModifyIp) + QPoint(0, 14);
    if (output.contains(belowModify)) return;
    const int up = belowModify.y() - output.bottom();
    const QRect window = session_.Rect(session_.FindWindow(kTitle));
    session_.Command(QStringLiteral("[title=\"^Telvio$\"] move absolute position %1 %2")
                         .arg(window.x())
                         .arg(window.y() - up));
    origin_ = session_.SettledRect(kTitle).topLeft() + QPoint(1, 1);
    ASSERT_TRUE(output.contains(At(Row(0))) && output.contains(At(kModifyIp) + QPoint(0, 14)))
        << "the window did not move to " << window.x() << "," << window.y() - up;
  }
  // The window's last datagram to the simulator is a search: whatever it sent before has
  // arrived.
  void SearchAsABarrier() {
    const std::size_t before = Searches();
    Click(kSearch);
    ASSERT_TRUE(WaitFor([&] { return Searches() > before; })) << "the click on Search sent nothing";
  }
};

// A click selects a row and fills the fields; Ctrl+Down moves the current row and selects
// nothing, so Modify IP acts on the row still highlighted. On an address that several devices
// answer, Modify IP asks first: Escape sends nothing, Enter sends the one request.
TEST_P(SelectionWayland, ModifyActsOnTheHighlightedRowAndASharedAddressAsksFirst) {
  if (GetParam() != 1) {
    ASSERT_TRUE(session_.SetScale(GetParam()));
  }
  ASSERT_TRUE(Start());
  BringRowsAndButtonsOnTheOutput();
  if (HasFatalFailure()) return;
  SearchAndWaitForRows();
  Click(Row(2));
  Click(Row(1));  // 10.0.0.101
  session_.Chord(XK_Control_L, XK_Down);
  WaylandSession::Sleep(150ms);
  Click(kModifyIp);
  ASSERT_TRUE(WaitFor([&] { return !sim_->ModifyRequests().empty(); })) << "Modify IP sent nothing";
  EXPECT_EQ(sim_->ModifyRequests().back().Field("oldIp"), "10.0.0.101");
  EXPECT_EQ(sim_->ModifyRequests().back().Field("newIp"), "10.0.0.101");
  EXPECT_TRUE(session_.FindWindow(kBoxTitle).isEmpty());

  sim_->Stop();
  sim_ = std::make_unique<DevSim>(std::vector<std::string>{
      "--count", "2", "--base-ip", "10.0.0.100", "--duplicate-ip", "2"});
  ASSERT_TRUE(sim_->ready()) << sim_->error();
  SearchAndWaitForRows();
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "answered by Enter" : "answered by Escape");
    Click(Row(0));  // 10.0.0.100, three devices
    TypeInto(kNewIpLast, "150");
    Click(kModifyIp);
    ASSERT_FALSE(WaitForBox().isEmpty()) << "no question about the devices that share the address";
    session_.Key(ok ? XK_Return : XK_Escape);
    ASSERT_TRUE(WaitForNoBox());
    WaylandSession::Sleep(150ms);
    if (!ok) {
      SearchAsABarrier();
      if (HasFatalFailure()) return;
      EXPECT_TRUE(sim_->ModifyRequests().empty());
      WaylandSession::Sleep(300ms);  // replies become rows
    }
  }
  ASSERT_TRUE(WaitFor([&] { return !sim_->ModifyRequests().empty(); })) << "OK sent nothing";
  EXPECT_EQ(sim_->ModifyRequests().back().Field("oldIp"), "10.0.0.100");
  EXPECT_EQ(sim_->ModifyRequests().back().Field("newIp"), "10.0.0.150");
}

INSTANTIATE_TEST_SUITE_P(Scales, SelectionWayland, ::testing::Values(1, 2),
                         [](const auto& param) { return "Scale" + std::to_string(param.param); });

}  // namespace

namespace {

// Another program on the X display posts the close message to the window titled Telvio, as
// it would on X11: it closes the window started with -Soft and no other. The message is sent
// again until the window has its receiver.
class CloseMessageWayland : public RealInputWayland, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseMessageWayland, AnX11ProgramsCloseMessageReachesTheWaylandWindow) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X display beside the compositor";
  const bool soft = GetParam();
  ASSERT_TRUE(Start(soft ? QStringList{QStringLiteral("-Soft")} : QStringList{}));
  int delivered = 0;
  for (int i = 0; i < 100 && telvio_.state() == QProcess::Running; ++i) {
    QProcess x11msg;
    x11msg.start(QStringLiteral(TELVIO_BIN_DIR "/x11msg"),
                 {QStringLiteral("send"), kTitle, QStringLiteral("0x1788"), QStringLiteral("0"),
                  QStringLiteral("0")});
    if (x11msg.waitForFinished(5000) && x11msg.exitCode() == 0) ++delivered;
    if (!soft && delivered >= 5) break;
    telvio_.waitForFinished(200);
  }
  if (soft) {
    EXPECT_EQ(WaitForExit(), 0);
  } else {
    EXPECT_EQ(delivered, 5);
    EXPECT_EQ(telvio_.state(), QProcess::Running);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CloseMessageWayland, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Soft" : "NotSoft"; });

// Without any X display the window says so once and works as ever.
TEST_F(RealInputWayland, WithoutAnXDisplayOneLineAndTheWindowWorks) {
  env_.remove(QStringLiteral("DISPLAY"));
  errors_ = dir_.filePath(QStringLiteral("stderr"));
  telvio_.setStandardErrorFile(errors_);
  ASSERT_TRUE(Start());
  SearchAndWaitForRows();
  Click(kCloseButton);
  EXPECT_EQ(WaitForExit(), 0);
  QFile file(errors_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  const auto ours = std::count_if(lines.begin(), lines.end(),
                                  [](const QByteArray& l) { return l.startsWith("telvio:"); });
  EXPECT_EQ(ours, 1);
  EXPECT_TRUE(file.seek(0) && file.readAll().contains("telvio: no X display"));
}

}  // namespace
