#include "gui/platform/IpAddressCtrl.h"

#include "gui/platform/ControlWidgets.h"

namespace platform {
namespace {

IpAddressWidget* FieldsOf(const CWnd& wnd) {
  return qobject_cast<IpAddressWidget*>(wnd.GetWidget());
}

}  // namespace

BOOL CIPAddressCtrl::Create(DWORD style, const CRect& rect, CWnd* parent, int id) {
  if (GetWidget() != nullptr) {
    return FALSE;
  }
  QWidget* widget = CreateControlWidget(ControlClass::IpAddress, id, {}, style | WS_CHILD, 0,
                                        parent != nullptr ? parent->GetWidget() : nullptr);
  widget->setGeometry(rect.ToQRect());
  return SubclassWindow(widget);
}

int CIPAddressCtrl::GetAddress(DWORD& address) const {
  address = 0;
  const IpAddressWidget* ip = FieldsOf(*this);
  return ip != nullptr ? ip->ReadAddress(&address) : 0;
}

int CIPAddressCtrl::GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const {
  DWORD address = 0;
  const int filled = GetAddress(address);
  f0 = static_cast<BYTE>(address >> 24);
  f1 = static_cast<BYTE>(address >> 16);
  f2 = static_cast<BYTE>(address >> 8);
  f3 = static_cast<BYTE>(address);
  return filled;
}

void CIPAddressCtrl::SetAddress(DWORD address) {
  if (IpAddressWidget* ip = FieldsOf(*this)) {
    ip->WriteAddress(address);
  }
}

void CIPAddressCtrl::ClearAddress() {
  if (IpAddressWidget* ip = FieldsOf(*this)) {
    for (int i = 0; i < 4; ++i) {
      ip->SetFieldValue(i, -1);
    }
  }
}

}  // namespace platform
