// telvio: finds network video devices on the local network and changes their IPv4
// configuration.
#include <QApplication>
#include <clocale>

#include "gui/app/VarnelApp.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Soft mode is decided on the raw arguments, before the toolkit takes any of its own.
  AfxGetVarnelApp().SetCommandLine(argc, argv);
  QApplication application(argc, argv);
  AfxGetVarnelApp().InitInstance();
  return 0;
}
