#include "platform/ProfileIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

namespace platform {

namespace {

// Longer lines are read to their end but only this much of them is kept: far more than any
// name or value the callers can take.
constexpr std::size_t MAX_KEPT_LINE = 64 * 1024;

class ProfileScan {
 public:
  ProfileScan(const QString& section, const QString& key)
      : m_section(section.trimmed()), m_key(key.trimmed()) {}

  // Returns false once the answer is known and the rest of the file does not matter.
  bool Line(const std::string& bytes) {
    const QString line =
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).trimmed();
    if (line.isEmpty() || line.startsWith(u';')) {
      return true;
    }
    if (line.startsWith(u'[')) {
      const qsizetype close = line.indexOf(u']');
      const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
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
    QString value = line.mid(equals + 1).trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    m_value = value;
    return false;
  }

  const std::optional<QString>& value() const { return m_value; }

 private:
  QString m_section;
  QString m_key;
  bool m_inSection = false;
  std::optional<QString> m_value;
};

std::optional<QString> FindValue(const QString& section, const QString& key,
                                 const QString& fileName) {
  const QByteArray path = fileName.toLocal8Bit();
  if (path.isEmpty()) {
    return std::nullopt;
  }
  // Non-blocking open so that a FIFO or device in the file's place cannot hang the caller.
  const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }

  ProfileScan scan(section, key);
  std::string line;
  bool more = true;
  bool atStart = true;
  char chunk[16 * 1024];
  while (more) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    std::size_t begin = 0;
    const auto length = static_cast<std::size_t>(got);
    if (atStart) {
      atStart = false;
      if (length >= 3 && static_cast<unsigned char>(chunk[0]) == 0xEF &&
          static_cast<unsigned char>(chunk[1]) == 0xBB &&
          static_cast<unsigned char>(chunk[2]) == 0xBF) {
        begin = 3;
      }
    }
    for (std::size_t i = begin; i < length && more; ++i) {
      const char c = chunk[i];
      if (c == '\n' || c == '\r') {
        more = scan.Line(line);
        line.clear();
      } else if (line.size() < MAX_KEPT_LINE) {
        line.push_back(c);
      }
    }
  }
  if (more && !line.empty()) {
    scan.Line(line);  // the last line needs no newline
  }
  close(fd);
  return scan.value();
}

}  // namespace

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
