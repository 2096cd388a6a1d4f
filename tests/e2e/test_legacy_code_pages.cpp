// Device names in a double-byte code page, through the simulator, a real socket and the
// decoding, in the window (code page from the settings file) and in telvio-cli (--encoding),
// under a UTF-8 locale and under C. Valid UTF-8 stays UTF-8 either way.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/settings/AppSettings.h"
#include "core/text/TextCodec.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DevSim.h"
#include "support/DialogDriver.h"
#include "support/NetNs.h"
#include "support/Replies.h"

using namespace testsupport;

namespace {

// "你好" in GBK (CP936), "カメラ" in Shift_JIS (CP932), "Café" in UTF-8, as simulator escapes.
constexpr char kGbkDevice[] = "ip=10.0.0.101,name=\\xc4\\xe3\\xba\\xc3";
constexpr char kSjisDevice[] = "ip=10.0.0.102,name=\\x83\\x4a\\x83\\x81\\x83\\x89";
constexpr char kUtf8Device[] = "ip=10.0.0.103,name=Caf\\xc3\\xa9";
const QString kHello = QString::fromUtf16(u"\u4F60\u597D");
const QString kCamera = QString::fromUtf16(u"\u30AB\u30E1\u30E9");
const QString kCafe = QString::fromUtf16(u"Caf\u00E9");

// Sets an environment variable for the scope of a test, as the shell would for a child.
class EnvScope {
 public:
  EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class LegacyCodePagesE2E : public AddressedNamespaceTest {
 protected:
  LegacyCodePagesE2E() : AddressedNamespaceTest({"10.0.0.5/24"}) {}
  void StartSim() {
    sim_ = std::make_unique<DevSim>(std::vector<std::string>{"--device", kGbkDevice, "--device",
                                                             kSjisDevice, "--device", kUtf8Device});
    ASSERT_TRUE(sim_->ready()) << sim_->error();
  }
  void TearDown() override { platform::SetAnsiCodePage(""); }
  std::unique_ptr<DevSim> sim_;
};

// Device name by IP address from telvio-cli's JSON.
std::map<QString, QString> NamesByIp(const std::string& json) {
  std::map<QString, QString> names;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
  for (const auto& d : doc.object()["devices"].toArray()) {
    names[d.toObject()["ipAddress"].toString()] = d.toObject()["deviceName"].toString();
  }
  return names;
}

TEST_F(LegacyCodePagesE2E, CliReadsTheCodePageOfEncodingUnderEveryLocale) {
  StartSim();
  for (const char* locale : {"C", "C.UTF-8"}) {
    EnvScope lcAll("LC_ALL", locale);
    const struct {
      std::vector<std::string> encoding;
      const char* ip;  // of the device whose name is checked
      QString name;
    } cases[] = {
        {{"--encoding", "GBK"}, "10.0.0.101", kHello},
        {{"--encoding=cp932"}, "10.0.0.102", kCamera},
        {{}, "10.0.0.101", QString(4, QChar(0xFFFD))},
        {{}, "10.0.0.102", QString::fromUtf16(u"\uFFFDJ\uFFFD\uFFFD\uFFFD\uFFFD")},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = {"search", "--wait", "0.5", "--format", "json"};
      args.insert(args.end(), c.encoding.begin(), c.encoding.end());
      const ProgramRun run = RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli", args, 20s);
      const std::string what = std::string(locale) + " " + args.back();
      ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
      const auto names = NamesByIp(run.out);
      ASSERT_EQ(names.size(), 3u) << what << ": " << run.out;
      EXPECT_EQ(names.at(c.ip), c.name) << what;
      EXPECT_EQ(names.at("10.0.0.103"), kCafe) << what;  // valid UTF-8 under any code page
    }
  }
}

TEST_F(LegacyCodePagesE2E, CliRefusesAnUnknownEncodingAndSendsNothing) {
  StartSim();
  for (const char* name : {"NO-SUCH-CODE-PAGE", "GBK//IGNORE", "UTF-16"}) {
    const ProgramRun run = RunProgramToEnd(TELVIO_BIN_DIR "/telvio-cli",
                                           {"search", "--wait", "0.2", "--encoding", name}, 20s);
    EXPECT_EQ(run.exitCode, 2) << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.err, std::string("telvio-cli: --encoding: not a code page that iconv knows: ") +
                           name + " (see telvio-cli --help)\n");
  }
  PumpFor(200ms);
  EXPECT_TRUE(sim_->Received().empty());
}

TEST_F(LegacyCodePagesE2E, WindowReadsTheCodePageOfTheSettingsFile) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid() && QDir(config.path()).mkpath("telvio"));
  std::ofstream(config.filePath("telvio/telvio.ini").toStdString())
      << "[Settings]\nEncoding=Shift_JIS\n";
  EnvScope xdg("XDG_CONFIG_HOME", config.path().toStdString());
  StartSim();
  for (const char* locale : {"C", "C.UTF-8"}) {
    LocaleScope scope(locale);
    if (!scope.ok()) {
      ADD_FAILURE() << "locale " << locale << " is not installed";
      continue;
    }
    // What the application object does before it runs the dialog.
    EXPECT_EQ(platform::ApplyEncodingSetting(
                  platform::AppSettings(platform::AppSettings::DefaultPath())),
              std::nullopt);
    auto dialog = OpenMainDialog();
    ClickButton(*dialog, IDC_SEARCH);
    CSortListCtrl& list = dialog->m_deviceList;
    ASSERT_TRUE(PumpUntil([&] { return list.GetItemCount() >= 3; })) << locale;
    EXPECT_EQ(Cell(list, FindRow(list, "10.0.0.102"), 2), kCamera) << locale;
    EXPECT_EQ(Cell(list, FindRow(list, "10.0.0.103"), 2), kCafe) << locale;
    platform::SetAnsiCodePage("");
  }
}

}  // namespace
