// The device table: the reply filter (kind and duplicate tests, the row limit), the duplicate
// index, the numbering of the Index column and the order of a sort.
#include <gtest/gtest.h>

#include <QLocale>
#include <QString>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/devices/DeviceTable.h"
#include "core/onvif/OnvifRow.h"
#include "support/Replies.h"

namespace {

using devices::DeviceRecord;
using devices::DeviceTable;
using devices::ReplyVerdict;

const std::uint32_t kLocal = 0x0A000005;  // 10.0.0.5

// A search reply with the fields tests vary; the rest fixed (mask 255.255.255.0, name "Cam",
// HTTP 80, RTSP 554, 4 channels, MAC 00:1A:2B:3C:4D:<macLast>).
struct Fields {
  const char* type = "IPCAMERA";
  const char* ip = "192.168.1.10";
  std::uint8_t macLast = 0x5e;
};
discovery::SearchReply Device(const Fields& f) {
  namespace field = discovery::reply;
  testsupport::ReplyBuilder b;
  b.Put(field::DEVICE_TYPE, f.type)
      .Bytes(field::MAC, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, f.macLast})
      .Put(field::SUBNET_MASK, "255.255.255.0")
      .Put(field::IP_ADDRESS, f.ip)
      .Put(field::DEVICE_NAME, "Cam")
      .Port(field::HTTP_PORT, 80)
      .Port(field::RTSP_PORT, 554)
      .Bytes(field::CHANNELS, {4});
  return b.bytes;
}

std::vector<QString> Ips(const std::vector<DeviceRecord>& records) {
  std::vector<QString> ips;
  for (const auto& r : records) ips.push_back(r.row.cells[COL_IP_ADDRESS]);
  return ips;
}

TEST(DeviceTableFilter, DefaultKeepsTheWindowsRowsAndMarksSharedAddresses) {
  DeviceTable collector(false);
  collector.AddReply(Device({.ip = "10.0.0.100", .macLast = 1}), kLocal);
  collector.AddReply(Device({.type = "HDCAMERA", .ip = "10.0.0.101"}), kLocal);  // no kind
  collector.AddReply(Device({.type = "NVR", .ip = "10.0.0.101", .macLast = 2}), kLocal);
  collector.AddReply(Device({.type = "DVS", .ip = "10.0.0.100", .macLast = 3}), kLocal);
  const auto records = collector.Records();
  ASSERT_EQ(Ips(records), (std::vector<QString>{"10.0.0.100", "10.0.0.101"}));
  // The first reply wins with its own fields; the later one still tells that two devices
  // share the address.
  EXPECT_EQ(records[0].row.cells[COL_MODEL], "IPCAMERA ");
  EXPECT_EQ(records[0].row.cells[COL_MAC], "00:1A:2B:3C:4D:01");
  EXPECT_TRUE(records[0].duplicateIp);
  EXPECT_EQ(records[1].row.cells[COL_INDEX], "2");
  EXPECT_EQ(records[1].row.deviceInfo, (554u << 8) | (5u << 4));
  EXPECT_FALSE(records[1].duplicateIp);
  EXPECT_EQ(records[1].localAddress, kLocal);
}

TEST(DeviceTableFilter, AllListsLaterRepliesButOneDeviceHeardTwiceIsNoDuplicate) {
  DeviceTable collector(true);
  collector.AddReply(Device({.ip = "192.168.1.10", .macLast = 1}), kLocal);
  collector.AddReply(Device({.ip = "192.168.1.10", .macLast = 2}), kLocal);
  collector.AddReply(Device({.ip = "192.168.1.20", .macLast = 3}), kLocal);
  collector.AddReply(Device({.ip = "192.168.1.20", .macLast = 3}), 0xC0A8010Au);  // 2nd interface
  collector.AddReply(Device({.type = "CAMERA", .ip = "192.168.1.20", .macLast = 4}), kLocal);
  const auto records = collector.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].row.cells[COL_INDEX], "2");
  EXPECT_EQ(records[3].row.cells[COL_INDEX], "4");
  EXPECT_TRUE(records[0].duplicateIp);
  EXPECT_TRUE(records[1].duplicateIp);
  EXPECT_FALSE(records[2].duplicateIp);
  EXPECT_FALSE(records[3].duplicateIp);
  EXPECT_EQ(records[3].localAddress, 0xC0A8010Au);
}

TEST(DeviceTableFilter, EachNewRecordCarriesWhatIsKnownWhenItIsListed) {
  DeviceTable collector(true);
  const DeviceRecord* first =
      collector.AddReply(Device({.ip = "10.0.0.100", .macLast = 1}), kLocal);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->duplicateIp);  // nobody else has answered with it yet
  const DeviceRecord* second =
      collector.AddReply(Device({.ip = "10.0.0.100", .macLast = 2}), kLocal);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->duplicateIp);
  EXPECT_EQ(second->row.cells[COL_INDEX], "2");
  EXPECT_EQ(collector.AddReply(Device({.type = "CAMERA", .ip = "10.0.0.101"}), kLocal), nullptr);
  EXPECT_EQ(collector.RowCount(), 2u);
  EXPECT_EQ(collector.NotListedCount(), 1u);

  DeviceTable firstWins(false);
  firstWins.AddReply(Device({.ip = "10.0.0.100", .macLast = 1}), kLocal);
  EXPECT_EQ(firstWins.AddReply(Device({.ip = "10.0.0.100", .macLast = 2}), kLocal), nullptr);
  EXPECT_EQ(firstWins.NotListedCount(), 1u);
  EXPECT_TRUE(firstWins.Records()[0].duplicateIp);  // known by the end
}

TEST(DeviceTableFilter, PastMaxRowsNewRowsAreCountedAndDroppedAndDuplicatesStillMarked) {
  DeviceTable all(true, 2);
  all.AddReply(Device({.ip = "10.0.0.1", .macLast = 1}), kLocal);
  all.AddReply(Device({.ip = "10.0.0.2", .macLast = 2}), kLocal);
  EXPECT_EQ(all.AddReply(Device({.ip = "10.0.0.3", .macLast = 3}), kLocal), nullptr);
  // A repeat of a listed address past the bound is dropped, and still tells of a second MAC.
  EXPECT_EQ(all.AddReply(Device({.ip = "10.0.0.1", .macLast = 4}), kLocal), nullptr);
  all.AddReply(Device({.type = "HDCAMERA", .ip = "10.0.0.5"}), kLocal);
  ASSERT_EQ(Ips(all.Records()), (std::vector<QString>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_TRUE(all.Records()[0].duplicateIp);
  EXPECT_FALSE(all.Records()[1].duplicateIp);
  EXPECT_EQ(all.DroppedCount(), 2u);
  EXPECT_EQ(all.NotListedCount(), 1u);

  // Without --all a repeat is not listed in any case: it is no drop.
  DeviceTable first(false, 1);
  first.AddReply(Device({.ip = "10.0.0.1", .macLast = 1}), kLocal);
  first.AddReply(Device({.ip = "10.0.0.1", .macLast = 2}), kLocal);
  for (std::uint8_t i = 0; i < 100; ++i)
    first.AddReply(Device({.ip = "10.0.0.9", .macLast = i}), kLocal);
  EXPECT_EQ(first.RowCount(), 1u);
  EXPECT_EQ(first.NotListedCount(), 1u);
  EXPECT_EQ(first.DroppedCount(), 100u);
  EXPECT_TRUE(first.Records()[0].duplicateIp);
}

// The kind and duplicate tests read whole fields; the cells show them cut to 9 and 29 bytes.
TEST(DeviceTableFilter, TestsReadWholeFieldsBeforeTheCellsCutThem) {
  DeviceTable table(false);
  const DeviceRecord* nvr = table.AddReply(Device({.type = "HYBRID-NVR", .ip = "10.0.0.1"}), 0);
  ASSERT_NE(nvr, nullptr);
  EXPECT_EQ(nvr->row.cells[COL_MODEL], "HYBRID-NV ");
  EXPECT_EQ(nvr->row.deviceInfo, (554u << 8) | (5u << 4));
  ASSERT_NE(table.AddReply(Device({.type = "HD-DECODER", .ip = "10.0.0.2"}), 0), nullptr);

  // A 30-byte address text equals no cell (cells hold 29 bytes), so each reply with it is a new
  // row; one cut to the cell's 29 bytes is a repeat of that row.
  const std::string full(30, '1'), cut(29, '1');
  ASSERT_NE(table.AddReply(Device({.ip = full.c_str(), .macLast = 1}), 0), nullptr);
  ASSERT_NE(table.AddReply(Device({.ip = full.c_str(), .macLast = 1}), 0), nullptr);
  EXPECT_EQ(table.RecordAt(3)->row.cells[COL_IP_ADDRESS], QString::fromStdString(cut));
  EXPECT_EQ(table.AddReply(Device({.ip = cut.c_str(), .macLast = 2}), 0), nullptr);
  EXPECT_EQ(table.RowCount(), 4u);
}

TEST(DeviceTableFilter, TheWindowsVerdictsAndTheirCountsEndWithClear) {
  DeviceTable table(false, 2);
  DeviceRecord record;
  EXPECT_EQ(table.Admit(Device({.type = "HDCAMERA", .ip = "10.0.0.1"}), 0, record),
            ReplyVerdict::NoKind);
  ASSERT_EQ(table.Admit(Device({.type = "IPC-DVS", .ip = "10.0.0.1"}), 0, record),
            ReplyVerdict::Listed);
  EXPECT_EQ(record.row.deviceInfo, (554u << 8) | (1u << 4));  // "DVS" is searched first
  EXPECT_FALSE(table.HasIpAddress("10.0.0.1"));               // admitted, not appended yet
  ASSERT_TRUE(table.Append(record));
  EXPECT_TRUE(table.HasIpAddress("10.0.0.1"));
  EXPECT_FALSE(table.HasIpAddress("10.0.0.1 "));
  EXPECT_EQ(table.Admit(Device({.ip = "10.0.0.1", .macLast = 9}), 0, record),
            ReplyVerdict::KnownAddress);
  EXPECT_TRUE(table.IsDuplicateIp("10.0.0.1"));
  ASSERT_NE(table.AddReply(Device({.ip = "10.0.0.2"}), 0), nullptr);
  EXPECT_TRUE(table.IsFull());
  EXPECT_EQ(table.Admit(Device({.ip = "10.0.0.3"}), 0, record), ReplyVerdict::Full);
  EXPECT_FALSE(table.Append(record));
  EXPECT_EQ(table.NotListedCount(), 2u);
  EXPECT_EQ(table.DroppedCount(), 1u);

  table.Clear();
  EXPECT_EQ(table.RowCount(), 0u);
  EXPECT_EQ(table.NotListedCount() + table.DroppedCount(), 0u);
  EXPECT_FALSE(table.HasIpAddress("10.0.0.1"));
  EXPECT_EQ(table.GetRowLimit(), 2u);
  EXPECT_EQ(table.AddReply(Device({.ip = "10.0.0.1"}), 0)->row.cells[COL_INDEX], "1");
}

// The index grows many times over a burst; every address stays found with its first MAC, and
// a second MAC is still told apart, whether it came before or after the index grew.
TEST(DeviceTableFilter, TheIndexKeepsEveryAddressAndItsMacsAsItGrows) {
  DeviceTable table(false);
  constexpr int kRows = 5000;
  std::vector<std::string> ips;
  for (int i = 0; i < kRows; ++i)
    ips.push_back("10." + std::to_string(i / 250) + ".0." + std::to_string(i % 250 + 1));
  for (int i = 0; i < kRows; ++i) {
    ASSERT_NE(table.AddReply(Device({.ip = ips[i].c_str(), .macLast = 1}), kLocal), nullptr) << i;
    if (i == 7) table.AddReply(Device({.ip = ips[3].c_str(), .macLast = 2}), kLocal);
  }
  table.AddReply(Device({.ip = ips[4000].c_str(), .macLast = 3}), kLocal);
  for (int i = 0; i < kRows; ++i) {
    const QString ip = QString::fromStdString(ips[i]);
    ASSERT_TRUE(table.HasIpAddress(ip)) << i;
    EXPECT_EQ(table.IsDuplicateIp(ip), i == 3 || i == 4000) << i;
  }
  // The same MAC again at a listed address is one device heard twice.
  table.AddReply(Device({.ip = ips[10].c_str(), .macLast = 1}), kLocal);
  EXPECT_FALSE(table.IsDuplicateIp(QString::fromStdString(ips[10])));
  EXPECT_FALSE(table.HasIpAddress("10.20.0.1"));
  EXPECT_EQ(table.RowCount(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(table.NotListedCount(), 3u);
}

// The rows' texts share blocks: each cell still reads, changes and outlives the table as a
// string of its own.
TEST(DeviceTableFilter, CellsSharingBlocksChangeAndLiveOnTheirOwn) {
  DeviceTable table(false);
  for (int i = 0; i < 300; ++i) {  // more than one block
    const std::string ip = "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    ASSERT_NE(table.AddReply(Device({.ip = ip.c_str(), .macLast = 1}), kLocal), nullptr);
  }
  DeviceRecord* first = table.RecordAt(0);
  DeviceRecord* second = table.RecordAt(1);
  QString kept = second->row.cells[COL_IP_ADDRESS];
  EXPECT_EQ(first->row.cells[COL_DEVICE_NAME], "Cam");
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(first->row.cells[COL_MAC].utf16())),
            "00:1A:2B:3C:4D:01");  // ends where the cell ends
  first->row.cells[COL_DEVICE_NAME].append(" north");  // the next cell stays as it was
  first->row.cells[COL_SUBNET_MASK].data()[0] = u'9';
  EXPECT_EQ(first->row.cells[COL_DEVICE_NAME], "Cam north");
  EXPECT_EQ(first->row.cells[COL_SUBNET_MASK], "955.255.255.0");
  EXPECT_EQ(first->row.cells[COL_MAC], "00:1A:2B:3C:4D:01");
  EXPECT_EQ(second->row.cells[COL_DEVICE_NAME], "Cam");
  EXPECT_EQ(second->row.cells[COL_SUBNET_MASK], "255.255.255.0");
  const std::vector<DeviceRecord> copies = table.Records();
  table.Clear();
  kept.append("!");
  EXPECT_EQ(kept, "10.0.0.2!");
  EXPECT_EQ(copies[299].row.cells[COL_IP_ADDRESS], "10.0.1.100");
  EXPECT_EQ(copies[299].row.cells[COL_HTTP_PORT], "80");
}

// A table of rows whose cells are given by column; Index numbers them as the list would.
DeviceTable TableOf(const std::vector<std::vector<std::pair<int, QString>>>& rows) {
  DeviceTable table;
  table.SetCollationLocale(QLocale(QLocale::English));
  for (const auto& cells : rows) {
    DeviceRecord record;
    record.row.cells[COL_INDEX] = QString::number(table.RowCount() + 1);
    for (const auto& [column, text] : cells) record.row.cells[column] = text;
    record.row.deviceInfo = static_cast<std::uint32_t>(table.RowCount());
    table.Append(record);
  }
  return table;
}

std::vector<QString> Column(const DeviceTable& table, int column) {
  std::vector<QString> texts;
  for (std::size_t row = 0; row < table.RowCount(); ++row) {
    texts.push_back(table.RecordAt(row)->row.cells[column]);
  }
  return texts;
}

void Sort(DeviceTable& table, int column, bool ascending) {
  const std::vector<int> moved = table.SortedOrder(column, ascending);
  table.ApplyOrder(moved);
  table.Renumber();
}

TEST(DeviceTableOrder, AddressesByValueTextsByCollationEqualRowsKeepTheirOrder) {
  DeviceTable table = TableOf({
      {{COL_IP_ADDRESS, "192.168.1.5"}, {COL_HTTP_PORT, "80"}, {COL_MODEL, "b"}},
      {{COL_IP_ADDRESS, "10.0.0.10"}, {COL_HTTP_PORT, "8080"}, {COL_MODEL, "B"}},
      {{COL_IP_ADDRESS, "10.0.0.2"}, {COL_HTTP_PORT, "554"}, {COL_MODEL, "a"}},
      {{COL_IP_ADDRESS, "10.0.0.2"}, {COL_HTTP_PORT, "81"}, {COL_MODEL, "b"}},
  });
  const struct {
    int column;
    bool ascending;
    std::vector<QString> texts;        // of the column, from the top
    std::vector<std::uint32_t> infos;  // which rows, from the top
  } cases[] = {
      {COL_IP_ADDRESS, true, {"10.0.0.2", "10.0.0.2", "10.0.0.10", "192.168.1.5"}, {2, 3, 1, 0}},
      {COL_IP_ADDRESS, false, {"192.168.1.5", "10.0.0.10", "10.0.0.2", "10.0.0.2"}, {0, 1, 2, 3}},
      // Ports sort as text.
      {COL_HTTP_PORT, true, {"554", "80", "8080", "81"}, {2, 0, 1, 3}},
      // Small before capital; the two "b" keep the order they had (0 above 3).
      {COL_MODEL, true, {"a", "b", "b", "B"}, {2, 0, 3, 1}},
      {COL_MODEL, false, {"B", "b", "b", "a"}, {1, 0, 3, 2}},
  };
  for (const auto& c : cases) {
    Sort(table, c.column, c.ascending);
    EXPECT_EQ(Column(table, c.column), c.texts) << c.column << " " << c.ascending;
    std::vector<std::uint32_t> infos;
    for (std::size_t row = 0; row < table.RowCount(); ++row) {
      infos.push_back(table.RecordAt(row)->row.deviceInfo);
    }
    EXPECT_EQ(infos, c.infos) << c.column << " " << c.ascending;
    EXPECT_EQ(Column(table, COL_INDEX), (std::vector<QString>{"1", "2", "3", "4"}));
  }
}

TEST(DeviceTableOrder, ASortMatchesTheComparisonAndKeysMadeWhileQuiet) {
  std::mt19937 random(7);
  std::vector<std::vector<std::pair<int, QString>>> rows;
  // Names that tie in their first bytes and differ further on, more rows than one step of
  // the preparation takes.
  const char* names[] = {"cam",   "Cam",   "café", "cafe", "CAM-2", "", "cam 10", "cam 9",
                         "Parking level 2 east", "Parking level 2 west", "Parking level 10",
                         "parking Level 2", "Parking level 2 east "};
  // Models: 400 texts, each on about 22 rows, most of them past what the column's memo of
  // texts shares (its keys are then copies of one another), some equal but for case. MACs:
  // nearly all distinct.
  for (int i = 0; i < 9000; ++i) {
    const auto model = random() % 400;
    rows.push_back({{COL_DEVICE_NAME, names[random() % std::size(names)]},
                    {COL_IP_ADDRESS, QString("10.0.%1.%2").arg(random() % 3).arg(random() % 300)},
                    {COL_MODEL, QString(model % 2 ? "IPC-%1" : "ipc-%1").arg(model / 2)},
                    {COL_MAC, QString("00:1A:%1").arg(random() % 100000, 6, 16, QChar('0'))}});
  }
  // Ranks made at the click, made while quiet at once, and made in many short steps.
  for (const int prepared : {0, 1, 2}) {
    DeviceTable table = TableOf(rows);
    if (prepared == 1) {
      EXPECT_TRUE(table.PrepareKeys(DeviceTable::Clock::time_point::max()));
      EXPECT_TRUE(table.AreRanksReady());
    } else if (prepared == 2) {
      int steps = 1;
      while (!table.PrepareKeys(DeviceTable::Clock::time_point::min())) ++steps;
      EXPECT_GT(steps, 10);
      EXPECT_TRUE(table.AreRanksReady());
    }
    for (const int column : {COL_DEVICE_NAME, COL_IP_ADDRESS, COL_MODEL, COL_MAC}) {
      for (const bool ascending : {true, false}) {
        std::vector<DeviceRecord> expected = table.Records();
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
          return table.CompareRows(a, b, column, ascending) < 0;
        });
        Sort(table, column, ascending);
        for (std::size_t row = 0; row < table.RowCount(); ++row) {
          EXPECT_EQ(table.RecordAt(row)->row.deviceInfo, expected[row].row.deviceInfo)
              << prepared << " " << column << " " << ascending << " row " << row;
          EXPECT_EQ(table.RecordAt(row)->row.cells[COL_INDEX], QString::number(row + 1));
        }
      }
    }
  }
}

TEST(DeviceTableOrder, ARowAppendedAfterASortContinuesTheNumberingAtTheBottom) {
  DeviceTable table;
  for (const char* ip : {"10.0.0.3", "10.0.0.1", "10.0.0.2"})
    table.AddReply(Device({.ip = ip}), kLocal);
  Sort(table, COL_IP_ADDRESS, true);
  const DeviceRecord* added = table.AddReply(Device({.ip = "10.0.0.0"}), kLocal);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->row.cells[COL_INDEX], "4");
  EXPECT_EQ(Column(table, COL_IP_ADDRESS),
            (std::vector<QString>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.0"}));
  EXPECT_EQ(Ips(table.Records()), Column(table, COL_IP_ADDRESS));
}

TEST(DeviceTableOrder, CellsPastTheColumnCountStayEmpty) {
  DeviceTable table;
  table.SetColumnCount(0);
  ASSERT_TRUE(table.AddReply(Device({.ip = "10.0.0.1"}), kLocal));
  EXPECT_EQ(Column(table, COL_IP_ADDRESS), (std::vector<QString>{""}));
  EXPECT_FALSE(table.HasIpAddress("10.0.0.1"));
  EXPECT_EQ(devices::SortKeys::CollationFor(QLocale::c()).language(), QLocale::English);
}

}  // namespace

namespace {

DeviceRecord OnvifDevice(const char* endpoint, const char* ip, const char* name = "Door") {
  onvif::Sighting sighting;
  sighting.endpoint.address = endpoint;
  sighting.endpoint.scopes = {QString("onvif://www.onvif.org/name/") + name};
  sighting.endpoint.xaddrs = {QString("http://") + ip + "/onvif/device_service"};
  return onvif::OnvifRecord(sighting, 0);
}

// One row per device across the protocols: an endpoint once, one address once, and a device
// that answers both at one address is one row of both, whichever answer came first.
TEST(DeviceTableFilter, OneRowPerDeviceAcrossProtocols) {
  DeviceTable table;
  ASSERT_NE(table.AddReply(Device({.ip = "10.0.0.1"}), 0), nullptr);
  ASSERT_NE(table.AddOnvif(OnvifDevice("urn:uuid:a", "10.0.0.2")), nullptr);
  EXPECT_EQ(table.RecordAt(1)->row.cells[COL_INDEX], "2");
  EXPECT_EQ(table.AddOnvif(OnvifDevice("urn:uuid:a", "10.0.0.2")), nullptr);  // a repeat
  EXPECT_EQ(table.AddOnvif(OnvifDevice("urn:uuid:b", "10.0.0.2")), nullptr);  // its address
  EXPECT_TRUE(table.TakeChangedSlots().empty());

  // ONVIF after native: the native cells stay, the row is of both.
  EXPECT_EQ(table.AddOnvif(OnvifDevice("urn:uuid:c", "10.0.0.1")), nullptr);
  // Native after ONVIF: the row takes the native cells and keeps its place and Index.
  DeviceRecord record;
  EXPECT_EQ(table.Admit(Device({.ip = "10.0.0.2", .macLast = 7}), 0, record),
            ReplyVerdict::JoinedOnvifRow);
  EXPECT_EQ(table.TakeChangedSlots(), (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(table.RowCount(), 2u);
  for (std::size_t row = 0; row < 2; ++row) {
    const DeviceRecord* held = table.RecordAt(row);
    EXPECT_EQ(held->protocols, devices::Protocols::Both);
    EXPECT_EQ(held->row.cells[COL_INDEX], QString::number(row + 1));
    EXPECT_EQ(held->row.cells[COL_DEVICE_NAME], "Cam");
    ASSERT_TRUE(held->onvif);
  }
  EXPECT_EQ(table.RecordAt(1)->row.cells[COL_MAC], "00:1A:2B:3C:4D:07");
  EXPECT_EQ(table.SlotOfEndpoint("urn:uuid:c"), 0u);
  EXPECT_FALSE(table.IsDuplicateIp("10.0.0.2"));
  // A second native reply at the joined address is a repeat as any other.
  EXPECT_EQ(table.AddReply(Device({.ip = "10.0.0.2", .macLast = 7}), 0), nullptr);
  EXPECT_EQ(table.NotListedCount(), 2u);
  table.Clear();
  EXPECT_NE(table.AddOnvif(OnvifDevice("urn:uuid:a", "10.0.0.2")), nullptr);
}

}  // namespace
