#include "gui/res/DialogTemplate102.h"

#include <array>

#include "gui/platform/Button.h"
#include "gui/platform/ListCtrl.h"
#include "gui/platform/Static.h"
#include "gui/platform/Wnd.h"

namespace {

using platform::ControlClass;
using platform::DialogControl;

constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kFlatButton = BS_PUSHBUTTON | BS_FLAT | WS_TABSTOP;
constexpr DWORD kIp = WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT | WS_GROUP;
constexpr DWORD kList = WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kShown = WS_VISIBLE;

constexpr std::array<DialogControl, 18> kControls{{
    {IDC_SEARCH, ControlClass::PushButton, u"搜索", 17, 217, 138, 138, kButton | kShown, 0},
    {IDC_ADD, ControlClass::PushButton, u"添加", 288, 361, 50, 14, kButton, 0},
    {IDC_OLD_IP, ControlClass::IpAddress, nullptr, 134, 360, 87, 15, kIp, 0},
    {IDC_NEW_IP, ControlClass::IpAddress, nullptr, 247, 221, 87, 15, kIp | kShown, 0},
    {IDC_SUBNET_MASK, ControlClass::IpAddress, nullptr, 247, 262, 87, 15, kIp | kShown, 0},
    {IDC_GATEWAY, ControlClass::IpAddress, nullptr, 247, 305, 87, 15, kIp | kShown, 0},
    {IDC_MODIFY_IP, ControlClass::PushButton, u"修改IP", 212, 326, 101, 30, kButton | kShown, 0},
    {IDC_DEVICE_LIST, ControlClass::ListView, nullptr, 10, 31, 331, 161, kList | kShown, 0},
    {IDC_OPEN_WEB, ControlClass::PushButton, u"Open Web", 250, 361, 50, 14, kButton, 0},
    {IDC_LABEL_NEW_IP, ControlClass::Static, u"新IP", 196, 224, 44, 8, kLabel | kShown, 0},
    {IDC_LABEL_SUBNET_MASK, ControlClass::Static, u"子网掩码", 196, 266, 44, 8, kLabel | kShown, 0},
    {IDC_LABEL_GATEWAY, ControlClass::Static, u"网关", 196, 308, 44, 8, kLabel | kShown, 0},
    {IDC_LABEL_OLD_IP, ControlClass::Static, u"原IP", 84, 363, 44, 8, kLabel, 0},
    {IDC_USE_DHCP, ControlClass::CheckBox, u"使用DHCP", 209, 365, 47, 10, kCheck, 0},
    {IDC_PING, ControlClass::PushButton, u"Ping", 318, 359, 30, 16, kButton, 0},
    {IDC_TITLE, ControlClass::Static, u"Telvio", 7, 0, 71, 13, kLabel, 0},
    {IDC_CLOSE, ControlClass::PushButton, u"X", 335, 3, 13, 11, kFlatButton | kShown, 0},
    {IDC_MINIMIZE, ControlClass::PushButton, u"-", 315, 3, 13, 11, kFlatButton | kShown, 0},
}};

}  // namespace

const platform::DialogTemplate& MainDialogTemplate() {
  static const platform::DialogTemplate dialog{
      IDD_MAIN_DIALOG,
      0,
      0,
      352,
      377,
      WS_POPUP | WS_VISIBLE | WS_BORDER | WS_SYSMENU | DS_SETFONT,
      WS_EX_APPWINDOW,
      u"",
      u"MS Sans Serif",
      8,
      kControls,
  };
  return dialog;
}
