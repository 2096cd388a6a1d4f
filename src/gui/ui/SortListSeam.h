#pragma once
// The device list's test seam: what tests and benchmarks set or read that the window itself
// never does. Nothing in the product includes it.
#include <QLocale>

#include "gui/ui/SortListCtrl.h"

class SortListSeam {
 public:
  using SortTimes = CSortListCtrl::SortTimes;

  // Replaces the user's collation locale (the list's keys are made anew).
  static void SetCollationLocale(CSortListCtrl& list, const QLocale& userCollation) {
    list.m_table.SetCollationLocale(userCollation);
  }
  // How long the phases of the list's last sort took.
  static const SortTimes& LastSortTimes(const CSortListCtrl& list) { return list.m_lastSort; }
};
