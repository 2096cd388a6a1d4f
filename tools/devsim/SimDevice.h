#pragma once
// Simulated devices: their settings, the search reply each one sends, and how a modify request
// changes them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/config/DottedQuad.h"
#include "core/discovery/Datagrams.h"

namespace devsim {

// Where a device sends its reply: to the request's source address and port (needs a route
// back), to 255.255.255.255 or to its own subnet's broadcast address at that port, out of the
// interface the request came in on.
enum class ReplyPath { Unicast, Broadcast, Subnet };
std::optional<ReplyPath> ParseReplyPath(const std::string& name);

struct SimDevice {
  std::string deviceType = "IPCAMERA";
  std::string model = "SIM-100";
  std::string name;
  std::string ip;
  std::string mask = "255.255.255.0";
  std::string gateway;
  std::array<std::uint8_t, 6> mac{};
  std::uint32_t httpPort = 80;
  std::uint32_t rtspPort = 554;
  std::uint8_t channels = 1;
  std::uint8_t subtype = 0;
  bool dhcp = false;
  ReplyPath replyPath = ReplyPath::Unicast;
  // Added to the simulator's --delay for this device's replies, as a device that is slow to
  // answer.
  std::uint32_t delayMs = 0;
  // Ignores modify requests, as a device that never leaves its address (or a clone of one).
  bool ignoresModify = false;
};

// Settings that generated devices share and that explicit devices start from.
struct DeviceDefaults {
  SimDevice base;                     // type, model, mask, ports, channels, subtype
  std::uint32_t baseIp = 0xC0A80164;  // 192.168.1.100, first octet in the top byte
  std::array<std::uint8_t, 6> baseMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x00};
  std::string namePrefix = "Camera";
};

// Device number index (0-based): address baseIp + index, MAC baseMac + index, "Camera 0001".
SimDevice GenerateDevice(const DeviceDefaults& defaults, std::uint32_t index);

// Applies "key=value,key=value" (keys: type model name ip mask gateway mac http rtsp channels
// subtype reply delay modify) over *device. Values may hold \xNN, \, and \\ escapes. False with *error on a bad
// key or value.
bool ApplyDeviceSpec(const std::string& spec, SimDevice* device, std::string* error);

// The 208-byte reply. A text as long as its field fills it without a NUL; longer texts are cut.
discovery::SearchReply BuildReply(const SimDevice& device);

bool ParseMac(const std::string& text, std::array<std::uint8_t, 6>* mac);

// The text of a NUL-terminated field: bytes from offset up to the first NUL within width (or
// the datagram's end).
std::string FieldText(std::span<const std::uint8_t> datagram, std::size_t offset,
                      std::size_t width);

struct DhcpPool {
  std::optional<std::uint32_t> next;  // without a pool a DHCP device keeps its address
  std::string mask = "255.255.255.0";
};

struct ModifyOutcome {
  enum Kind { kApplied, kUnknownDevice, kRejected } kind = kUnknownDevice;
  std::size_t devices = 0;  // how many devices changed
  std::string reason;       // for kRejected
};

// A modify request (any length; missing bytes read as zero) changes every device whose
// address text equals oldIp: to the static configuration, or with useDhcp 1 to DHCP.
ModifyOutcome ApplyModify(std::span<const std::uint8_t> datagram, std::vector<SimDevice>* devices,
                          DhcpPool* pool);

}  // namespace devsim
