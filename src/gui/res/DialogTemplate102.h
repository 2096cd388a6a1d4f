#pragma once
// Dialog template 102: the main window's layout.
#include "gui/platform/DialogTemplate.h"

constexpr int IDD_MAIN_DIALOG = 102;

constexpr int IDC_DEVICE_LIST = 1000;
constexpr int IDC_SEARCH = 1001;
constexpr int IDC_ADD = 1002;
constexpr int IDC_OPEN_WEB = 1003;
constexpr int IDC_MODIFY_IP = 1004;
constexpr int IDC_NEW_IP = 1005;
constexpr int IDC_SUBNET_MASK = 1006;
constexpr int IDC_GATEWAY = 1007;
constexpr int IDC_OLD_IP = 1008;
constexpr int IDC_USE_DHCP = 1009;
constexpr int IDC_PING = 1010;
constexpr int IDC_CLOSE = 1011;
constexpr int IDC_TITLE = 1012;
constexpr int IDC_LABEL_OLD_IP = 1013;
constexpr int IDC_LABEL_NEW_IP = 1014;
constexpr int IDC_LABEL_SUBNET_MASK = 1015;
constexpr int IDC_LABEL_GATEWAY = 1016;
constexpr int IDC_MINIMIZE = 1017;

const platform::DialogTemplate& MainDialogTemplate();
