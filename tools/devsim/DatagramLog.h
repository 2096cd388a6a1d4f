#pragma once
// The simulator's log: one line per received datagram and one per event, flushed per line.
//
//   rx from=10.0.0.1:40001 if=tv0p len=256 hex=7365... type=2 senderIp=10.0.0.1
//   rx from=10.0.0.1:40001 if=tv0p len=256 hex=7365... type=3 oldIp=... newIp=...
//      subnetMask=... gateway=... useDhcp=0
//   rx from=... len=5 hex=0102030405 type=none          (no magic)
//   event modify applied oldIp=... devices=1
//
// Texts are escaped: bytes outside '!'..'~' and the backslash become \xNN, so a value never
// holds a blank and a line splits at blanks into key=value tokens.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace devsim {

std::string EscapeText(const std::string& text);

// Everything after "rx from=ADDR:PORT if=IF ": length, hex and the decoded fields.
std::string DescribeDatagram(std::span<const std::uint8_t> datagram);

class DatagramLog {
 public:
  DatagramLog() = default;
  ~DatagramLog();
  DatagramLog(const DatagramLog&) = delete;
  DatagramLog& operator=(const DatagramLog&) = delete;

  bool Open(const std::string& path);  // no path: logging off
  void Received(const std::string& from, const std::string& interface,
                std::span<const std::uint8_t> datagram);
  void Event(const std::string& text);

 private:
  void Line(const std::string& line);
  std::FILE* file_ = nullptr;
};

}  // namespace devsim
