#include "gui/app/CommandLine.h"

#include <cstring>

bool ReadSoftMode(int argc, const char* const* argv) {
  return argc == 2 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], "-Soft") == 0;
}
