#pragma once
// Dialog built from a template table, run modally (DoModal) or modelessly (Create). The
// framework's sequence: create the window and controls, OnInitDialog (whose base runs
// UpdateData(FALSE) through DoDataExchange), run, and on the way out OnDestroy once before
// the window is deleted. Enter anywhere is OnOK (a focused push button is clicked instead),
// Escape is OnCancel, a close request (Alt+F4, window manager) is WM_CLOSE -> OnClose.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>

#include "gui/platform/DialogTemplate.h"
#include "gui/platform/Wnd.h"
#include "gui/platform/X11WindowPosition.h"

class QDialog;

namespace platform {

class CDialog;
class CIPAddressCtrl;

struct CDataExchange {
  CDialog* m_pDlgWnd = nullptr;
  BOOL m_bSaveAndValidate = FALSE;  // TRUE: controls to members
};

class CDialog : public CWnd {
 public:
  explicit CDialog(const DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
  ~CDialog() override;

  // Modal run; answers the EndDialog result (-1 when the window could not be made).
  virtual INT_PTR DoModal();
  // Modeless: makes the window and controls, runs OnInitDialog and shows it.
  BOOL Create();
  // Ends the run: the modal loop returns `result`; a modeless dialog is hidden. Once the run
  // has ended, further calls change nothing.
  void EndDialog(int result);
  BOOL IsDialogEnded() const { return m_ended; }
  INT_PTR GetDialogResult() const { return m_result; }

  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* dx);
  virtual BOOL OnInitDialog();
  virtual void OnOK();      // base: UpdateData(TRUE), EndDialog(IDOK)
  virtual void OnCancel();  // base: EndDialog(IDCANCEL)
  void OnClose() override;  // base: EndDialog(IDCANCEL)
  virtual HICON OnQueryDragIcon();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCmdMsg(UINT code, int id, NMHDR* nm, LRESULT* result) override;
  BOOL OnEraseBkgnd(CDC& dc) override;  // base: fills with the button-face colour
  BOOL DestroyWindow() override;

  QDialog* GetDialogWidget() const;

  // Window moves started by WM_NCLBUTTONDOWN/HTCAPTION; how many of them the system took
  // over; and whether a move by hand is in progress (the window follows the mouse until the
  // button is released), which happens only where the system offers no move.
  int GetMoveStartCount() const { return m_moveStarts; }
  int GetSystemMoveCount() const { return m_systemMoves; }
  bool IsMoveInProgress() const;

 private:
  friend class DialogWidget;
  bool CreateDialogWindow();
  void DestroyDialogWindow();
  void StartWindowMove(LPARAM clientPoint);
  bool StartSystemMove(QPoint screenPoint);
  void FocusFirstTabStop();
  bool HandleDialogKey(QWidget* focus, int key);

  const DialogTemplate& m_template;
  CWnd* m_parent;
  QDialog* m_dialog = nullptr;
  // Keeps the window's position true where a window manager does not say it (X11).
  std::unique_ptr<X11PositionKeeper> m_positionKeeper;
  HFONT m_dialogFont = nullptr;
  bool m_modal = false;
  bool m_ended = false;
  bool m_ending = false;
  INT_PTR m_result = -1;
  int m_moveStarts = 0;
  int m_systemMoves = 0;
};

// Where a modal dialog without a position of its own opens on a screen's available area:
// centred, but with its top edge and its top right corner inside the area, also when the
// window is larger than the area (at a large scale factor).
QPoint OpeningPosition(const QRect& area, const QSize& size);

// Data exchange helpers.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);  // subclasses the template's widget
void DDX_IPAddress(CDataExchange* dx, int id, DWORD& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

}  // namespace platform
