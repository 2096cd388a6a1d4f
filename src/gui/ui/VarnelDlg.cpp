#include "gui/ui/VarnelDlg.h"

#include <QDialog>
#include <QTimer>
#include <iostream>

#include "core/config/DottedQuad.h"
#include "core/config/ModifyRequest.h"
#include "core/config/ReplyLimit.h"
#include "core/discovery/NetworkSettings.h"
#include "core/search/ChangeCheck.h"
#include "core/settings/AppSettings.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/X11Messages.h"
#include "gui/res/DialogTemplate102.h"
#include "gui/res/Resources.h"

using namespace platform;

CVarnelDlg::CVarnelDlg(DialogSettings settings)
    : CDialog(MainDialogTemplate()),
      m_settings(std::move(settings)),
      m_subnetMask(ParseDottedQuad(QStringLiteral("255.255.255.0"))) {
  InitTelvioResources();
  m_icon = LoadIconResource(IDI_APP_ICON);
}

// Members go in reverse order of declaration; the engine has shut down by then (OnDestroy),
// and its destructor makes sure of it otherwise.
CVarnelDlg::~CVarnelDlg() { StopChangeCheck(true); }

const MessageMap* CVarnelDlg::GetMessageMap() const {
  static const MessageMap map{
      CDialog::GetMessageMap(),
      {
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_SEARCH, &CVarnelDlg::OnSearch),
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_ADD, &CVarnelDlg::OnAddToClient),
          MapNotify<CVarnelDlg>(NM_DBLCLK, IDC_DEVICE_LIST, &CVarnelDlg::OnDblclkDeviceList),
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_OPEN_WEB, &CVarnelDlg::OnOpenWeb),
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_MODIFY_IP, &CVarnelDlg::OnModifyIp),
          MapNotify<CVarnelDlg>(NM_CLICK, IDC_DEVICE_LIST, &CVarnelDlg::OnClickDeviceList),
          MapNotify<CVarnelDlg>(LVN_ITEMCHANGED, IDC_DEVICE_LIST,
                                &CVarnelDlg::OnItemChangedDeviceList),
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_USE_DHCP, &CVarnelDlg::OnUseDhcp),
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_PING, &CVarnelDlg::OnPing),
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_CLOSE, &CVarnelDlg::OnCloseButton),
          MapCommand<CVarnelDlg>(BN_CLICKED, IDC_MINIMIZE, &CVarnelDlg::OnMinimizeButton),
      }};
  return &map;
}

void CVarnelDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_DEVICE_LIST, m_deviceList);
  DDX_IPAddress(dx, IDC_OLD_IP, m_oldIp);
  DDX_IPAddress(dx, IDC_NEW_IP, m_newIp);
  DDX_IPAddress(dx, IDC_SUBNET_MASK, m_subnetMask);
  DDX_IPAddress(dx, IDC_GATEWAY, m_gateway);
  DDX_Check(dx, IDC_USE_DHCP, m_useDhcp);
  DDX_Control(dx, IDC_CLOSE, m_closeButton);
  DDX_Control(dx, IDC_TITLE, m_titleLabel);
  DDX_Control(dx, IDC_MINIMIZE, m_minimizeButton);
}

BOOL CVarnelDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  SetIcon(m_icon, TRUE);
  SetIcon(m_icon, FALSE);

  SetWindowTextW(QStringLiteral("Telvio"));
  GetDlgItem(IDC_SEARCH)->SetWindowTextW(QStringLiteral("Search"));
  GetDlgItem(IDC_MODIFY_IP)->SetWindowTextW(QStringLiteral("Modify IP"));
  GetDlgItem(IDC_LABEL_GATEWAY)->SetWindowTextW(QStringLiteral("GateWay:"));
  GetDlgItem(IDC_LABEL_SUBNET_MASK)->SetWindowTextW(QStringLiteral("Subnet Mask:"));
  GetDlgItem(IDC_LABEL_NEW_IP)->SetWindowTextW(QStringLiteral("New IP:"));
  GetDlgItem(IDC_LABEL_OLD_IP)->SetWindowTextW(QStringLiteral("Old IP:"));

  // Locks first, flags cleared, columns ready: only then may replies arrive.
  m_discovery.InitializeDiscovery();
  const platform::AppSettings settings(platform::AppSettings::DefaultPath());
  std::vector<std::string> problems;
  std::string sourcePortProblem;
  discovery::SocketSettings sockets =
      discovery::WindowSocketSettings(settings, &problems, &sourcePortProblem);
  const bool fixedPort = sockets.sourcePort != 0;
  m_sourcePortFixed = fixedPort;
  m_checkSockets.receiveBuffer = sockets.receiveBuffer;
  m_checkSockets.addresses = sockets.addresses;
  m_discovery.ApplySocketSettings(std::move(sockets));
  std::string rowLimitProblem;
  const std::size_t rowLimit = WindowRowLimit(settings, &rowLimitProblem);
  if (!rowLimitProblem.empty()) problems.push_back(rowLimitProblem);
  StartOnvifDiscovery(settings, rowLimit, &problems);
  for (const std::string& problem : problems) std::cerr << "telvio: " << problem << "\n";
  m_discovery.SetReplyQueueLimit(rowLimit);
  // The list shows the first reply per address: repeats need not be queued.
  m_discovery.SetReplyFilter(discovery::ReplyFilter::FirstPerAddress);
  m_deviceList.SetRowLimit(rowLimit);
  InitDeviceList(m_deviceList, settings);
  m_countTimer = std::make_unique<QTimer>();
  m_countTimer->setSingleShot(true);
  QObject::connect(m_countTimer.get(), &QTimer::timeout, [this] { ShowCount(); });
  m_searchTimer = std::make_unique<QTimer>();
  m_searchTimer->setSingleShot(true);
  QObject::connect(m_searchTimer.get(), &QTimer::timeout, [this] { OnSearchWaitOver(); });
  m_discovery.StartReceiveThread(GetSafeHwnd());
  // A fixed port is bound from the start, so that nothing takes it before the first search.
  if (fixedPort) m_discovery.RefreshInterfaceSockets();

  LOGFONTW titleFont{};
  titleFont.lfHeight = 14;
  SetFaceName(titleFont, QStringLiteral(u"宋体"));
  m_titleFont.CreateFontIndirect(&titleFont);
  m_titleLabel.SetFont(m_titleFont, TRUE);
  m_titleLabel.SetForeColor(RGB(0xFF, 0xFF, 0xFF));

  m_closeButton.MoveWindow(490, 5, SKIN_BUTTON_SIZE, SKIN_BUTTON_SIZE, TRUE);
  m_minimizeButton.MoveWindow(462, 5, SKIN_BUTTON_SIZE, SKIN_BUTTON_SIZE, TRUE);

  HBITMAP closeNormal = LoadBitmapResource(IDB_CLOSE_NORMAL);
  HBITMAP closePressed = LoadBitmapResource(IDB_CLOSE_PRESSED);
  HBITMAP closeHover = LoadBitmapResource(IDB_CLOSE_HOVER);
  m_closeButton.SetStateBitmaps(closeNormal, closePressed, closeHover, nullptr);
  HBITMAP minimizeNormal = LoadBitmapResource(IDB_MINIMIZE_NORMAL);
  HBITMAP minimizePressed = LoadBitmapResource(IDB_MINIMIZE_PRESSED);
  HBITMAP minimizeHover = LoadBitmapResource(IDB_MINIMIZE_HOVER);
  m_minimizeButton.SetStateBitmaps(minimizeNormal, minimizePressed, minimizeHover, nullptr);
  // Screen readers: the two caption buttons by their function, the address controls by their
  // labels, the list by what it lists (its columns and cells are the toolkit's table).
  m_closeButton.SetAccessibleName(QStringLiteral("Close"));
  m_minimizeButton.SetAccessibleName(QStringLiteral("Minimize"));
  const std::pair<int, int> labelled[] = {{IDC_OLD_IP, IDC_LABEL_OLD_IP},
                                          {IDC_NEW_IP, IDC_LABEL_NEW_IP},
                                          {IDC_SUBNET_MASK, IDC_LABEL_SUBNET_MASK},
                                          {IDC_GATEWAY, IDC_LABEL_GATEWAY}};
  for (const auto& [control, label] : labelled) {
    QString name = GetDlgItem(label)->GetWindowTextW();
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    GetDlgItem(control)->SetAccessibleName(name);
    GetDlgItem(control)->SetAccessibleLabel(label);
  }
  m_deviceList.SetAccessibleName(QStringLiteral("Devices"));

  // Reached by Tab, the owner-drawn buttons show the focus like every other control.
  m_closeButton.SetFocusRectVisible(TRUE);
  m_minimizeButton.SetFocusRectVisible(TRUE);

  // A parent program may close us by a window message; it arrives as an X11 client message
  // addressed to this window (on Wayland, to a window of ours on the X display that carries
  // our title). A window destroyed by another client ends the run as the close button does,
  // rather than leaving a process without a window.
  if (QDialog* widget = GetDialogWidget()) {
    m_externalMessages = X11MessageReceiver::ForWindow(
        static_cast<std::uint32_t>(widget->winId()), GetWindowTextW(),
        [this](UINT message, WPARAM wParam, LPARAM lParam) {
          if (message == WM_EXTERNAL_CLOSE) WindowProc(message, wParam, lParam);
        },
        [this] { OnCloseButton(); });
  }
  if (!sourcePortProblem.empty()) {
    MessageBoxW(this, QString::fromStdString(sourcePortProblem), m_settings.title,
                MB_OK | MB_ICONWARNING);
  }
  return TRUE;
}

namespace {

// 131072 as "131,072".
QString GroupedDecimal(std::size_t value) {
  QString digits = QString::number(value);
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u',');
  return digits;
}

}  // namespace

void CVarnelDlg::OnOK() { OnSearch(); }

void CVarnelDlg::OnCancel() {}

void CVarnelDlg::OnSearch() {
  // The engine forgets the addresses of the emptied list first: a reply that arrives in
  // between is then a new row, not a repeat.
  m_discovery.ForgetListedAddresses();
  m_deviceList.RemoveAllRows();
  m_fieldsRowKey = 0;  // the keys of the next rows start again
  m_queueDropsAtSearch = m_discovery.DroppedReplyCount();
  m_dropsReported = false;
  // The status of the last change goes, and a verdict still to come with it.
  StopChangeCheck(false);
  ++m_checkNumber;
  m_statusShown = false;
  m_searchState = SearchState::Running;
  ShowCount();
  if (SearchesNative(m_protocols)) m_discovery.BroadcastSearch();
  ProbeOnvif();
  if (m_searchTimer) m_searchTimer->start(m_searchWait);
}

void CVarnelDlg::OnSearchWaitOver() {
  const bool queued =
      m_discovery.QueuedReplyCount() > 0 || (m_onvif && m_onvif->QueuedCount() > 0);
  if (queued) {
    m_searchTimer->start(WINDOW_COUNT_INTERVAL);
    return;
  }
  m_searchState = SearchState::Finished;
  m_deviceList.ApplyRestoredSort();
  ShowCount();
}

QString CVarnelDlg::TitleBandText() const {
  if (m_statusShown) return QStringLiteral("- ") + m_statusText;
  if (m_searchState == SearchState::None && !m_dropsReported) return {};
  const int rows = m_deviceList.GetItemCount();
  QString text = QStringLiteral("- ");
  if (m_dropsReported) text += QStringLiteral("list full, ");
  text += GroupedDecimal(static_cast<std::size_t>(rows)) +
          (rows == 1 ? QStringLiteral(" device") : QStringLiteral(" devices"));
  if (m_searchState == SearchState::Running) text += QStringLiteral(", searching");
  if (m_searchState == SearchState::Finished) text += QStringLiteral(", search finished");
  return text;
}

void CVarnelDlg::ShowCount() {
  if (m_countTimer) m_countTimer->stop();
  if (m_statusShown) return;  // the status stands until the next search
  const QString text = TitleBandText();
  if (text.isEmpty()) {
    m_titleLabel.ShowWindow(SW_HIDE);
    return;
  }
  ShowTitleBand(text);
}

void CVarnelDlg::CountChanged() {
  if (m_countTimer && !m_countTimer->isActive()) m_countTimer->start(WINDOW_COUNT_INTERVAL);
}

void CVarnelDlg::ShowTitleBand(const QString& text) {
  if (m_titleLabel.GetWindowTextW() != text) m_titleLabel.SetWindowTextW(text);
  if (!m_titleLabel.IsWindowVisible()) {
    m_titleLabel.MoveWindow(LIST_FULL_LABEL_X, LIST_FULL_LABEL_Y, LIST_FULL_LABEL_WIDTH,
                            LIST_FULL_LABEL_HEIGHT, TRUE);
    m_titleLabel.ShowWindow(SW_SHOW);
  }
}

LRESULT CVarnelDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == discovery::WM_DEVICE_REPLY) {
    ProcessDeviceReply();
    return 1;
  }
  if (message == WM_CHANGE_VERDICT) {
    OnChangeVerdict(wParam, lParam);
    return 1;
  }
  if (message == WM_ONVIF_CHANGE_SENT) {
    OnOnvifChangeSent(wParam);
    return 1;
  }
  if (message == WM_ONVIF_CHANGE_VERDICT) {
    OnOnvifChangeVerdict(wParam);
    return 1;
  }
  if (message == onvif::WM_ONVIF_SIGHTING) {
    ProcessOnvifSightings();
    return 1;
  }
  if (message == WM_EXTERNAL_CLOSE && m_settings.softMode) {
    CDialog::OnCancel();
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CVarnelDlg::ProcessDeviceReply() {
  // The last reply's block goes back to the receive thread, which fills it with a later one.
  discovery::ReplyBlock block = m_discovery.TakeReply(std::move(m_spentReply));
  if (!block) return;
  // Within one search the first reply that names an address wins.
  m_deviceList.AddReply(*block);
  m_spentReply = std::move(block);
  ReportDrops();
  CountChanged();
}

std::size_t CVarnelDlg::DroppedReplies() {
  return m_deviceList.GetTable().DroppedCount() +
         (m_discovery.DroppedReplyCount() - m_queueDropsAtSearch);
}

void CVarnelDlg::ReportDrops() {
  if (m_dropsReported || DroppedReplies() == 0) return;
  // The engine drops new devices past the bound before the list is full; it fills with those
  // still queued. Reported once it has, or once nothing is left to take.
  if (!m_deviceList.IsFull() && m_discovery.QueuedReplyCount() > 0) return;
  m_dropsReported = true;
  std::cerr << "telvio: the list holds at most " << m_deviceList.GetRowLimit() << " devices (["
            << platform::SETTINGS_SECTION << "] " << MAX_ROWS_ENTRY
            << "); further devices of this search are not listed\n";
  // A desktop user sees no standard error: the title band's count says it too, until the
  // next search (unless a Modify IP status stands there). The skin draws the program's name
  // at the band's left; the label continues it.
  ShowCount();
}

void CVarnelDlg::ShowStatus(const QString& text) {
  m_statusText = text;
  m_statusShown = true;
  if (m_countTimer) m_countTimer->stop();
  ShowTitleBand(QStringLiteral("- ") + text);
}

void CVarnelDlg::StopChangeCheck(bool join) {
  if (m_checkStop) m_checkStop->store(true);
  if (join && m_check.joinable()) m_check.join();
}

void CVarnelDlg::StartChangeCheck(std::uint32_t oldIp, std::uint32_t newIp, std::uint32_t mask,
                                  std::uint64_t mac) {
  StopChangeCheck(true);  // at most one check at a time; a stopped one ends at once
  const std::uint64_t number = ++m_checkNumber;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  m_checkStop = stop;
  platform::HWND window = GetSafeHwnd();
  m_check = std::thread([=, sockets = m_checkSockets, wait = m_verifyWait] {
    search::ChangeVerifier verifier({{oldIp, newIp, mask, mac}});
    search::ChangeCheckHooks hooks;
    hooks.stop = stop.get();
    std::vector<std::uint32_t> interfaces;
    // The request went out from the window's sockets: the check only searches.
    search::SendAndVerify({}, 0, wait, sockets, verifier, hooks, &interfaces);
    if (stop->load()) return;  // nobody waits for it any more
    const search::ChangeVerdict verdict =
        interfaces.empty() ? search::ChangeVerdict::NoNetwork : search::VerdictOf(verifier, 0);
    platform::PostMessageW(window, WM_CHANGE_VERDICT, static_cast<WPARAM>(number),
                           static_cast<LPARAM>(verdict));
  });
}

void CVarnelDlg::OnChangeVerdict(WPARAM check, LPARAM verdict) {
  if (check != m_checkNumber || !m_statusShown) return;  // a newer status, or none, stands
  if (m_check.joinable()) m_check.join();  // it has posted: it ends now
  QString outcome;
  switch (static_cast<search::ChangeVerdict>(verdict)) {
    case search::ChangeVerdict::Verified:
      outcome = QStringLiteral("verified");
      break;
    case search::ChangeVerdict::SharedNew:
    case search::ChangeVerdict::OtherAtNew:
      outcome = QStringLiteral("another device at new IP");
      break;
    case search::ChangeVerdict::OldAfterNew:
    case search::ChangeVerdict::StillAtOld:
      outcome = QStringLiteral("still at old IP");
      break;
    case search::ChangeVerdict::NotSeenAtNew:
      outcome = QStringLiteral("not seen at new IP");
      break;
    case search::ChangeVerdict::Unverifiable:
    case search::ChangeVerdict::NoNetwork:
      outcome = QStringLiteral("cannot be verified");
      break;
  }
  ShowStatus(m_sentText + QStringLiteral(": ") + outcome);
}

void CVarnelDlg::OnPaint(CDC& dc) {
  CRect client;
  GetClientRect(&client);
  if (IsIconic()) {
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int x = (client.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_icon);
    return;
  }
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  CBitmap background;
  background.Attach(LoadBitmapResource(IDB_BACKGROUND));
  BITMAP info{};
  if (background.GetBitmap(&info) != 0) {
    HBITMAP previous = memory.SelectObject(static_cast<HBITMAP>(background));
    dc.StretchBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, info.bmWidth,
                  info.bmHeight, SRCCOPY);
    memory.SelectObject(previous);
  }
  memory.DeleteDC();
}

BOOL CVarnelDlg::OnEraseBkgnd(CDC&) { return TRUE; }

HICON CVarnelDlg::OnQueryDragIcon() { return m_icon; }

HBRUSH CVarnelDlg::OnCtlColor(CDC& dc, CWnd* wnd, UINT ctlColor) {
  if (ctlColor == CTLCOLOR_STATIC && wnd != nullptr && wnd->GetDlgCtrlID() != IDC_TITLE) {
    dc.SetTextColor(RGB(0, 0, 0));
    dc.SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  }
  return CDialog::OnCtlColor(dc, wnd, ctlColor);
}

void CVarnelDlg::OnLButtonDown(UINT flags, CPoint point) {
  if (point.y < TITLE_BAND_HEIGHT) {
    PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y));
  }
  CDialog::OnLButtonDown(flags, point);
}

void CVarnelDlg::OnCloseButton() { CDialog::OnOK(); }

void CVarnelDlg::OnMinimizeButton() { ShowWindow(SW_MINIMIZE); }

void CVarnelDlg::OnClose() {
  StopChangeCheck(true);
  m_discovery.ShutdownDiscovery();
  StopOnvifDiscovery();
  CDialog::OnCancel();
}

void CVarnelDlg::OnDestroy() {
  OnClose();
  if (m_countTimer) m_countTimer->stop();
  if (m_searchTimer) m_searchTimer->stop();
  // The list's column widths and sort, for the next window of this user.
  m_deviceList.SaveViewState(platform::AppSettings(platform::AppSettings::DefaultPath()));
  m_externalMessages.reset();
  CDialog::OnDestroy();
}

// Selection is the one source of the fields: a click refills them from its row only when the
// row is selected after it (a Ctrl+click that deselects a row leaves them).
void CVarnelDlg::OnClickDeviceList(NMHDR*, LRESULT* result) {
  CPoint point = GetMessagePoint();
  m_deviceList.ScreenToClient(&point);
  const int row = m_deviceList.HitTest(point);
  if (row >= 0 && m_deviceList.GetItemState(row, LVIS_SELECTED) != 0) {
    FillAddressFieldsFromRow(row);
  }
  *result = 0;
}

// The fields follow the row the user selected last, by mouse, keys or an assistive
// technology. A change that selects several rows at once around the current row (select all)
// leaves them with their row while it stays selected.
void CVarnelDlg::OnItemChangedDeviceList(NMHDR* nm, LRESULT* result) {
  const auto* change = reinterpret_cast<NMLISTVIEW*>(nm);
  const int row = change->iItem;
  if (row >= 0 && row < m_deviceList.GetItemCount() && (change->uNewState & LVIS_SELECTED)) {
    const bool aroundCurrent = change->lParam > 1 && (change->uNewState & LVIS_FOCUSED) == 0;
    if (!aroundCurrent || FieldsRow() < 0) FillAddressFieldsFromRow(row);
  }
  *result = 0;
}

void CVarnelDlg::FillAddressFieldsFromRow(int row) {
  ReadAddressFields();
  m_newIp = ParseDottedQuad(m_deviceList.GetItemText(row, COL_IP_ADDRESS));
  m_oldIp = m_newIp;
  // ONVIF discovery tells no mask: the field keeps the one the user has.
  if (const QString mask = m_deviceList.GetItemText(row, COL_SUBNET_MASK); !mask.isEmpty()) {
    m_subnetMask = ParseDottedQuad(mask);
  }
  m_gateway = DefaultGateway(m_newIp);
  WriteAddressFields();
  m_fieldsRowKey = m_deviceList.GetItemData(row);
}

int CVarnelDlg::FieldsRow() const {
  if (m_fieldsRowKey == 0) return -1;
  for (int row = m_deviceList.GetNextItem(-1, LVNI_SELECTED); row >= 0;
       row = m_deviceList.GetNextItem(row, LVNI_SELECTED)) {
    if (m_deviceList.GetItemData(row) == m_fieldsRowKey) return row;
  }
  return -1;
}
