#include "core/config/WindowProtocols.h"

#include "core/settings/AppSettings.h"
#include "core/text/Printable.h"

std::optional<WindowProtocols> ParseWindowProtocols(std::string_view text) {
  if (text == "all") return WindowProtocols::All;
  if (text == "native") return WindowProtocols::Native;
  if (text == "onvif") return WindowProtocols::Onvif;
  return std::nullopt;
}

WindowProtocols ReadWindowProtocols(const platform::AppSettings& settings, std::string* problem) {
  const auto value = settings.GetProfileString(platform::SETTINGS_SECTION, PROTOCOLS_ENTRY);
  if (!value || value->empty()) return WindowProtocols::All;
  if (const auto protocols = ParseWindowProtocols(*value)) return *protocols;
  *problem = settings.path() + ": [" + platform::SETTINGS_SECTION + "] " + PROTOCOLS_ENTRY +
             ": not all, native or onvif: " + Printable(*value) + ", using all";
  return WindowProtocols::All;
}
