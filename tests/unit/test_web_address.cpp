// Web addresses come from device cells, which come from the network: only a plain dotted quad
// and a decimal port make an address, and the opener gets it as one argument, never through
// a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/config/WebAddress.h"
#include "gui/platform/UrlOpener.h"

namespace {

TEST(WebAddress, DottedQuadAndPortMakeTheAddressInCanonicalForm) {
  const struct {
    const char* ip;
    const char* port;
    const char* expected;
  } cases[] = {
      {"192.168.1.64", "80", "http://192.168.1.64:80"},
      {"10.0.0.1", "8080", "http://10.0.0.1:8080"},
      {"0.0.0.0", "1", "http://0.0.0.0:1"},
      {"255.255.255.255", "65535", "http://255.255.255.255:65535"},
      // Leading zeros are decimal, as the list reads them; a resolver would take 010 as octal 8.
      {"010.9.4.1", "80", "http://10.9.4.1:80"},
      {"192.168.001.064", "0080", "http://192.168.1.64:80"},
      {"000.000.000.000", "0000000443", "http://0.0.0.0:443"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildWebAddress(c.ip, c.port), std::optional<std::string>(c.expected)) << c.ip;
  }
}

TEST(WebAddress, HostileCellsOpenNothing) {
  const QString goodIp = "192.168.1.64";
  const QString goodPort = "80";
  const QString badIps[] = {
      "1.2.3.4;reboot",
      "$(id)",
      "`id`",
      "",
      " 1.2.3.4",
      "1.2.3.4 ",
      "1.2.3.4\n",
      "1.2.3",
      "1.2.3.4.5",
      "256.0.0.1",
      "1.2.3.1000",
      "1..2.3",
      ".1.2.3",
      "1.2.3.",
      "1.2.3.4/evil",
      "1.2.3.4:99",
      "0x1.2.3.4",
      "-1.2.3.4",
      "host.example",
      QString::fromUtf8("\xD9\xA1.\xD9\xA2.\xD9\xA3.\xD9\xA4"),  // Arabic-Indic digits
      QString::fromUtf8("\xEF\xBC\x91.2.3.4"),                   // a fullwidth digit
      QString::fromUtf16(u"1.2.3.4\0x", 9),
  };
  for (const QString& ip : badIps) {
    EXPECT_EQ(BuildWebAddress(ip, goodPort), std::nullopt) << ip.toStdString();
  }
  const QString badPorts[] = {
      "80 --foo",
      "",
      " 80",
      "80 ",
      "-80",
      "+80",
      "8a",
      "80;id",
      "$(id)",
      "12345678901",
      "0",
      "00",
      "65536",
      "4294967295",
      "4294967376",                           // 80 after a 32-bit wrap
      QString::fromUtf8("\xD9\xA8\xD9\xA0"),  // Arabic-Indic 80
      QString::fromUtf16(u"80\0", 3),
  };
  for (const QString& port : badPorts) {
    EXPECT_EQ(BuildWebAddress(goodIp, port), std::nullopt) << port.toStdString();
  }
}

// The opener is pointed at a recorder script that writes its argument count and arguments.
class UrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_record = m_dir.filePath("record").toStdString();
    const std::string script = m_dir.filePath("opener").toStdString();
    std::ofstream(script) << "#!/bin/sh\n"
                             "{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf "
                             "'arg=%s\\n' \"$a\"; done; } > \"$RECORD.tmp\"\n"
                             "mv \"$RECORD.tmp\" \"$RECORD\"\n";
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    setenv("TELVIO_URL_OPENER", script.c_str(), 1);
    setenv("RECORD", m_record.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TELVIO_URL_OPENER");
    unsetenv("RECORD");
  }

  std::string WaitForRecord() {
    for (int i = 0; i < 500 && !QFile::exists(QString::fromStdString(m_record)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(m_record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  QTemporaryDir m_dir;
  std::string m_record;
};

// Children of this process that still exist, zombies included.
int ChildCount() {
  int count = 0;
  const QString self = QString::number(getpid());
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromLatin1(stat.readAll());
    const QStringList fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    count += fields.size() > 1 && fields[1] == self ? 1 : 0;
  }
  return count;
}

TEST_F(UrlOpenerTest, UrlArrivesAsOneUninterpretedArgument) {
  const std::string marker = m_dir.filePath("PWNED").toStdString();
  const std::string url = "http://1.2.3.4:80/$(touch " + marker + ")`touch " + marker + "`;touch " +
                          marker + " | x & 'q' \"d\" * ~ \\n";
  ASSERT_TRUE(platform::OpenUrl(url));
  EXPECT_EQ(WaitForRecord(), "argc=1\narg=" + url + "\n");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));

  // The reaper collects the opener: no zombie stays behind.
  int children = ChildCount();
  for (int i = 0; i < 200 && children != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    children = ChildCount();
  }
  EXPECT_EQ(children, 0);
}

TEST_F(UrlOpenerTest, FailuresAreQuiet) {
  EXPECT_FALSE(platform::OpenUrl(""));
  EXPECT_FALSE(platform::OpenUrl("--help"));  // would read as an option
  EXPECT_FALSE(platform::OpenUrl(std::string("http://a\0b", 10)));
  setenv("TELVIO_URL_OPENER", m_dir.filePath("no-such-opener").toLocal8Bit().constData(), 1);
  EXPECT_FALSE(platform::OpenUrl("http://1.2.3.4:80"));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(m_record)));
}

}  // namespace
