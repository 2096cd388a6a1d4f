#pragma once
// Collation keys as bytes. QCollator orders the list's text columns, but its sort keys keep
// their bytes private and cost two allocations each; these are made by the same collation
// service with the settings QCollator uses for a case-sensitive collator (normalization on,
// punctuation not ignored, no numeric mode), so that the keys of a column lie in one block
// and compare with strcmp in the order QCollator::compare gives.
//
// The service is opened at the first text that needs it. Opening it maps and touches about
// 2 MiB of its code and collation data, more than a thousand rows cost. In a locale that
// orders Latin letters by the root collation, a text of printable ASCII and the Latin-1
// letters (U+00C0 to U+00FF) gets the very bytes the service would give, written here, so a
// list of such texts never opens it; the unit tests compare these bytes with the service's.
#include <QByteArray>
#include <QLocale>
#include <QStringView>
#include <vector>

struct UCollator;

namespace devices {

class CollationKeys {
 public:
  explicit CollationKeys(const QLocale& locale);
  ~CollationKeys();
  CollationKeys(const CollationKeys&) = delete;
  CollationKeys& operator=(const CollationKeys&) = delete;

  // Appends the key of `text` to `out`: bytes other than 0, then a terminating 0.
  void Append(QStringView text, std::vector<char>& out) const;

 private:
  friend class CollationKeysSeam;  // core/devices/CollationKeysSeam.h

  bool AppendRootKey(QStringView text, std::vector<char>& out) const;
  void OpenService() const;

  QByteArray m_name;  // the locale as the service names it
  bool m_rootLatin;   // its collation orders the Latin texts above as the root collation does
  // Opened on first use (Append is used from one thread).
  mutable bool m_opened = false;
  mutable UCollator* m_collator = nullptr;  // none after opening: keys by code unit
};

}  // namespace devices
