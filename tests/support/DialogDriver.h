#pragma once
// Drives the main dialog in tests: opens it modelessly, pumps the event loop, clicks rows and
// buttons with real input events, reads cells.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "core/discovery/Datagrams.h"
#include "gui/ui/VarnelDlg.h"
#include "support/Replies.h"

class QAbstractItemView;

namespace testsupport {

using namespace std::chrono_literals;

// Processes events until pred() holds or the timeout passes; answers pred().
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s);
// Processes events for a while.
void PumpFor(std::chrono::milliseconds duration);

// The main dialog, created and shown modelessly, closed (through WM_CLOSE) on destruction.
std::unique_ptr<CVarnelDlg> OpenMainDialog(DialogSettings settings = {});

QAbstractItemView* ListView(CSortListCtrl& list);
// A real left click (or double click) on a row's IP address cell.
void ClickRow(CSortListCtrl& list, int row, bool doubleClick = false);
// A real left click (or double click) in the list's empty area below the last row; fails the
// calling test when a row lies under that point.
void ClickBelowRows(CSortListCtrl& list, bool doubleClick = false);
void ClickButton(CVarnelDlg& dialog, int id);
// Sets an address control's value as typed (the control's own setter).
void SetAddressField(CVarnelDlg& dialog, int id, const char* dottedQuad);
QString AddressFieldText(CVarnelDlg& dialog, int id);
QString Cell(CSortListCtrl& list, int row, int column);
// Row of the given IP address text, or -1.
int FindRow(CSortListCtrl& list, const QString& ip);

// Queues the replies as the receive thread would, one WM_DEVICE_REPLY each, and pumps until
// the dialog has taken them all.
void Inject(CVarnelDlg& dialog, const discovery::SearchReply& reply);
void InjectAndDrain(CVarnelDlg& dialog, std::initializer_list<Reply> replies);

}  // namespace testsupport
