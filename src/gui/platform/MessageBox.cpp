#include "gui/platform/MessageBox.h"
#include "gui/platform/MessageBoxSeam.h"

#include <QMessageBox>
#include <QWidget>
#include <utility>

#include "gui/platform/Wnd.h"

namespace platform {
namespace {

MessageBoxHook g_hook;

}  // namespace

int MessageBoxW(CWnd* owner, const QString& text, const QString& caption, UINT type) {
  if (g_hook) {
    return g_hook(MessageBoxCall{text, caption, type});
  }
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0xF0) {
    case 0x10:
      icon = QMessageBox::Critical;
      break;
    case 0x20:
      icon = QMessageBox::Question;
      break;
    case 0x30:
      icon = QMessageBox::Warning;
      break;
    case 0x40:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  const bool okCancel = (type & 0xF) == MB_OKCANCEL;
  QMessageBox box(icon, caption, text,
                  okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
                  owner != nullptr ? owner->GetWidget() : nullptr);
  box.setTextFormat(Qt::PlainText);  // texts are shown, never interpreted
  box.setEscapeButton(okCancel ? QMessageBox::Cancel : QMessageBox::Ok);
  if (owner != nullptr && owner->GetWidget() != nullptr) {
    // Centred on the owner by the window layer's own geometry: the toolkit's placement goes
    // through the native window's position, which a reparenting window manager can leave at
    // 0, 0, and the box would open away from the window.
    CRect area;
    owner->GetWindowRect(&area);
    box.adjustSize();
    box.move(area.ToQRect().center() - QPoint(box.width() / 2, box.height() / 2));
  }
  const int answer = box.exec();
  return answer == QMessageBox::Ok ? IDOK : IDCANCEL;
}

void SetMessageBoxHook(MessageBoxHook hook) { g_hook = std::move(hook); }

ScopedMessageBoxRecorder::ScopedMessageBoxRecorder(std::deque<int> answers)
    : m_answers(std::move(answers)) {
  SetMessageBoxHook([this](const MessageBoxCall& call) {
    m_calls.push_back(call);
    if (m_answers.empty()) {
      return IDOK;
    }
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  });
}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder() { SetMessageBoxHook(nullptr); }

}  // namespace platform
