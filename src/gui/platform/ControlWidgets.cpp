#include "gui/platform/ControlWidgets.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleFactory>
#include <QPalette>
#include <memory>
#include <QStyleOptionHeader>
#include <QToolTip>
#include <QHelpEvent>
#include <algorithm>
#include <numeric>

#include "gui/platform/Button.h"
#include "gui/platform/HeaderCtrl.h"
#include "gui/platform/ListCtrl.h"
#include "gui/platform/Static.h"
#include "gui/platform/WidgetProperties.h"
#include "gui/platform/Wnd.h"

namespace platform {
namespace {

void NotifyDestroyingWidget(QWidget* widget) {
  if (CWnd* attached = CWnd::AttachedTo(widget)) {
    attached->NotifyDestroying();
  }
}

Qt::Alignment AlignmentOf(int format) {
  switch (format & 0x3) {
    case LVCFMT_RIGHT:
      return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

namespace {

// Screen readers: a static text reads as its text, an address control as one group of four
// fields. The other controls are the toolkit's own widgets, with their own roles.
using Relations = QList<QPair<QAccessibleInterface*, QAccessible::Relation>>;

// The siblings of `widget` that a label relation joins to it: the one whose id it names as its
// label, or those that name its id as theirs.
void AddLabelRelations(QWidget* widget, QAccessible::Relation match, Relations& relations) {
  QWidget* parent = widget->parentWidget();
  if (parent == nullptr) return;
  const QVariant ownLabel = widget->property(kLabelIdProperty);
  const QVariant ownId = widget->property(kIdProperty);
  for (QObject* child : parent->children()) {
    auto* sibling = qobject_cast<QWidget*>(child);
    if (sibling == nullptr || sibling == widget) continue;
    QAccessible::Relation relation = QAccessible::Relation{};
    if ((match & QAccessible::Label) && ownLabel.isValid() &&
        sibling->property(kIdProperty) == ownLabel) {
      relation = QAccessible::Label;  // the sibling labels this widget
    } else if ((match & QAccessible::Labelled) && ownId.isValid() &&
               sibling->property(kLabelIdProperty) == ownId) {
      relation = QAccessible::Labelled;  // the sibling is labelled by this one
    }
    if (relation == QAccessible::Relation{}) continue;
    if (QAccessibleInterface* other = QAccessible::queryAccessibleInterface(sibling)) {
      relations.append({other, relation});
    }
  }
}

class StaticAccessible : public QAccessibleWidget {
 public:
  explicit StaticAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    const QString own = QAccessibleWidget::text(t);
    return t == QAccessible::Name && own.isEmpty() ? CWnd::WidgetText(widget()) : own;
  }
  Relations relations(QAccessible::Relation match) const override {
    Relations all = QAccessibleWidget::relations(match);
    AddLabelRelations(widget(), match, all);
    return all;
  }
};

class AddressAccessible : public QAccessibleWidget {
 public:
  explicit AddressAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}
  Relations relations(QAccessible::Relation match) const override {
    Relations all = QAccessibleWidget::relations(match);
    AddLabelRelations(widget(), match, all);
    return all;
  }
};

// The device list is the toolkit's table as a reader knows it (cells, headers, selection), and
// says what its selection mode allows: several rows at once, extended by Shift and Ctrl. The
// toolkit's own interface answers everything else.
class ListAccessible : public QAccessibleInterface {
 public:
  ListAccessible(QAbstractItemView* view, QAccessibleInterface* table)
      : m_view(view), m_table(table) {}
  bool isValid() const override { return m_view != nullptr && m_table->isValid(); }
  QObject* object() const override { return m_view; }
  QWindow* window() const override { return m_table->window(); }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    return m_table->relations(match);
  }
  QAccessibleInterface* focusChild() const override { return m_table->focusChild(); }
  QAccessibleInterface* childAt(int x, int y) const override { return m_table->childAt(x, y); }
  QAccessibleInterface* parent() const override { return m_table->parent(); }
  QAccessibleInterface* child(int index) const override { return m_table->child(index); }
  int childCount() const override { return m_table->childCount(); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return m_table->indexOfChild(child);
  }
  QString text(QAccessible::Text t) const override { return m_table->text(t); }
  void setText(QAccessible::Text t, const QString& text) override { m_table->setText(t, text); }
  QRect rect() const override { return m_table->rect(); }
  QAccessible::Role role() const override { return m_table->role(); }
  QAccessible::State state() const override {
    QAccessible::State state = m_table->state();
    if (m_view != nullptr) {
      const auto mode = m_view->selectionMode();
      state.multiSelectable = mode == QAbstractItemView::ExtendedSelection ||
                              mode == QAbstractItemView::MultiSelection;
      state.extSelectable = mode == QAbstractItemView::ExtendedSelection;
    }
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return m_table->interface_cast(type);
  }

 private:
  QPointer<QAbstractItemView> m_view;
  // The toolkit's table interface of the view: the accessibility cache owns it.
  QAccessibleInterface* m_table;
};

QAccessibleInterface* ControlAccessible(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (className == QLatin1String("platform::ListViewWidget")) {
    // The toolkit's interface is the one a view of a base class gets: asked for while this
    // factory stands aside.
    static bool asking = false;
    if (asking) return nullptr;
    asking = true;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(object);
    asking = false;
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    return table != nullptr && view != nullptr ? new ListAccessible(view, table) : nullptr;
  }
  if (className == QLatin1String("platform::StaticWidget")) return new StaticAccessible(widget);
  if (className == QLatin1String("platform::IpAddressWidget")) return new AddressAccessible(widget);
  return nullptr;
}

}  // namespace

const QPalette& SkinPalette() {
  // Every role of every group set here, so that nothing of a system palette shows through.
  static const QPalette palette = [] {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette light = fusion != nullptr ? fusion->standardPalette() : QPalette(Qt::lightGray);
    QPalette all;
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
      for (int r = 0; r < QPalette::NColorRoles; ++r) {
        const auto group = static_cast<QPalette::ColorGroup>(g);
        const auto role = static_cast<QPalette::ColorRole>(r);
        all.setBrush(group, role, light.brush(group, role));
      }
      // A selected row's white text keeps a contrast of 5:1 (the stock blue gives 3.6:1).
      all.setColor(static_cast<QPalette::ColorGroup>(g), QPalette::Highlight, QColor(0x2a, 0x6f, 0xb0));
      all.setColor(static_cast<QPalette::ColorGroup>(g), QPalette::HighlightedText, Qt::white);
    }
    return all;
  }();
  return palette;
}

QWidget* CreateControlWidget(ControlClass kind, int id, const QString& text, DWORD style,
                             DWORD exStyle, QWidget* parent) {
  static const bool accessible = (QAccessible::installFactory(ControlAccessible), true);
  (void)accessible;
  QWidget* widget = nullptr;
  switch (kind) {
    case ControlClass::PushButton: {
      auto* b = new ButtonWidget(parent);
      b->setFlat((style & BS_FLAT) != 0);
      widget = b;
      break;
    }
    case ControlClass::CheckBox:
      widget = new CheckBoxWidget(parent);
      break;
    case ControlClass::ListView:
      widget = new ListViewWidget(style, parent);
      break;
    case ControlClass::IpAddress:
      widget = new IpAddressWidget(parent);
      break;
    case ControlClass::Static:
      widget = new StaticWidget(parent);
      break;
  }
  widget->setProperty(kIdProperty, id);
  widget->setProperty(kStyleProperty, static_cast<uint>(style));
  widget->setProperty(kExStyleProperty, static_cast<uint>(exStyle));
  CWnd::StoreWidgetText(widget, text);
  // The controls belong to the skin, which is light whatever the desktop's colours: a dark
  // system palette would put light text on the skin's light fields.
  widget->setPalette(SkinPalette());
  if (kind != ControlClass::Static) {
    widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  }
  if (style & WS_DISABLED) {
    widget->setEnabled(false);
  }
  widget->setVisible((style & WS_VISIBLE) != 0);
  return widget;
}

// ---- buttons ----------------------------------------------------------------------------

ButtonWidget::ButtonWidget(QWidget* parent) : QPushButton(parent) {
  // Enter is the dialog's business; the dialog clicks a focused button itself.
  setAutoDefault(false);
  setDefault(false);
  connect(this, &QAbstractButton::clicked, this,
          [this] { SendNotification(this, BN_CLICKED, nullptr); });
}

ButtonWidget::~ButtonWidget() { NotifyDestroyingWidget(this); }

CheckBoxWidget::CheckBoxWidget(QWidget* parent) : QCheckBox(parent) {
  connect(this, &QAbstractButton::clicked, this,
          [this] { SendNotification(this, BN_CLICKED, nullptr); });
}

CheckBoxWidget::~CheckBoxWidget() { NotifyDestroyingWidget(this); }

// ---- static -----------------------------------------------------------------------------

StaticWidget::StaticWidget(QWidget* parent) : QWidget(parent) {
  // Mouse input goes through a label to the window below, as for a plain static.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

StaticWidget::~StaticWidget() { NotifyDestroyingWidget(this); }

void StaticWidget::paintEvent(QPaintEvent* /*event*/) {
  CWnd* self = CWnd::FromWidget(this);
  CWnd* parent = CWnd::FromWidget(parentWidget());
  CDC dc(static_cast<QWidget*>(this));
  if (HFONT font = self->GetFont()) {
    dc.SelectObject(font);
  }
  HBRUSH brush = parent != nullptr ? parent->OnCtlColor(dc, self, CTLCOLOR_STATIC)
                                   : self->CWnd::OnCtlColor(dc, self, CTLCOLOR_STATIC);
  CRect client;
  self->GetClientRect(&client);
  bool hollow = true;
  if (brush != nullptr && BrushColor(brush, nullptr, &hollow) && !hollow) {
    dc.FillRect(client, brush);
  }
  if (!isEnabled()) {
    dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
  }
  const DWORD style = self->GetStyle();
  UINT format = DT_WORDBREAK;
  if ((style & 0x3) == SS_CENTER) {
    format |= DT_CENTER;
  } else if ((style & 0x3) == SS_RIGHT) {
    format |= DT_RIGHT;
  }
  if (style & SS_NOPREFIX) {
    format |= DT_NOPREFIX;
  }
  dc.DrawTextW(CWnd::WidgetText(this), &client, format);
}

// ---- header -----------------------------------------------------------------------------

HeaderWidget::HeaderWidget(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setHighlightSections(false);
  setStretchLastSection(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setSortIndicatorShown(false);
}

HeaderWidget::~HeaderWidget() { NotifyDestroyingWidget(this); }

void HeaderWidget::SetFormat(int section, int format) {
  m_formats.insert(section, format);
  viewport()->update();
}

void HeaderWidget::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
  QHeaderView::initStyleOptionForIndex(option, logicalIndex);
  const int format = Format(logicalIndex);
  if (format & HDF_SORTUP) {
    option->sortIndicator = QStyleOptionHeader::SortUp;
  } else if (format & HDF_SORTDOWN) {
    option->sortIndicator = QStyleOptionHeader::SortDown;
  } else {
    option->sortIndicator = QStyleOptionHeader::None;
  }
}

// ---- list model -------------------------------------------------------------------------

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Rows(); }

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Columns();
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Rows() || index.column() >= Columns()) {
    return {};
  }
  if (role == Qt::DisplayRole) {
    const QString& text = CellText(RowAt(index.row()), index.column());
    QString shown = m_display != nullptr ? m_display(text) : text;
    if (m_notes) {
      const Note note = m_notes(RowAt(index.row()).data, index.column());
      if (!note.mark.isEmpty()) shown += QLatin1Char(' ') + note.mark;
    }
    return shown;
  }
  if (role == Qt::AccessibleTextRole && m_notes) {
    // Empty: a reader takes the text shown.
    return m_notes(RowAt(index.row()).data, index.column()).accessibleText;
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(AlignmentOf(m_formats[static_cast<std::size_t>(index.column())]));
  }
  return {};
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= Columns()) {
    return {};
  }
  if (role == Qt::DisplayRole) {
    return m_titles[static_cast<std::size_t>(section)];
  }
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(AlignmentOf(m_formats[static_cast<std::size_t>(section)]));
  }
  return {};
}

bool ListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                              int role) {
  if (orientation != Qt::Horizontal || section < 0 || section >= Columns() ||
      role != Qt::DisplayRole) {
    return false;
  }
  BeforeChange(false);
  m_titles[static_cast<std::size_t>(section)] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

const QString& ListModel::CellText(const Row& row, int column) const {
  static const QString empty;
  const auto c = static_cast<std::size_t>(column);
  if (c < row.cells.size() && !row.cells[c].isNull()) return row.cells[c];
  if (m_source) {
    if (const QString* text = m_source(row.data, column)) return *text;
  }
  return empty;
}

int ListModel::InsertColumnAt(int column, const QString& title, int format) {
  if (column < 0) {
    return -1;
  }
  column = std::min(column, Columns());
  BeforeChange(false);
  beginInsertColumns(QModelIndex(), column, column);
  m_titles.insert(m_titles.begin() + column, title);
  m_formats.insert(m_formats.begin() + column, format);
  for (Row& row : m_rows) {
    if (!row.cells.empty()) row.cells.insert(row.cells.begin() + column, QString());
  }
  endInsertColumns();
  return column;
}

int ListModel::InsertRowAt(int row, const QString& text) {
  if (row < 0 || Columns() == 0) {
    return -1;
  }
  row = std::min(row, Rows());
  BeforeChange(row == Rows());
  beginInsertRows(QModelIndex(), row, row);
  Row r;
  if (!text.isNull()) {  // a row without texts of its own costs no cells
    r.cells.resize(static_cast<std::size_t>(Columns()));
    r.cells[0] = text;
  }
  m_rows.push_back(std::move(r));
  m_order.insert(m_order.begin() + row, static_cast<int>(m_rows.size() - 1));
  endInsertRows();
  return row;
}

bool ListModel::RemoveRowAt(int row) {
  if (row < 0 || row >= Rows()) {
    return false;
  }
  BeforeChange(false);
  beginRemoveRows(QModelIndex(), row, row);
  const int stored = m_order[static_cast<std::size_t>(row)];
  m_rows.erase(m_rows.begin() + stored);
  m_order.erase(m_order.begin() + row);
  for (int& at : m_order) {
    if (at > stored) --at;
  }
  endRemoveRows();
  return true;
}

void ListModel::Clear() {
  BeforeChange(false);
  beginResetModel();
  m_rows.clear();
  m_order.clear();
  endResetModel();
}

bool ListModel::SetText(int row, int column, const QString& text) {
  if (row < 0 || row >= Rows() || column < 0 || column >= Columns()) {
    return false;
  }
  Row& r = RowAt(row);
  if (r.cells.empty()) r.cells.resize(static_cast<std::size_t>(Columns()));
  r.cells[static_cast<std::size_t>(column)] = text;
  BeforeChange(false);
  const QModelIndex i = index(row, column);
  emit dataChanged(i, i, {Qt::DisplayRole});
  return true;
}

ListModel::Note ListModel::NoteOf(int row, int column) const {
  if (!m_notes || row < 0 || row >= Rows() || column < 0 || column >= Columns()) return {};
  return m_notes(RowAt(row).data, column);
}

QString ListModel::Text(int row, int column) const {
  if (row < 0 || row >= Rows() || column < 0 || column >= Columns()) {
    return {};
  }
  return CellText(RowAt(row), column);
}

bool ListModel::SetData(int row, std::uintptr_t value) {
  if (row < 0 || row >= Rows()) {
    return false;
  }
  RowAt(row).data = value;
  return true;
}

std::uintptr_t ListModel::Data(int row) const {
  return row >= 0 && row < Rows() ? RowAt(row).data : 0;
}

void ListModel::SortRows(const std::function<bool(std::uintptr_t, std::uintptr_t)>& less) {
  std::vector<int> order(static_cast<std::size_t>(Rows()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return less(RowAt(a).data, RowAt(b).data);
  });
  ReorderRows(order);
}

bool ListModel::ReorderRows(std::span<const int> order) {
  const int n = Rows();
  if (order.size() != static_cast<std::size_t>(n)) {
    return false;
  }
  std::vector<int> newRowOf(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    const int from = order[static_cast<std::size_t>(i)];
    if (from < 0 || from >= n || newRowOf[static_cast<std::size_t>(from)] >= 0) {
      return false;
    }
    newRowOf[static_cast<std::size_t>(from)] = i;
  }
  if (n < 2) {
    return true;
  }
  BeforeChange(false);
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> shown(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    shown[static_cast<std::size_t>(i)] =
        m_order[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
  }
  m_order = std::move(shown);
  const QModelIndexList persistent = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(persistent.size());
  for (const QModelIndex& i : persistent) {
    moved.append(index(newRowOf[static_cast<std::size_t>(i.row())], i.column()));
  }
  changePersistentIndexList(persistent, moved);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  return true;
}

bool ListModel::RowsChanged(int first, int last) {
  if (first < 0 || last < first || last >= Rows() || Columns() == 0) return false;
  BeforeChange(false);
  emit dataChanged(index(first, 0), index(last, Columns() - 1), {Qt::DisplayRole});
  return true;
}

void PaintFocusFrame(QWidget* widget) {
  QPainter painter(widget);
  painter.setPen(QPen(widget->palette().color(QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(widget->rect()).adjusted(1, 1, -1, -1));
}

// ---- list view --------------------------------------------------------------------------

ListViewWidget::ListViewWidget(DWORD style, QWidget* parent)
    : QTableView(parent), m_model(new ListModel(this)), m_header(new HeaderWidget(this)) {
  setModel(m_model);
  m_model->SetChangeObserver([this](bool appendedRow) { BeforeModelChange(appendedRow); });
  // The event loop coming round while the switch is off: from then on the list waits as a
  // whole, whatever changes.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    const auto roundBegins = [this] {
      if (m_redrawOff) HoldUpdates();
    };
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, roundBegins);
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, roundBegins);
  }
  setHorizontalHeader(m_header);
  // A header click is a column notification, not a column selection.
  disconnect(m_header, SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
  disconnect(m_header, SIGNAL(sectionEntered(int)), this, nullptr);
  connect(m_header, &QHeaderView::sectionClicked, this, [this](int section) {
    NMLISTVIEW nm;
    nm.iSubItem = section;
    SendNotification(this, LVN_COLUMNCLICK, &nm.hdr);
  });
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                           : QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setShowGrid(false);
  setFrameShape((style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
}

ListViewWidget::~ListViewWidget() { NotifyDestroyingWidget(this); }

void ListViewWidget::SetExtendedStyle(DWORD exStyle) {
  BeforeViewChange();
  m_exStyle = exStyle;
  setShowGrid((exStyle & LVS_EX_GRIDLINES) != 0);
  viewport()->update();
}

void ListViewWidget::SetRedraw(bool on) {
  if (on == !m_redrawOff) return;
  m_redrawOff = !on;
  if (!on) return;  // nothing waits yet: see HoldUpdates
  if (std::exchange(m_updatesHeld, false)) {
    setUpdatesEnabled(true);  // repaints the whole list, layout included
    m_layoutOwed = false;
  } else if (std::exchange(m_layoutOwed, false)) {
    scheduleDelayedItemsLayout();
  }
}

void ListViewWidget::HoldUpdates() {
  if (!m_redrawOff || m_updatesHeld) return;
  m_updatesHeld = true;
  m_fullLayout = true;
  setUpdatesEnabled(false);
}

void ListViewWidget::BeforeModelChange(bool appendedRow) {
  if (!appendedRow) {
    m_fullLayout = true;
    HoldUpdates();
  } else if (m_appendedFrom < 0) {
    m_appendedFrom = m_model->Rows();
  }
}

void ListViewWidget::doItemsLayout() {
  if (m_redrawOff && !m_updatesHeld) {  // the switch is off: the layout's repaint waits
    m_layoutOwed = true;
    return;
  }
  const int from = std::exchange(m_appendedFrom, -1);
  if (std::exchange(m_fullLayout, false) || from < 0 || from >= m_model->Rows()) {
    QTableView::doItemsLayout();
    return;
  }
  // Rows were only appended at the bottom: every row above keeps its place and its look, so
  // the scroll bars take the new length and only the new rows are painted, where they show.
  updateGeometries();
  const int top = std::max(0, rowViewportPosition(from));
  if (top < viewport()->height()) {
    viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
  }
}

void ListViewWidget::NotifyItem(unsigned code, QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  NMITEMACTIVATE nm;
  nm.iItem = index.isValid() ? index.row() : -1;
  SetMessagePoint(MessagePointOf(viewport(), event->position()));  // viewport coordinates
  SendNotification(this, code, &nm.hdr);
}

void ListViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) {
    return;
  }
  if (std::exchange(m_afterDoubleClick, false)) {
    return;
  }
  NotifyItem(NM_CLICK, event);
}

void ListViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton) {
    return;
  }
  m_afterDoubleClick = true;
  NotifyItem(NM_DBLCLK, event);
}

void ListViewWidget::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    NMLVKEYDOWN nm;
    nm.wVKey = static_cast<WORD>(key);  // the virtual-key codes of letters and digits
    if (event->modifiers() & Qt::ControlModifier) nm.flags |= MK_CONTROL;
    if (event->modifiers() & Qt::ShiftModifier) nm.flags |= MK_SHIFT;
    QPointer<ListViewWidget> self(this);
    SendNotification(this, LVN_KEYDOWN, &nm.hdr);
    if (self.isNull()) return;
    // The view's own copy would put the current cell alone on the clipboard.
    if (key == Qt::Key_C && nm.flags == MK_CONTROL) {
      event->accept();
      return;
    }
  }
  const int rows = m_model->rowCount();
  if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && rows > 0) {
    // The first and the last row (the view's own Home and End go along the row).
    const QModelIndex target = m_model->index(event->key() == Qt::Key_Home ? 0 : rows - 1,
                                              std::max(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(
        target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
    event->accept();
  } else {
    QTableView::keyPressEvent(event);
  }
}

void ListViewWidget::selectAll() {
  m_selectingAll = true;
  QTableView::selectAll();
  m_selectingAll = false;
}

void ListViewWidget::selectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  // Rows, not cells: a row counts once however many of its cells the ranges name.
  const int current = currentIndex().row();
  int last = -1;
  bool currentSelected = false;
  LPARAM count = 0;
  for (const QItemSelectionRange& range : selected) {
    if (range.left() != 0) continue;  // the row's first cell stands for it
    count += range.bottom() - range.top() + 1;
    last = std::max(last, range.bottom());
    if (current >= range.top() && current <= range.bottom()) currentSelected = !m_selectingAll;
  }
  bool anyDeselected = false;
  for (const QItemSelectionRange& range : deselected) anyDeselected |= range.left() == 0;
  if (count == 0 && !anyDeselected) return;
  NMLISTVIEW nm;
  nm.iItem = currentSelected ? current : last;
  nm.uNewState = count > 0 ? (LVIS_SELECTED | (currentSelected ? LVIS_FOCUSED : 0u)) : 0u;
  nm.uOldState = anyDeselected ? LVIS_SELECTED : 0u;
  nm.lParam = count;
  SendNotification(this, LVN_ITEMCHANGED, &nm.hdr);
}

bool ListViewWidget::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // A cell cut by its column shows its whole text, always as plain text: device texts are
    // never interpreted.
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
    const QRect cell = visualRect(index);
    const QString note =
        index.isValid() ? m_model->NoteOf(index.row(), index.column()).tooltip : QString();
    if (!note.isEmpty()) {
      QToolTip::showText(help->globalPos(),
                         QStringLiteral("<p style='white-space:pre'>%1</p>").arg(note.toHtmlEscaped()),
                         viewport(), cell);
      return true;
    }
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) > cell.width() - 2 * margin) {
      QToolTip::showText(help->globalPos(),
                         QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped()),
                         viewport(), cell);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QTableView::viewportEvent(event);
}

bool ListViewWidget::event(QEvent* event) {
  const bool handled = QTableView::event(event);
  if (event->type() == QEvent::Paint && hasFocus()) {
    PaintFocusFrame(this);
  } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    update();  // the frame, not only the rows
  }
  return handled;
}

// ---- IP address -------------------------------------------------------------------------

IpFieldEdit::IpFieldEdit(IpAddressWidget* owner, int index)
    : QLineEdit(owner), m_owner(owner), m_index(index) {
  setFrame(false);
  setAlignment(Qt::AlignCenter);
  setMaxLength(3);
  setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this));
  setFocusPolicy(Qt::ClickFocus);
  setContextMenuPolicy(Qt::NoContextMenu);
}

void IpFieldEdit::keyPressEvent(QKeyEvent* event) {
  if (m_owner == nullptr) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const int key = event->key();
  if (event->matches(QKeySequence::Paste)) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard != nullptr && m_owner->PasteQuad(clipboard->text())) {
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    event->ignore();  // the dialog's OK and Cancel
    return;
  }
  if (key == Qt::Key_Period || key == Qt::Key_Space) {
    if (!text().isEmpty() && m_index < 3) {
      m_owner->FinishField(m_index);
      m_owner->FocusField(m_index + 1, true);
    }
    event->accept();
    return;
  }
  if (key == Qt::Key_Backspace && cursorPosition() == 0 && !hasSelectedText() && m_index > 0) {
    m_owner->FocusField(m_index - 1, false);
    event->accept();
    return;
  }
  if (key == Qt::Key_Left && cursorPosition() == 0 && !hasSelectedText() && m_index > 0) {
    m_owner->FocusField(m_index - 1, false);
    event->accept();
    return;
  }
  if (key == Qt::Key_Right && cursorPosition() == text().size() && !hasSelectedText() &&
      m_index < 3) {
    m_owner->Field(m_index + 1)->setFocus(Qt::OtherFocusReason);
    m_owner->Field(m_index + 1)->setCursorPosition(0);
    event->accept();
    return;
  }
  const bool digit = key >= Qt::Key_0 && key <= Qt::Key_9;
  QLineEdit::keyPressEvent(event);
  if (digit && text().size() == 3 && cursorPosition() == 3) {
    m_owner->FinishField(m_index);
    if (m_index < 3) {
      m_owner->FocusField(m_index + 1, true);
    }
  }
}

void IpFieldEdit::focusInEvent(QFocusEvent* event) {
  if (m_owner != nullptr) {
    m_owner->update();  // its focus frame
  }
  QLineEdit::focusInEvent(event);
}

void IpFieldEdit::focusOutEvent(QFocusEvent* event) {
  if (m_owner != nullptr) {
    m_owner->FinishField(m_index);
    m_owner->update();
  }
  QLineEdit::focusOutEvent(event);
}

IpAddressWidget::IpAddressWidget(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 1, 2, 1);
  layout->setSpacing(0);
  for (int i = 0; i < 4; ++i) {
    m_fields[static_cast<std::size_t>(i)] = new IpFieldEdit(this, i);
    layout->addWidget(m_fields[static_cast<std::size_t>(i)], 1);
    if (i < 3) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout->addWidget(dot, 0);
    }
  }
  setFocusProxy(m_fields[0]);
}

void IpAddressWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  const QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && isAncestorOf(focus)) {
    PaintFocusFrame(this);
  }
}

IpAddressWidget::~IpAddressWidget() {
  NotifyDestroyingWidget(this);
  // The fields outlive this part of the object and may still get a focus-out.
  for (IpFieldEdit* field : m_fields) {
    field->ForgetOwner();
  }
}

int IpAddressWidget::FieldValue(int index) const {
  if (index < 0 || index > 3) {
    return -1;
  }
  const QString t = Field(index)->text();
  if (t.isEmpty()) {
    return -1;
  }
  return std::min(t.toInt(), 255);
}

void IpAddressWidget::SetFieldValue(int index, int value) {
  if (index < 0 || index > 3) {
    return;
  }
  Field(index)->setText(value < 0 ? QString() : QString::number(std::min(value, 255)));
}

int IpAddressWidget::ReadAddress(DWORD* address) const {
  DWORD value = 0;
  int filled = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = FieldValue(i);
    if (v >= 0) {
      ++filled;
      value |= static_cast<DWORD>(v) << (8 * (3 - i));
    }
  }
  *address = value;
  return filled;
}

void IpAddressWidget::WriteAddress(DWORD address) {
  for (int i = 0; i < 4; ++i) {
    SetFieldValue(i, static_cast<int>((address >> (8 * (3 - i))) & 0xFF));
  }
}

void IpAddressWidget::FocusField(int index, bool selectAll) {
  if (index < 0 || index > 3) {
    return;
  }
  IpFieldEdit* field = Field(index);
  field->setFocus(Qt::OtherFocusReason);
  if (selectAll) {
    field->selectAll();
  } else {
    field->deselect();
    field->setCursorPosition(static_cast<int>(field->text().size()));
  }
}

bool IpAddressWidget::PasteQuad(const QString& text) {
  const QStringList parts = text.trimmed().split(QLatin1Char('.'));
  if (parts.size() != 4) {
    return false;
  }
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
  for (const QString& part : parts) {
    if (!digits.match(part).hasMatch()) {
      return false;
    }
  }
  for (int i = 0; i < 4; ++i) {
    SetFieldValue(i, parts[i].toInt());
  }
  FocusField(3, false);
  return true;
}

void IpAddressWidget::FinishField(int index) {
  if (index < 0 || index > 3) {
    return;
  }
  const QString t = Field(index)->text();
  if (!t.isEmpty() && t.toInt() > 255) {
    Field(index)->setText(QStringLiteral("255"));
  }
}

void IpAddressWidget::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Window);
  }
  QFrame::changeEvent(event);
}

}  // namespace platform
