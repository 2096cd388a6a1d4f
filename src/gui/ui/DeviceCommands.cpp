// The dialog's device-configuration commands: Modify IP, the address probe, the DHCP switch,
// the web page and the hand-off to the client program.
#include <QDir>

#include "core/config/DottedQuad.h"
#include "core/config/ModifyRequest.h"
#include "core/config/ProbeAddress.h"
#include "core/config/WebAddress.h"
#include "core/discovery/ReplyDecoder.h"
#include "gui/platform/MessageBox.h"
#include "core/settings/ProfileIni.h"
#include "gui/platform/UrlOpener.h"
#include "gui/platform/X11Messages.h"
#include "gui/res/DialogTemplate102.h"
#include "gui/ui/VarnelDlg.h"

using namespace platform;

namespace {

int ShowMessage(CVarnelDlg* owner, const QString& text, UINT buttons) {
  return MessageBoxW(owner, text, owner->m_settings.title, buttons | MB_ICONWARNING);
}

}  // namespace

void CVarnelDlg::OnModifyIp() {
  ReadAddressFields();
  if (RefuseModifyOfOnvifRow()) return;
  const CWnd* newIpField = GetDlgItem(IDC_NEW_IP);
  const bool addressesEnabled = newIpField != nullptr && newIpField->IsWindowEnabled();
  const ModifyDecision decision = CheckModify(m_newIp, m_subnetMask, m_gateway, addressesEnabled);
  if (decision.gatewayCompleted) {
    m_gateway = decision.gateway;
    WriteAddressFields();
  }
  // An address no device can use gets the same answer as a fourth octet of 0 or 255.
  if (decision.verdict == ModifyVerdict::InvalidNewIp ||
      decision.verdict == ModifyVerdict::Unusable) {
    ShowMessage(this, QString::fromLatin1(kInvalidIpAddressText), MB_OK);
    return;
  }
  if (decision.verdict == ModifyVerdict::AskSegment) {
    if (ShowMessage(this, QString::fromLatin1(kGatewaySegmentQuestion), MB_OKCANCEL) != IDOK) {
      return;
    }
  }
  // An address added since the last search gets the request too.
  m_discovery.RefreshInterfaceSockets();
  const discovery::ModifyRequest request =
      BuildModifyRequest(m_oldIp, m_newIp, m_subnetMask, m_gateway, m_useDhcp, addressesEnabled);
  m_discovery.SendOnEverySocket(request);
}

void CVarnelDlg::OnPing() {
  ReadAddressFields();
  const std::string text = FormatDottedQuad(m_newIp);
  const ProbeResult probe = ProbeAddress(text.c_str());
  switch (probe.verdict) {
    case ProbeVerdict::Taken:
      ShowMessage(this, QString::fromLatin1(kAddressTakenText), MB_OK);
      break;
    case ProbeVerdict::Free:
      ShowMessage(this, QString::fromLatin1(kAddressAvailableText), MB_OK);
      break;
    case ProbeVerdict::Unprobed:
      // Nothing is known of the address: never "available".
      ShowMessage(this,
                  QString::fromLatin1(kAddressUncheckedText) + QStringLiteral("\n") +
                      QString::fromStdString(probe.reason),
                  MB_OK);
      break;
  }
}

void CVarnelDlg::OnUseDhcp() {
  // The value before the click: the box has already changed, the member not yet.
  ShowMessage(this, QString::number(m_useDhcp), MB_OK);
  ReadAddressFields();
  const BOOL enable = m_useDhcp == 0 ? TRUE : FALSE;
  for (const int id : {IDC_NEW_IP, IDC_SUBNET_MASK, IDC_GATEWAY}) {
    if (CWnd* control = GetDlgItem(id)) control->EnableWindow(enable);
  }
}

void CVarnelDlg::OpenWebPageOfRow(int row) {
  // The cells came from the network: only a plain address and port are opened.
  const auto url = BuildWebAddress(m_deviceList.GetItemText(row, COL_IP_ADDRESS),
                                   m_deviceList.GetItemText(row, COL_HTTP_PORT));
  if (url) OpenUrl(*url);
}

void CVarnelDlg::OnDblclkDeviceList(NMHDR*, LRESULT* result) {
  CPoint point = GetMessagePoint();
  m_deviceList.ScreenToClient(&point);
  const int row = m_deviceList.HitTest(point);
  if (row >= 0) OpenWebPageOfRow(row);
  *result = 0;
}

void CVarnelDlg::OnOpenWeb() {
  for (int row = m_deviceList.GetNextItem(-1, LVNI_SELECTED); row >= 0;
       row = m_deviceList.GetNextItem(row, LVNI_SELECTED)) {
    OpenWebPageOfRow(row);
  }
}

void CVarnelDlg::OnAddToClient() {
  char16_t title[256] = {};
  const QString iniPath = QDir::current().filePath(QStringLiteral("config.ini"));
  if (GetPrivateProfileStringW(QStringLiteral("STRING"), QStringLiteral("client"), QString(),
                               title, 255, iniPath) == 0) {
    const QString fallback = QStringLiteral(" Pallex");
    std::copy(fallback.utf16(), fallback.utf16() + fallback.size() + 1, title);
  }
  const std::unique_ptr<MessageWindow> client = FindWindowW(QString::fromUtf16(title));
  if (!client) return;
  for (int row = m_deviceList.GetNextItem(-1, LVNI_SELECTED); row >= 0;
       row = m_deviceList.GetNextItem(row, LVNI_SELECTED)) {
    const WPARAM address = ParseDottedQuad(m_deviceList.GetItemText(row, COL_IP_ADDRESS));
    const RowRecord* record = m_deviceList.GetRowRecord(row);
    // The message carries a native device's data only.
    if (record != nullptr && !record->IsNative()) continue;
    const LPARAM deviceInfo = record != nullptr ? static_cast<LPARAM>(record->row.deviceInfo) : 0;
    PostMessageW(client.get(), WM_ADD_DEVICE, address, deviceInfo);
  }
}
