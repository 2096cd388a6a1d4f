#pragma once
// 8-bit text to UTF-16: the stand-in for the multi-byte conversion with an "ANSI code page".
// A Linux locale carries no such code page, and devices write their names in UTF-8 as often
// as in a legacy code page. So a text that is valid UTF-8 as a whole is taken as UTF-8; any
// other text is converted from the code page set with SetAnsiCodePage, or without one from
// the codeset of the current locale (nl_langinfo(CODESET)). In the "C" locale that is ASCII,
// so there every byte of such a text above 0x7F is invalid.
#include <QString>
#include <string_view>

#include "core/platform/Types.h"

namespace platform {

constexpr UINT CP_ACP = 0;         // the system's code page
constexpr UINT CP_THREAD_ACP = 3;  // the code page of the calling thread's locale

// Converts exactly the given bytes (a NUL among them is kept as U+0000). Every byte that is
// not part of a valid sequence of the code page becomes U+FFFD and conversion goes on with
// the next byte. Never fails and reads no byte outside `bytes`; safe to call from any thread
// (each thread keeps its own converter).
QString MultiByteToWide(UINT codePage, std::string_view bytes);

// Whether `name` is a code page that text can be converted from: a name that iconv knows
// (GBK, CP936, SHIFT_JIS, CP932, BIG5, EUC-KR, WINDOWS-1252, ISO-8859-15, KOI8-R, ...; case
// does not matter) of an encoding in which letters, digits, blank, '.', '-' and ':' are
// single ASCII bytes. Conversion suffixes ("//IGNORE") are not part of a name.
bool IsUsableCodePage(std::string_view name);

// Sets the code page of both CP_ACP and CP_THREAD_ACP for every thread; "" goes back to the
// locale's codeset. A name that is not usable changes nothing and gives false.
bool SetAnsiCodePage(std::string_view name);

}  // namespace platform
