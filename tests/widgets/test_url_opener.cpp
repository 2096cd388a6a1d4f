// The desktop's URL opener gets a web address as one argument, never through a shell, and is
// collected when it ends.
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

#include "gui/platform/UrlOpener.h"

namespace {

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
