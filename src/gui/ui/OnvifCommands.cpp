// The window's ONVIF discovery: a WS-Discovery engine beside the native one, its sightings
// listed in the same device list, and what the device commands do on a row of ONVIF alone:
// Modify IP asks for the device's credentials and changes its address over ONVIF.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>

#include "core/config/DottedQuad.h"
#include "core/config/ProbeAddress.h"
#include "core/onvif/DeviceService.h"
#include "core/onvif/OnvifChange.h"
#include "core/onvif/OnvifRow.h"
#include "core/onvif/OnvifWindowText.h"
#include "core/platform/WindowMessage.h"
#include "core/settings/AppSettings.h"
#include "gui/platform/CredentialsDialog.h"
#include "gui/platform/MessageBox.h"
#include "gui/ui/VarnelDlg.h"

using namespace platform;

// What the change of an ONVIF device's address came to, for the window's thread.
struct OnvifChangeResult {
  bool sent = false;  // the calls went to the device
  const char* words = "";
  std::string detail;  // the reason, as telvio-cli words it
};

namespace {

struct OnvifChangeJob {
  std::uint32_t oldIp = 0, newIp = 0;
  int prefix = 24;
  std::uint32_t gateway = 0;  // 0: left as it is
  const onvif::Credentials* credentials = nullptr;
  std::chrono::milliseconds findWait, verifyWait;
};

const char* WordsOf(onvif::OnvifVerdict verdict) {
  switch (verdict) {
    case onvif::OnvifVerdict::Verified:
      return "verified";
    case onvif::OnvifVerdict::NeedsCredentials:
    case onvif::OnvifVerdict::NotAuthorized:
      return kOnvifRefusedCredentialsStatus;
    case onvif::OnvifVerdict::CallFailed:
      return kOnvifCallFailedStatus;
    case onvif::OnvifVerdict::NoInterface:
      return kOnvifNoInterfaceStatus;
    case onvif::OnvifVerdict::StillAtOld:
      return "still at old IP";
    case onvif::OnvifVerdict::Reverted:
      return kOnvifRevertedStatus;
    case onvif::OnvifVerdict::NotSeenAtNew:
      return "not seen at new IP";
    case onvif::OnvifVerdict::OtherAtNew:
      return "another device at new IP";
    case onvif::OnvifVerdict::InterfacesDisagree:
      return kOnvifInterfacesStatus;
  }
  return kOnvifCallFailedStatus;
}

// The checks telvio-cli makes before it sends (one device at OLD, none other at NEW, nothing
// answering at NEW), then the calls and the check of the change. `sending` is called as the
// calls begin.
void RunOnvifChange(const OnvifChangeJob& job, const std::atomic<bool>& stop,
                    const std::function<void()>& sending, OnvifChangeResult* result) {
  const std::vector<onvif::Sighting> found =
      onvif::DiscoverEndpoints(job.findWait, {}, nullptr, &stop);
  if (stop.load()) return;
  const onvif::Sighting* device = nullptr;
  switch (onvif::CheckSightings(found, job.oldIp, job.newIp, &device, &result->detail)) {
    case onvif::SightingsCheck::Ready:
      break;
    case onvif::SightingsCheck::NoneAtOld:
      result->words = kOnvifNoneAtOldStatus;
      return;
    case onvif::SightingsCheck::SeveralAtOld:
      result->words = kOnvifSeveralAtOldStatus;
      return;
    case onvif::SightingsCheck::InUseAtNew:
      result->words = "another device at new IP";
      return;
  }
  const std::string newText = FormatDottedQuad(job.newIp);
  if (job.newIp != job.oldIp) {
    // The device itself holds its own address: only a new one is probed.
    const ProbeResult probe = ProbeAddresses({job.newIp}).front();
    if (probe.verdict == ProbeVerdict::Taken) {
      result->words = kOnvifNewTakenStatus;
      result->detail = "new address " + newText + " is taken; nothing was sent";
      return;
    }
    if (probe.verdict == ProbeVerdict::Unprobed) {
      std::cerr << "telvio: new address " << newText << " was not probed: " << probe.reason
                << "; whether a host holds it is not known\n";
    }
  }
  if (stop.load()) return;
  onvif::OnvifChangeRequest request;
  request.device = *device;
  request.oldIp = job.oldIp;
  request.newIp = job.newIp;
  request.prefix = job.prefix;
  if (job.gateway != 0) request.gateway = job.gateway;
  request.credentials = job.credentials;
  request.verifyWait = job.verifyWait;
  request.stop = &stop;
  onvif::OnvifChangeHooks hooks;
  hooks.step = [&](const char* step) {
    if (std::strcmp(step, "reading") == 0) sending();
  };
  const onvif::OnvifChangeOutcome outcome = onvif::ChangeOnvifAddress(request, hooks);
  result->sent = true;
  result->words = WordsOf(outcome.verdict);
  result->detail = outcome.detail;
}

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

bool CVarnelDlg::ModifyOnvifRow(bool addressesEnabled) {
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
  const auto prefix = onvif::PrefixOfMask(m_subnetMask);
  if (!addressesEnabled || m_useDhcp != 0 || !prefix) {
    MessageBoxW(this, QString::fromLatin1(kOnvifDhcpText), m_settings.title,
                MB_OK | MB_ICONWARNING);
    return true;
  }
  // A user name is remembered per site: the network of OLD under the Mask field.
  const std::string site =
      FormatDottedQuad(m_oldIp & m_subnetMask) + "/" + std::to_string(*prefix);
  const AppSettings settings(AppSettings::DefaultPath());
  const std::string remembered =
      settings.GetProfileString(ONVIF_USERS_SECTION, site).value_or(std::string());
  std::optional<CredentialsAnswer> answer =
      AskCredentials(this, m_settings.title, oldIp, site, QString::fromStdString(remembered),
                     !remembered.empty());
  if (!answer) return true;  // cancelled: nothing is sent
  // A saved password is found again by its user name, so saving it keeps the name too.
  const std::string keep = answer->rememberUser || answer->savePassword
                               ? answer->credentials.user
                               : std::string();
  if (keep != remembered) {
    const std::pair<std::string, std::string> entry{site, keep};
    if (!settings.WriteProfileStrings(ONVIF_USERS_SECTION, {&entry, 1})) {
      std::cerr << "telvio: the user name for " << site << " could not be saved in "
                << settings.path() << "\n";
    }
  }
  auto credentials = std::make_shared<onvif::Credentials>(std::move(answer->credentials));
  const QString newIp = QString::fromStdString(FormatDottedQuad(m_newIp));
  m_sentText = QStringLiteral("Sent: %1 -> %2").arg(oldIp, newIp);
  m_notSentText = QStringLiteral("Not sent: %1 -> %2").arg(oldIp, newIp);
  ShowStatus(QStringLiteral("Checking: %1 -> %2").arg(oldIp, newIp));
  StartOnvifChange(m_oldIp, m_newIp, *prefix, m_gateway, std::move(credentials));
  return true;
}

void CVarnelDlg::StartOnvifChange(std::uint32_t oldIp, std::uint32_t newIp, int prefix,
                                  std::uint32_t gateway,
                                  std::shared_ptr<onvif::Credentials> credentials) {
  StopChangeCheck(true);  // one check or change at a time, numbered alike
  const std::uint64_t number = ++m_checkNumber;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  m_checkStop = stop;
  auto result = std::make_shared<OnvifChangeResult>();
  m_onvifResult = result;
  platform::HWND window = GetSafeHwnd();
  m_check = std::thread([=, findWait = m_onvifFindWait, verifyWait = m_verifyWait] {
    OnvifChangeJob job{oldIp, newIp, prefix, gateway, credentials.get(), findWait, verifyWait};
    RunOnvifChange(job, *stop, [&] {
      platform::PostMessageW(window, WM_ONVIF_CHANGE_SENT, static_cast<WPARAM>(number), 0);
    }, result.get());
    credentials->password.Wipe();
    if (stop->load()) return;  // nobody waits for it any more
    platform::PostMessageW(window, WM_ONVIF_CHANGE_VERDICT, static_cast<WPARAM>(number), 0);
  });
}

void CVarnelDlg::OnOnvifChangeSent(WPARAM change) {
  if (change != m_checkNumber || !m_statusShown) return;
  ShowStatus(m_sentText);
}

void CVarnelDlg::OnOnvifChangeVerdict(WPARAM change) {
  if (change != m_checkNumber || !m_statusShown) return;  // a newer status, or none, stands
  if (m_check.joinable()) m_check.join();  // it has posted: it ends now
  const std::shared_ptr<OnvifChangeResult> result = std::move(m_onvifResult);
  if (!result) return;
  // The title band has room for the words; the whole reason goes where the CLI's would.
  if (!result->detail.empty()) std::cerr << "telvio: " << result->detail << "\n";
  ShowStatus((result->sent ? m_sentText : m_notSentText) + QStringLiteral(": ") +
             QString::fromLatin1(result->words));
}
