// The credentials dialog against a real secret service (the desktop's keyring daemon on a
// D-Bus session bus of the test's own): a password saved through the dialog is there for
// secret-tool, comes back prefilled in the next dialog, and goes when the box is unticked.
// Without a secret service the dialog still hands the password, and says why once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <optional>
#include <string>

#include "gui/platform/CredentialsDialog.h"

namespace {

constexpr int kProgramWait = 120000;  // ms; a bound on a stuck program, not a measure

const std::string kSite = "10.0.0.0/24";

void WhenShown(const std::function<void(QDialog&)>& act) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(*dialog);
  });
  poll->start(10);
}

QLineEdit* PasswordField(QDialog& dialog) { return dialog.findChildren<QLineEdit*>().value(1); }

QCheckBox* SaveBox(QDialog& dialog) {
  for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
    if (box->text().contains(QStringLiteral("secret store"))) return box;
  }
  return nullptr;
}

struct Seen {
  QString password;
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  bool saveTicked = false;
};

// Opens the dialog for admin at kSite, notes what it shows, sets the password (when given) and
// the save box, and presses OK.
std::optional<platform::CredentialsAnswer> Ask(Seen& seen, const std::optional<QString>& typed,
                                               bool save) {
  WhenShown([&seen, typed, save](QDialog& dialog) {
    QLineEdit* password = PasswordField(dialog);
    QCheckBox* box = SaveBox(dialog);
    ASSERT_TRUE(password != nullptr && box != nullptr);
    seen = Seen{password->text(), password->echoMode(), box->isChecked()};
    if (typed) {
      password->clear();
      QTest::keyClicks(password, *typed);
    }
    box->setChecked(save);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  return platform::AskCredentials(nullptr, QStringLiteral("telvio"), QStringLiteral("10.0.0.201"),
                                  kSite, QStringLiteral("admin"), true);
}

// A session bus of the test's own: nothing on it but what the test starts, no activation.
class PrivateBus {
 public:
  PrivateBus() {
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/></policy></busconfig>")
                   .arg(m_dir.path())
                   .toUtf8());
    file.close();
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    EXPECT_TRUE(m_bus.waitForStarted(kProgramWait)) << "dbus-daemon: " << m_bus.errorString().toStdString();
    while (!m_bus.canReadLine() && m_bus.waitForReadyRead(kProgramWait)) {
    }
    m_address = m_bus.readLine().trimmed();
    EXPECT_FALSE(m_address.isEmpty()) << "dbus-daemon printed no address";
    const QString runtime = m_dir.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    qunsetenv("DISPLAY");  // no prompt may reach a display
  }
  ~PrivateBus() {
    m_bus.terminate();  // the keyring daemon leaves with its bus
    m_bus.waitForFinished(kProgramWait);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The keyring's secret service on this bus, its login keyring made and unlocked.
  void StartKeyring() {
    QProcess keyring;
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                   QStringLiteral("--daemonize")});
    ASSERT_TRUE(keyring.waitForStarted(kProgramWait));
    keyring.write("keyring test password");
    keyring.closeWriteChannel();
    ASSERT_TRUE(keyring.waitForFinished(kProgramWait));
    ASSERT_EQ(keyring.exitCode(), 0);
  }

 private:
  QTemporaryDir m_dir;
  QProcess m_bus;
  QByteArray m_address;
};

struct ToolRun {
  int exitCode = -1;
  QString out;
};

ToolRun SecretTool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), args);
  EXPECT_TRUE(tool.waitForStarted(kProgramWait));
  EXPECT_TRUE(tool.waitForFinished(kProgramWait));
  return ToolRun{tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput())};
}

const QStringList kLookup = {QStringLiteral("lookup"), QStringLiteral("site"),
                             QString::fromStdString(kSite), QStringLiteral("user"),
                             QStringLiteral("admin")};

TEST(SecretStore, SavedThroughTheDialogPrefilledNextTimeAndRemovedWhenUnticked) {
  PrivateBus bus;
  bus.StartKeyring();
  Seen seen;
  auto first = Ask(seen, QStringLiteral("cam pass 1"), true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(seen.password, "");
  EXPECT_EQ(seen.echo, QLineEdit::NoEcho);
  EXPECT_FALSE(seen.saveTicked);
  EXPECT_TRUE(first->savePassword);
  EXPECT_EQ(first->credentials.password.View(), QByteArrayView("cam pass 1"));

  const ToolRun stored = SecretTool(kLookup);
  EXPECT_EQ(stored.exitCode, 0);
  EXPECT_EQ(stored.out, "cam pass 1");
  // The label names the site and user, never the password.
  const ToolRun search = SecretTool({QStringLiteral("search"), QStringLiteral("site"),
                                     QString::fromStdString(kSite)});
  QString label;
  for (const QString& line : search.out.split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("label = "))) label = line;
  }
  EXPECT_TRUE(label.contains(QStringLiteral("admin")) &&
              label.contains(QString::fromStdString(kSite)))
      << label.toStdString();
  EXPECT_FALSE(label.contains(QStringLiteral("cam pass"))) << label.toStdString();

  // Next time: prefilled as bullets, the box ticked; OK as it stands hands the saved password.
  auto second = Ask(seen, std::nullopt, false);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(seen.password, "cam pass 1");
  EXPECT_EQ(seen.echo, QLineEdit::Password);
  EXPECT_TRUE(seen.saveTicked);
  EXPECT_EQ(second->credentials.password.View(), QByteArrayView("cam pass 1"));
  EXPECT_FALSE(second->savePassword);

  // Unticked and OK removed it.
  EXPECT_NE(SecretTool(kLookup).exitCode, 0);
  auto third = Ask(seen, QStringLiteral("typed"), false);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(seen.password, "");
  EXPECT_FALSE(seen.saveTicked);
}

// No session bus at all, then a bus on which no secret service runs: the dialog opens empty,
// hands what was typed for this change only, and says once why it was not saved.
TEST(SecretStore, WithoutASecretServiceThePasswordServesThisChangeOnly) {
  QTemporaryDir empty;
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", empty.path().toUtf8());
  for (const bool withBus : {false, true}) {
    SCOPED_TRACE(withBus ? "a bus without a secret service" : "no session bus");
    std::optional<PrivateBus> bus;
    if (withBus) bus.emplace();
    Seen seen;
    testing::internal::CaptureStderr();
    auto answer = Ask(seen, QStringLiteral("only now"), true);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(seen.password, "");
    EXPECT_FALSE(seen.saveTicked);
    EXPECT_EQ(answer->credentials.password.View(), QByteArrayView("only now"));
    EXPECT_FALSE(answer->savePassword);
    EXPECT_NE(said.find("is not saved"), std::string::npos) << said;
    EXPECT_EQ(said.find("only now"), std::string::npos) << said;
    // Ours alone: the offscreen platform may add lines of its own.
    std::size_t ours = 0;
    for (std::size_t at = said.find("telvio:"); at != std::string::npos;
         at = said.find("telvio:", at + 1)) {
      ++ours;
    }
    EXPECT_EQ(ours, 1u) << said;
  }
}

}  // namespace
