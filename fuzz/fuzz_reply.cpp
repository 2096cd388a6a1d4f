// A received datagram through the acceptance test and, when accepted, the decoding into the
// nine cell texts and the device information word, as the receive thread and the dialog do
// it: the datagram lands in a zeroed 208-byte buffer (a longer one is dropped by the receive
// and never decoded, but the acceptance test still sees its head here).
//
// Checks beyond "no crash": the test looks at the header only, decoding never changes the
// block, every text is cut at its field's end and holds no NUL, and the numbers read back;
// under the locale's codeset and under legacy code pages.
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/discovery/Datagrams.h"
#include "core/discovery/ReplyDecoder.h"
#include "core/text/TextCodec.h"

using namespace discovery;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_reply: %s\n", what);
    std::abort();
  }
}

// Bytes before the first NUL in [offset, end), the most a cell may show of that field.
std::size_t TextBytes(const SearchReply& r, std::size_t offset, std::size_t end) {
  std::size_t n = 0;
  while (offset + n < end && r[offset + n] != 0) ++n;
  return n;
}

bool HasNul(const QString& s) { return s.contains(QChar(u'\0')); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The acceptance test on the datagram as received, of any length: it must look at no more
  // than the header (ASan catches a read past `size`).
  const bool accepted = IsSearchReply({data, size});
  const bool expected = size >= HEADER_SIZE && std::memcmp(data, MAGIC.data(), MAGIC.size()) == 0 &&
                        data[TYPE_OFFSET] == TYPE_SEARCH_REPLY;
  Check(accepted == expected, "acceptance test disagrees with magic and type");
  if (!accepted) return 0;

  SearchReply block{};
  std::memcpy(block.data(), data, std::min(size, block.size()));
  // The byte past the reply picks the locale (UTF-8, or ASCII where every high byte is
  // invalid) and the code page of texts that are not UTF-8: the locale's, or a double-byte or
  // 8-bit one.
  const std::uint8_t choice = size > SEARCH_REPLY_SIZE ? data[SEARCH_REPLY_SIZE] : 0;
  std::setlocale(LC_ALL, (choice & 1) != 0 ? "C" : "C.UTF-8");
  static constexpr const char* kCodePages[] = {"", "GBK", "SHIFT_JIS", "WINDOWS-1252"};
  static int codePage = 0;
  if (const int wanted = (choice >> 1) & 3; wanted != codePage) {
    Check(platform::SetAnsiCodePage(kCodePages[wanted]), "code page refused");
    codePage = wanted;
  }

  const SearchReply before = block;
  const QString ip = ReplyIpText(block);
  const auto kind = ReplyDeviceKind(block);
  // The duplicate test reads the whole 30-byte field; the cell stops at byte 89.
  const std::size_t ipBytes = TextBytes(block, reply::IP_ADDRESS, 90);
  Check(ip.size() <= static_cast<qsizetype>(ipBytes), "ip text longer than its bytes");
  if (kind) {
    const DeviceRow row = DecodeDeviceRow(block, *kind, 7);
    const auto bytes = [&](std::size_t offset, std::size_t end) {
      return static_cast<qsizetype>(TextBytes(block, offset, end));
    };
    // In every code page here a byte yields at most one UTF-16 unit (a 4-byte UTF-8 sequence
    // gives two, a double-byte character one).
    Check(
        row.cells[COL_MODEL].size() <= bytes(reply::DEVICE_TYPE, 22) + 1 + bytes(reply::MODEL, 206),
        "model cell too long");
    Check(row.cells[COL_DEVICE_NAME].size() <= bytes(reply::DEVICE_NAME, 153),
          "name cell too long");
    Check(ipBytes == 30 || row.cells[COL_IP_ADDRESS] == ip,
          "ip cell differs from the duplicate test's text");
    Check(row.cells[COL_IP_ADDRESS].size() <= bytes(reply::IP_ADDRESS, 89), "ip cell too long");
    Check(row.cells[COL_SUBNET_MASK].size() <= bytes(reply::SUBNET_MASK, 89), "mask cell too long");
    for (const QString& cell : row.cells) Check(!HasNul(cell), "NUL inside a cell");
    Check(row.cells[COL_INDEX] == QStringLiteral("7"), "index cell");
    Check(row.cells[COL_MAC].size() == 17, "mac cell");
    const auto http = static_cast<std::int32_t>(ReadBigEndian32(block, reply::HTTP_PORT));
    const std::uint32_t rtsp = ReadBigEndian32(block, reply::RTSP_PORT);
    Check(row.cells[COL_HTTP_PORT] == QString::number(http), "http cell");
    Check(row.cells[COL_RTSP_PORT] == QString::number(static_cast<std::int32_t>(rtsp)),
          "rtsp cell");
    Check(row.cells[COL_CHANNELS].toInt() == block[reply::CHANNELS], "channels cell");
    const std::uint32_t s = *kind == DeviceKind::Dvs ? block[reply::SUBTYPE] : 0u;
    Check(row.deviceInfo == ((rtsp << 8) | (static_cast<std::uint32_t>(*kind) << 4) | s),
          "device information word");
  }
  Check(block == before, "decoding changed the block");
  return 0;
}
