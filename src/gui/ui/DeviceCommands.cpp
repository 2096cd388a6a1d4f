// The dialog's device-configuration commands: Modify IP, the address probe, the DHCP switch,
// the web page and the hand-off to the client program.
#include <QDir>

#include "core/config/DottedQuad.h"
#include "core/config/ModifyRequest.h"
#include "core/config/ProbeAddress.h"
#include "core/config/WebAddress.h"
#include "core/discovery/ReplyDecoder.h"
#include "core/search/ReplySightings.h"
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
  const CWnd* newIpField = GetDlgItem(IDC_NEW_IP);
  const bool addressesEnabled = newIpField != nullptr && newIpField->IsWindowEnabled();
  // A blank GateWay field reads as 0.0.0.0.
  const ModifyDecision decision =
      CheckModify(m_newIp, m_subnetMask, m_gateway == 0 ? std::nullopt : std::optional(m_gateway),
                  addressesEnabled);
  if (decision.gatewayCompleted) {
    m_gateway = decision.gateway;
    WriteAddressFields();
  }
  // An address no device can use gets the same answer as a fourth octet of 0 or 255, and
  // the rule it breaks on a second line.
  if (decision.verdict == ModifyVerdict::InvalidNewIp ||
      decision.verdict == ModifyVerdict::Unusable) {
    ShowMessage(this,
                QString::fromLatin1(kInvalidIpAddressText) + QStringLiteral("\n") +
                    QString::fromStdString(decision.reason),
                MB_OK);
    return;
  }
  if (decision.verdict == ModifyVerdict::AskSegment) {
    if (ShowMessage(this, QString::fromLatin1(kGatewaySegmentQuestion), MB_OKCANCEL) != IDOK) {
      return;
    }
  }
  if (ModifyOnvifRow(addressesEnabled)) return;
  // The request names only the old address: every device that answers there takes it.
  const QString oldText = QString::fromStdString(FormatDottedQuad(m_oldIp));
  const int fieldsRow = FieldsRow();
  const std::size_t devices = m_deviceList.DevicesAt(
      fieldsRow >= 0 ? m_deviceList.GetItemText(fieldsRow, COL_IP_ADDRESS) : oldText);
  if (devices > 1) {
    const QString change =
        addressesEnabled
            ? QStringLiteral("take the new address %1")
                  .arg(QString::fromStdString(FormatDottedQuad(m_newIp)))
            : QStringLiteral("switch to DHCP");
    const QString question =
        QStringLiteral("%1 devices answer at %2. Every one of them will %3. Modify them all?")
            .arg(devices)
            .arg(oldText, change);
    if (ShowMessage(this, question, MB_OKCANCEL) != IDOK) return;
  }
  // An address added since the last search gets the request too.
  m_discovery.RefreshInterfaceSockets();
  const discovery::ModifyRequest request =
      BuildModifyRequest(m_oldIp, m_newIp, m_subnetMask, m_gateway, m_useDhcp, addressesEnabled);
  m_discovery.SendOnEverySocket(request);

  // Said beside the skin's name, then checked in the background as telvio-cli checks it.
  const bool dhcp = !addressesEnabled || m_useDhcp != 0;
  m_sentText = QStringLiteral("Sent: %1 -> %2")
                   .arg(oldText, dhcp ? QStringLiteral("DHCP")
                                      : QString::fromStdString(FormatDottedQuad(m_newIp)));
  // The device is the one of the fields' row, or the first listed at OLD.
  QString macText;
  QString rowMask;
  if (fieldsRow >= 0) {
    macText = m_deviceList.GetItemText(fieldsRow, COL_MAC);
    rowMask = m_deviceList.GetItemText(fieldsRow, COL_SUBNET_MASK);
  } else if (const auto macs = m_deviceList.GetTable().MacsAt(oldText); !macs.empty()) {
    macText = macs.front();
  }
  const auto mac = search::MacFromText(macText.toStdString());
  // A change of the gateway alone, or to DHCP, shows in no reply; a fixed source port is the
  // window's own, which a second set of sockets cannot bind.
  const bool gatewayOnly = m_oldIp == m_newIp && (rowMask.isEmpty() ||
                                                  ParseDottedQuad(rowMask) == m_subnetMask);
  if (dhcp || gatewayOnly || !mac || m_sourcePortFixed) {
    StopChangeCheck(false);
    ++m_checkNumber;
    ShowStatus(m_sentText + QStringLiteral(": cannot be verified"));
    return;
  }
  ShowStatus(m_sentText);
  StartChangeCheck(m_oldIp, m_newIp, m_subnetMask, *mac);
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
