#include "gui/platform/ListCtrl.h"

#include <QItemSelectionModel>

#include "gui/platform/ControlWidgets.h"

namespace platform {
namespace {

ListViewWidget* ViewOf(const CWnd& wnd) { return qobject_cast<ListViewWidget*>(wnd.GetWidget()); }

}  // namespace

CListCtrl::CListCtrl() = default;
CListCtrl::~CListCtrl() = default;

BOOL CListCtrl::Create(DWORD style, const CRect& rect, CWnd* parent, int id) {
  if (GetWidget() != nullptr) {
    return FALSE;
  }
  QWidget* widget = CreateControlWidget(ControlClass::ListView, id, {}, style | WS_CHILD, 0,
                                        parent != nullptr ? parent->GetWidget() : nullptr);
  widget->setGeometry(rect.ToQRect());
  return SubclassWindow(widget);
}

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle) {
  ListViewWidget* v = ViewOf(*this);
  if (v == nullptr) {
    return 0;
  }
  const DWORD previous = v->ExtendedStyle();
  v->SetExtendedStyle(exStyle);
  return previous;
}

DWORD CListCtrl::GetExtendedStyle() const {
  const ListViewWidget* v = ViewOf(*this);
  return v != nullptr ? v->ExtendedStyle() : 0;
}

int CListCtrl::InsertColumn(int column, const QString& title, int format, int width) {
  ListViewWidget* v = ViewOf(*this);
  if (v == nullptr) {
    return -1;
  }
  const int index = v->Model()->InsertColumnAt(column, title, format);
  if (index >= 0) {
    v->Header()->resizeSection(index, width >= 0 ? width : 100);
  }
  return index;
}

int CListCtrl::GetColumnCount() const {
  const ListViewWidget* v = ViewOf(*this);
  return v != nullptr ? v->Model()->Columns() : 0;
}

int CListCtrl::GetColumnWidth(int column) const {
  const ListViewWidget* v = ViewOf(*this);
  if (v == nullptr || column < 0 || column >= v->Model()->Columns()) {
    return 0;
  }
  return v->Header()->sectionSize(column);
}

int CListCtrl::GetItemCount() const {
  const ListViewWidget* v = ViewOf(*this);
  return v != nullptr ? v->Model()->Rows() : 0;
}

int CListCtrl::InsertItem(int row, const QString& text) {
  ListViewWidget* v = ViewOf(*this);
  return v != nullptr ? v->Model()->InsertRowAt(row, text) : -1;
}

BOOL CListCtrl::DeleteItem(int row) {
  ListViewWidget* v = ViewOf(*this);
  return v != nullptr && v->Model()->RemoveRowAt(row) ? TRUE : FALSE;
}

BOOL CListCtrl::DeleteAllItems() {
  ListViewWidget* v = ViewOf(*this);
  if (v == nullptr) {
    return FALSE;
  }
  v->Model()->Clear();
  return TRUE;
}

BOOL CListCtrl::SetItemText(int row, int column, const QString& text) {
  ListViewWidget* v = ViewOf(*this);
  return v != nullptr && v->Model()->SetText(row, column, text) ? TRUE : FALSE;
}

QString CListCtrl::GetItemText(int row, int column) const {
  const ListViewWidget* v = ViewOf(*this);
  return v != nullptr ? v->Model()->Text(row, column) : QString();
}

BOOL CListCtrl::SetItemData(int row, std::uintptr_t data) {
  ListViewWidget* v = ViewOf(*this);
  return v != nullptr && v->Model()->SetData(row, data) ? TRUE : FALSE;
}

std::uintptr_t CListCtrl::GetItemData(int row) const {
  const ListViewWidget* v = ViewOf(*this);
  return v != nullptr ? v->Model()->Data(row) : 0;
}

std::vector<std::uintptr_t> CListCtrl::GetAllItemData() const {
  const ListViewWidget* v = ViewOf(*this);
  std::vector<std::uintptr_t> data;
  if (v == nullptr) {
    return data;
  }
  data.reserve(static_cast<std::size_t>(v->Model()->Rows()));
  for (int row = 0; row < v->Model()->Rows(); ++row) {
    data.push_back(v->Model()->Data(row));
  }
  return data;
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const {
  const ListViewWidget* v = ViewOf(*this);
  int row = -1;
  if (v != nullptr) {
    const QRect area = v->viewport()->geometry();
    const QPoint p = point.ToQPoint();
    if (area.contains(p)) {
      const QModelIndex index = v->indexAt(p - area.topLeft());
      row = index.isValid() ? index.row() : -1;
    }
  }
  if (flags != nullptr) {
    *flags = row >= 0 ? LVHT_ONITEMLABEL : LVHT_NOWHERE;
  }
  return row;
}

int CListCtrl::GetNextItem(int start, UINT flags) const {
  const ListViewWidget* v = ViewOf(*this);
  if (v == nullptr) {
    return -1;
  }
  const int rows = v->Model()->Rows();
  const QItemSelectionModel* selection = v->selectionModel();
  const int current = v->currentIndex().isValid() ? v->currentIndex().row() : -1;
  for (int r = std::max(start + 1, 0); r < rows; ++r) {
    if ((flags & LVNI_SELECTED) && !selection->isRowSelected(r, QModelIndex())) {
      continue;
    }
    if ((flags & LVNI_FOCUSED) && r != current) {
      continue;
    }
    return r;
  }
  return -1;
}

int CListCtrl::GetSelectedCount() const {
  const ListViewWidget* v = ViewOf(*this);
  return v != nullptr ? static_cast<int>(v->selectionModel()->selectedRows().size()) : 0;
}

BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
  ListViewWidget* v = ViewOf(*this);
  if (v == nullptr || row < -1 || row >= v->Model()->Rows()) {
    return FALSE;
  }
  v->BeforeViewChange();
  QItemSelectionModel* selection = v->selectionModel();
  if (mask & LVIS_SELECTED) {
    const auto command =
        ((state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
        QItemSelectionModel::Rows;
    if (row == -1) {
      if (v->Model()->Rows() > 0) {
        selection->select(
            QItemSelection(v->Model()->index(0, 0), v->Model()->index(v->Model()->Rows() - 1, 0)),
            command);
      }
    } else {
      selection->select(v->Model()->index(row, 0), command);
    }
  }
  if ((mask & LVIS_FOCUSED) && row >= 0) {
    if (state & LVIS_FOCUSED) {
      selection->setCurrentIndex(v->Model()->index(row, 0), QItemSelectionModel::NoUpdate);
    } else if (v->currentIndex().row() == row) {
      selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
  }
  return TRUE;
}

UINT CListCtrl::GetItemState(int row, UINT mask) const {
  const ListViewWidget* v = ViewOf(*this);
  if (v == nullptr || row < 0 || row >= v->Model()->Rows()) return 0;
  UINT state = 0;
  if ((mask & LVIS_SELECTED) && v->selectionModel()->isRowSelected(row, QModelIndex())) {
    state |= LVIS_SELECTED;
  }
  if ((mask & LVIS_FOCUSED) && v->currentIndex().isValid() && v->currentIndex().row() == row) {
    state |= LVIS_FOCUSED;
  }
  return state;
}

void CListCtrl::SetRedraw(BOOL redraw) {
  if (ListViewWidget* v = ViewOf(*this)) v->SetRedraw(redraw != FALSE);
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, LPARAM context) {
  ListViewWidget* v = ViewOf(*this);
  if (v == nullptr || compare == nullptr) {
    return FALSE;
  }
  v->Model()->SortRows([compare, context](std::uintptr_t a, std::uintptr_t b) {
    return compare(static_cast<LPARAM>(a), static_cast<LPARAM>(b), context) < 0;
  });
  return TRUE;
}

BOOL CListCtrl::ReorderItems(std::span<const int> order) {
  ListViewWidget* v = ViewOf(*this);
  return v != nullptr && v->Model()->ReorderRows(order) ? TRUE : FALSE;
}

void CListCtrl::SetItemTextSource(ItemTextSource source) {
  ListViewWidget* v = ViewOf(*this);
  if (v != nullptr) v->Model()->SetTextSource(std::move(source));
}

void CListCtrl::SetItemNoteSource(ItemNoteSource source) {
  ListViewWidget* v = ViewOf(*this);
  if (v == nullptr) return;
  if (!source) {
    v->Model()->SetNoteSource(nullptr);
    return;
  }
  v->Model()->SetNoteSource([source = std::move(source)](std::uintptr_t data, int column) {
    ItemNote note = source(data, column);
    return ListModel::Note{std::move(note.mark), std::move(note.tooltip),
                           std::move(note.accessibleText)};
  });
}

void CListCtrl::SetItemDisplayFilter(ItemDisplayFilter filter) {
  ListViewWidget* v = ViewOf(*this);
  if (v != nullptr) v->Model()->SetDisplayFilter(filter);
}

BOOL CListCtrl::RedrawItems(int first, int last) {
  ListViewWidget* v = ViewOf(*this);
  return v != nullptr && v->Model()->RowsChanged(first, last) ? TRUE : FALSE;
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
  const ListViewWidget* v = ViewOf(*this);
  if (v == nullptr) {
    return nullptr;
  }
  if (auto* attached = dynamic_cast<CHeaderCtrl*>(CWnd::AttachedTo(v->Header()))) {
    return attached;
  }
  if (!m_headerProxy) {
    m_headerProxy = std::make_unique<CHeaderCtrl>();
  }
  if (m_headerProxy->GetWidget() != v->Header()) {
    m_headerProxy->Detach();
    m_headerProxy->Attach(v->Header());
  }
  return m_headerProxy.get();
}

CPoint CListCtrl::GetMessageClientPoint() const {
  CPoint p = GetMessagePoint();
  ScreenToClient(&p);
  return p;
}

}  // namespace platform
