// The stored column-width block: the settings value as text (hexadecimal digits with blanks)
// through GetProfileBinary, and any block of bytes through ReadWidthBlock, each checked
// against the layout: a little-endian count, then that many little-endian widths, used only
// when the count equals the header's items and the block holds them all.
//
// Byte 0 picks the mode: even, the rest is a block and byte 1 the item count (9, 0, or the
// block's own count, so that huge counts meet short blocks); odd, the rest is the value of
// the ListCtrls/1000 entry in a settings file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/AppSettings.h"

namespace {

std::string g_path;
int g_fd = -1;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_width_block: %s\n", what);
  std::abort();
}

std::int32_t Le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
}

void CheckBlock(const std::uint8_t* data, std::size_t size, int itemCount) {
  const auto widths = platform::ReadWidthBlock({data, size}, itemCount);
  const bool usable = size >= 4 && Le32(data) == itemCount && itemCount >= 0 &&
                      (size - 4) / 4 >= static_cast<std::size_t>(itemCount);
  if (widths.has_value() != usable) Fail("block accepted or refused against the layout");
  if (!widths) return;
  if (widths->size() != static_cast<std::size_t>(itemCount)) Fail("wrong number of widths");
  for (std::size_t i = 0; i < widths->size(); ++i) {
    if ((*widths)[i] != Le32(data + 4 + 4 * i)) Fail("width misread");
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/fuzz_width_block.XXXXXX";
  g_fd = mkstemp(name);
  if (g_fd < 0) Fail("cannot make the scratch file");
  g_path = name;
  std::atexit([] { unlink(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if ((data[0] & 1) == 0) {
    const std::uint8_t* block = data + 2;
    const std::size_t n = size - 2;
    const int choice = data[1] % 3;
    const int itemCount = choice == 0 ? 9 : choice == 1 ? 0 : (n >= 4 ? Le32(block) : 9);
    CheckBlock(block, n, itemCount);
    return 0;
  }

  // A value with no line break of its own, so that it stays one entry.
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  for (char& c : value) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string file = "[ListCtrls]\n1000=" + value + "\n";
  if (ftruncate(g_fd, 0) != 0 ||
      pwrite(g_fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    Fail("cannot write the scratch file");
  }
  const auto bytes = platform::AppSettings(g_path).GetProfileBinary("ListCtrls", "1000");
  // Expected: the trimmed value read as hex pairs, blanks skipped; anything else is no value.
  // Blanks here are the ASCII ones; any other byte that the reader trims (or decodes from
  // invalid UTF-8) is not a hex digit, so it only decides between value and none.
  std::optional<std::vector<std::uint8_t>> want = std::vector<std::uint8_t>{};
  int high = -1;
  bool plain = true;
  for (const char c : value) {
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') continue;
    const int d = Hex(c);
    if (d < 0) {
      plain = false;
      break;
    }
    if (high < 0) {
      high = d;
    } else {
      want->push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) plain = false;
  if (plain && value.size() <= 32 * 1024) {
    // A quoted value loses its quotes; digits and blanks never form quotes, so the expected
    // block is exact here.
    if (!bytes || *bytes != *want) Fail("hex value misread");
  }
  if (bytes) {
    CheckBlock(bytes->data(), bytes->size(), 9);
  }
  return 0;
}
