// The profile (INI) reader on any file content, against a plain whole-file reading of the
// same rules. The reader reads only the head of a file, so the input may be pushed behind a
// long comment line (in the file's own encoding) until its lines straddle that limit.
//
// Input: byte 0 picks the caller's buffer size (0 to 299 code units), byte 1 the section and
// key looked up, byte 2 the padding in front (none unless its top four bits are set: long
// files are slow); the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/ProfileIni.h"

namespace {

std::string g_path;
int g_fd = -1;

struct Query {
  const char16_t* section;
  const char16_t* key;
};
constexpr Query kQueries[] = {
    {u"STRING", u"client"},
    {u"string", u"CLIENT"},
    {u" STRING ", u"\tclient "},
    {u"ListCtrls", u"1000"},
    {u"", u""},
    {u"a", u"b"},
    {u"[", u"="},
    {u"\u00e9t\u00e9", u"cl\u00e9"},
};

constexpr std::size_t kLimit = platform::PROFILE_FILE_LIMIT;

enum class Encoding { Utf8, Utf16Le, Utf16Be };

Encoding EncodingOf(const std::string& bytes) {
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return Encoding::Utf16Le;
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return Encoding::Utf16Be;
  return Encoding::Utf8;
}

// The text after the byte-order mark, every further U+FEFF kept.
QString Decode(const std::string& bytes) {
  const Encoding encoding = EncodingOf(bytes);
  if (encoding == Encoding::Utf8) {
    std::string rest = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    QString text;
    if (rest.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // fromUtf8 would drop this one as a mark
      text = QChar(0xFEFF);
      rest.erase(0, 3);
    }
    return text + QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
  }
  const auto units = static_cast<qsizetype>((bytes.size() - 2) / 2);
  QString text(units, Qt::Uninitialized);
  if (encoding == Encoding::Utf16Le) {
    qFromLittleEndian<char16_t>(bytes.data() + 2, units, text.data());
  } else {
    qFromBigEndian<char16_t>(bytes.data() + 2, units, text.data());
  }
  if (bytes.size() % 2 != 0) text += QChar(0xFFFD);
  return text;
}

std::optional<QString> ReferenceValue(std::string bytes, const QString& section,
                                      const QString& key) {
  const bool cut = bytes.size() > kLimit;
  if (cut) bytes.resize(kLimit);
  QString text = Decode(bytes);
  if (cut) {
    const qsizetype n = std::max(text.lastIndexOf(u'\n'), text.lastIndexOf(u'\r'));
    text.truncate(std::max<qsizetype>(n, 0));
  }
  const QString wantSection = section.trimmed();
  const QString wantKey = key.trimmed();
  bool inSection = false;
  qsizetype begin = 0;
  qsizetype lf = -2;
  qsizetype cr = -2;
  while (begin <= text.size()) {
    // The next break of each kind, looked for again only once passed (-1: none left).
    if (lf != -1 && lf < begin) lf = text.indexOf(u'\n', begin);
    if (cr != -1 && cr < begin) cr = text.indexOf(u'\r', begin);
    const qsizetype end = lf < 0 ? (cr < 0 ? text.size() : cr) : (cr < 0 ? lf : std::min(lf, cr));
    const QString line = text.mid(begin, end - begin).trimmed();
    begin = end + 1;
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      if (inSection) return std::nullopt;
      const qsizetype close = line.indexOf(u']');
      const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
      inSection = name.compare(wantSection, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0 || line.left(eq).trimmed().compare(wantKey, Qt::CaseInsensitive) != 0) continue;
    QString value = line.mid(eq + 1).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

// A comment line of about the limit's length in the given encoding; built once per kind.
const std::string& Pad(Encoding encoding, int step) {
  static std::map<std::pair<Encoding, int>, std::string> pads;
  std::string& pad = pads[{encoding, step}];
  if (pad.empty()) {
    const std::size_t unit = encoding == Encoding::Utf8 ? 1 : 2;
    const std::size_t units = (kLimit - 2048 + static_cast<std::size_t>(step) * 64) / unit;
    const std::string text = ";" + std::string(units - 2, 'x') + "\n";
    if (unit == 1) {
      pad = text;
    } else {
      pad.assign(2 * text.size(), '\0');
      const std::size_t low = encoding == Encoding::Utf16Le ? 0 : 1;
      for (std::size_t i = 0; i < text.size(); ++i) pad[2 * i + low] = text[i];
    }
  }
  return pad;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_ini: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/fuzz_ini.XXXXXX";
  g_fd = mkstemp(name);
  if (g_fd < 0) Fail("cannot make the scratch file");
  g_path = name;
  std::atexit([] { unlink(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto bufferSize = static_cast<DWORD>(data[0] % 300);
  const Query& query = kQueries[data[1] % (sizeof kQueries / sizeof kQueries[0])];
  std::string file(reinterpret_cast<const char*>(data + 3), size - 3);
  if ((data[2] & 0xF0) == 0xF0) {
    // One comment line in the file's encoding, after its mark, that ends just before (or
    // after) the limit.
    const Encoding encoding = EncodingOf(file);
    const std::size_t mark = encoding == Encoding::Utf8 ? 0 : 2;
    file.insert(mark, Pad(encoding, data[2] & 0x0F));
  }
  if (ftruncate(g_fd, 0) != 0 ||
      pwrite(g_fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    Fail("cannot write the scratch file");
  }

  const QString section = QString::fromUtf16(query.section);
  const QString key = QString::fromUtf16(query.key);
  const QString fallback = QStringLiteral("dflt");
  // Exactly the caller's size on the heap, plus a guard unit that must stay untouched.
  std::vector<char16_t> buffer(bufferSize + 1, u'#');
  const DWORD n = platform::GetPrivateProfileStringW(section, key, fallback, buffer.data(),
                                                     bufferSize, QString::fromStdString(g_path));
  if (buffer[bufferSize] != u'#') Fail("wrote past the caller's buffer");
  if (bufferSize == 0) {
    if (n != 0) Fail("size 0 answered with text");
    return 0;
  }
  if (n > bufferSize - 1) Fail("answer longer than size - 1");
  if (buffer[n] != u'\0') Fail("answer not terminated");

  const QString want = ReferenceValue(file, section, key).value_or(fallback);
  // Not fromUtf16: that would drop a leading U+FEFF as a byte-order mark.
  const QString got(reinterpret_cast<const QChar*>(buffer.data()), static_cast<qsizetype>(n));
  if (got != want.left(static_cast<qsizetype>(bufferSize - 1))) {
    std::fprintf(stderr, "got \"%s\" want \"%s\"\n", got.toUtf8().constData(),
                 want.toUtf8().constData());
    Fail("answer differs from the whole-file reading");
  }
  return 0;
}
