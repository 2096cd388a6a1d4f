#include "support/DialogDriver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "core/config/DottedQuad.h"
#include "gui/res/DialogTemplate102.h"
#include "support/DiscoveryEngineAccess.h"

namespace testsupport {

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeout.count()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(1);
  }
  return true;
}

void PumpFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(1);
  }
}

std::unique_ptr<CVarnelDlg> OpenMainDialog(DialogSettings settings) {
  auto dialog = std::make_unique<CVarnelDlg>(std::move(settings));
  dialog->Create();
  QCoreApplication::processEvents();
  return dialog;
}

QAbstractItemView* ListView(CSortListCtrl& list) {
  return qobject_cast<QAbstractItemView*>(list.GetWidget());
}

namespace {

void ClickViewport(QAbstractItemView* view, QPoint point, bool doubleClick) {
  if (doubleClick) {
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point);
  } else {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
  }
  QCoreApplication::processEvents();
}

}  // namespace

void ClickRow(CSortListCtrl& list, int row, bool doubleClick) {
  QAbstractItemView* view = ListView(list);
  ClickViewport(view, view->visualRect(view->model()->index(row, 3)).center(), doubleClick);
}

void ClickBelowRows(CSortListCtrl& list, bool doubleClick) {
  QAbstractItemView* view = ListView(list);
  const QPoint point(20, view->viewport()->height() - 3);
  EXPECT_FALSE(view->indexAt(point).isValid()) << "a row lies under the point";
  ClickViewport(view, point, doubleClick);
}

void ClickButton(CVarnelDlg& dialog, int id) {
  auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id)->GetWidget());
  QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::processEvents();
}

namespace {

DWORD* AddressMember(CVarnelDlg& dialog, int id) {
  switch (id) {
    case IDC_OLD_IP:
      return &dialog.m_oldIp;
    case IDC_NEW_IP:
      return &dialog.m_newIp;
    case IDC_SUBNET_MASK:
      return &dialog.m_subnetMask;
    case IDC_GATEWAY:
      return &dialog.m_gateway;
    default:
      return nullptr;
  }
}

}  // namespace

// Through the dialog's own whole-form transfers, as a handler would: the other fields keep
// what they show.
void SetAddressField(CVarnelDlg& dialog, int id, const char* dottedQuad) {
  dialog.ReadAddressFields();
  *AddressMember(dialog, id) = ParseDottedQuad(QString::fromLatin1(dottedQuad));
  dialog.WriteAddressFields();
}

QString AddressFieldText(CVarnelDlg& dialog, int id) {
  dialog.ReadAddressFields();
  return QString::fromStdString(FormatDottedQuad(*AddressMember(dialog, id)));
}

QString Cell(CSortListCtrl& list, int row, int column) { return list.GetItemText(row, column); }

int FindRow(CSortListCtrl& list, const QString& ip) {
  for (int row = 0; row < list.GetItemCount(); ++row) {
    if (list.GetItemText(row, 3) == ip) return row;
  }
  return -1;
}

void Inject(CVarnelDlg& dialog, const discovery::SearchReply& reply) {
  DiscoveryEngineAccess::Queue(dialog.m_discovery, reply);
  platform::PostMessageW(dialog.GetSafeHwnd(), discovery::WM_DEVICE_REPLY, 0, 0);
}

void InjectAndDrain(CVarnelDlg& dialog, std::initializer_list<Reply> replies) {
  for (const Reply& r : replies) Inject(dialog, MakeReply(r));
  PumpUntil([&] { return dialog.m_discovery.QueuedReplyCount() == 0; });
  QCoreApplication::processEvents();
}

}  // namespace testsupport
