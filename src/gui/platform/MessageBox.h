#pragma once
// Message boxes behind one function.
#include <QString>

#include "core/platform/Types.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ICONWARNING = 0x30;

namespace platform {

class CWnd;

// Shows a modal box (QMessageBox) and answers IDOK or IDCANCEL (closing the box: IDCANCEL,
// or IDOK for an OK-only box).
int MessageBoxW(CWnd* owner, const QString& text, const QString& caption, UINT type);

}  // namespace platform
