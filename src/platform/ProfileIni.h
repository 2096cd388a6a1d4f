#pragma once
// Profile (INI) files: the reading half of the profile-string service.
#include <QString>

#include "platform/Types.h"

namespace platform {

// Copies the value of keyName in section appName of the INI file fileName into
// returnedString, at most size - 1 UTF-16 code units and a terminating NUL, and returns the
// number of code units copied (without the NUL). When the file, the section or the key is
// missing, defaultValue is copied the same way instead.
//
// Rules: section and key names compare case-insensitively; names and values lose their
// surrounding blanks; a value quoted as a whole ("..." or '...') loses its quotes; lines
// starting with ';' are comments; the first section of that name and its first such key
// count. The file is UTF-8 (a BOM is skipped, invalid bytes read as U+FFFD); any content, of
// any length, is read without harm, and what is not a regular file counts as missing.
DWORD GetPrivateProfileStringW(const QString& appName, const QString& keyName,
                               const QString& defaultValue, char16_t* returnedString, DWORD size,
                               const QString& fileName);

}  // namespace platform
