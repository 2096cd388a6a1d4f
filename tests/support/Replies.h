#pragma once
// Search replies built field by field or from a few varied fields, and a scope that switches the
// C locale: device texts are decoded in the locale's codeset, so tests of that decoding need
// both.
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/discovery/Datagrams.h"

namespace testsupport {

// A reply with its header (the magic with its NUL, then type 1 at byte 12) and every other
// byte zero. Writes are cut at the end of the datagram. Offsets are the tests' own literal
// numbers, never the product's constants, so that a wrong constant fails a test.
struct ReplyBuilder {
  discovery::SearchReply bytes{};

  ReplyBuilder() {
    std::memcpy(bytes.data(), "search.....", 12);
    bytes[12] = 1;
  }
  ReplyBuilder& Put(std::size_t offset, std::string_view text) {
    if (offset < bytes.size()) {
      std::memcpy(&bytes[offset], text.data(), std::min(text.size(), bytes.size() - offset));
    }
    return *this;
  }
  ReplyBuilder& Fill(std::size_t offset, std::size_t count, char c) {
    if (offset < bytes.size())
      std::memset(&bytes[offset], c, std::min(count, bytes.size() - offset));
    return *this;
  }
  ReplyBuilder& Bytes(std::size_t offset, std::initializer_list<std::uint8_t> values) {
    for (const std::uint8_t v : values) {
      if (offset < bytes.size()) bytes[offset++] = v;
    }
    return *this;
  }
  // A 32-bit number as the reply carries it: most significant byte first.
  ReplyBuilder& Port(std::size_t offset, std::uint32_t v) {
    return Bytes(offset, {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                          std::uint8_t(v)});
  }
};

// A search reply with the fields tests vary; the rest fixed (mask 255.255.255.0, name "Cam",
// HTTP 80, RTSP 554, 4 channels, MAC 00:1A:2B:3C:4D:<macLast>).
struct Reply {
  const char* type = "IPCAMERA";
  const char* ip = "192.168.1.10";
  const char* model = "";
  std::uint8_t macLast = 0x5e;
  std::uint8_t subtype = 0;
};
discovery::SearchReply MakeReply(const Reply& reply);

// Switches LC_ALL for its lifetime and restores the previous locale.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { std::setlocale(LC_ALL, previous_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

}  // namespace testsupport
