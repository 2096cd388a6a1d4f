// Reply decoding. The replies are written at the byte offsets devices use, as literal numbers,
// so that a wrong layout constant fails here:
//
//   13 device type (10)   23 MAC (6)        30 subnet mask (30)   60 IP address (30)
//   90 device name (64)   156 HTTP port     160 RTSP port (32 bits, most significant first)
//   164 channels          166 subtype       175 model (32)        208 bytes in all
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "core/discovery/ReplyDecoder.h"
#include "core/text/TextCodec.h"
#include "support/Replies.h"

namespace {

using namespace discovery;

using testsupport::LocaleScope;

// A well-formed reply; tests overwrite fields with Put.
struct Reply : testsupport::ReplyBuilder {
  Reply() {
    Put(13, "IPCAMERA");
    Bytes(23, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
    Put(30, "255.255.255.0");
    Put(60, "192.168.1.10");
    Put(90, "Front door");
    Port(156, 80);
    Port(160, 554);
    bytes[164] = 4;
    bytes[166] = 2;
    Put(175, "X1");
  }
  ReplyBytes Block() const { return ReplyBytes(bytes); }
};

TEST(ReplyDecoder, KindIsTheFirstKnownNameInDeviceType) {
  const struct {
    const char* type;
    std::optional<DeviceKind> kind;
  } cases[] = {
      {"DVS", DeviceKind::Dvs},
      {"IPC-DVS", DeviceKind::Dvs},  // DVS is searched first
      {"NVRDVS", DeviceKind::Dvs},
      {"IPCAMERA", DeviceKind::IpCamera},
      {"MYDECODER", DeviceKind::Decoder},
      {"NVR", DeviceKind::Nvr},
      {"HDCAMERA", std::nullopt},
      {"dvs", std::nullopt},
      {"", std::nullopt},
      // The whole field counts, its tenth byte included, though the Model cell shows nine.
      {"HYBRID-NVR", DeviceKind::Nvr},
      {"HD-DECODER", DeviceKind::Decoder},
      {"AAAAAAADVS", DeviceKind::Dvs},
  };
  for (const auto& c : cases) {
    Reply r;
    r.Fill(13, 10, 0).Put(13, c.type);
    EXPECT_EQ(ReplyDeviceKind(r.Block()), c.kind) << c.type;
  }
  // Nothing after the field is part of the text.
  Reply r;
  r.Put(13, "AAAAAAAAAA").Put(23, "NVR");
  EXPECT_EQ(ReplyDeviceKind(r.Block()), std::nullopt);
}

TEST(ReplyDecoder, BuildsTheNineCells) {
  const Reply r;
  const DeviceRow row = DecodeDeviceRow(r.Block(), DeviceKind::IpCamera, 6);
  const char* expected[] = {
      "6",  "IPCAMERA X1", "Front door", "192.168.1.10", "255.255.255.0", "00:1A:2B:3C:4D:5E",
      "80", "554",         "4"};
  for (int i = 0; i < DEVICE_LIST_COLUMNS; ++i) EXPECT_EQ(row.cells[i], expected[i]) << i;
  EXPECT_EQ(ReplyIpText(r.Block()), "192.168.1.10");
}

TEST(ReplyDecoder, NumbersAndEmptyModel) {
  Reply r;
  r.Port(156, 0xFFFFFFFFu).Port(160, 0x80000000u);
  r.bytes[164] = 255;
  r.Fill(175, 32, 0);
  const DeviceRow row = DecodeDeviceRow(r.Block(), DeviceKind::IpCamera, 1);
  EXPECT_EQ(row.cells[COL_MODEL], "IPCAMERA ");
  EXPECT_EQ(row.cells[COL_HTTP_PORT], "-1");
  EXPECT_EQ(row.cells[COL_RTSP_PORT], "-2147483648");
  EXPECT_EQ(row.cells[COL_CHANNELS], "255");
}

TEST(ReplyDecoder, DeviceInformationWord) {
  const struct {
    DeviceKind kind;
    std::uint32_t rtsp;
    std::uint8_t subtype;
    std::uint32_t word;
  } cases[] = {
      {DeviceKind::Dvs, 554, 2, 554 * 256 + 16 + 2},
      {DeviceKind::IpCamera, 554, 2, 554 * 256 + 48},
      {DeviceKind::Decoder, 554, 0xFF, 554 * 256 + 64},
      {DeviceKind::Nvr, 0, 7, 80},
      {DeviceKind::Dvs, 554, 0x25, 554 * 256 + 0x35},  // subtype bits reach the kind's bits
      {DeviceKind::Nvr, 0x12345678, 0, 0x34567850},    // the port's top byte is shifted out
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceInfoWord(c.kind, c.rtsp, c.subtype), c.word);
    Reply r;
    r.Port(160, c.rtsp);
    r.bytes[166] = c.subtype;
    EXPECT_EQ(DecodeDeviceRow(r.Block(), c.kind, 1).deviceInfo, c.word);
  }
}

TEST(ReplyDecoder, TextsWithoutNulAreCutAtTheirEnds) {
  Reply r;
  r.Fill(0, 208, 'A');  // not a single NUL in the block
  r.Put(13, "NVR");
  const DeviceRow row = DecodeDeviceRow(r.Block(), DeviceKind::Nvr, 1);
  EXPECT_EQ(row.cells[COL_MODEL], "NVRAAAAAA " + QString(31, 'A'));
  EXPECT_EQ(row.cells[COL_DEVICE_NAME], QString(63, 'A'));
  EXPECT_EQ(row.cells[COL_IP_ADDRESS], QString(29, 'A'));
  // The duplicate test reads the whole field, so this text equals no cell.
  EXPECT_EQ(ReplyIpText(r.Block()), QString(30, 'A'));
  // The mask has no end of its own: it runs on through the address text to byte 89.
  EXPECT_EQ(row.cells[COL_SUBNET_MASK], QString(59, 'A'));

  Reply mask;
  mask.Fill(30, 30, 'x').Put(30, "255.0.0.0");
  EXPECT_EQ(DecodeDeviceRow(mask.Block(), DeviceKind::IpCamera, 1).cells[COL_SUBNET_MASK],
            "255.0.0.0" + QString(21, 'x') + "192.168.1.10");
}

TEST(ReplyDecoder, HostileTextsStayPlainText) {
  Reply r;
  r.Put(90, "<b>x</b>&amp;\x01\x1b[31m\t\r\n");
  const DeviceRow row = DecodeDeviceRow(r.Block(), DeviceKind::IpCamera, 1);
  EXPECT_EQ(row.cells[COL_DEVICE_NAME], QString("<b>x</b>&amp;\x01\x1b[31m\t\r\n"));
}

TEST(ReplyDecoder, AnyBlockDecodesWithinItsFields) {
  std::mt19937 random(208);
  std::uniform_int_distribution<int> byte(0, 255), nulChance(0, 3);
  for (int round = 0; round < 2000; ++round) {
    Reply r;
    for (auto& b : r.bytes)
      b = static_cast<std::uint8_t>(nulChance(random) == 0 ? 0 : byte(random));
    const DeviceRow row = DecodeDeviceRow(r.Block(), DeviceKind::Dvs, round);
    // One UTF-16 unit at most per byte in the C locale: the cut lengths bound every text.
    EXPECT_LE(row.cells[COL_MODEL].size(), 9 + 1 + 31);
    EXPECT_LE(row.cells[COL_DEVICE_NAME].size(), 63);
    EXPECT_LE(row.cells[COL_IP_ADDRESS].size(), 29);
    EXPECT_LE(row.cells[COL_SUBNET_MASK].size(), 59);
    EXPECT_EQ(row.cells[COL_MAC].size(), 17);
    const QString ip = ReplyIpText(r.Block());
    EXPECT_TRUE(ip.startsWith(row.cells[COL_IP_ADDRESS]) && ip.size() <= 30);
    (void)ReplyDeviceKind(r.Block());
  }
}

TEST(TextCodec, InvalidBytesBecomeReplacementCharacters) {
  using platform::CP_ACP;
  using platform::CP_THREAD_ACP;
  {
    LocaleScope c("C");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(platform::MultiByteToWide(CP_ACP, "Cam\xe9 1"),
              QString::fromStdU16String(u"Cam\uFFFD 1"));
    EXPECT_EQ(platform::MultiByteToWide(CP_THREAD_ACP, ""), QString());
    EXPECT_EQ(platform::MultiByteToWide(CP_THREAD_ACP, std::string_view("a\0b", 3)),
              QString::fromUtf16(u"a\0b", 3));
  }
  LocaleScope utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  const struct {
    std::string_view bytes;
    const char16_t* text;
  } cases[] = {
      {"Caf\xc3\xa9", u"Caf\u00e9"},
      {"\xe6\x97\xa5\xf0\x9f\x93\xb7", u"\u65e5\U0001F4F7"},
      {"\xff"
       "a\xfe",
       u"\uFFFDa\uFFFD"},
      {"ab\xc3", u"ab\uFFFD"},                  // cut-off sequence at the end
      {"\xc0\xafz", u"\uFFFD\uFFFDz"},          // overlong form
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xe6\x97"
       "x",
       u"\uFFFD\uFFFDx"},  // sequence broken in the middle
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::MultiByteToWide(CP_THREAD_ACP, c.bytes), QString::fromStdU16String(c.text))
        << c.bytes;
  }
  // A device name full of invalid bytes: one replacement each, nothing read past the field.
  Reply r;
  r.Fill(90, 64, '\xff');
  EXPECT_EQ(DecodeDeviceRow(r.Block(), DeviceKind::IpCamera, 1).cells[COL_DEVICE_NAME],
            QString(63, QChar(0xFFFD)));
}

// Restores the locale's codeset as the code page when the test ends.
struct CodePageScope {
  explicit CodePageScope(const char* name) { ok = platform::SetAnsiCodePage(name); }
  ~CodePageScope() { platform::SetAnsiCodePage(""); }
  bool ok = false;
};

// "你好" in GBK and "カメラ" in Shift_JIS: neither is valid UTF-8.
constexpr std::string_view kGbkHello = "\xC4\xE3\xBA\xC3";
constexpr std::string_view kSjisCamera = "\x83\x4A\x83\x81\x83\x89";

TEST(TextCodec, ValidUtf8IsUtf8AndOtherTextTakesTheCodePage) {
  const struct {
    const char* codePage;  // "" for the locale's codeset
    std::string_view bytes;
    const char16_t* text;
  } cases[] = {
      {"GBK", kGbkHello, u"\u4F60\u597D"},
      {"CP936", kGbkHello, u"\u4F60\u597D"},
      {"SHIFT_JIS", kSjisCamera, u"\u30AB\u30E1\u30E9"},
      {"CP932", kSjisCamera, u"\u30AB\u30E1\u30E9"},
      {"WINDOWS-1252", "Cam\xE9ra \x80", u"Cam\u00E9ra \u20AC"},
      // Valid UTF-8 stays UTF-8 whatever the code page; so does ASCII.
      {"GBK", "Caf\xC3\xA9 \xE6\x97\xA5", u"Caf\u00E9 \u65E5"},
      {"SHIFT_JIS", "C:\\cam~1", u"C:\\cam~1"},
      // Invalid bytes of the code page: one U+FFFD each, never a byte outside the text.
      {"GBK", "\xC4\xE3\xFF", u"\u4F60\uFFFD"},
      {"GBK", "\xC4\xE3\xBA", u"\u4F60\uFFFD"},  // a lead byte cut off at the end
      {"GBK", "\x81 x", u"\uFFFD x"},
      {"", kGbkHello, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"", "Caf\xC3\xA9", u"Caf\u00E9"},  // in the C locale too
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    LocaleScope scope(locale);
    if (!scope.ok()) {
      ADD_FAILURE() << "locale " << locale << " is not installed";
      continue;
    }
    for (const auto& c : cases) {
      CodePageScope codePage(c.codePage);
      ASSERT_TRUE(*c.codePage == '\0' || codePage.ok) << c.codePage;
      EXPECT_EQ(platform::MultiByteToWide(platform::CP_ACP, c.bytes),
                QString::fromStdU16String(c.text))
          << locale << " " << c.codePage << " " << c.bytes;
    }
  }
}

TEST(TextCodec, OnlyUsableCodePagesAreTaken) {
  for (const char* name : {"GBK", "gbk", "CP936", "GB18030", "SHIFT_JIS", "CP932", "BIG5", "EUC-KR",
                           "WINDOWS-1252", "ISO-8859-15", "KOI8-R", "UTF-8"}) {
    EXPECT_TRUE(platform::IsUsableCodePage(name)) << name;
  }
  const std::string longName(65, 'A');
  for (const char* name :
       {"", "NO-SUCH-CODE-PAGE", "GBK//IGNORE", "GBK//TRANSLIT", "UTF-16", "UTF-16LE", "UCS-4",
        "EBCDIC-US", "GBK\n", " GBK", "../GBK", longName.c_str()}) {
    EXPECT_FALSE(platform::IsUsableCodePage(name)) << name;
  }
  // A name that is refused leaves the choice as it was, in every thread.
  LocaleScope c("C");
  CodePageScope gbk("GBK");
  ASSERT_TRUE(gbk.ok);
  EXPECT_FALSE(platform::SetAnsiCodePage("NO-SUCH-CODE-PAGE"));
  QString fromOtherThread;
  std::thread([&] {
    fromOtherThread = platform::MultiByteToWide(platform::CP_THREAD_ACP, kGbkHello);
  }).join();
  EXPECT_EQ(fromOtherThread, QString::fromStdU16String(u"\u4F60\u597D"));
  EXPECT_TRUE(platform::SetAnsiCodePage(""));
  EXPECT_EQ(platform::MultiByteToWide(platform::CP_ACP, kGbkHello), QString(4, QChar(0xFFFD)));
}

TEST(TextCodec, DoubleByteNameFillsItsFieldAndStopsAtItsEnd) {
  LocaleScope c("C");
  CodePageScope gbk("GBK");
  ASSERT_TRUE(gbk.ok);
  Reply r;
  r.Fill(90, 64, 0).Put(90, kGbkHello);
  EXPECT_EQ(DecodeDeviceRow(r.Block(), DeviceKind::IpCamera, 1).cells[COL_DEVICE_NAME],
            QString::fromStdU16String(u"\u4F60\u597D"));
  // 64 bytes of lead and trail bytes without a NUL: the 63 that count give 31 characters
  // and one lone lead byte; the 64th byte and the fields after it are never read.
  std::string name;
  for (int i = 0; i < 32; ++i) name += kGbkHello.substr(0, 2);
  r.Put(90, name);
  const QString cell = DecodeDeviceRow(r.Block(), DeviceKind::IpCamera, 1).cells[COL_DEVICE_NAME];
  EXPECT_EQ(cell, QString(31, QChar(0x4F60)) + QChar(0xFFFD));
}

// The Model cell is the type, a space and the model: the two parts are given apart wherever
// the decoded cell shows where the type ends.
TEST(ReplyDecoder, TheModelCellSplitsIntoTypeAndModel) {
  const struct {
    const char* codePage;
    std::string_view type, model;
    const char16_t *deviceType, *modelName;
  } cases[] = {
      {"", "IPCAMERA", "X1", u"IPCAMERA", u"X1"},
      {"", "IP CAM", "X 1", u"IP CAM", u"X 1"},  // a space in the type is no end
      {"", "NVR", "", u"NVR", u""},
      {"", "", "X1", u"", u"X1"},
      {"", "C\xC3\xA1m", "X1", u"C\u00E1m", u"X1"},  // UTF-8
      {"GBK", kGbkHello, "X1", u"\u4F60\u597D", u"X1"},
      {"GBK", "\xC4\xE3\xBA", "X1", u"\u4F60\uFFFD", u"X1"},  // a lead byte cut off
      // Valid UTF-8 alone, but the cell as a whole is not: where the type ends is hidden.
      {"WINDOWS-1252", "\xC3\xA1", "\xE9", u"", u"\u00C3\u00A1 \u00E9"},
  };
  for (const auto& c : cases) {
    CodePageScope codePage(c.codePage);
    ASSERT_TRUE(*c.codePage == '\0' || codePage.ok) << c.codePage;
    Reply reply;
    reply.Fill(13, 10, '\0').Put(13, c.type).Fill(175, 32, '\0').Put(175, c.model);
    const DeviceRow row = DecodeDeviceRow(reply.Block(), DeviceKind::IpCamera, 1);
    EXPECT_EQ(RowDeviceType(row), QString::fromStdU16String(c.deviceType)) << c.type;
    EXPECT_EQ(RowModelName(row), QString::fromStdU16String(c.modelName)) << c.type;
  }
  DeviceRow texts;  // a row made from texts: no split known
  texts.cells[COL_MODEL] = QStringLiteral("IPCAMERA X1");
  EXPECT_EQ(RowDeviceType(texts), QString());
  EXPECT_EQ(RowModelName(texts), QStringLiteral("IPCAMERA X1"));
}

}  // namespace
