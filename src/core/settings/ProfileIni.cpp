#include "core/settings/ProfileIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

namespace {

class ProfileScan {
 public:
  ProfileScan(const QString& section, const QString& key)
      : m_section(section.trimmed()), m_key(key.trimmed()) {}

  // Returns false once the answer is known and the rest of the file does not matter.
  bool Line(QStringView raw) {
    const QStringView line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u';')) {
      return true;
    }
    if (line.startsWith(u'[')) {
      const qsizetype close = line.indexOf(u']');
      const QStringView name = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed();
      if (m_inSection) {
        return false;  // the first section of that name had no such key
      }
      m_inSection = name.compare(m_section, Qt::CaseInsensitive) == 0;
      return true;
    }
    if (!m_inSection) {
      return true;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0 || line.left(equals).trimmed().compare(m_key, Qt::CaseInsensitive) != 0) {
      return true;
    }
    QStringView value = line.mid(equals + 1).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    m_value = value.toString();
    return false;
  }

  const std::optional<QString>& value() const { return m_value; }

 private:
  QString m_section;
  QString m_key;
  bool m_inSection = false;
  std::optional<QString> m_value;
};

// The first PROFILE_FILE_LIMIT + 1 bytes of a regular file (the extra byte tells that the
// limit cut it), or nothing. Opened non-blocking so that a FIFO or device in the file's place
// cannot hang the caller.
std::optional<std::string> ReadHead(const QString& fileName) {
  const QByteArray path = fileName.toLocal8Bit();
  if (path.isEmpty()) {
    return std::nullopt;
  }
  const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  constexpr std::size_t kWanted = PROFILE_FILE_LIMIT + 1;
  std::string bytes;
  bytes.resize(std::min<std::size_t>(kWanted, static_cast<std::size_t>(info.st_size) + 1));
  std::size_t used = 0;
  while (used < kWanted) {
    if (used == bytes.size()) bytes.resize(std::min(kWanted, bytes.size() * 2));  // it grew
    const ssize_t got = read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    used += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(used);
  return bytes;
}

bool StartsWith(const std::string& bytes, std::string_view mark) {
  return bytes.compare(0, mark.size(), mark) == 0;
}

// The file's text by its byte-order mark. The decoders keep any further U+FEFF as it stands.
QString DecodeProfileText(const std::string& bytes) {
  QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
  std::size_t skip = 0;
  if (StartsWith(bytes, "\xFF\xFE")) {
    encoding = QStringDecoder::Utf16LE;
    skip = 2;
  } else if (StartsWith(bytes, "\xFE\xFF")) {
    encoding = QStringDecoder::Utf16BE;
    skip = 2;
  } else if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    skip = 3;
  }
  QStringDecoder decoder(encoding,
                         QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  return decoder(QByteArrayView(bytes.data() + skip, static_cast<qsizetype>(bytes.size() - skip)));
}

// Walks the lines of a text, split at CR and at LF.
class LineWalk {
 public:
  explicit LineWalk(const QString& text) : m_text(text) {}

  bool Next(QStringView* line) {
    if (m_begin >= m_text.size()) return false;
    // The next break of each kind, looked for again only once passed (-1: none left).
    if (m_lf != -1 && m_lf < m_begin) m_lf = m_text.indexOf(u'\n', m_begin);
    if (m_cr != -1 && m_cr < m_begin) m_cr = m_text.indexOf(u'\r', m_begin);
    qsizetype end = m_text.size();
    if (m_lf >= 0) end = m_lf;
    if (m_cr >= 0 && m_cr < end) end = m_cr;
    *line = QStringView(m_text).mid(m_begin, end - m_begin);
    m_begin = end + 1;
    return true;
  }

 private:
  const QString& m_text;
  qsizetype m_begin = 0;
  qsizetype m_lf = -2;
  qsizetype m_cr = -2;
};

std::optional<QString> FindValue(const QString& section, const QString& key,
                                 const QString& fileName) {
  std::optional<std::string> bytes = ReadHead(fileName);
  if (!bytes) {
    return std::nullopt;
  }
  const bool cut = bytes->size() > PROFILE_FILE_LIMIT;
  if (cut) bytes->resize(PROFILE_FILE_LIMIT);
  QString text = DecodeProfileText(*bytes);
  if (cut) {
    // The line the limit runs into belongs to the part that is not read.
    const qsizetype last = std::max(text.lastIndexOf(u'\n'), text.lastIndexOf(u'\r'));
    text.truncate(std::max<qsizetype>(last, 0));
  }

  ProfileScan scan(section, key);
  LineWalk lines(text);
  QStringView line;
  while (lines.Next(&line) && scan.Line(line)) {
  }
  return scan.value();
}

// A file's text as code units that give back its bytes exactly: a UTF-8 file's bytes one per
// unit, a UTF-16 file's units; the byte-order mark and an odd last byte kept aside.
struct ProfileUnits {
  enum class Kind { Utf8, Utf16LE, Utf16BE } kind = Kind::Utf8;
  std::string mark;
  std::u16string units;
  std::string oddTail;

  static ProfileUnits Of(const std::string& bytes) {
    ProfileUnits text;
    if (StartsWith(bytes, "\xFF\xFE")) {
      text.kind = Kind::Utf16LE;
    } else if (StartsWith(bytes, "\xFE\xFF")) {
      text.kind = Kind::Utf16BE;
    } else if (StartsWith(bytes, "\xEF\xBB\xBF")) {
      text.mark = bytes.substr(0, 3);
    }
    if (text.kind == Kind::Utf8) {
      for (std::size_t i = text.mark.size(); i < bytes.size(); ++i) {
        text.units.push_back(static_cast<unsigned char>(bytes[i]));
      }
      return text;
    }
    text.mark = bytes.substr(0, 2);
    const bool little = text.kind == Kind::Utf16LE;
    std::size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]);
      const auto b = static_cast<unsigned char>(bytes[i + 1]);
      text.units.push_back(static_cast<char16_t>(little ? a | b << 8 : a << 8 | b));
    }
    text.oddTail = bytes.substr(i);
    return text;
  }

  std::string Bytes() const {
    std::string bytes = mark;
    for (const char16_t unit : units) {
      if (kind == Kind::Utf8) {
        bytes.push_back(static_cast<char>(unit));
      } else if (kind == Kind::Utf16LE) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      } else {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
      }
    }
    return bytes + oddTail;
  }

  // Text as units of this file.
  std::u16string Encode(const QString& value) const {
    if (kind != Kind::Utf8) return value.toStdU16String();
    const QByteArray utf8 = value.toUtf8();
    std::u16string out;
    for (const char c : utf8) out.push_back(static_cast<unsigned char>(c));
    return out;
  }

  // A line as the reader sees it.
  QString Decode(std::size_t begin, std::size_t end) const {
    if (kind != Kind::Utf8) {
      return QString(reinterpret_cast<const QChar*>(units.data() + begin),
                     static_cast<qsizetype>(end - begin));
    }
    QByteArray bytes;
    for (std::size_t i = begin; i < end; ++i) bytes.push_back(static_cast<char>(units[i]));
    return QString::fromUtf8(bytes);
  }
};

// Sets one key in the units.
void SetEntry(ProfileUnits& text, const QString& section, const QString& key,
              const QString& value) {
  std::u16string& u = text.units;
  const std::size_t lf = u.find(u'\n');
  const std::u16string lineBreak = lf != std::u16string::npos && lf > 0 && u[lf - 1] == u'\r'
                                       ? std::u16string(u"\r\n")
                                       : std::u16string(u"\n");
  const std::u16string entry = text.Encode(key.trimmed() + QLatin1Char('=') + value);
  bool inSection = false;
  std::size_t insertAt = std::u16string::npos;  // after the section's last line not blank
  for (std::size_t begin = 0; begin <= u.size();) {
    std::size_t end = begin;
    while (end < u.size() && u[end] != u'\n' && u[end] != u'\r') ++end;
    const QString line = text.Decode(begin, end).trimmed();
    if (line.startsWith(u'[')) {
      if (inSection) break;
      const qsizetype close = line.indexOf(u']');
      const QStringView name =
          (close < 0 ? QStringView(line).mid(1) : QStringView(line).mid(1, close - 1)).trimmed();
      inSection = name.compare(section.trimmed(), Qt::CaseInsensitive) == 0;
      if (inSection) insertAt = end;
    } else if (inSection && !line.isEmpty()) {
      insertAt = end;
      const qsizetype equals = line.indexOf(u'=');
      if (!line.startsWith(u';') && equals >= 0 &&
          QStringView(line).left(equals).trimmed().compare(key.trimmed(), Qt::CaseInsensitive) ==
              0) {
        // The line keeps its indentation and its break.
        std::size_t first = begin;
        while (first < end && (u[first] == u' ' || u[first] == u'\t')) ++first;
        u.replace(first, end - first, entry);
        return;
      }
    }
    if (end == u.size()) break;
    begin = end + 1;
  }
  if (insertAt != std::u16string::npos) {
    u.insert(insertAt, lineBreak + entry);
    return;
  }
  if (!u.empty() && u.back() != u'\n' && u.back() != u'\r') u += lineBreak;
  u += text.Encode(QLatin1Char('[') + section.trimmed() + QLatin1Char(']')) + lineBreak + entry +
       lineBreak;
}

}  // namespace

bool WritePrivateProfileEntries(const QString& appName,
                                std::span<const std::pair<QString, QString>> entries,
                                const QString& fileName) {
  const auto hasBreak = [](const QString& s) {
    return s.contains(u'\n') || s.contains(u'\r');
  };
  if (fileName.isEmpty() || hasBreak(appName)) return false;
  for (const auto& [key, value] : entries) {
    if (key.trimmed().isEmpty() || hasBreak(key) || hasBreak(value)) return false;
  }
  std::string bytes;
  const QFileInfo info(fileName);
  if (info.exists() || info.isSymLink()) {
    std::optional<std::string> head = ReadHead(info.absoluteFilePath());
    if (!head || head->size() > PROFILE_FILE_LIMIT) return false;
    bytes = std::move(*head);
  } else if (!QDir().mkpath(info.absolutePath())) {
    return false;
  }
  ProfileUnits text = ProfileUnits::Of(bytes);
  for (const auto& [key, value] : entries) SetEntry(text, appName, key, value);
  const std::string result = text.Bytes();
  if (result == bytes && info.exists()) return true;
  // A link in the file's place stays one: its target is replaced.
  QSaveFile file(info.isSymLink() ? info.symLinkTarget() : fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(result.data(), static_cast<qint64>(result.size()));
  return file.commit();
}

DWORD GetPrivateProfileStringW(const QString& appName, const QString& keyName,
                               const QString& defaultValue, char16_t* returnedString, DWORD size,
                               const QString& fileName) {
  if (returnedString == nullptr || size == 0) {
    return 0;
  }
  const QString value = FindValue(appName, keyName, fileName).value_or(defaultValue);
  const auto count = static_cast<DWORD>(std::min<qsizetype>(value.size(), size - 1));
  std::copy_n(reinterpret_cast<const char16_t*>(value.utf16()), count, returnedString);
  returnedString[count] = u'\0';
  return count;
}

}  // namespace platform
