#pragma once
// Profile (INI) files: the reading half of the profile-string service.
#include <QString>
#include <cstddef>

#include "core/platform/Types.h"

namespace platform {

// The most of a profile file that is read. What lies beyond is ignored, and so is the line
// that this limit cuts: a huge or sparse file in the settings' place costs one bounded read.
constexpr std::size_t PROFILE_FILE_LIMIT = 1024 * 1024;

// Copies the value of keyName in section appName of the INI file fileName into
// returnedString, at most size - 1 UTF-16 code units and a terminating NUL, and returns the
// number of code units copied (without the NUL). When the file, the section or the key is
// missing, defaultValue is copied the same way instead.
//
// Rules: section and key names compare case-insensitively; names and values lose their
// surrounding blanks; a value quoted as a whole ("..." or '...') loses its quotes; lines
// starting with ';' are comments; the first section of that name and its first such key
// count. Encoding: UTF-16LE or UTF-16BE when the file starts with that byte-order mark, else
// UTF-8 (a UTF-8 mark is skipped); invalid sequences read as U+FFFD. Only a mark at the
// start of the file is one: U+FEFF anywhere else is a character like any other. Any
// content is read without harm, at most PROFILE_FILE_LIMIT bytes of it, and what is not a
// regular file counts as missing.
DWORD GetPrivateProfileStringW(const QString& appName, const QString& keyName,
                               const QString& defaultValue, char16_t* returnedString, DWORD size,
                               const QString& fileName);

}  // namespace platform
