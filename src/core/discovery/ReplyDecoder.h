#pragma once
// Decoding of one search reply into the texts of a device row and its device information
// word. Pure: reads the 208-byte block only (never past it) and never changes it. Texts go
// through platform::MultiByteToWide: UTF-8 when they are valid UTF-8, else the code page
// chosen with platform::SetAnsiCodePage (by default the locale's codeset).
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/devices/DeviceListColumns.h"
#include "core/discovery/Datagrams.h"

namespace discovery {

enum class DeviceKind : std::uint8_t { Dvs = 1, IpCamera = 3, Decoder = 4, Nvr = 5 };

using ReplyBytes = std::span<const std::uint8_t, SEARCH_REPLY_SIZE>;

struct DeviceRow {
  std::array<QString, DEVICE_LIST_COLUMNS> cells;  // by DeviceColumn
  std::uint32_t deviceInfo = 0;
  // The Model cell is the device type, a space and the model: the UTF-16 length of the type
  // part, so that the two can be given apart; -1 when the decoded cell does not show where it
  // ends (a row made from texts).
  std::int8_t typeLength = -1;
};

// The device type and the model of a decoded row's Model cell; for a row without the split,
// no type and the whole cell.
QString RowDeviceType(const DeviceRow& row);
QString RowModelName(const DeviceRow& row);

// The kind named by deviceType (its whole 10-byte field up to the first NUL, before the Model
// cell cuts it to 9): "DVS", then "IPCAMERA", "DECODER", "NVR", each as a substring; none of
// them gives nothing.
std::optional<DeviceKind> ReplyDeviceKind(ReplyBytes reply);

// The ipAddress text for the duplicate test: its whole 30-byte field up to the first NUL,
// before the IP address cell cuts it to 29 bytes. So a text that fills the field never equals
// a cell.
QString ReplyIpText(ReplyBytes reply);
// The bytes ReplyIpText converts: the ipAddress field up to its first NUL (30 when it has none).
std::string_view ReplyIpField(ReplyBytes reply);
// The MAC as the MAC cell shows it ("00:1A:2B:3C:4D:5E"), for telling apart the devices at one
// address.
QString ReplyMacText(ReplyBytes reply);

// The Device Name cell's text, decoded as DecodeDeviceRow decodes it.
QString ReplyDeviceName(ReplyBytes reply);

// The bytes the Subnet Mask cell is decoded from, for checks that compare it with a mask.
std::string_view ReplySubnetMaskBytes(ReplyBytes reply);

// (rtspPort << 8) | (kind << 4) | subtype, the subtype counting for DVS only; 32-bit.
std::uint32_t DeviceInfoWord(DeviceKind kind, std::uint32_t rtspPort, std::uint8_t subtype);

// The nine cells of the row (Index shows `index`) and the device information word.
DeviceRow DecodeDeviceRow(ReplyBytes reply, DeviceKind kind, int index);

}  // namespace discovery
