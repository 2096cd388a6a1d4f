#pragma once
// The Qt widgets behind the control classes. Internal to the platform layer: the tool's
// code reaches them only through CWnd and its derived classes.
#include <QAbstractTableModel>
#include <QCheckBox>
#include <QFrame>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QPalette>
#include <QTableView>
#include <QWidget>
#include <array>
#include <functional>
#include <span>
#include <vector>

#include "gui/platform/DialogTemplate.h"
#include "core/platform/Types.h"

namespace platform {

// The keyboard focus drawn around a control that has it (a list, an address control): a frame
// in the highlight colour along its edge, over its own frame.
void PaintFocusFrame(QWidget* widget);

// The light palette of the skin's controls, whatever the system's.
const QPalette& SkinPalette();

// Creates the widget of a control class with the given style, id and text, as a child of
// `parent`. Visibility and enable state follow WS_VISIBLE and WS_DISABLED.
QWidget* CreateControlWidget(ControlClass kind, int id, const QString& text, DWORD style,
                             DWORD exStyle, QWidget* parent);

class ButtonWidget : public QPushButton {
  Q_OBJECT
 public:
  explicit ButtonWidget(QWidget* parent);
  ~ButtonWidget() override;
};

class CheckBoxWidget : public QCheckBox {
  Q_OBJECT
 public:
  explicit CheckBoxWidget(QWidget* parent);
  ~CheckBoxWidget() override;
};

class StaticWidget : public QWidget {
  Q_OBJECT
 public:
  explicit StaticWidget(QWidget* parent);
  ~StaticWidget() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HeaderWidget : public QHeaderView {
  Q_OBJECT
 public:
  explicit HeaderWidget(QWidget* parent);
  ~HeaderWidget() override;
  int Format(int section) const { return m_formats.value(section, 0x4000); }  // HDF_STRING
  void SetFormat(int section, int format);

 protected:
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;

 private:
  QHash<int, int> m_formats;
};

class ListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Row {
    std::vector<QString> cells;  // empty until a cell is set: the rest come from the source
    std::uintptr_t data = 0;
  };
  // The text of a cell never set, from the row's data word and the column; nullptr: empty.
  using TextSource = std::function<const QString*(std::uintptr_t data, int column)>;
  explicit ListModel(QObject* parent) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role) override;

  int InsertColumnAt(int column, const QString& title, int format);
  int InsertRowAt(int row, const QString& text);
  bool RemoveRowAt(int row);
  void Clear();
  bool SetText(int row, int column, const QString& text);
  QString Text(int row, int column) const;
  bool SetData(int row, std::uintptr_t data);
  std::uintptr_t Data(int row) const;
  int Rows() const { return static_cast<int>(m_order.size()); }
  int Columns() const { return static_cast<int>(m_titles.size()); }
  // Reorders rows (stable) by a comparison of their data words, keeping persistent indexes
  // (so selection and the current row move with their rows). Rows are never moved in memory:
  // the model shows row i from its storage at m_order[i].
  void SortRows(const std::function<bool(std::uintptr_t, std::uintptr_t)>& less);
  // Puts old row order[i] at row i, the same way; false (nothing moves) unless `order` holds
  // every row exactly once.
  bool ReorderRows(std::span<const int> order);
  void SetTextSource(TextSource source) { m_source = std::move(source); }
  // What a cell shows beside its text (a mark after it, a tooltip, the accessible text).
  struct Note {
    QString mark;
    QString tooltip;
    QString accessibleText;
  };
  using NoteSource = std::function<Note(std::uintptr_t data, int column)>;
  void SetNoteSource(NoteSource source) { m_notes = std::move(source); }
  Note NoteOf(int row, int column) const;
  // How a cell's text is shown (Text still answers the text itself); none: as it is.
  using DisplayFilter = QString (*)(const QString& text);
  void SetDisplayFilter(DisplayFilter filter) { m_display = filter; }
  // Announces that the cells of rows first..last (shown rows) may read differently.
  bool RowsChanged(int first, int last);
  // Called before the model announces a change: whether it is one row appended at the bottom.
  using ChangeObserver = std::function<void(bool appendedRow)>;
  void SetChangeObserver(ChangeObserver observer) { m_observer = std::move(observer); }

 protected:
  // Before every change the model announces.
  void BeforeChange(bool appendedRow) const {
    if (m_observer) m_observer(appendedRow);
  }

 private:
  Row& RowAt(int row) { return m_rows[static_cast<std::size_t>(m_order[static_cast<std::size_t>(row)])]; }
  const Row& RowAt(int row) const {
    return m_rows[static_cast<std::size_t>(m_order[static_cast<std::size_t>(row)])];
  }

  const QString& CellText(const Row& row, int column) const;

  std::vector<QString> m_titles;
  std::vector<int> m_formats;
  TextSource m_source;
  NoteSource m_notes;
  DisplayFilter m_display = nullptr;
  std::vector<Row> m_rows;   // in the order of insertion
  std::vector<int> m_order;  // shown row -> its place in m_rows
  ChangeObserver m_observer;
};

class ListViewWidget : public QTableView {
  Q_OBJECT
 public:
  ListViewWidget(DWORD style, QWidget* parent);
  ~ListViewWidget() override;
  ListModel* Model() const { return m_model; }
  HeaderWidget* Header() const { return m_header; }
  void SetExtendedStyle(DWORD exStyle);
  DWORD ExtendedStyle() const { return m_exStyle; }
  // The redraw switch: while off, nothing of the list is repainted; switched on, what changed
  // meanwhile is repainted once. Rows appended at the bottom repaint only where they show
  // (and the scroll bar), any other change the whole list.
  void SetRedraw(bool on);
  // Before a change of the view's own (selection, styles): while the switch is off, it waits.
  void BeforeViewChange() { HoldUpdates(); }

  void doItemsLayout() override;
  void selectAll() override;

 protected slots:
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void NotifyItem(unsigned code, QMouseEvent* event);
  void BeforeModelChange(bool appendedRow);
  // While the switch is off: the widget's updates really off from now on (the whole list is
  // repainted when it comes on).
  void HoldUpdates();
  ListModel* m_model;
  bool m_redrawOff = false;
  bool m_updatesHeld = false;  // off, and the widget's updates are disabled
  bool m_layoutOwed = false;   // a layout came while the switch was off
  int m_appendedFrom = -1;     // the first row appended since the last layout
  bool m_fullLayout = true;    // something else changed since the last layout
  HeaderWidget* m_header;
  DWORD m_exStyle = 0;
  bool m_afterDoubleClick = false;
  bool m_selectingAll = false;  // select all: the current row is not what it selects
};

class IpAddressWidget;

class IpFieldEdit : public QLineEdit {
  Q_OBJECT
 public:
  IpFieldEdit(IpAddressWidget* owner, int index);
  void ForgetOwner() { m_owner = nullptr; }  // the owner is being destroyed

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  IpAddressWidget* m_owner;
  int m_index;
};

class IpAddressWidget : public QFrame {
  Q_OBJECT
 public:
  explicit IpAddressWidget(QWidget* parent);
  ~IpAddressWidget() override;
  // Field values 0..255, or -1 for a blank field.
  int FieldValue(int index) const;
  void SetFieldValue(int index, int value);  // -1: blank
  // The address value of the four fields (field 1 in the top byte, a blank field as 0);
  // answers the number of non-blank fields. The one reading of the control.
  int ReadAddress(DWORD* address) const;
  void WriteAddress(DWORD address);
  void FocusField(int index, bool selectAll);
  IpFieldEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }
  // Fills all four fields from dotted-quad text; false (nothing changed) when it is not one.
  bool PasteQuad(const QString& text);
  // Clamps a field's typed value to 255.
  void FinishField(int index);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<IpFieldEdit*, 4> m_fields{};
};

}  // namespace platform
