#pragma once
// Collation keys as bytes. QCollator orders the list's text columns, but its sort keys keep
// their bytes private and cost two allocations each; these are made by the same collation
// service with the settings QCollator uses for a case-sensitive collator (normalization on,
// punctuation not ignored, no numeric mode), so that the keys of a column lie in one block
// and compare with strcmp in the order QCollator::compare gives.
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
  UCollator* m_collator = nullptr;  // none: keys by code unit
};

}  // namespace devices
