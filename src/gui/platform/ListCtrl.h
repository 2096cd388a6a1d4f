#pragma once
// Report-view list over a table view with its own model: rows of text cells, one data word
// per row, several selectable rows, hit testing, a redraw switch and sorting by data.
// Notifications to the parent: NM_CLICK and NM_DBLCLK (NMITEMACTIVATE, after the message
// position is set to the event's position), LVN_COLUMNCLICK (NMLISTVIEW, iSubItem = column),
// LVN_ITEMCHANGED (NMLISTVIEW) when the selection changes, by the mouse, the keys, the
// program or an assistive technology: once per change, with iItem the row it selected last
// (see NMLISTVIEW), or -1 when it only deselected rows. A move of the current row that selects
// nothing (Ctrl with an arrow key, type-ahead) sends none. LVN_KEYDOWN (NMLVKEYDOWN) for a
// letter or digit key pressed in the list, before the list acts on it; Ctrl+C then does
// nothing more (the owner copies what it chooses). A cell cut by its column shows its
// whole text as a tooltip, a cell with a note of its own that note (SetItemNoteSource).
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "gui/platform/HeaderCtrl.h"
#include "gui/platform/Wnd.h"

constexpr DWORD LVS_REPORT = 0x1;
constexpr DWORD LVS_SINGLESEL = 0x4;
constexpr DWORD LVS_SHOWSELALWAYS = 0x8;
constexpr DWORD LVS_ALIGNLEFT = 0x800;
constexpr DWORD LVS_EX_GRIDLINES = 0x1;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;

constexpr int LVCFMT_LEFT = 0x0;
constexpr int LVCFMT_RIGHT = 0x1;
constexpr int LVCFMT_CENTER = 0x2;

constexpr UINT LVNI_FOCUSED = 0x1;
constexpr UINT LVNI_SELECTED = 0x2;
constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIS_SELECTED = 0x2;

constexpr UINT LVHT_NOWHERE = 0x1;
constexpr UINT LVHT_ONITEMLABEL = 0x4;

namespace platform {

struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem = -1;  // the row under the pointer, or -1
};

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;    // the row
  int iSubItem = 0;  // the column
  // LVN_ITEMCHANGED: the row selected last is the current row when the change selected it,
  // else the last row (from the top) that it selected. uNewState has LVIS_SELECTED for it,
  // and LVIS_FOCUSED too when it is the current row (never for select all); uOldState has LVIS_SELECTED when the
  // change deselected rows. lParam: how many rows the change selected.
  UINT uNewState = 0;
  UINT uOldState = 0;
  LPARAM lParam = 0;
};

struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey = 0;  // 'A'..'Z', '0'..'9'
  UINT flags = 0;  // MK_CONTROL, MK_SHIFT: the modifiers held
};

// Sort comparison: item data of two rows and the caller's value.
using PFNLVCOMPARE = int (*)(LPARAM first, LPARAM second, LPARAM context);

class CListCtrl : public CWnd {
 public:
  CListCtrl();
  ~CListCtrl() override;
  BOOL Create(DWORD style, const CRect& rect, CWnd* parent, int id);

  DWORD SetExtendedStyle(DWORD exStyle);  // answers the previous value
  DWORD GetExtendedStyle() const;

  int InsertColumn(int column, const QString& title, int format = LVCFMT_LEFT, int width = -1);
  int GetColumnCount() const;
  int GetColumnWidth(int column) const;

  int GetItemCount() const;
  int InsertItem(int row, const QString& text);  // the new row's index, or -1
  BOOL DeleteItem(int row);
  BOOL DeleteAllItems();
  BOOL SetItemText(int row, int column, const QString& text);
  QString GetItemText(int row, int column) const;  // empty for a bad cell
  BOOL SetItemData(int row, std::uintptr_t data);
  std::uintptr_t GetItemData(int row) const;  // 0 for a bad row
  std::vector<std::uintptr_t> GetAllItemData() const;  // every row's, from the top

  // Row under a point of the list's client area, or -1 (below the last row, on the header).
  int HitTest(CPoint point, UINT* flags = nullptr) const;
  // Next row after `start` (-1: from the top) that has the state asked for, or -1.
  int GetNextItem(int start, UINT flags) const;
  int GetSelectedCount() const;
  BOOL SetItemState(int row, UINT state, UINT mask);  // row -1: every row
  UINT GetItemState(int row, UINT mask) const;  // LVIS_SELECTED, LVIS_FOCUSED of a row

  // Redraw switch: nothing of the list is repainted while off; switching on repaints what
  // changed meanwhile, once (rows appended at the bottom: only where they show).
  void SetRedraw(BOOL redraw = TRUE);
  BOOL SortItems(PFNLVCOMPARE compare, LPARAM context);
  // Moves old row order[i] to row i (order holds every row once), selection and focus with
  // their rows: the result of a sort whose order the caller worked out itself.
  BOOL ReorderItems(std::span<const int> order);
  // A list whose owner keeps the texts: a cell never given a text of its own reads what
  // `source` answers for the row's item data and the column (nullptr: empty), so a row costs
  // the list no copies of its texts. The source must outlive the rows it answers for.
  using ItemTextSource = std::function<const QString*(std::uintptr_t data, int column)>;
  void SetItemTextSource(ItemTextSource source);
  // How the list shows a cell's text; GetItemText still answers the text itself.
  using ItemDisplayFilter = QString (*)(const QString& text);
  void SetItemDisplayFilter(ItemDisplayFilter filter);
  // What a cell shows beside its text: a mark after it, a tooltip of its own, and the text an
  // assistive technology reads for it (empty: the cell's text). Asked of the owner by the
  // row's item data and the column, like the texts.
  struct ItemNote {
    QString mark;
    QString tooltip;
    QString accessibleText;
  };
  using ItemNoteSource = std::function<ItemNote(std::uintptr_t data, int column)>;
  void SetItemNoteSource(ItemNoteSource source);
  // Repaints rows first..last, whose texts at the source changed.
  BOOL RedrawItems(int first, int last);

  CHeaderCtrl* GetHeaderCtrl() const;
  // The message position of the event being handled, in this list's client coordinates.
  CPoint GetMessageClientPoint() const;

 private:
  mutable std::unique_ptr<CHeaderCtrl> m_headerProxy;  // when no object subclasses the header
};

}  // namespace platform
