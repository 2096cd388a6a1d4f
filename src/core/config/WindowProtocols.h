#pragma once
// Which discovery protocols the window searches with:
//   [Settings]
//   Protocols=all        ; all (default), native or onvif, as telvio-cli's --protocol
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class AppSettings;
}

enum class WindowProtocols { All, Native, Onvif };

inline constexpr char PROTOCOLS_ENTRY[] = "Protocols";

// "all", "native" or "onvif" exactly; nothing else.
std::optional<WindowProtocols> ParseWindowProtocols(std::string_view text);

// [Settings] Protocols of the settings, else All. A bad value gives All and its reason in
// *problem, for the window to word.
WindowProtocols ReadWindowProtocols(const platform::AppSettings& settings, std::string* problem);

inline bool SearchesNative(WindowProtocols protocols) { return protocols != WindowProtocols::Onvif; }
inline bool SearchesOnvif(WindowProtocols protocols) { return protocols != WindowProtocols::Native; }
