// telvio-cli: finds network video devices and changes their IPv4 configuration from scripts.
// Needs no display: no Qt application object is made.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliMain.h"

int main(int argc, char** argv) {
  // Device texts are 8-bit in the locale's codeset, as in the window.
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = cli::RunCli(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
