#include "DatagramLog.h"

#include <algorithm>

#include "SimDevice.h"
#include "core/discovery/Datagrams.h"

namespace devsim {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool HasMagic(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= discovery::HEADER_SIZE &&
         std::equal(discovery::MAGIC.begin(), discovery::MAGIC.end(), datagram.begin());
}

std::string Field(const char* key, std::span<const std::uint8_t> datagram, std::size_t offset,
                  std::size_t width) {
  return std::string(" ") + key + "=" + EscapeText(FieldText(datagram, offset, width));
}

}  // namespace

std::string EscapeText(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7F && c != '\\') {
      escaped.push_back(c);
    } else {
      escaped += "\\x";
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0xF]);
    }
  }
  return escaped;
}

std::string DescribeDatagram(std::span<const std::uint8_t> datagram) {
  std::string line = "len=" + std::to_string(datagram.size()) + " hex=";
  line.reserve(line.size() + datagram.size() * 2 + 200);
  for (const std::uint8_t b : datagram) {
    line.push_back(kHex[b >> 4]);
    line.push_back(kHex[b & 0xF]);
  }
  if (!HasMagic(datagram)) {
    return line + " type=none";
  }
  const unsigned type = datagram[discovery::TYPE_OFFSET];
  line += " type=" + std::to_string(type);
  const std::size_t width = discovery::REQUEST_FIELD_WIDTH;
  if (type == discovery::TYPE_SEARCH_REQUEST) {
    line += Field("senderIp", datagram, discovery::request::SENDER_IP, width);
  } else if (type == discovery::TYPE_MODIFY_REQUEST) {
    namespace m = discovery::modify;
    line += Field("oldIp", datagram, m::OLD_IP, width);
    line += Field("newIp", datagram, m::NEW_IP, width);
    line += Field("subnetMask", datagram, m::SUBNET_MASK, width);
    line += Field("gateway", datagram, m::GATEWAY, width);
    line += " useDhcp=" +
            (datagram.size() > m::USE_DHCP ? std::to_string(datagram[m::USE_DHCP]) : "none");
  } else if (type == discovery::TYPE_SEARCH_REPLY) {
    namespace r = discovery::reply;
    line += Field("ipAddress", datagram, r::IP_ADDRESS, r::IP_ADDRESS_WIDTH);
  }
  return line;
}

DatagramLog::~DatagramLog() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool DatagramLog::Open(const std::string& path) {
  if (path.empty()) {
    return true;
  }
  file_ = std::fopen(path.c_str(), "we");
  return file_ != nullptr;
}

void DatagramLog::Received(const std::string& from, const std::string& interface,
                           std::span<const std::uint8_t> datagram) {
  if (file_ != nullptr) {
    Line("rx from=" + from + " if=" + interface + " " + DescribeDatagram(datagram));
  }
}

void DatagramLog::Event(const std::string& text) {
  if (file_ != nullptr) {
    Line("event " + text);
  }
}

void DatagramLog::Line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace devsim
