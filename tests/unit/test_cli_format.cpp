// Search results of telvio-cli: which replies become records, and the three output formats.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

#include "core/search/DeviceSearch.h"
#include "cli/OutputFormat.h"
#include "support/NetNs.h"
#include "support/Replies.h"

namespace {

using namespace cli;
using testsupport::AddressValue;
using testsupport::MakeReply;
using testsupport::Reply;

const std::uint32_t kLocal = 0x0A000005;  // 10.0.0.5

// A device whose texts try everything: quotes, separators, line breaks, terminal escapes.
SearchOutcome HostileOutcome() {
  discovery::SearchReply reply = MakeReply({.ip = "10.0.0.100", .model = "A,\"B\"\\"});
  const char name[] = "x\ny\r\t\x1b[31mred\x7f";
  std::memcpy(reply.data() + discovery::reply::DEVICE_NAME, name, sizeof name);
  devices::DeviceTable collector(false);
  collector.AddReply(reply, kLocal);
  collector.AddReply(MakeReply({.ip = "10.0.0.101", .macLast = 7}), kLocal);
  return {{kLocal, 0xC0A8010Au}, collector.Records()};
}

TEST(CliFormat, JsonParsesBackToTheExactCellTexts) {
  const SearchOutcome outcome = HostileOutcome();
  QJsonParseError error;
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromStdString(FormatJson(outcome)), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonObject root = doc.object();
  EXPECT_EQ(root["schemaVersion"].toInt(), JSON_SCHEMA_VERSION);
  EXPECT_EQ(root["interfaces"].toArray(), (QJsonArray{"10.0.0.5", "192.168.1.10"}));
  const QJsonArray devices = root["devices"].toArray();
  ASSERT_EQ(devices.size(), 2);
  const char* keys[] = {"index", "model",    "deviceName", "ipAddress", "subnetMask",
                        "mac",   "httpPort", "rtspPort",   "channels"};
  for (int d = 0; d < 2; ++d) {
    const QJsonObject device = devices[d].toObject();
    // Texts as strings; the numbers this program wrote (index, ports, channels) as numbers.
    for (int c = 0; c < 9; ++c) {
      const QJsonValue value = device[keys[c]];
      const bool number = c == 0 || c >= 6;
      EXPECT_EQ(value.isDouble(), number) << keys[c];
      EXPECT_EQ(number ? QString::number(value.toInteger()) : value.toString(),
                outcome.devices[d].row.cells[c])
          << keys[c];
    }
    EXPECT_EQ(device["deviceInfo"].toInteger(), outcome.devices[d].row.deviceInfo);
    EXPECT_EQ(device["localAddress"].toString(), "10.0.0.5");
    EXPECT_EQ(device["duplicateIp"].toBool(true), false);
    // The Model cell's two parts, apart.
    EXPECT_EQ(device["deviceType"].toString(), "IPCAMERA");
    EXPECT_EQ(device["modelName"].toString(), d == 0 ? "A,\"B\"\\" : "");
  }
  EXPECT_EQ(devices[0].toObject()["deviceName"].toString(), "x\ny\r\t\x1b[31mred\x7f");

  const SearchOutcome empty{{}, {}};
  const QJsonDocument none =
      QJsonDocument::fromJson(QByteArray::fromStdString(FormatJson(empty)), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  EXPECT_TRUE(none.object()["devices"].toArray().isEmpty());
  EXPECT_EQ(none.object()["dropped"].toInt(-1), 0);
}

TEST(CliFormat, JsonlIsOneRecordPerLineThenTheSummary) {
  SearchOutcome outcome = HostileOutcome();
  outcome.notListed = 3;
  outcome.dropped = 7;
  SearchOptions options;
  options.format = Format::Jsonl;
  const std::string text = FormatSearch(outcome, options);
  std::vector<QJsonObject> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    QJsonParseError error;
    const auto doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start, end - start)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
    lines.push_back(doc.object());
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["deviceName"].toString(), "x\ny\r\t\x1b[31mred\x7f");
  EXPECT_EQ(lines[1]["ipAddress"].toString(), "10.0.0.101");
  EXPECT_EQ(lines[1]["deviceInfo"].toInteger(), outcome.devices[1].row.deviceInfo);
  const QJsonObject summary = lines[2]["summary"].toObject();
  EXPECT_EQ(summary["schemaVersion"].toInt(), JSON_SCHEMA_VERSION);
  EXPECT_EQ(summary["interfaces"].toArray(), (QJsonArray{"10.0.0.5", "192.168.1.10"}));
  EXPECT_EQ(summary["rows"].toInt(), 2);
  EXPECT_EQ(summary["notListed"].toInt(), 3);
  EXPECT_EQ(summary["dropped"].toInt(), 7);
  const QJsonDocument json =
      QJsonDocument::fromJson(QByteArray::fromStdString(FormatJson(outcome)));
  EXPECT_EQ(json.object()["dropped"].toInt(-1), 7);
  EXPECT_EQ(json.object()["devices"].toArray().size(), 2);
  // The same record as in the JSON document.
  EXPECT_NE(FormatJson(outcome).find(JsonRecord(outcome.devices[1])), std::string::npos);
}

TEST(CliFormat, JsonEscapesAndKeepsNonAsciiText) {
  EXPECT_EQ(JsonString(QStringLiteral("a\"b\\c\n\x01\x7f")), "\"a\\\"b\\\\c\\n\\u0001\\u007f\"");
  EXPECT_EQ(JsonString(QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x93\xb7")),
            "\"Caf\xc3\xa9 \xf0\x9f\x93\xb7\"");
  // A lone surrogate half must not come out as the invalid UTF-8 bytes ED A0 80.
  EXPECT_EQ(JsonString(QString(QChar(0xD800))).find("\xed\xa0\x80"), std::string::npos);
  EXPECT_EQ(JsonString(QString(QChar(0x2028))), "\"\\u2028\"");
}

TEST(CliFormat, CsvQuotesFieldsThatNeedIt) {
  const std::string csv = FormatCsv(HostileOutcome());
  const std::string header =
      "index,model,deviceName,ipAddress,subnetMask,mac,httpPort,rtspPort,channels,deviceInfo,"
      "localAddress,duplicateIp,protocol,endpoint,xaddrs,deviceType,modelName\n";
  ASSERT_EQ(csv.substr(0, header.size()), header);
  EXPECT_NE(csv.find(",false,native,,,IPCAMERA,\"A,\"\"B\"\"\\\"\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",\"IPCAMERA A,\"\"B\"\"\\\",\"x\ny\r\t\x1b[31mred\x7f\",10.0.0.100,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\n2,IPCAMERA ,Cam,10.0.0.101,255.255.255.0,00:1A:2B:3C:4D:07,80,554,4,"
                     "141872,10.0.0.5,false,native,,,IPCAMERA,\n"),
            std::string::npos)
      << csv;
}

// One record whose Device Name is `name` and HTTP Port -1.
SearchOutcome NamedOutcome(const QString& name) {
  discovery::SearchReply reply = MakeReply({.ip = "10.0.0.100"});
  std::memset(reply.data() + discovery::reply::HTTP_PORT, 0xFF, 4);
  devices::DeviceTable collector(false);
  collector.AddReply(reply, kLocal);
  SearchOutcome outcome{{kLocal}, collector.Records(), 0};
  outcome.devices[0].row.cells[COL_DEVICE_NAME] = name;
  return outcome;
}

TEST(CliFormat, CsvDefusesFormulaTextsUnlessRaw) {
  const struct {
    const char* name;
    const char* safe;  // the Device Name field as it comes out by default
    const char* raw;   // and with --csv-raw
  } cases[] = {
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", "=cmd|' /C calc'!A0"},
      {"+1", "'+1", "+1"},
      {"-2+3", "'-2+3", "-2+3"},
      {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
      {"\tTab", "'\tTab", "\tTab"},
      {"\rCR", "\"'\rCR\"", "\"\rCR\""},
      {"=\"q\",x", "\"'=\"\"q\"\",x\"", "\"=\"\"q\"\",x\""},
      {"a=b", "a=b", "a=b"},
      {"", "", ""},
  };
  const auto row = [](const std::string& csv) { return csv.substr(csv.find('\n') + 1); };
  for (const auto& c : cases) {
    const SearchOutcome outcome = NamedOutcome(QString::fromUtf8(c.name));
    // The HTTP Port -1 is a number and stays one.
    const std::string rest =
        ",10.0.0.100,255.255.255.0,00:1A:2B:3C:4D:5E,-1,554,4,141872,10.0.0.5,false,native,,,IPCAMERA,\n";
    EXPECT_EQ(row(FormatCsv(outcome)), std::string("1,IPCAMERA ,") + c.safe + rest) << c.name;
    EXPECT_EQ(row(FormatCsv(outcome, true)), std::string("1,IPCAMERA ,") + c.raw + rest) << c.name;
  }
  // Every text cell, not only the name: a type that merely contains a kind's word.
  devices::DeviceTable collector(false);
  collector.AddReply(MakeReply({.type = "=DVS", .ip = "@10.0.0.1"}), kLocal);
  const std::string csv = FormatCsv({{kLocal}, collector.Records()});
  EXPECT_NE(csv.find("\n1,'=DVS ,Cam,'@10.0.0.1,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",false,native,,,'=DVS,\n"), std::string::npos) << csv;
}

TEST(CliFormat, TableShowsInvisibleFormattingCharactersAsEscapes) {
  const struct {
    char16_t c;
    const char* shown;
  } cases[] = {{0x202E, "\\u202e"}, {0x202A, "\\u202a"}, {0x2066, "\\u2066"}, {0x2069, "\\u2069"},
               {0x200F, "\\u200f"}, {0x061C, "\\u061c"}, {0x200B, "\\u200b"}, {0x200D, "\\u200d"},
               {0x2060, "\\u2060"}, {0xFEFF, "\\ufeff"}, {0x2028, "\\u2028"}, {0x2029, "\\u2029"}};
  for (const auto& c : cases) {
    const QString name = QStringLiteral("ab") + QChar(c.c) + QStringLiteral("cd");
    EXPECT_EQ(TerminalSafe(name).toStdString(), std::string("ab") + c.shown + "cd");
    const SearchOutcome outcome = NamedOutcome(name);
    EXPECT_NE(FormatTable(outcome).find(std::string("ab") + c.shown + "cd"), std::string::npos);
    // JSON keeps the exact text.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(FormatJson(outcome)));
    EXPECT_EQ(doc.object()["devices"].toArray()[0].toObject()["deviceName"].toString(), name);
  }
  // Visible text, right-to-left scripts and emoji stay as they are.
  const QString plain =
      QString::fromUtf8("Caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x93\xb7");
  EXPECT_EQ(TerminalSafe(plain), plain);
}

TEST(CliFormat, TableAlignsColumnsAndDefusesTerminalEscapes) {
  const std::string table = FormatTable(HostileOutcome());
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.find('\r'), std::string::npos);
  EXPECT_NE(table.find("x\\x0ay\\x0d\\x09\\x1b[31mred\\x7f"), std::string::npos) << table;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(table.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Index  Model", 0), 0u) << lines[0];
  // Every row starts its IP address under the header's.
  const std::size_t column = lines[0].find("IP address");
  EXPECT_EQ(lines[1].find("10.0.0.100"), column);
  EXPECT_EQ(lines[2].find("10.0.0.101"), column);
  EXPECT_EQ(lines[2].find("0x22a30"), lines[0].find("Device Info"));
}

TEST(CliFormat, DisplayWidthCountsTerminalColumns) {
  const struct {
    const char* utf8;
    int width;
  } cases[] = {
      {"", 0},
      {"Camera 0001", 11},
      {"\xe5\x8c\x97\xe9\x97\xa8", 4},          // CJK: two columns each
      {"\xef\xbc\xa1\xef\xbc\xa2", 4},          // fullwidth Latin
      {"\xea\xb0\x80", 2},                      // Hangul syllable
      {"Cafe\xcc\x81", 4},                      // e + combining acute: one column
      {"\xf0\x9f\x93\xb7", 2},                  // emoji, outside the BMP
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", 4},  // Hebrew: one each
  };
  // Whatever the process's locale: telvio-cli under LANG=C aligns the same.
  for (const char* locale : {"C", "C.UTF-8"}) {
    testsupport::LocaleScope scope(locale);
    for (const auto& c : cases)
      EXPECT_EQ(DisplayWidth(QString::fromUtf8(c.utf8)), c.width) << c.utf8;
  }
}

TEST(CliFormat, TableAlignsWideAndCombiningNames) {
  // Each name with its width in terminal columns, counted by hand.
  const struct {
    const char* utf8;
    int width;
  } names[] = {
      {"\xe5\x8c\x97\xe9\x97\xa8\xe6\x91\x84\xe5\x83\x8f\xe6\x9c\xba "
       "\xe4\xba\x8c\xe6\xa5\xbc\xe8\xb5\xb0\xe5\xbb\x8a",
       19},  // 9 CJK characters and a blank
      {"Cafe\xcc\x81 Nord", 9},
      {"Camera", 6},
  };
  devices::DeviceTable collector(false);
  for (int i = 0; i < 3; ++i) {
    collector.AddReply(MakeReply({.ip = i == 0   ? "10.0.0.100"
                                        : i == 1 ? "10.0.0.101"
                                                 : "10.0.0.102",
                                  .macLast = static_cast<std::uint8_t>(i)}),
                       kLocal);
  }
  SearchOutcome outcome{{kLocal}, collector.Records(), 0};
  for (int i = 0; i < 3; ++i) {
    outcome.devices[i].row.cells[COL_DEVICE_NAME] = QString::fromUtf8(names[i].utf8);
  }
  const std::string table = FormatTable(outcome);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(table.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u);
  // The widest name (19 columns) and two blanks make the column: each name is followed by as
  // many blanks as it lacks, so that the IP addresses start in one terminal column.
  const std::size_t header = lines[0].find("Device Name");
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(lines[0].substr(header, 21 + 2), "Device Name" + std::string(10, ' ') + "IP");
  for (int i = 0; i < 3; ++i) {
    const std::string name = names[i].utf8;
    const std::size_t at = lines[i + 1].find(name);
    ASSERT_NE(at, std::string::npos) << lines[i + 1];
    const std::string after = lines[i + 1].substr(at + name.size(), 21 - names[i].width + 3);
    EXPECT_EQ(after, std::string(21 - names[i].width, ' ') + "10.") << lines[i + 1];
  }
}

TEST(CliSelection, SubnetsAreParsedStrictlyAndSelectByTheAddressCell) {
  const struct {
    const char* text;
    bool ok;
  } subnets[] = {
      {"10.20.0.0/16", true}, {"0.0.0.0/0", true},    {"10.0.0.7/32", true},
      {"10.20.1.0/16", false},  // bits past the prefix
      {"10.20.0.0/33", false},  {"10.20.0.0/016", false}, {"10.20.0.0/", false},
      {"10.20.0.0", false},     {"10.20.0/16", false},    {"1.2.3.4/0", false},
      {"10.20.0.0/16/1", false}, {"10.20.0.0/-1", false},
  };
  for (const auto& c : subnets) EXPECT_EQ(ParseSubnet(c.text).has_value(), c.ok) << c.text;
  const std::vector<Subnet> in = {*ParseSubnet("10.20.0.0/16"), *ParseSubnet("192.168.1.64/30")};
  DeviceRecord record;
  for (const auto& [ip, selected] : std::vector<std::pair<const char*, bool>>{
           {"10.20.255.1", true}, {"10.21.0.1", false}, {"192.168.1.67", true},
           {"192.168.1.68", false}, {"10.20.0.01", false}, {"", false}}) {
    record.row.cells[COL_IP_ADDRESS] = QString::fromUtf8(ip);
    EXPECT_EQ(InSubnets(record, in), selected) << ip;
    EXPECT_TRUE(InSubnets(record, {}));
  }
  EXPECT_EQ(ParseSortColumn("ip"), COL_IP_ADDRESS);
  EXPECT_EQ(ParseSortColumn("Device-Name"), COL_DEVICE_NAME);
  EXPECT_EQ(ParseSortColumn("index"), std::nullopt);  // the window does not sort by it
  EXPECT_EQ(ParseSortColumn("ipAddress"), std::nullopt);
}

// The window's order: IP by address value, other columns as text (ports too), equal cells in
// arrival order either way, and the Index renumbered from the top.
TEST(CliSelection, SortingIsTheWindowsAndRenumbers) {
  std::vector<DeviceRecord> records;
  for (const auto& [ip, port] : std::vector<std::pair<const char*, const char*>>{
           {"10.0.0.10", "80"}, {"10.0.0.9", "8080"}, {"10.0.0.100", "9"}, {"10.0.0.9", "80"}}) {
    DeviceRecord record;
    record.row.cells[COL_INDEX] = QString::number(records.size() + 1);
    record.row.cells[COL_IP_ADDRESS] = ip;
    record.row.cells[COL_HTTP_PORT] = port;
    record.duplicateIp = QString(ip) == "10.0.0.9";
    records.push_back(record);
  }
  const auto column = [](const std::vector<DeviceRecord>& rows, int c) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back((r.row.cells[c] + "/" + r.row.cells[COL_HTTP_PORT]).toStdString());
    return out;
  };
  auto byIp = records;
  SortRecords(byIp, COL_IP_ADDRESS, false);
  EXPECT_EQ(column(byIp, COL_IP_ADDRESS),
            (std::vector<std::string>{"10.0.0.9/8080", "10.0.0.9/80", "10.0.0.10/80",
                                      "10.0.0.100/9"}));
  EXPECT_EQ(column(byIp, COL_INDEX), (std::vector<std::string>{"1/8080", "2/80", "3/80", "4/9"}));
  EXPECT_TRUE(byIp[0].duplicateIp);  // what the search learnt stays with the row
  SortRecords(byIp, COL_IP_ADDRESS, true);
  EXPECT_EQ(column(byIp, COL_IP_ADDRESS),
            (std::vector<std::string>{"10.0.0.100/9", "10.0.0.10/80", "10.0.0.9/8080",
                                      "10.0.0.9/80"}));
  auto byPort = records;
  SortRecords(byPort, COL_HTTP_PORT, false);
  EXPECT_EQ(column(byPort, COL_IP_ADDRESS),
            (std::vector<std::string>{"10.0.0.10/80", "10.0.0.9/80", "10.0.0.9/8080",
                                      "10.0.0.100/9"}));
}

}  // namespace
