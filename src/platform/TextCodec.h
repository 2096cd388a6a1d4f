#pragma once
// 8-bit text to UTF-16: the stand-in for the multi-byte conversion with an "ANSI code page".
// On Linux both code pages are the codeset of the current locale (nl_langinfo(CODESET)); in
// the "C" locale that is ASCII, so every byte above 0x7F is invalid there.
#include <QString>
#include <string_view>

#include "platform/Types.h"

namespace platform {

constexpr UINT CP_ACP = 0;         // the system's code page
constexpr UINT CP_THREAD_ACP = 3;  // the code page of the calling thread's locale

// Converts exactly the given bytes (a NUL among them is kept as U+0000). Every byte that is
// not part of a valid sequence of the codeset becomes U+FFFD and conversion goes on with the
// next byte. Never fails; safe to call from any thread (each thread keeps its own converter).
QString MultiByteToWide(UINT codePage, std::string_view bytes);

}  // namespace platform
