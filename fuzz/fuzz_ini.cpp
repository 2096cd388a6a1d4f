// The profile (INI) reader on any file content, against a plain whole-file reading of the
// same rules. The reader works through the file in fixed-size chunks, so the input may be
// pushed behind a long comment line until its lines straddle a chunk boundary.
//
// Input: byte 0 picks the caller's buffer size (0 to 299 code units), byte 1 the section and
// key looked up, byte 2 the padding in front; the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProfileIni.h"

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

constexpr std::size_t kChunk = 16 * 1024;  // the reader's chunk size
constexpr std::size_t kMaxKeptLine = 64 * 1024;

std::optional<QString> ReferenceValue(std::string bytes, const QString& section,
                                      const QString& key) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  const QString wantSection = section.trimmed();
  const QString wantKey = key.trimmed();
  bool inSection = false;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    const bool last = end == std::string::npos;
    if (last) end = bytes.size();
    std::string raw = bytes.substr(start, std::min(end - start, kMaxKeptLine));
    start = end + 1;
    if (last && raw.empty()) break;
    const QString line =
        QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).trimmed();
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
  std::string file;
  if (data[2] != 0) {
    // One comment line that ends just before (or after) a chunk boundary.
    const std::size_t pad = kChunk - 128 + data[2];
    file.assign(pad - 1, 'x');
    file[0] = ';';
    file.push_back('\n');
  }
  file.append(reinterpret_cast<const char*>(data + 3), size - 3);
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
