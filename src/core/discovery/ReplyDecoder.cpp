#include "core/discovery/ReplyDecoder.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/text/TextCodec.h"

namespace discovery {
namespace {

// Where the cells end each text: the byte that is treated as NUL.
constexpr std::size_t DEVICE_TYPE_END = 22;
constexpr std::size_t IP_ADDRESS_END = 89;
constexpr std::size_t DEVICE_NAME_END = 153;
constexpr std::size_t MODEL_END = 206;
// The kind and duplicate tests read the whole field, before the cells cut it: a full 10-byte
// type such as HYBRID-NVR names its kind with its last byte.
constexpr std::size_t DEVICE_TYPE_FIELD_END = reply::DEVICE_TYPE + reply::DEVICE_TYPE_WIDTH;
constexpr std::size_t IP_ADDRESS_FIELD_END = reply::IP_ADDRESS + reply::IP_ADDRESS_WIDTH;

// The bytes from `offset` up to the first NUL, stopping at `end` at the latest.
std::string_view TextAt(ReplyBytes reply, std::size_t offset, std::size_t end) {
  const auto* first = reinterpret_cast<const char*>(reply.data()) + offset;
  const auto* last = reinterpret_cast<const char*>(reply.data()) + end;
  return std::string_view(first, static_cast<std::size_t>(std::find(first, last, '\0') - first));
}

// The subnet mask has no end of its own: it runs to the first NUL, and the ipAddress text
// after it always ends at byte 89.
std::string_view SubnetMaskText(ReplyBytes reply) {
  return TextAt(reply, reply::SUBNET_MASK, IP_ADDRESS_END);
}

QString UiText(std::string_view bytes) {
  return platform::MultiByteToWide(platform::CP_THREAD_ACP, bytes);
}

QString SystemText(std::string_view bytes) {
  return platform::MultiByteToWide(platform::CP_ACP, bytes);
}

// Where the type ends in the decoded Model cell. ASCII decodes one unit a byte in every code
// page; other bytes are decoded alone, and trusted only when the cell starts with them and the
// space.
std::int8_t TypeLength(std::string_view type, const QString& cell) {
  if (std::all_of(type.begin(), type.end(), [](char c) { return (c & 0x80) == 0; })) {
    return static_cast<std::int8_t>(type.size());
  }
  const QString decoded = UiText(type);
  if (cell.size() > decoded.size() && cell.startsWith(decoded) && cell[decoded.size()] == u' ') {
    return static_cast<std::int8_t>(decoded.size());
  }
  return -1;
}

}  // namespace

QString RowDeviceType(const DeviceRow& row) {
  return row.typeLength < 0 ? QString() : row.cells[COL_MODEL].left(row.typeLength);
}

QString RowModelName(const DeviceRow& row) {
  return row.typeLength < 0 ? row.cells[COL_MODEL] : row.cells[COL_MODEL].mid(row.typeLength + 1);
}

std::optional<DeviceKind> ReplyDeviceKind(ReplyBytes reply) {
  const std::string_view type = TextAt(reply, reply::DEVICE_TYPE, DEVICE_TYPE_FIELD_END);
  static constexpr std::pair<std::string_view, DeviceKind> kKinds[] = {
      {"DVS", DeviceKind::Dvs},
      {"IPCAMERA", DeviceKind::IpCamera},
      {"DECODER", DeviceKind::Decoder},
      {"NVR", DeviceKind::Nvr},
  };
  for (const auto& [name, kind] : kKinds) {
    if (type.find(name) != std::string_view::npos) return kind;
  }
  return std::nullopt;
}

QString ReplyMacText(ReplyBytes reply) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString text(17, u':');
  auto* out = text.data();
  for (std::size_t i = 0; i < reply::MAC_WIDTH; ++i) {
    const std::uint8_t b = reply[reply::MAC + i];
    out[i * 3] = QLatin1Char(kHex[b >> 4]);
    out[i * 3 + 1] = QLatin1Char(kHex[b & 0xF]);
  }
  return text;
}

std::string_view ReplyIpField(ReplyBytes reply) {
  return TextAt(reply, reply::IP_ADDRESS, IP_ADDRESS_FIELD_END);
}

std::string_view ReplySubnetMaskBytes(ReplyBytes reply) { return SubnetMaskText(reply); }

QString ReplyIpText(ReplyBytes reply) { return UiText(ReplyIpField(reply)); }

QString ReplyDeviceName(ReplyBytes reply) {
  return SystemText(TextAt(reply, reply::DEVICE_NAME, DEVICE_NAME_END));
}

std::uint32_t DeviceInfoWord(DeviceKind kind, std::uint32_t rtspPort, std::uint8_t subtype) {
  const std::uint32_t s = kind == DeviceKind::Dvs ? subtype : 0u;
  return (rtspPort << 8) | (static_cast<std::uint32_t>(kind) << 4) | s;
}

DeviceRow DecodeDeviceRow(ReplyBytes reply, DeviceKind kind, int index) {
  DeviceRow row;
  const std::uint32_t http = ReadBigEndian32(reply, reply::HTTP_PORT);
  const std::uint32_t rtsp = ReadBigEndian32(reply, reply::RTSP_PORT);

  const std::string_view type = TextAt(reply, reply::DEVICE_TYPE, DEVICE_TYPE_END);
  std::string model(type);
  model += ' ';
  model += TextAt(reply, reply::MODEL, MODEL_END);

  row.cells[COL_INDEX] = QString::number(index);
  row.cells[COL_MODEL] = UiText(model);
  row.typeLength = TypeLength(type, row.cells[COL_MODEL]);
  row.cells[COL_DEVICE_NAME] = ReplyDeviceName(reply);
  row.cells[COL_IP_ADDRESS] = UiText(TextAt(reply, reply::IP_ADDRESS, IP_ADDRESS_END));
  row.cells[COL_SUBNET_MASK] = UiText(SubnetMaskText(reply));
  row.cells[COL_MAC] = ReplyMacText(reply);
  row.cells[COL_HTTP_PORT] = QString::number(static_cast<std::int32_t>(http));
  row.cells[COL_RTSP_PORT] = QString::number(static_cast<std::int32_t>(rtsp));
  row.cells[COL_CHANNELS] = QString::number(reply[reply::CHANNELS]);
  row.deviceInfo = DeviceInfoWord(kind, rtsp, reply[reply::SUBTYPE]);
  return row;
}

}  // namespace discovery
