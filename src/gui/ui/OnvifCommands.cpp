// The window's ONVIF discovery: a WS-Discovery engine beside the native one, its sightings
// listed in the same device list, and what the device commands do on a row of ONVIF alone.
#include <algorithm>

#include "core/config/DottedQuad.h"
#include "core/onvif/OnvifRow.h"
#include "core/settings/AppSettings.h"
#include "gui/platform/MessageBox.h"
#include "gui/ui/VarnelDlg.h"

using namespace platform;

namespace {

// Sightings listed per message: a burst of answers is listed in batches, each well within a
// frame, with the window's other messages handled in between.
constexpr std::size_t ONVIF_SIGHTINGS_PER_MESSAGE = 256;

}  // namespace

void CVarnelDlg::StartOnvifDiscovery(const AppSettings& settings, std::size_t rowLimit,
                                     std::vector<std::string>* problems) {
  std::string problem;
  m_protocols = ReadWindowProtocols(settings, &problem);
  if (!problem.empty()) problems->push_back(problem);
  if (!SearchesOnvif(m_protocols)) return;
  m_onvif = std::make_unique<onvif::WsDiscoveryEngine>();
  m_onvif->SetQueueLimit(rowLimit);
  // Without a thread no answer is heard; the native search goes on alone.
  if (!m_onvif->Start(GetSafeHwnd())) m_onvif.reset();
}

void CVarnelDlg::ProbeOnvif() {
  if (!m_onvif) return;
  // Sightings of the last search still queued belong to the emptied list.
  m_onvif->TakeSightings();
  m_onvif->ForgetReported();
  m_onvif->Probe();
}

void CVarnelDlg::StopOnvifDiscovery() {
  if (m_onvif) m_onvif->Stop();
}

void CVarnelDlg::ProcessOnvifSightings() {
  if (!m_onvif) return;
  for (const onvif::Sighting& sighting : m_onvif->TakeSightings(ONVIF_SIGHTINGS_PER_MESSAGE)) {
    // The list shows what answered this search: a Bye takes no row away.
    if (sighting.kind == onvif::MessageKind::Bye) continue;
    m_deviceList.AddOnvif(onvif::OnvifRecord(sighting, 0));
  }
  CountChanged();
}

bool CVarnelDlg::RefuseModifyOfOnvifRow() {
  // The Old IP field names the device, as for the native request.
  const QString oldIp = QString::fromStdString(FormatDottedQuad(m_oldIp));
  const RowRecord* onvifOnly = nullptr;
  for (int row = 0; row < m_deviceList.GetItemCount(); ++row) {
    const RowRecord* record = m_deviceList.GetRowRecord(row);
    if (record == nullptr || record->row.cells[COL_IP_ADDRESS] != oldIp) continue;
    // A native device at the address takes the request as before.
    if (record->IsNative()) return false;
    onvifOnly = record;
  }
  if (onvifOnly == nullptr) return false;
  MessageBoxW(this,
              QStringLiteral("The device at %1 answers only ONVIF discovery. Telvio cannot "
                             "change its address yet; nothing was sent.")
                  .arg(oldIp),
              m_settings.title, MB_OK | MB_ICONWARNING);
  return true;
}
