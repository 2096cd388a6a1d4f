#pragma once
// Profile (INI) files: the reading half of the profile-string service.
#include <QString>
#include <cstddef>
#include <span>
#include <utility>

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

// The writing half: sets each (key, value) in section appName of fileName, by the rules above:
// the value of the first such key of the first section of that name is replaced, a missing
// key is added after the section's last line that is not blank, a missing section at the end
// of the file (which is made, with its directory, when missing). Every other byte stays as it
// was: comments, blanks, line breaks (new lines take the file's first kind), the encoding and
// its byte-order mark. The file is replaced as a whole (written beside it, then renamed), so a
// reader sees it before or after. Nothing is written when the file cannot be read whole (it is
// longer than PROFILE_FILE_LIMIT, is not a regular file, or cannot be read), or a name or value
// holds a line break. Answers whether the file now holds the values.
bool WritePrivateProfileEntries(const QString& appName,
                                std::span<const std::pair<QString, QString>> entries,
                                const QString& fileName);

}  // namespace platform
