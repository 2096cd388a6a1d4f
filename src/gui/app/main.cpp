// telvio: finds network video devices on the local network and changes their IPv4
// configuration.
#include <QApplication>
#include <clocale>
#include <cstdio>

#include "gui/app/CommandLine.h"
#include "gui/app/VarnelApp.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Help and version print without a window, so they need no display.
  if (const auto text = InformationText(argc, argv)) {
    const bool written = std::fputs(text->c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  // Soft mode is decided on the raw arguments, before the toolkit takes any of its own.
  AfxGetVarnelApp().SetCommandLine(argc, argv);
  QApplication application(argc, argv);
  // The desktop entry's id, so that a Wayland compositor finds its name and icon for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.telvio.telvio"));
  AfxGetVarnelApp().InitInstance();
  return 0;
}
