#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config/ReplyLimit.h"
#include "core/settings/AppSettings.h"
#include "core/text/TextCodec.h"
#include "support/Replies.h"

namespace {

using platform::AppSettings;
using Bytes = std::vector<std::uint8_t>;

class AppSettingsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text, const std::string& name = "telvio.ini") {
    const std::string path = dir_.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(AppSettingsTest, ReadsHexValuesByIniRules) {
  const AppSettings s(
      Write("; comment\r\n"
            "[Other]\n1000=FF\n"
            "  [ listctrls ]  \r\n"
            "# comment\n"
            "  1000 =  0a0B 0c\t0D \r\n"
            "Empty=\n"
            "1000=EE\n"
            "odd=ABC\n"
            "bad=12G4\n"
            "long=" +
            std::string(32 * 1024, '0') +
            "\n"
            "nobreak"));
  EXPECT_EQ(s.GetProfileBinary("ListCtrls", "long"), Bytes(16 * 1024, 0));
  EXPECT_EQ(s.GetProfileBinary("ListCtrls", "1000"), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(s.GetProfileBinary("LISTCTRLS", "1000"), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(s.GetProfileBinary("Other", "1000"), Bytes{0xFF});
  EXPECT_EQ(s.GetProfileBinary("ListCtrls", "empty"), Bytes{});
  EXPECT_EQ(s.GetProfileBinary("ListCtrls", "odd"), std::nullopt);
  EXPECT_EQ(s.GetProfileBinary("ListCtrls", "bad"), std::nullopt);
  EXPECT_EQ(s.GetProfileBinary("ListCtrls", "nobreak"), std::nullopt);
  EXPECT_EQ(s.GetProfileBinary("ListCtrls", "1001"), std::nullopt);
  EXPECT_EQ(s.GetProfileBinary("Missing", "1000"), std::nullopt);
}

TEST_F(AppSettingsTest, MissingOrGarbageFilesHoldNoValues) {
  std::string binary(5000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 + 7);
  for (const std::string& path :
       {dir_.path().toStdString() + "/none.ini", dir_.path().toStdString(), std::string(),
        Write(binary, "binary.ini"),
        Write("[ListCtrls]\n1000=" + std::string(40000, 'a'), "long.ini")}) {
    EXPECT_EQ(AppSettings(path).GetProfileBinary("ListCtrls", "1000"), std::nullopt) << path;
  }
}

TEST_F(AppSettingsTest, FileLivesUnderTheConfigHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = savedXdg ? savedXdg : "";
  const std::string base = dir_.path().toStdString();

  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  EXPECT_EQ(AppSettings::DefaultPath(), base + "/telvio/telvio.ini");
  ASSERT_TRUE(QDir(dir_.path()).mkpath("telvio"));
  Write("[ListCtrls]\n1000=01\n", "telvio/telvio.ini");
  EXPECT_EQ(platform::GetProfileBinary("ListCtrls", "1000"), Bytes{1});

  setenv("XDG_CONFIG_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(AppSettings::DefaultPath(), std::string(home) + "/.config/telvio/telvio.ini");
  }

  if (savedXdg) {
    setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(AppSettingsTest, ReadsTextValues) {
  const AppSettings s(Write("[Settings]\n Encoding = \" GBK \"\nEmpty=\n"));
  EXPECT_EQ(s.GetProfileString("settings", "ENCODING"), " GBK ");
  EXPECT_EQ(s.GetProfileString("Settings", "Empty"), "");
  EXPECT_EQ(s.GetProfileString("Settings", "Missing"), std::nullopt);
  EXPECT_EQ(AppSettings("").GetProfileString("Settings", "Encoding"), std::nullopt);
}

TEST_F(AppSettingsTest, EncodingSettingChoosesTheCodePageOfDeviceTexts) {
  const std::string gbkHello = "\xC4\xE3\xBA\xC3";  // not valid UTF-8
  const QString hello = QString::fromStdU16String(u"\u4F60\u597D");
  const QString unread(4, QChar(0xFFFD));
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("[Settings]\nEncoding=GBK\n")) utf16 += {c, '\0'};
  const struct {
    const char* name;
    std::string content;
    QString text;     // of the GBK bytes afterwards, in the C locale
    const char* err;  // the reason, after "PATH"
  } cases[] = {
      {"set", "[Settings]\nEncoding=GBK\n", hello, ""},
      {"names are case-insensitive", "[settings]\nENCODING = gbk\n", hello, ""},
      {"UTF-16 file", utf16, hello, ""},
      {"absent", "[Settings]\n", unread, ""},
      {"empty", "[Settings]\nEncoding=\n", unread, ""},
      {"unknown", "[Settings]\nEncoding=NO-SUCH\x01\n", unread,
       ": [Settings] Encoding: unknown code page NO-SUCH?, using the locale's"},
  };
  testsupport::LocaleScope locale("C");
  ASSERT_TRUE(locale.ok());
  for (const auto& c : cases) {
    const std::string path = Write(c.content);
    const std::optional<std::string> problem = platform::ApplyEncodingSetting(AppSettings(path));
    EXPECT_EQ(platform::MultiByteToWide(platform::CP_ACP, gbkHello), c.text) << c.name;
    EXPECT_EQ(problem.value_or(""), *c.err != '\0' ? path + c.err : std::string()) << c.name;
    platform::SetAnsiCodePage("");
  }
}

Bytes Block(std::initializer_list<std::int32_t> words) {
  Bytes b;
  for (const std::int32_t w : words) {
    const auto u = static_cast<std::uint32_t>(w);
    for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<std::uint8_t>(u >> shift));
  }
  return b;
}

TEST(WidthBlock, AppliesOnlyACompleteBlockOfTheRightCount) {
  using platform::ReadWidthBlock;
  EXPECT_EQ(ReadWidthBlock(Block({9, 50, 0, 100, 100, 100, 100, 80, 80, 81}), 9),
            (std::vector<std::int32_t>{50, 0, 100, 100, 100, 100, 80, 80, 81}));
  EXPECT_EQ(ReadWidthBlock(Block({2, 1, 2, 99}), 2), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(ReadWidthBlock(Block({0}), 0), std::vector<std::int32_t>{});

  Bytes shortByOne = Block({9, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  shortByOne.pop_back();
  for (const Bytes& ignored : {Block({8, 1, 2, 3, 4, 5, 6, 7, 8}), Block({9, 1, 2, 3}), shortByOne,
                               Bytes{}, Bytes{9, 0, 0}, Block({-1}), Block({0x7FFFFFFF, 1}),
                               Block({10, 1, 2, 3, 4, 5, 6, 7, 8, 9})}) {
    EXPECT_EQ(ReadWidthBlock(ignored, 9), std::nullopt) << ignored.size();
  }
}

TEST_F(AppSettingsTest, MaxRowsBoundsTheListAndABadValueKeepsTheDefault) {
  const struct {
    const char* content;
    std::size_t limit;
    const char* err;  // the reason, after "PATH"
  } cases[] = {
      {"[Settings]\nMaxRows=5\n", 5, ""},
      {"[settings]\nmaxrows = 16777216\n", 16777216, ""},
      {"[Settings]\n", 131072, ""},
      {"[Settings]\nMaxRows=\n", 131072, ""},
      {"[Settings]\nMaxRows=0\n", 131072,
       ": [Settings] MaxRows: not a number of rows from 1 to 16777216: 0, using 131072"},
      {"[Settings]\nMaxRows=16777217\n", 131072,
       ": [Settings] MaxRows: not a number of rows from 1 to 16777216: 16777217, using 131072"},
      {"[Settings]\nMaxRows=1e5\x01\n", 131072,
       ": [Settings] MaxRows: not a number of rows from 1 to 16777216: 1e5?, using 131072"},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.content);
    std::string problem;
    EXPECT_EQ(WindowRowLimit(AppSettings(path), &problem), c.limit) << c.content;
    EXPECT_EQ(problem, *c.err != '\0' ? path + c.err : std::string()) << c.content;
  }
  for (const char* bad : {"", "0", "007", "-5", "+5", " 5", "5 ", "99999999999"}) {
    EXPECT_EQ(ParseRowLimit(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseRowLimit("1"), 1u);
}

}  // namespace
