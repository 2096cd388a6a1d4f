// The profile-string reader against real files: the name and value rules, which entry wins,
// the size limit the callers rely on, and content of any kind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "core/settings/ProfileIni.h"

using namespace std::string_literals;

namespace {

struct ReadResult {
  DWORD count;
  QString text;
};

ReadResult Read(const QString& path, const QString& section = "STRING",
                const QString& key = "client", DWORD size = 255,
                const QString& defaultValue = QString()) {
  std::vector<char16_t> buffer(256 + 1, u'#');
  const DWORD count =
      platform::GetPrivateProfileStringW(section, key, defaultValue, buffer.data(), size, path);
  EXPECT_LT(count, size == 0 ? 1 : size);
  if (size != 0) {
    EXPECT_EQ(buffer[count], u'\0') << "no terminating NUL";
  }
  // Not fromUtf16: that would drop a leading U+FEFF as a byte-order mark.
  return {count, QString(reinterpret_cast<const QChar*>(buffer.data()), count)};
}

class ProfileIniTest : public ::testing::Test {
 protected:
  QString Write(const std::string& bytes) {
    const QString path = m_dir.filePath("config.ini");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }
  QTemporaryDir m_dir;
};

struct Case {
  const char* name;
  std::string content;
  QString expected;
};

TEST_F(ProfileIniTest, ValueRules) {
  const std::string longLine(platform::PROFILE_FILE_LIMIT / 2, 'x');
  const std::vector<Case> cases = {
      {"plain", "[STRING]\nclient=Viewer\n", "Viewer"},
      {"names are case-insensitive", "[string]\nCLIENT=Viewer\n", "Viewer"},
      {"blanks around names and value", "  [ STRING ]  \n \t client \t=  My Viewer \t\n",
       "My Viewer"},
      {"double quotes keep inner blanks", "[STRING]\nclient=\" Pallex \"\n", " Pallex "},
      {"single quotes", "[STRING]\nclient='Viewer'\n", "Viewer"},
      {"unmatched quote stays", "[STRING]\nclient=\"Viewer\n", "\"Viewer"},
      {"quotes inside stay", "[STRING]\nclient=a\"b\"\n", "a\"b\""},
      {"equals sign in value", "[STRING]\nclient=a=b\n", "a=b"},
      {"comment line skipped", "[STRING]\n;client=Old\nclient=New\n", "New"},
      {"first key wins", "[STRING]\nclient=A\nclient=B\n", "A"},
      {"key of another section", "[OTHER]\nclient=X\n[STRING]\nclient=Y\n", "Y"},
      {"CR LF", "[STRING]\r\nclient=Viewer\r\n", "Viewer"},
      {"no newline at end", "[STRING]\nclient=Viewer", "Viewer"},
      {"UTF-8 BOM", "\xEF\xBB\xBF[STRING]\nclient=Viewer\n", "Viewer"},
      {"UTF-16LE with BOM",
       "\xFF\xFE[\0S\0T\0R\0I\0N\0G\0]\0\r\0\n\0c\0l\0i\0e\0n\0t\0=\0\xE4\0\x3A\x4E\r\0\n\0"s,
       QString::fromUtf16(u"\u00E4\u4E3A")},
      {"UTF-16BE with BOM",
       "\xFE\xFF\0[\0S\0T\0R\0I\0N\0G\0]\0\n\0c\0l\0i\0e\0n\0t\0=\xD8\x3D\xDC\xF7"s,
       QString::fromUtf16(u"\U0001F4F7")},
      {"UTF-16LE, odd last byte", "\xFF\xFE[\0S\0T\0R\0I\0N\0G\0]\0\n\0c\0l\0i\0e\0n\0t\0=\0x"s,
       QString::fromUtf16(u"\uFFFD")},
      {"U+FEFF after the UTF-8 mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF[STRING]\nclient=X\n", ""},
      {"U+FEFF on a later line is text", "[OTHER]\n\xEF\xBB\xBF[STRING]\nclient=X\n", ""},
      {"U+FEFF before a key is text",
       "[STRING]\n\xEF\xBB\xBF"
       "client=X\nclient=Y\n",
       "Y"},
      {"U+FEFF in a value stays", "[STRING]\nclient=\xEF\xBB\xBFX\n", QString(QChar(0xFEFF)) + "X"},
      {"UTF-8 text", "[STRING]\nclient=K\xC3\xA4mera \xE7\x9B\xB8\xE6\x9C\xBA\n",
       QString::fromUtf8("K\xC3\xA4mera \xE7\x9B\xB8\xE6\x9C\xBA")},
      {"invalid bytes read as U+FFFD",
       "[STRING]\nclient=a\xFF"
       "b\n",
       QString::fromUtf16(u"a\uFFFDb")},
      {"binary junk before", "\0\x01\x02\xFE junk\n\0\0\n[STRING]\nclient=Viewer\n"s, "Viewer"},
      {"huge line before", longLine + "\n[STRING]\nclient=Viewer\n", "Viewer"},
      {"huge section name before", "[" + longLine + "]\nclient=X\n[STRING]\nclient=Y\n", "Y"},
  };
  for (const Case& c : cases) {
    const ReadResult got = Read(Write(c.content));
    EXPECT_EQ(got.text, c.expected) << c.name;
    EXPECT_EQ(got.count, static_cast<DWORD>(c.expected.size())) << c.name;
  }
}

TEST_F(ProfileIniTest, NoTextYieldsTheDefault) {
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"no such section", "[OTHER]\nclient=X\n", ""},
      {"no such key", "[STRING]\nserver=X\n", ""},
      {"key outside any section", "client=X\n[STRING]\n", ""},
      {"only the first section of the name counts", "[STRING]\na=1\n[STRING]\nclient=X\n", ""},
      {"commented key", "[STRING]\n; client=X\n", ""},
      {"key without equals sign", "[STRING]\nclient\n", ""},
      {"section without closing bracket is still a section", "[STRING\nclient=X\n", "X"},
  };
  for (const Case& c : cases) {
    const QString path = Write(c.content);
    EXPECT_EQ(Read(path).text, c.expected) << c.name;
    const QString expectedWithDefault = c.expected.isEmpty() ? "dflt" : c.expected;
    EXPECT_EQ(Read(path, "STRING", "client", 255, "dflt").text, expectedWithDefault) << c.name;
  }
  // A key that is there with an empty value is found: its empty text, not the default.
  EXPECT_EQ(Read(Write("[STRING]\nclient=\n"), "STRING", "client", 255, "dflt").count, 0u);
  EXPECT_EQ(Read(Write("[STRING]\nclient=\"\"\n"), "STRING", "client", 255, "dflt").count, 0u);
}

// Only the first PROFILE_FILE_LIMIT bytes are read; the line that the limit cuts is not.
TEST_F(ProfileIniTest, OnlyTheHeadOfTheFileIsRead) {
  const std::size_t limit = platform::PROFILE_FILE_LIMIT;
  // A comment line that pads the file to `size` bytes together with `tail`; in UTF-16LE with
  // its mark, when `wide`.
  const auto padded = [](std::size_t size, const std::string& head, const std::string& tail,
                         bool wide = false) {
    const std::size_t units = wide ? (size - 2) / 2 : size;
    const std::string text =
        head + ";" + std::string(units - head.size() - tail.size() - 2, 'x') + "\n" + tail;
    if (!wide) return text;
    std::string bytes = "\xFF\xFE";
    for (const char c : text) bytes += {c, '\0'};
    return bytes;
  };
  const struct {
    const char* name;
    std::string content;
    QString expected;
  } cases[] = {
      {"last line ends at the limit", padded(limit, "[STRING]\n", "client=In\n"), "In"},
      {"last line without a break ends at the limit", padded(limit, "[STRING]\n", "client=In"),
       "In"},
      {"a line that the limit cuts", padded(limit + 1, "[STRING]\n", "client=Out\n"), ""},
      {"a key past the limit", padded(4 * limit, "[STRING]\n", "client=Out\n"), ""},
      {"UTF-16: last line ends at the limit", padded(limit, "[STRING]\n", "client=In", true), "In"},
      {"UTF-16: a line that the limit cuts", padded(limit + 2, "[STRING]\n", "client=Out\n", true),
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(Write(c.content), "STRING", "client", 255, "").text, c.expected) << c.name;
  }
}

TEST_F(ProfileIniTest, HugeSparseFileIsReadOnlyToTheLimit) {
  // 10 GiB of holes with the key at the end: reading it to its end took seconds.
  const QString path = m_dir.filePath("sparse.ini");
  const int fd = open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string head = "[STRING]\n";
  const std::string tail = "\nclient=Far\n";
  const off_t end = off_t{10} << 30;
  const bool written =
      pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      pwrite(fd, tail.data(), tail.size(), end) == static_cast<ssize_t>(tail.size());
  struct stat info {};
  fstat(fd, &info);
  close(fd);
  if (!written || info.st_blocks * 512 > (off_t{64} << 20)) {
    GTEST_SKIP() << "no sparse files in " << m_dir.path().toStdString();
  }
  EXPECT_EQ(Read(path, "STRING", "client", 255, "dflt").text, "dflt");
}

TEST_F(ProfileIniTest, MissingOrUnreadableFileYieldsTheDefault) {
  EXPECT_EQ(Read(m_dir.filePath("absent.ini")).count, 0u);
  EXPECT_EQ(Read(m_dir.path()).count, 0u);  // a directory
  EXPECT_EQ(Read(QString()).count, 0u);
  const QString fifo = m_dir.filePath("fifo.ini");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(Read(fifo, "STRING", "client", 255, "dflt").text, "dflt");  // and does not hang
}

TEST_F(ProfileIniTest, SizeLimitsTheCopy) {
  std::string value;
  for (int i = 0; i < 300; ++i) value.push_back(static_cast<char>('a' + i % 26));
  const QString path = Write("[STRING]\nclient=" + value + "\n");

  // The caller's 256-unit buffer with size 255 takes the first 254 characters.
  const ReadResult got = Read(path);
  EXPECT_EQ(got.count, 254u);
  EXPECT_EQ(got.text, QString::fromStdString(value.substr(0, 254)));

  EXPECT_EQ(Read(path, "STRING", "client", 1).count, 0u);
  EXPECT_EQ(Read(path, "STRING", "client", 2).text, "a");
  EXPECT_EQ(Read(path, "STRING", "client", 255, QString(300, u'd')).count, 254u);

  char16_t untouched = u'#';
  EXPECT_EQ(platform::GetPrivateProfileStringW("STRING", "client", "", &untouched, 0, path), 0u);
  EXPECT_EQ(untouched, u'#');
  EXPECT_EQ(platform::GetPrivateProfileStringW("STRING", "client", "", nullptr, 255, path), 0u);

  // A huge value line is cut, never read past.
  EXPECT_EQ(
      Read(Write("[STRING]\nclient=" + std::string(platform::PROFILE_FILE_LIMIT / 2, 'v'))).count,
      254u);
}

}  // namespace

namespace {

std::string FileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<none>";
  return file.readAll().toStdString();
}

// The writer changes the one line (or adds it where the reader finds it) and keeps every
// other byte, in each encoding the reader takes.
TEST_F(ProfileIniTest, WriterSetsTheEntryTheReaderFindsAndKeepsEveryOtherByte) {
  const std::string u16le = "\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0o\0l\0d\0\r\0\n\0"s;
  const std::string u16be = "\xFE\xFF\0[\0A\0]\0\n\0k\0=\0o\0l\0d\0\n"s;
  struct WriteCase {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"no file", "<none>", "[A]\nk=new\n"},
      {"empty", "", "[A]\nk=new\n"},
      {"replaced, indentation and break kept", "[B]\nk=b\n[a]\r\n  K = old ; x\r\nz=1\r\n",
       "[B]\nk=b\n[a]\r\n  k=new\r\nz=1\r\n"},
      {"added after the section's last line", "[A]\nx=1\n; note\n\n[C]\nk=c\n",
       "[A]\nx=1\n; note\nk=new\n\n[C]\nk=c\n"},
      {"only the first section of the name", "[A]\nx=1\n[A]\nk=second\n",
       "[A]\nx=1\nk=new\n[A]\nk=second\n"},
      {"a commented key is not the key", "[A]\n;k=old\n", "[A]\n;k=old\nk=new\n"},
      {"section added, no break at the end", "[B]\nx=1", "[B]\nx=1\n[A]\nk=new\n"},
      {"CR LF taken for new lines", "[B]\r\nx=1\r\n", "[B]\r\nx=1\r\n[A]\r\nk=new\r\n"},
      {"UTF-8 mark and invalid bytes kept", "\xEF\xBB\xBF[A]\nn=\xFF\xFE\x80\nk=old\n",
       "\xEF\xBB\xBF[A]\nn=\xFF\xFE\x80\nk=new\n"},
      {"UTF-16LE", u16le, "\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0n\0e\0w\0\r\0\n\0"s},
      {"UTF-16BE", u16be, "\xFE\xFF\0[\0A\0]\0\n\0k\0=\0n\0e\0w\0\n"s},
  };
  const std::pair<QString, QString> entry{"k", "new"};
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = m_dir.filePath(QStringLiteral("sub/w.ini"));
    QFile::remove(path);
    if (c.before != "<none>") {
      ASSERT_TRUE(QDir().mkpath(m_dir.filePath("sub")));
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.before.data(), static_cast<qint64>(c.before.size()));
    }
    ASSERT_TRUE(platform::WritePrivateProfileEntries("A", {&entry, 1}, path));
    EXPECT_EQ(FileBytes(path), c.after);
    EXPECT_EQ(Read(path, "A", "k").text, "new");
  }
}

// What the writer cannot read whole it leaves alone; a link stays a link to the new file.
TEST_F(ProfileIniTest, WriterLeavesWhatItCannotReadWholeAndFollowsALink) {
  const std::pair<QString, QString> entry{"k", "new"};
  const std::string big = "[A]\nk=old\n" + std::string(platform::PROFILE_FILE_LIMIT, ';');
  const QString path = Write(big);
  EXPECT_FALSE(platform::WritePrivateProfileEntries("A", {&entry, 1}, path));
  EXPECT_EQ(FileBytes(path), big);
  ASSERT_TRUE(QDir().mkpath(m_dir.filePath("dir.ini")));
  EXPECT_FALSE(platform::WritePrivateProfileEntries("A", {&entry, 1}, m_dir.filePath("dir.ini")));
  const std::pair<QString, QString> broken{"k", "a\nb"};
  Write("[A]\nk=old\n");
  EXPECT_FALSE(platform::WritePrivateProfileEntries("A", {&broken, 1}, path));
  EXPECT_EQ(FileBytes(path), "[A]\nk=old\n");

  const QString link = m_dir.filePath("link.ini");
  ASSERT_TRUE(QFile::link(path, link));
  ASSERT_TRUE(platform::WritePrivateProfileEntries("A", {&entry, 1}, link));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(FileBytes(path), "[A]\nk=new\n");
}

}  // namespace
