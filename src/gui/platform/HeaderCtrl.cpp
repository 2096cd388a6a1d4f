#include "gui/platform/HeaderCtrl.h"

#include <QAbstractItemModel>

#include "gui/platform/ControlWidgets.h"

namespace platform {
namespace {

HeaderWidget* HeaderOf(const CWnd& wnd) { return qobject_cast<HeaderWidget*>(wnd.GetWidget()); }

bool ValidIndex(const HeaderWidget* h, int index) {
  return h != nullptr && index >= 0 && index < h->count();
}

}  // namespace

int CHeaderCtrl::GetItemCount() const {
  const HeaderWidget* h = HeaderOf(*this);
  return h != nullptr ? h->count() : -1;
}

int CHeaderCtrl::GetItemWidth(int index) const {
  const HeaderWidget* h = HeaderOf(*this);
  return ValidIndex(h, index) ? h->sectionSize(index) : -1;
}

BOOL CHeaderCtrl::SetItemWidth(int index, int width) {
  HeaderWidget* h = HeaderOf(*this);
  if (!ValidIndex(h, index) || width < 0) {
    return FALSE;
  }
  h->resizeSection(index, width);
  return TRUE;
}

int CHeaderCtrl::GetItemFormat(int index) const {
  const HeaderWidget* h = HeaderOf(*this);
  return ValidIndex(h, index) ? h->Format(index) : -1;
}

BOOL CHeaderCtrl::SetItemFormat(int index, int format) {
  HeaderWidget* h = HeaderOf(*this);
  if (!ValidIndex(h, index)) {
    return FALSE;
  }
  h->SetFormat(index, format);
  return TRUE;
}

BOOL CHeaderCtrl::GetItem(int index, HDITEM* item) const {
  const HeaderWidget* h = HeaderOf(*this);
  if (item == nullptr || !ValidIndex(h, index)) {
    return FALSE;
  }
  if (item->mask & HDI_WIDTH) item->cxy = h->sectionSize(index);
  if (item->mask & HDI_FORMAT) item->fmt = h->Format(index);
  if ((item->mask & HDI_TEXT) && h->model() != nullptr) {
    item->text = h->model()->headerData(index, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  return TRUE;
}

BOOL CHeaderCtrl::SetItem(int index, const HDITEM* item) {
  HeaderWidget* h = HeaderOf(*this);
  if (item == nullptr || !ValidIndex(h, index)) {
    return FALSE;
  }
  if ((item->mask & HDI_WIDTH) && item->cxy >= 0) h->resizeSection(index, item->cxy);
  if (item->mask & HDI_FORMAT) h->SetFormat(index, item->fmt);
  if ((item->mask & HDI_TEXT) && h->model() != nullptr) {
    h->model()->setHeaderData(index, Qt::Horizontal, item->text, Qt::DisplayRole);
  }
  return TRUE;
}

}  // namespace platform
