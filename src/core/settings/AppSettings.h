#pragma once
// The application's settings: an INI file, $XDG_CONFIG_HOME/telvio/telvio.ini
// ($HOME/.config/telvio/telvio.ini when XDG_CONFIG_HOME is unset, empty or relative).
// The window writes only its list's view (section ListCtrls) back, when it changed.
//
// The file follows the profile-file rules of GetPrivateProfileStringW (ProfileIni.h):
// case-insensitive section and entry names, trimmed values, ';' comments, first one wins;
// UTF-8, or UTF-16 with a byte-order mark; only its first 1 MiB is read.
//
// A binary value is written as hexadecimal digits, two per byte in order, in either case;
// blanks anywhere in the value are ignored. A value with an odd number of digits, any other
// character, or more than 32 Ki characters is not a binary value. Example, a width block of
// count 2 (50, 80):
//   [ListCtrls]
//   1000=02000000 32000000 50000000
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class AppSettings {
 public:
  // The settings file at `path`, read at each look-up; a missing or unreadable file (or one
  // that is not a regular file) holds no values.
  explicit AppSettings(std::string path);

  // The path of the application's settings file by the rules above ("" without a home).
  static std::string DefaultPath();

  // The binary value of (section, entry); nothing when there is none or it is malformed.
  // An entry with an empty value gives an empty block.
  std::optional<std::vector<std::uint8_t>> GetProfileBinary(std::string_view section,
                                                            std::string_view entry) const;

  // The text of (section, entry) in UTF-8; nothing when there is none. Values longer than
  // 1,024 characters are cut there.
  std::optional<std::string> GetProfileString(std::string_view section,
                                              std::string_view entry) const;

  // Sets text values of one section (WritePrivateProfileEntries: every other line stays);
  // whether the file holds them now.
  bool WriteProfileStrings(std::string_view section,
                           std::span<const std::pair<std::string, std::string>> entries) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The application's own settings (DefaultPath), read at the call.
std::optional<std::vector<std::uint8_t>> GetProfileBinary(std::string_view section,
                                                          std::string_view entry);

// The code page of device texts that are not valid UTF-8, for example
//   [Settings]
//   Encoding=GBK
// any name that IsUsableCodePage (TextCodec.h) accepts; empty or absent: the locale's codeset.
inline constexpr char SETTINGS_SECTION[] = "Settings";
inline constexpr char ENCODING_ENTRY[] = "Encoding";

// The user names the window remembers for ONVIF devices, one per site: the network of the
// device's address under the Mask field, for example
//   [OnvifUsers]
//   10.0.0.0/24=operator
// An empty value remembers none. Passwords are never written.
inline constexpr char ONVIF_USERS_SECTION[] = "OnvifUsers";

// Applies the Encoding setting to the text conversion (SetAnsiCodePage). A name that is not
// usable is ignored; the answer is then the reason, for the window to word.
std::optional<std::string> ApplyEncodingSetting(const AppSettings& settings);

// Reads a stored column-width block: a 32-bit little-endian signed count, then that many
// 32-bit little-endian signed widths. Gives the widths only when the count equals
// `itemCount` and the block holds all of them; otherwise nothing (the caller changes nothing).
std::optional<std::vector<std::int32_t>> ReadWidthBlock(std::span<const std::uint8_t> block,
                                                        int itemCount);

// A width block of these widths, as ReadWidthBlock reads it.
std::vector<std::uint8_t> MakeWidthBlock(std::span<const std::int32_t> widths);
// A binary value as the settings file holds it: hexadecimal, a blank after every 4 bytes.
std::string BinaryValueText(std::span<const std::uint8_t> bytes);

}  // namespace platform
