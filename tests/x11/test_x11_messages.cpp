// Window messages between programs on a private X server: finding windows by exact title
// (also through frames and the window manager's client list) and the message round trip.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "gui/platform/X11Messages.h"

namespace {

using platform::FindTopLevelWindowByTitle;
using platform::PostWindowMessage;
using Message = std::tuple<UINT, WPARAM, LPARAM>;

xcb_connection_t* Connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t Atom(const char* name) {
  auto* reply = xcb_intern_atom_reply(
      Connection(),
      xcb_intern_atom(Connection(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root; }

// A bare window, as a window manager's frame or another program's client would be.
xcb_window_t CreateWindow(xcb_window_t parent, const char* wmName = nullptr) {
  const xcb_window_t window = xcb_generate_id(Connection());
  xcb_create_window(Connection(), XCB_COPY_FROM_PARENT, window, parent, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  if (wmName != nullptr) {
    xcb_change_property(Connection(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(std::strlen(wmName)),
                        wmName);
  }
  return window;
}

std::unique_ptr<QWidget> TitledWidget(const QString& title) {
  auto widget = std::make_unique<QWidget>();
  widget->setWindowTitle(title);
  widget->resize(50, 50);
  widget->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
  return widget;
}

class X11MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") {
      GTEST_SKIP() << "needs X11: run under tests/net/netns-run --xvfb";
    }
  }
};

TEST_F(X11MessagesTest, FindsExactTitlesOnly) {
  const auto blank = TitledWidget(" Pallex");
  const auto plain = TitledWidget("Pallex");
  const auto wide = TitledWidget(QString::fromUtf8("K\xC3\xA4mera \xE7\x9B\xB8\xE6\x9C\xBA"));

  EXPECT_EQ(FindTopLevelWindowByTitle(" Pallex"), blank->winId());
  EXPECT_EQ(FindTopLevelWindowByTitle("Pallex"), plain->winId());
  EXPECT_EQ(FindTopLevelWindowByTitle(QString::fromUtf8("K\xC3\xA4mera \xE7\x9B\xB8\xE6\x9C\xBA")),
            wide->winId());
  for (const char* title : {"Pallex ", "  Pallex", "pallex", "Pall", "Pallex2", "Nobody"}) {
    EXPECT_EQ(FindTopLevelWindowByTitle(title), 0u) << '"' << title << '"';
  }

  plain->setWindowTitle("Renamed");  // looked up anew each time
  EXPECT_EQ(FindTopLevelWindowByTitle("Pallex"), 0u);
  EXPECT_EQ(FindTopLevelWindowByTitle("Renamed"), plain->winId());
}

TEST_F(X11MessagesTest, FindsClientsInsideFramesAndOnTheClientList) {
  // A frame without a title holding a frame holding a client with only a Latin-1 WM_NAME.
  const xcb_window_t outer = CreateWindow(Root());
  const xcb_window_t inner = CreateWindow(outer);
  const xcb_window_t client = CreateWindow(inner, "Cam\xE9ra");
  // A titled window's children are not top-level windows.
  const xcb_window_t titled = CreateWindow(Root(), "Parent");
  CreateWindow(titled, "Nested child");
  // Deeper than any frame: reachable only through the client list.
  xcb_window_t deep = Root();
  for (int i = 0; i < 8; ++i) deep = CreateWindow(deep);
  const xcb_window_t listed = CreateWindow(deep, "Listed client");
  const xcb_atom_t clientList = Atom("_NET_CLIENT_LIST");
  xcb_change_property(Connection(), XCB_PROP_MODE_REPLACE, Root(), clientList, XCB_ATOM_WINDOW, 32,
                      1, &listed);

  EXPECT_EQ(FindTopLevelWindowByTitle(QString::fromLatin1("Cam\xE9ra")), client);
  EXPECT_EQ(FindTopLevelWindowByTitle("Nested child"), 0u);
  EXPECT_EQ(FindTopLevelWindowByTitle("Listed client"), listed);

  xcb_delete_property(Connection(), Root(), clientList);
  EXPECT_EQ(FindTopLevelWindowByTitle("Listed client"), 0u);
  xcb_destroy_window(Connection(), outer);
  xcb_destroy_window(Connection(), titled);
  xcb_destroy_window(Connection(), listed);
  xcb_flush(Connection());
}

TEST_F(X11MessagesTest, MessagesArriveInOrderWithTheirFields) {
  const auto dialog = TitledWidget(" Pallex");
  std::vector<Message> got;
  platform::X11MessageReceiver receiver(
      static_cast<std::uint32_t>(dialog->winId()),
      [&](UINT m, WPARAM w, LPARAM l) { got.emplace_back(m, w, l); });
  ASSERT_TRUE(receiver.active());

  const auto client = platform::FindWindowW(" Pallex");
  ASSERT_NE(client, nullptr);
  // 32-bit values: the high half of a wider wParam is not carried, lParam is signed.
  EXPECT_TRUE(platform::PostMessageW(client.get(), 0x4C8, 0xC0A80140u, 0x12345678));
  EXPECT_TRUE(platform::PostMessageW(client.get(), 0x4C8, WPARAM{0x1FFFFFFFFull}, -1));
  EXPECT_TRUE(platform::PostMessageW(client.get(), 0x1788, 0, LPARAM{0x80000001}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= 3; }, 5000));
  QTest::qWait(50);
  const std::vector<Message> expected = {
      {0x4C8, 0xC0A80140u, 0x12345678}, {0x4C8, 0xFFFFFFFFu, -1}, {0x1788, 0, -0x7FFFFFFF}};
  EXPECT_EQ(got, expected);
}

TEST_F(X11MessagesTest, ReceiverTakesOnlyItsAtomForItsWindow) {
  const auto mine = TitledWidget("Mine");
  const auto other = TitledWidget("Other");
  std::vector<Message> got;
  platform::X11MessageReceiver receiver(
      static_cast<std::uint32_t>(mine->winId()),
      [&](UINT m, WPARAM w, LPARAM l) { got.emplace_back(m, w, l); });
  // Another atom, and our atom in format 8, to the receiver's window; our message elsewhere.
  const xcb_atom_t ours = Atom(platform::WINDOW_MESSAGE_ATOM);
  for (const auto& [type, format] : {std::pair{Atom("_OTHER_MESSAGE"), 32}, std::pair{ours, 8}}) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = static_cast<std::uint8_t>(format);
    event.window = static_cast<xcb_window_t>(mine->winId());
    event.type = type;
    event.data.data32[0] = 0x4C8;
    xcb_send_event(Connection(), 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
  }
  EXPECT_TRUE(PostWindowMessage(static_cast<std::uint32_t>(other->winId()), 0x4C8, 1, 1));
  // Events arrive in order: once this one is in, the others were seen and passed over.
  EXPECT_TRUE(PostWindowMessage(static_cast<std::uint32_t>(mine->winId()), 0x401, 7, 8));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !got.empty(); }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(got, (std::vector<Message>{{0x401, 7, 8}}));
}

TEST_F(X11MessagesTest, PostingToNoWindowFails) {
  EXPECT_FALSE(PostWindowMessage(0, 0x4C8, 0, 0));
  EXPECT_EQ(platform::FindWindowW("No such window"), nullptr);
  const xcb_window_t gone = CreateWindow(Root(), "Gone");
  xcb_destroy_window(Connection(), gone);
  EXPECT_FALSE(PostWindowMessage(gone, 0x4C8, 0, 0));
}

// A handler that closes its window destroys the receiver: messages already taken from the X
// connection behind the closing one are dropped, not delivered to a dead handler.
TEST_F(X11MessagesTest, HandlerMayDestroyItsReceiver) {
  const auto dialog = TitledWidget("Short-lived");
  const auto window = static_cast<std::uint32_t>(dialog->winId());
  int calls = 0;
  std::unique_ptr<platform::X11MessageReceiver> receiver;
  receiver = std::make_unique<platform::X11MessageReceiver>(window, [&](UINT, WPARAM, LPARAM) {
    ++calls;
    receiver.reset();
  });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(PostWindowMessage(window, 0x1788, 0, 0));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(receiver, nullptr);
}

// Another program on the same server, speaking the documented layout with plain xcb.
QString ClientTool() {
  const QString path = qEnvironmentVariableIsSet("TELVIO_X11MSG")
                           ? qEnvironmentVariable("TELVIO_X11MSG")
                           : QStringLiteral(TELVIO_BIN_DIR "/x11msg");
  return QFile::exists(path) ? path : QString();
}

TEST_F(X11MessagesTest, AnotherProgramReadsWhatWePost) {
  if (ClientTool().isEmpty()) GTEST_SKIP() << "x11msg is not built";
  QProcess client;
  client.start(ClientTool(), {"listen", " Pallex", "2"});
  ASSERT_TRUE(client.waitForReadyRead(5000));
  ASSERT_EQ(client.readLine().trimmed(), "ready");

  const auto window = platform::FindWindowW(" Pallex");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(platform::PostMessageW(window.get(), 0x4C8, 0xC0A80140u, 5));
  EXPECT_TRUE(platform::PostMessageW(window.get(), 0x4C8, 0x0A000001u, -1));
  ASSERT_TRUE(client.waitForFinished(5000));
  EXPECT_EQ(client.exitCode(), 0);
  EXPECT_EQ(client.readAll(),
            "message=0x4c8 wparam=0xc0a80140 lparam=0x5\n"
            "message=0x4c8 wparam=0xa000001 lparam=0xffffffff\n");
}

TEST_F(X11MessagesTest, WeReceiveWhatAnotherProgramPosts) {
  if (ClientTool().isEmpty()) GTEST_SKIP() << "x11msg is not built";
  const auto dialog = TitledWidget(" Pallex");
  std::vector<Message> got;
  platform::X11MessageReceiver receiver(
      static_cast<std::uint32_t>(dialog->winId()),
      [&](UINT m, WPARAM w, LPARAM l) { got.emplace_back(m, w, l); });
  EXPECT_EQ(QProcess::execute(ClientTool(), {"send", " Pallex", "0x1788", "0", "0"}), 0);
  EXPECT_EQ(QProcess::execute(ClientTool(), {"send", "Pallex", "1", "2", "3"}), 1);  // not ours
  ASSERT_TRUE(QTest::qWaitFor([&] { return !got.empty(); }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(got, (std::vector<Message>{{0x1788, 0, 0}}));
}

}  // namespace
