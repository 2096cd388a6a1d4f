#include "gui/app/CommandLine.h"

#include <cstring>

bool ReadSoftMode(int argc, const char* const* argv) {
  return argc == 2 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], "-Soft") == 0;
}

std::optional<std::string> InformationText(int argc, const char* const* argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return std::nullopt;
  const std::string word = argv[1];
  if (word == "--version" || word == "-V") return std::string("telvio ") + TELVIO_VERSION + "\n";
  if (word != "--help" && word != "-h") return std::nullopt;
  return "Usage: telvio [-Soft]\n"
         "       telvio --help | --version\n"
         "\n"
         "Opens Telvio's window: Search finds network video devices by UDP broadcast, Modify IP\n"
         "changes a device's IPv4 configuration.\n"
         "\n"
         "  -Soft           soft mode: a parent program's close message (0x1788) also closes\n"
         "                  the window; only this exact single argument turns it on\n"
         "  -h, --help      show this help and exit\n"
         "  -V, --version   show the version and exit\n"
         "\n"
         "Settings: $XDG_CONFIG_HOME/telvio/telvio.ini (read only). The same from a terminal\n"
         "or a script: telvio-cli(1). More in telvio(1).\n";
}
