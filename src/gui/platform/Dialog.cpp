#include "gui/platform/Dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "gui/platform/ControlWidgets.h"
#include "gui/platform/WidgetProperties.h"
#include "gui/platform/X11WindowMove.h"

namespace platform {

// The dialog window: paints through the dialog object, routes Enter, Escape and close
// requests to it, and follows the mouse for a window move where the platform has none.
class DialogWidget : public QDialog {
 public:
  DialogWidget(CDialog* owner, QWidget* parent)
      : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), m_owner(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_repaintTimer, &QTimer::timeout, this, [this] {
      QEvent request(QEvent::UpdateRequest);
      QCoreApplication::sendEvent(this, &request);
    });
  }

  void BeginMove(QPoint globalStart) {
    m_moving = true;
    m_moveStartGlobal = globalStart;
    m_moveStartPos = pos();
  }
  bool Moving() const { return m_moving; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
          key->key() == Qt::Key_Escape) {
        return m_owner->HandleDialogKey(qobject_cast<QWidget*>(watched), key->key());
      }
    }
    return QDialog::eventFilter(watched, event);
  }

  void reject() override { m_owner->OnCancel(); }
  void accept() override { m_owner->OnOK(); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && RepaintWaits()) return true;
    return QDialog::event(event);
  }

  void paintEvent(QPaintEvent* /*event*/) override {
    PaintClientArea(this, [this](CDC& dc) {
      m_owner->OnEraseBkgnd(dc);
      m_owner->OnPaint(dc);
    });
  }

  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) &&
        m_owner->HandleDialogKey(focusWidget(), key)) {
      return;
    }
    QDialog::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    if (m_owner->m_ending) {
      event->accept();
      return;
    }
    event->ignore();  // a close request is WM_CLOSE; the handler decides
    m_owner->SendMessage(WM_CLOSE);
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (m_moving) {
      move(m_moveStartPos + (event->globalPosition().toPoint() - m_moveStartGlobal));
    }
    QDialog::mouseMoveEvent(event);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      m_moving = false;
    }
    QDialog::mouseReleaseEvent(event);
  }

 private:
  // The window repaints what changed at most once a frame: while rows arrive every
  // millisecond they are painted together, and the thread's time goes to the replies. A
  // repaint asked for sooner waits for the frame's end (the changes themselves are made at
  // once).
  bool RepaintWaits() {
    constexpr qint64 kFrameNs = 16'000'000;
    const qint64 since = m_lastRepaint.isValid() ? m_lastRepaint.nsecsElapsed() : kFrameNs;
    if (since < kFrameNs) {
      if (!m_repaintTimer.isActive()) {
        m_repaintTimer.start(static_cast<int>((kFrameNs - since + 999'999) / 1'000'000));
      }
      return true;
    }
    m_lastRepaint.start();
    return false;
  }

  CDialog* m_owner;
  QElapsedTimer m_lastRepaint;
  QTimer m_repaintTimer;
  bool m_moving = false;
  QPoint m_moveStartGlobal;
  QPoint m_moveStartPos;
};

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* parent)
    : m_template(dialogTemplate), m_parent(parent) {}

CDialog::~CDialog() {
  DestroyDialogWindow();
  if (m_dialogFont != nullptr) {
    DeleteObject(m_dialogFont);
  }
}

QDialog* CDialog::GetDialogWidget() const { return m_dialog; }

bool CDialog::CreateDialogWindow() {
  if (m_dialog != nullptr) {
    return false;
  }
  if (m_dialogFont == nullptr) {
    LOGFONTW lf;
    lf.lfHeight = -MulDiv(m_template.fontPoints > 0 ? m_template.fontPoints : 8, 96, 72);
    lf.lfWeight = FW_NORMAL;
    QString face =
        m_template.fontFace != nullptr ? QString::fromUtf16(m_template.fontFace) : QString();
    // The template's controls are sized for a narrow 8-point face. Where it is missing, the
    // usual stand-in is much wider and labels lose their last word: take a condensed face
    // one pixel smaller instead.
    if (!face.isEmpty() && !QFontDatabase::hasFamily(face) &&
        QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans Condensed"))) {
      face = QStringLiteral("DejaVu Sans Condensed");
      lf.lfHeight += 1;
    }
    SetFaceName(lf, face);
    m_dialogFont = CreateFontIndirectW(&lf);
  }
  auto* dialog = new DialogWidget(this, m_parent != nullptr ? m_parent->GetWidget() : nullptr);
  m_dialog = dialog;
  dialog->setProperty(kStyleProperty, static_cast<uint>(m_template.style & ~WS_VISIBLE));
  dialog->setProperty(kExStyleProperty, static_cast<uint>(m_template.exStyle));
  dialog->setProperty(kIdProperty, m_template.id);
  // WS_BORDER: a line outside the client area, which keeps the template's size.
  const int border = (m_template.style & WS_BORDER) != 0 ? 1 : 0;
  SetWindowBorder(dialog, border);
  dialog->setFixedSize(DialogUnitsToPixelsX(m_template.cx) + 2 * border,
                       DialogUnitsToPixelsY(m_template.cy) + 2 * border);
  if (const QFont* f = FontOf(m_dialogFont)) {
    dialog->setFont(*f);
  }
  dialog->setWindowTitle(m_template.caption != nullptr ? QString::fromUtf16(m_template.caption)
                                                       : QString());
  QWidget* previous = nullptr;
  for (const DialogControl& c : m_template.controls) {
    QWidget* w = CreateControlWidget(c.kind, c.id,
                                     c.text != nullptr ? QString::fromUtf16(c.text) : QString(),
                                     c.style | WS_CHILD, c.exStyle, dialog);
    w->setGeometry(DialogUnitsToPixelsX(c.x) + border, DialogUnitsToPixelsY(c.y) + border,
                   DialogUnitsToPixelsX(c.cx), DialogUnitsToPixelsY(c.cy));
    CWnd::FromWidget(w)->SetFont(m_dialogFont, FALSE);
    if (previous != nullptr) {
      QWidget::setTabOrder(previous, w);
    }
    previous = w;
  }
  // Enter and Escape reach the dialog from every control, inner fields included.
  for (QWidget* child : dialog->findChildren<QWidget*>()) {
    child->installEventFilter(dialog);
  }
  SubclassWindow(dialog);
  return true;
}

void CDialog::DestroyDialogWindow() {
  if (m_dialog == nullptr) {
    return;
  }
  QDialog* dialog = m_dialog;
  NotifyDestroying();  // the dialog's WM_DESTROY comes before its children's
  for (QWidget* child : dialog->findChildren<QWidget*>()) {
    if (CWnd* attached = CWnd::AttachedTo(child)) {
      attached->NotifyDestroying();
    }
  }
  m_dialog = nullptr;
  m_positionKeeper.reset();
  m_ending = true;
  delete dialog;
  m_ending = false;
}

BOOL CDialog::DestroyWindow() {
  if (m_dialog == nullptr) {
    return FALSE;
  }
  DestroyDialogWindow();
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  if (!CreateDialogWindow()) {
    return -1;
  }
  m_modal = true;
  m_ended = false;
  m_result = -1;
  const BOOL focusFirst = OnInitDialog();
  if (!m_ended && m_dialog != nullptr) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr && m_template.x == 0 && m_template.y == 0) {
      m_dialog->move(OpeningPosition(screen->availableGeometry(), m_dialog->size()));
    }
    m_positionKeeper = X11PositionKeeper::ForWindow(m_dialog);
    if (focusFirst) {
      FocusFirstTabStop();
    }
    m_dialog->exec();
  }
  DestroyDialogWindow();
  m_modal = false;
  return m_result;
}

QPoint OpeningPosition(const QRect& area, const QSize& size) {
  QPoint p = area.center() - QPoint(size.width() / 2, size.height() / 2);
  // The top band and the buttons at its right end are what a user needs to reach: they stay
  // inside the area, and a window larger than the area loses its left part and its bottom.
  p.setX(std::min(std::max(p.x(), area.left()), area.left() + area.width() - size.width()));
  p.setY(std::max(std::min(p.y(), area.top() + area.height() - size.height()), area.top()));
  return p;
}

// What an initialisation that answers TRUE asks for: the focus on the first shown, enabled
// control of the tab order.
void CDialog::FocusFirstTabStop() {
  for (const DialogControl& c : m_template.controls) {
    CWnd* item = GetDlgItem(c.id);
    if ((c.style & WS_TABSTOP) && (c.style & WS_VISIBLE) && item != nullptr &&
        item->IsWindowEnabled()) {
      item->GetWidget()->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

BOOL CDialog::Create() {
  if (!CreateDialogWindow()) {
    return FALSE;
  }
  m_modal = false;
  m_ended = false;
  m_result = -1;
  const BOOL focusFirst = OnInitDialog();
  if (m_dialog == nullptr || m_ended) {
    return TRUE;
  }
  m_dialog->show();
  if (focusFirst) {
    FocusFirstTabStop();
  }
  return TRUE;
}

void CDialog::EndDialog(int result) {
  // The first end decides the result: the clean-up that follows (OnDestroy running the close
  // path again) must not turn a close button's IDOK into IDCANCEL.
  if (m_ended) {
    return;
  }
  m_result = result;
  m_ended = true;
  if (m_dialog == nullptr) {
    return;
  }
  m_ending = true;
  if (m_modal) {
    m_dialog->done(result);
  } else {
    m_dialog->hide();
  }
  m_ending = false;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  if (m_dialog == nullptr) {
    return FALSE;
  }
  CDataExchange dx{this, saveAndValidate};
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange* /*dx*/) {}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) {
    return;
  }
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnClose() { EndDialog(IDCANCEL); }

HICON CDialog::OnQueryDragIcon() { return GetIcon(TRUE); }

BOOL CDialog::OnEraseBkgnd(CDC& dc) {
  CRect client;
  GetClientRect(&client);
  dc.FillRect(client, GetSysColorBrush(COLOR_BTNFACE));
  return TRUE;
}

BOOL CDialog::OnCmdMsg(UINT code, int id, NMHDR* nm, LRESULT* result) {
  if (CWnd::OnCmdMsg(code, id, nm, result)) {
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCLBUTTONDOWN:
      if (wParam == HTCAPTION) {
        StartWindowMove(lParam);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        ShowWindow(SW_MINIMIZE);
      } else if ((wParam & 0xFFF0) == SC_CLOSE) {
        SendMessage(WM_CLOSE);
      }
      return 0;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    case WM_ICONERASEBKGND:
      return 0;
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

void CDialog::StartWindowMove(LPARAM clientPoint) {
  if (m_dialog == nullptr) {
    return;
  }
  ++m_moveStarts;
  // A move belongs to the press of the button that is still down; a stale message moves
  // nothing.
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    return;
  }
  CPoint start(GET_X_LPARAM(clientPoint), GET_Y_LPARAM(clientPoint));
  ClientToScreen(&start);
  if (StartSystemMove(start.ToQPoint())) {
    ++m_systemMoves;
    return;
  }
  // No system move here (a bare X server, no window manager): the window follows the mouse
  // itself while the button is down.
  static_cast<DialogWidget*>(m_dialog)->BeginMove(start.ToQPoint());
}

// The system's own move, as for a press on a caption: the only move a Wayland compositor
// allows, and the window manager's on X11 (snapping, edges, its own feedback). On X11 the
// request is sent here with the press's root position: the toolkit's own sends a position
// made from its native window geometry, which a reparenting window manager leaves at the
// frame's origin, and the window would jump by its own position.
bool CDialog::StartSystemMove(QPoint screenPoint) {
  QWindow* window = m_dialog->windowHandle();
  if (window == nullptr) return false;
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    const QPointF root = QPointF(screenPoint) * window->devicePixelRatio();
    return StartWindowManagerMove(static_cast<std::uint32_t>(window->winId()), root.toPoint());
  }
  return window->startSystemMove();
}

bool CDialog::IsMoveInProgress() const {
  return m_dialog != nullptr && static_cast<DialogWidget*>(m_dialog)->Moving();
}

bool CDialog::HandleDialogKey(QWidget* focus, int key) {
  if (m_dialog == nullptr) {
    return false;
  }
  if (key == Qt::Key_Escape) {
    OnCancel();
    return true;
  }
  // Enter on a focused push button presses that button; anywhere else it is OK.
  if (auto* button = qobject_cast<QPushButton*>(focus)) {
    if (button->isEnabled() && button->isVisible()) {
      button->click();
    }
    return true;
  }
  OnOK();
  return true;
}

// ---- data exchange ----------------------------------------------------------------------

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (dx == nullptr || dx->m_pDlgWnd == nullptr || control.GetWidget() != nullptr) {
    return;
  }
  if (CWnd* item = dx->m_pDlgWnd->GetDlgItem(id)) {
    control.SubclassWindow(item->GetWidget());
  }
}

namespace {

// The template widget of a control id, as the Qt class behind it, or nullptr.
template <class Widget>
Widget* ExchangeWidget(CDataExchange* dx, int id) {
  if (dx == nullptr || dx->m_pDlgWnd == nullptr) {
    return nullptr;
  }
  CWnd* item = dx->m_pDlgWnd->GetDlgItem(id);
  return item != nullptr ? qobject_cast<Widget*>(item->GetWidget()) : nullptr;
}

}  // namespace

void DDX_IPAddress(CDataExchange* dx, int id, DWORD& value) {
  auto* ip = ExchangeWidget<IpAddressWidget>(dx, id);
  if (ip == nullptr) {
    return;
  }
  if (dx->m_bSaveAndValidate) {
    ip->ReadAddress(&value);
  } else {
    ip->WriteAddress(value);
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  auto* button = ExchangeWidget<QAbstractButton>(dx, id);
  if (button == nullptr) {
    return;
  }
  if (dx->m_bSaveAndValidate) {
    value = button->isChecked() ? 1 : 0;
  } else {
    button->setChecked(value == 1);
  }
}

}  // namespace platform
