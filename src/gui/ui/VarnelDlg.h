#pragma once
// The main window: a skinned, captionless modal dialog that owns the tool's whole run-time
// state: its controls, the address values, and the discovery engine (interface sockets,
// receive thread, reply queue, their locks and flags).
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "gui/controls/BitButtonNL.h"
#include "gui/controls/ColorStatic.h"
#include "core/config/WindowProtocols.h"
#include "core/discovery/DiscoveryEngine.h"
#include "core/onvif/Secret.h"
#include "core/onvif/WsDiscoveryEngine.h"
#include "gui/platform/Dialog.h"
#include "gui/platform/Gdi.h"
#include "gui/ui/SortListCtrl.h"

class QTimer;

namespace platform {
class AppSettings;
class X11MessageReceiver;
}

// Closes the dialog when the tool runs in soft mode; sent by the program that started it.
constexpr UINT WM_EXTERNAL_CLOSE = 0x1788;
// Hands one device to the client program: wParam its address value, lParam its device
// information word.
constexpr UINT WM_ADD_DEVICE = WM_USER + 200;
// Posted by the check after Modify IP: wParam the check's number, lParam its verdict
// (search::ChangeVerdict).
constexpr UINT WM_CHANGE_VERDICT = WM_USER + 201;
// Posted by the change of an ONVIF device's address after Modify IP, wParam the change's number
// (the check's numbering): its calls go to the device now; its outcome is ready.
constexpr UINT WM_ONVIF_CHANGE_SENT = WM_USER + 202;
constexpr UINT WM_ONVIF_CHANGE_VERDICT = WM_USER + 203;
// How long the check after Modify IP searches for the device at its new address: telvio-cli's
// --verify-wait default.
constexpr std::chrono::milliseconds WINDOW_VERIFY_WAIT{30 * 1000};

// When a search is taken as finished: telvio-cli's --wait default after the request, which
// covers the slow devices and ONVIF answers (about a second late); replies still queued then
// are listed first.
constexpr std::chrono::milliseconds WINDOW_SEARCH_WAIT{2 * 1000};
// How often the title band's count follows the list while rows arrive.
constexpr std::chrono::milliseconds WINDOW_COUNT_INTERVAL{250};

// Skin resources and constants.
constexpr int IDB_BACKGROUND = 141;
constexpr int IDB_CLOSE_PRESSED = 142;
constexpr int IDB_CLOSE_HOVER = 143;
constexpr int IDB_CLOSE_NORMAL = 144;
constexpr int IDB_MINIMIZE_NORMAL = 150;
constexpr int IDB_MINIMIZE_PRESSED = 151;
constexpr int IDB_MINIMIZE_HOVER = 152;
constexpr int IDI_APP_ICON = 153;
constexpr int TITLE_BAND_HEIGHT = 38;
constexpr int SKIN_BUTTON_SIZE = 26;
// Where the program-name label shows that the list is full: right of the name the skin draws
// in the title band, up to the minimise button.
constexpr int LIST_FULL_LABEL_X = 112;
constexpr int LIST_FULL_LABEL_Y = 12;
constexpr int LIST_FULL_LABEL_WIDTH = 340;
constexpr int LIST_FULL_LABEL_HEIGHT = 21;

// What the application decides at start-up and hands to the dialog.
struct DialogSettings {
  // WM_EXTERNAL_CLOSE ends the dialog only in soft mode.
  bool softMode = false;
  // The application title: the caption of every message box.
  QString title = QStringLiteral("telvio");
};

struct OnvifChangeResult;

class CVarnelDlg : public platform::CDialog {
 public:
  explicit CVarnelDlg(DialogSettings settings = {});
  ~CVarnelDlg() override;

  // Search: empty the list, then one search request on every interface socket.
  void OnSearch();
  // Takes at most one reply from the queue and appends its row when it names a new device
  // of a known kind.
  void ProcessDeviceReply();
  // Replies of this search dropped past the bound (MaxRows): replies of new devices that the
  // reply queue had no room for, or that came when the list was full.
  std::size_t DroppedReplies();
  // Shared with the command handlers: all five address fields at once.
  void ReadAddressFields() { UpdateData(TRUE); }
  void WriteAddressFields() { UpdateData(FALSE); }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  const platform::MessageMap* GetMessageMap() const override;

  DialogSettings m_settings;

  // The discovery component, reached under the names of its members.
  discovery::DiscoveryEngine m_discovery;
  discovery::ReplyBlock m_spentReply;  // the last reply taken, done with

  // ONVIF discovery beside it (gui/ui/OnvifCommands.cpp): its own receive thread parses the
  // answers; null when [Settings] Protocols=native.
  std::unique_ptr<onvif::WsDiscoveryEngine> m_onvif;
  WindowProtocols m_protocols = WindowProtocols::All;
  // Takes a batch of ONVIF sightings and lists the new devices (rows that became of both
  // protocols are redrawn); a message follows for any left.
  void ProcessOnvifSightings();

  platform::HICON m_icon = nullptr;
  CSortListCtrl m_deviceList;
  DWORD m_oldIp = 0;
  DWORD m_newIp = 0;
  DWORD m_subnetMask;
  DWORD m_gateway = 0;
  int m_useDhcp = 0;
  CBitButtonNL m_closeButton;
  CColorStatic m_titleLabel;
  CBitButtonNL m_minimizeButton;
  platform::CFont m_titleFont;

  // Commands of the device configuration.
  void OnModifyIp();
  void OnPing();
  void OnUseDhcp();
  void OnDblclkDeviceList(platform::NMHDR* nm, LRESULT* result);
  void OnOpenWeb();
  void OnAddToClient();
  void OnClickDeviceList(platform::NMHDR* nm, LRESULT* result);
  void OnItemChangedDeviceList(platform::NMHDR* nm, LRESULT* result);
  // Fills the address fields from row r's address and mask and makes r the fields' row.
  void FillAddressFieldsFromRow(int row);
  // What the title band beside the skin's name says. One text at a time: the status after
  // Modify IP while there is one (until the next search); otherwise, from the first search on,
  // the count of the list and whether the search runs, the list-full text included
  // ("- 12 devices, searching", "- list full, 131,072 devices, search finished"); otherwise
  // nothing (the label is hidden).
  QString TitleBandText() const;
  enum class SearchState { None, Running, Finished };
  SearchState GetSearchState() const { return m_searchState; }
  std::chrono::milliseconds m_searchWait = WINDOW_SEARCH_WAIT;
  // The status beside the skin's name after Modify IP; empty while none is shown.
  QString StatusText() const { return m_statusShown ? m_statusText : QString(); }
  std::chrono::milliseconds m_verifyWait = WINDOW_VERIFY_WAIT;
  // How long ONVIF discovery looks for the device at OLD, and for others at NEW, before a
  // change of an ONVIF device is sent.
  std::chrono::milliseconds m_onvifFindWait = WINDOW_SEARCH_WAIT;
  // The row whose address the fields show while it is selected; -1 once it is not (the user
  // deselected it, or a search emptied the list): the fields then stand on their own.
  int FieldsRow() const;

 protected:
  void DoDataExchange(platform::CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnPaint(platform::CDC& dc) override;
  platform::HBRUSH OnCtlColor(platform::CDC& dc, platform::CWnd* wnd, UINT ctlColor) override;
  platform::HICON OnQueryDragIcon() override;
  void OnLButtonDown(UINT flags, platform::CPoint point) override;
  BOOL OnEraseBkgnd(platform::CDC& dc) override;
  void OnClose() override;
  void OnDestroy() override;
  void OnCloseButton();
  void OnMinimizeButton();

 private:
  void OpenWebPageOfRow(int row);
  // ONVIF discovery: started with the window when the settings ask for it, probed with every
  // search, stopped with the window.
  void StartOnvifDiscovery(const platform::AppSettings& settings, std::size_t rowLimit,
                           std::vector<std::string>* problems);
  void ProbeOnvif();
  void StopOnvifDiscovery();
  // Modify IP on a device that answered only ONVIF, once the fields passed the checks of every
  // request: asks for the credentials, then checks and changes in the background; answers
  // false when a native device answers at OLD (or none is listed there).
  bool ModifyOnvifRow(bool addressesEnabled);
  void StartOnvifChange(std::uint32_t oldIp, std::uint32_t newIp, int prefix,
                        std::uint32_t gateway, std::shared_ptr<onvif::Credentials> credentials);
  void OnOnvifChangeSent(WPARAM change);
  void OnOnvifChangeVerdict(WPARAM change);
  // At the first drop of a search, once the list is full (or nothing is left to take): one
  // line on standard error, and the title band says that the list is full.
  void ReportDrops();
  // Shows `text` in the title band, where the list-full text shows (and instead of it).
  void ShowStatus(const QString& text);
  // The count text, now; CountChanged: soon (at most every WINDOW_COUNT_INTERVAL), so that a
  // burst of replies costs a timer check per reply.
  void ShowCount();
  void CountChanged();
  // The search's wait is over: finished once the replies queued by then are listed.
  void OnSearchWaitOver();
  void ShowTitleBand(const QString& text);
  // Checks the change just sent, on a thread of its own with sockets of its own.
  void StartChangeCheck(std::uint32_t oldIp, std::uint32_t newIp, std::uint32_t mask,
                        std::uint64_t mac);
  // Asks a running check to end (it does within a twentieth of a second); `join`: waits for it.
  void StopChangeCheck(bool join);
  void OnChangeVerdict(WPARAM check, LPARAM verdict);
  bool m_statusShown = false;
  QString m_statusText;
  QString m_sentText;  // "Sent: OLD -> NEW" of the last request
  QString m_notSentText;  // "Not sent: OLD -> NEW" of the last ONVIF change
  std::shared_ptr<OnvifChangeResult> m_onvifResult;  // filled by the change before it posts
  std::uint64_t m_checkNumber = 0;  // of the last check started; a late verdict of another is dropped
  std::thread m_check;
  std::shared_ptr<std::atomic<bool>> m_checkStop;
  discovery::SocketSettings m_checkSockets;  // the window's, on ports of the check's own
  bool m_sourcePortFixed = false;
  std::uintptr_t m_fieldsRowKey = 0;  // item data of the row the fields came from; 0: none
  std::size_t m_queueDropsAtSearch = 0;  // the engine's count when the search began
  bool m_dropsReported = false;
  SearchState m_searchState = SearchState::None;
  std::unique_ptr<QTimer> m_countTimer;
  std::unique_ptr<QTimer> m_searchTimer;
  // Messages from other programs arrive through the display server.
  std::unique_ptr<platform::X11MessageReceiver> m_externalMessages;
};
