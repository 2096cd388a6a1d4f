#include "core/text/TextCodec.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr std::size_t kLongestName = 64;

const auto kNoConverter = reinterpret_cast<iconv_t>(-1);

// The code page that SetAnsiCodePage chose ("" for the locale's codeset). Threads compare
// the generation on every conversion and take the name under the lock when it moved.
struct CodePageChoice {
  std::mutex mutex;
  std::string name;
  std::atomic<unsigned> generation{0};
};

CodePageChoice& Choice() {
  static CodePageChoice choice;
  return choice;
}

// Letters, digits and the punctuation of iconv's names; no '/', which would add conversion
// suffixes such as //IGNORE that change what becomes of invalid bytes.
bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ':';
}

// The whole text as UTF-8, when it is valid UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF); nothing otherwise.
bool DecodeValidUtf8(std::string_view bytes, QString* out) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  auto* dst = reinterpret_cast<char16_t*>(text.data());
  qsizetype used = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      dst[used++] = b;
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0F;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if (code >= 0x10000) {
      dst[used++] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      dst[used++] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      dst[used++] = static_cast<char16_t>(code);
    }
    i += length;
  }
  text.truncate(used);  // never more units than bytes
  *out = std::move(text);
  return true;
}

// One converter per thread, reopened when the chosen code page or the locale's codeset
// changes.
class Converter {
 public:
  ~Converter() { Close(); }

  QString Convert(std::string_view bytes) {
    QString text;
    if (DecodeValidUtf8(bytes, &text)) return text;
    Refresh();
    if (cd_ == kNoConverter) return AsciiOnly(bytes);
    return ThroughIconv(bytes);
  }

 private:
  void Refresh() {
    CodePageChoice& choice = Choice();
    const unsigned generation = choice.generation.load(std::memory_order_acquire);
    if (!haveChoice_ || generation != generation_) {
      std::lock_guard lock(choice.mutex);
      chosen_ = choice.name;
      generation_ = generation;
      haveChoice_ = true;
    }
    std::string wanted = chosen_;
    if (wanted.empty()) {
      const char* current = nl_langinfo(CODESET);
      wanted = current != nullptr && *current != '\0' ? current : "ANSI_X3.4-1968";
    }
    if (opened_ && codeset_ == wanted) return;
    Close();
    codeset_ = std::move(wanted);
    cd_ = iconv_open(kUtf16, codeset_.c_str());
    opened_ = true;
  }

  void Close() {
    if (cd_ != kNoConverter) iconv_close(cd_);
    cd_ = kNoConverter;
    opened_ = false;
  }

  // Without a converter for the codeset, only ASCII is trusted.
  static QString AsciiOnly(std::string_view bytes) {
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    auto* dst = out.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      dst[i] = b < 0x80 ? QChar(b) : QChar(kReplacement);
    }
    return out;
  }

  QString ThroughIconv(std::string_view bytes) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // initial shift state
    // One byte gives at most two UTF-16 units in every codeset iconv knows; grow if not.
    buffer_.resize(bytes.size() * 2 + 8);
    std::size_t used = 0;  // in char16_t units
    auto* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    bool flushed = false;
    while (!flushed) {
      auto* out = reinterpret_cast<char*>(buffer_.data() + used);
      std::size_t outLeft = (buffer_.size() - used) * sizeof(char16_t);
      const std::size_t before = outLeft;
      const std::size_t rc = inLeft > 0 ? iconv(cd_, &in, &inLeft, &out, &outLeft)
                                        : iconv(cd_, nullptr, nullptr, &out, &outLeft);
      const int err = errno;
      used += (before - outLeft) / sizeof(char16_t);
      if (rc != static_cast<std::size_t>(-1)) {
        if (inLeft == 0) flushed = true;  // the second pass (inLeft 0) wrote the shift reset
        continue;
      }
      if (err == E2BIG) {
        buffer_.resize(buffer_.size() * 2 + 8);
        continue;
      }
      // EILSEQ, EINVAL (cut-off sequence at the end) or anything else: drop one byte.
      if (used >= buffer_.size()) buffer_.resize(buffer_.size() * 2 + 8);
      buffer_[used++] = kReplacement;
      if (inLeft > 0) {
        ++in;
        --inLeft;
      } else {
        flushed = true;
      }
    }
    return QString(reinterpret_cast<const QChar*>(buffer_.data()), static_cast<qsizetype>(used));
  }

  std::string chosen_;
  unsigned generation_ = 0;
  bool haveChoice_ = false;
  std::string codeset_;
  bool opened_ = false;
  iconv_t cd_ = kNoConverter;
  std::vector<char16_t> buffer_;
};

}  // namespace

QString MultiByteToWide(UINT codePage, std::string_view bytes) {
  // Both code pages are the same choice here; the parameter keeps the callers' choice
  // visible.
  (void)codePage;
  thread_local Converter converter;
  return converter.Convert(bytes);
}

bool IsUsableCodePage(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  for (const char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  const std::string codeset(name);
  const iconv_t cd = iconv_open(kUtf16, codeset.c_str());
  if (cd == kNoConverter) return false;
  // The characters of addresses, masks and device types must read as themselves.
  static constexpr char kProbe[] = "AZaz09 .-:";
  char16_t converted[2 * sizeof kProbe] = {};
  auto* in = const_cast<char*>(kProbe);
  std::size_t inLeft = sizeof kProbe - 1;
  auto* out = reinterpret_cast<char*>(converted);
  std::size_t outLeft = sizeof converted;
  const bool ok = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1) &&
                  inLeft == 0 && sizeof converted - outLeft == 2 * (sizeof kProbe - 1) &&
                  std::equal(kProbe, kProbe + sizeof kProbe - 1, converted,
                             [](char a, char16_t b) { return char16_t(a) == b; });
  iconv_close(cd);
  return ok;
}

bool SetAnsiCodePage(std::string_view name) {
  if (!name.empty() && !IsUsableCodePage(name)) return false;
  CodePageChoice& choice = Choice();
  std::lock_guard lock(choice.mutex);
  choice.name = name;
  choice.generation.fetch_add(1, std::memory_order_release);
  return true;
}

}  // namespace platform
