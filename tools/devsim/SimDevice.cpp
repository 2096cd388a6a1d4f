#include "SimDevice.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace devsim {
namespace {

void WriteText(discovery::SearchReply& reply, std::size_t offset, std::size_t width,
               const std::string& text) {
  const std::size_t n = std::min(width, text.size());
  std::memcpy(reply.data() + offset, text.data(), n);
}

void WriteBigEndian32(discovery::SearchReply& reply, std::size_t offset, std::uint32_t value) {
  reply[offset] = static_cast<std::uint8_t>(value >> 24);
  reply[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  reply[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  reply[offset + 3] = static_cast<std::uint8_t>(value);
}

bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
  std::uint64_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || ec != std::errc() || ptr != end || parsed > max) {
    return false;
  }
  *value = parsed;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits "k=v,k=v" at unescaped commas and resolves the escapes of each value.
bool SplitSpec(const std::string& spec, std::vector<std::pair<std::string, std::string>>* pairs,
               std::string* error) {
  std::string key, value;
  bool inValue = false;
  auto finish = [&]() -> bool {
    if (key.empty() && !inValue) {
      return true;  // empty item, e.g. a trailing comma
    }
    if (!inValue) {
      *error = "item '" + key + "' has no '='";
      return false;
    }
    pairs->emplace_back(key, value);
    key.clear();
    value.clear();
    inValue = false;
    return true;
  };
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const char c = spec[i];
    if (c == '\\' && inValue) {
      if (i + 1 >= spec.size()) {
        *error = "escape at the end of '" + spec + "'";
        return false;
      }
      const char next = spec[++i];
      if (next == 'x') {
        const int high = i + 1 < spec.size() ? HexDigit(spec[i + 1]) : -1;
        const int low = i + 2 < spec.size() ? HexDigit(spec[i + 2]) : -1;
        if (high < 0 || low < 0) {
          *error = "bad \\x escape in '" + spec + "'";
          return false;
        }
        value.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        value.push_back(next);
      }
    } else if (c == ',') {
      if (!finish()) return false;
    } else if (c == '=' && !inValue) {
      inValue = true;
    } else if (inValue) {
      value.push_back(c);
    } else {
      key.push_back(c);
    }
  }
  return finish();
}

}  // namespace

std::optional<ReplyPath> ParseReplyPath(const std::string& name) {
  if (name == "unicast") return ReplyPath::Unicast;
  if (name == "broadcast") return ReplyPath::Broadcast;
  if (name == "subnet") return ReplyPath::Subnet;
  return std::nullopt;
}

bool ParseMac(const std::string& text, std::array<std::uint8_t, 6>* mac) {
  std::array<std::uint8_t, 6> parsed{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size() || (text[pos] != ':' && text[pos] != '-')) return false;
      ++pos;
    }
    if (pos + 2 > text.size()) return false;
    const int high = HexDigit(text[pos]), low = HexDigit(text[pos + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = static_cast<std::uint8_t>(high * 16 + low);
    pos += 2;
  }
  if (pos != text.size()) return false;
  *mac = parsed;
  return true;
}

std::string FieldText(std::span<const std::uint8_t> datagram, std::size_t offset,
                      std::size_t width) {
  if (offset >= datagram.size()) {
    return {};
  }
  const auto field = datagram.subspan(offset, std::min(width, datagram.size() - offset));
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

SimDevice GenerateDevice(const DeviceDefaults& defaults, std::uint32_t index) {
  SimDevice device = defaults.base;
  device.ip = FormatDottedQuad(defaults.baseIp + index);
  device.mac = defaults.baseMac;
  std::uint32_t carry = index;
  for (std::size_t i = device.mac.size(); i-- > 0 && carry != 0;) {
    const std::uint32_t sum = device.mac[i] + (carry & 0xFFu);
    device.mac[i] = static_cast<std::uint8_t>(sum);
    carry = (carry >> 8) + (sum >> 8);
  }
  char number[16];
  std::snprintf(number, sizeof number, "%04u", index + 1);
  device.name = defaults.namePrefix + " " + number;
  return device;
}

bool ApplyDeviceSpec(const std::string& spec, SimDevice* device, std::string* error) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!SplitSpec(spec, &pairs, error)) {
    return false;
  }
  for (const auto& [key, value] : pairs) {
    std::uint64_t number = 0;
    if (key == "type") {
      device->deviceType = value;
    } else if (key == "model") {
      device->model = value;
    } else if (key == "name") {
      device->name = value;
    } else if (key == "ip") {
      device->ip = value;  // any text: hostile address texts are a test case too
    } else if (key == "mask") {
      device->mask = value;
    } else if (key == "gateway") {
      device->gateway = value;
    } else if (key == "mac") {
      if (!ParseMac(value, &device->mac)) {
        *error = "bad MAC '" + value + "' (want 00:11:22:33:44:55)";
        return false;
      }
    } else if (key == "http" || key == "rtsp") {
      if (!ParseNumber(value, 0xFFFFFFFFu, &number)) {
        *error = "bad " + key + " port '" + value + "' (0 to 4294967295)";
        return false;
      }
      (key == "http" ? device->httpPort : device->rtspPort) = static_cast<std::uint32_t>(number);
    } else if (key == "channels" || key == "subtype") {
      if (!ParseNumber(value, 255, &number)) {
        *error = "bad " + key + " '" + value + "' (0 to 255)";
        return false;
      }
      (key == "channels" ? device->channels : device->subtype) = static_cast<std::uint8_t>(number);
    } else if (key == "reply") {
      const auto path = ParseReplyPath(value);
      if (!path) {
        *error = "bad reply path '" + value + "' (unicast, broadcast or subnet)";
        return false;
      }
      device->replyPath = *path;
    } else if (key == "delay") {
      if (!ParseNumber(value, 3600000, &number)) {
        *error = "bad delay '" + value + "' (0 to 3600000 milliseconds)";
        return false;
      }
      device->delayMs = static_cast<std::uint32_t>(number);
    } else if (key == "modify") {
      if (value != "apply" && value != "ignore") {
        *error = "bad modify '" + value + "' (apply or ignore)";
        return false;
      }
      device->ignoresModify = value == "ignore";
    } else {
      *error = "unknown device key '" + key + "'";
      return false;
    }
  }
  return true;
}

discovery::SearchReply BuildReply(const SimDevice& device) {
  namespace r = discovery::reply;
  discovery::SearchReply reply{};
  std::copy(discovery::MAGIC.begin(), discovery::MAGIC.end(), reply.begin());
  reply[discovery::TYPE_OFFSET] = discovery::TYPE_SEARCH_REPLY;
  WriteText(reply, r::DEVICE_TYPE, r::DEVICE_TYPE_WIDTH, device.deviceType);
  std::copy(device.mac.begin(), device.mac.end(), reply.begin() + r::MAC);
  WriteText(reply, r::SUBNET_MASK, r::SUBNET_MASK_WIDTH, device.mask);
  WriteText(reply, r::IP_ADDRESS, r::IP_ADDRESS_WIDTH, device.ip);
  WriteText(reply, r::DEVICE_NAME, r::DEVICE_NAME_WIDTH, device.name);
  WriteBigEndian32(reply, r::HTTP_PORT, device.httpPort);
  WriteBigEndian32(reply, r::RTSP_PORT, device.rtspPort);
  reply[r::CHANNELS] = device.channels;
  reply[r::SUBTYPE] = device.subtype;
  WriteText(reply, r::MODEL, r::MODEL_WIDTH, device.model);
  return reply;
}

ModifyOutcome ApplyModify(std::span<const std::uint8_t> datagram, std::vector<SimDevice>* devices,
                          DhcpPool* pool) {
  namespace m = discovery::modify;
  // Work on a full-size copy so that a short datagram reads as zero-filled.
  discovery::ModifyRequest request{};
  std::copy_n(datagram.begin(), std::min(datagram.size(), request.size()), request.begin());
  const std::span<const std::uint8_t> body(request);
  const std::string oldIp = FieldText(body, m::OLD_IP, discovery::REQUEST_FIELD_WIDTH);
  const std::string newIp = FieldText(body, m::NEW_IP, discovery::REQUEST_FIELD_WIDTH);
  const std::string mask = FieldText(body, m::SUBNET_MASK, discovery::REQUEST_FIELD_WIDTH);
  const std::string gateway = FieldText(body, m::GATEWAY, discovery::REQUEST_FIELD_WIDTH);
  const bool useDhcp = request[m::USE_DHCP] == 1;

  ModifyOutcome outcome;
  const auto matches = [&](const SimDevice& d) { return d.ip == oldIp; };
  if (oldIp.empty() || std::none_of(devices->begin(), devices->end(), matches)) {
    outcome.kind = ModifyOutcome::kUnknownDevice;
    return outcome;
  }
  if (!useDhcp && (!ParseStrictDottedQuad(newIp) || !ParseStrictDottedQuad(mask) ||
                   (!gateway.empty() && !ParseStrictDottedQuad(gateway)))) {
    outcome.kind = ModifyOutcome::kRejected;
    outcome.reason = "static configuration is not three dotted quads";
    return outcome;
  }
  for (SimDevice& device : *devices) {
    if (!matches(device)) {
      continue;
    }
    if (useDhcp) {
      device.dhcp = true;
      if (pool->next) {
        device.ip = FormatDottedQuad((*pool->next)++);
        device.mask = pool->mask;
      }
    } else {
      device.dhcp = false;
      device.ip = newIp;
      device.mask = mask;
      device.gateway = gateway;
    }
    ++outcome.devices;
  }
  outcome.kind = ModifyOutcome::kApplied;
  return outcome;
}

}  // namespace devsim
