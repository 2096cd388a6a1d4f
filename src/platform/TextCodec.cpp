#include "platform/TextCodec.h"

#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Codesets in which every byte below 0x80 stands alone for its ASCII character.
bool IsAsciiCompatible(const std::string& codeset) {
  return codeset == "UTF-8" || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
         StartsWith(codeset, "ISO-8859-") || StartsWith(codeset, "CP125") ||
         StartsWith(codeset, "KOI8-") || StartsWith(codeset, "EUC-") || codeset == "GB18030" ||
         codeset == "GBK" || codeset == "GB2312" || codeset == "BIG5";
}

// One converter per thread, reopened when the locale's codeset changes.
class Converter {
 public:
  ~Converter() { Close(); }

  QString Convert(std::string_view bytes) {
    Refresh();
    if (asciiCompatible_ && IsPlainAscii(bytes)) {
      return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(bytes);
    return ThroughIconv(bytes);
  }

 private:
  void Refresh() {
    const char* current = nl_langinfo(CODESET);
    if (current == nullptr || *current == '\0') current = "ANSI_X3.4-1968";
    if (opened_ && codeset_ == current) return;
    Close();
    codeset_ = current;
    asciiCompatible_ = IsAsciiCompatible(codeset_);
    cd_ = iconv_open(kUtf16, codeset_.c_str());
    opened_ = true;
  }

  void Close() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
    opened_ = false;
  }

  static bool IsPlainAscii(std::string_view bytes) {
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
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

  std::string codeset_;
  bool opened_ = false;
  bool asciiCompatible_ = false;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  std::vector<char16_t> buffer_;
};

}  // namespace

QString MultiByteToWide(UINT codePage, std::string_view bytes) {
  // Both code pages are the process locale's codeset here; the parameter keeps the callers'
  // choice visible.
  (void)codePage;
  thread_local Converter converter;
  return converter.Convert(bytes);
}

}  // namespace platform
