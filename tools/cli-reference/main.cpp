// telvio-cli-reference: writes telvio-cli's manual page and shell completions from its option
// table, at build time.
//
//   telvio-cli-reference man VERSION FILE | bash FILE | zsh FILE
#include <fstream>
#include <iostream>
#include <string>

#include "cli/CliReference.h"

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  std::string text;
  const char* path = nullptr;
  if (kind == "man" && argc == 4) {
    text = cli::ManualPage(argv[2]);
    path = argv[3];
  } else if (kind == "bash" && argc == 3) {
    text = cli::BashCompletion();
    path = argv[2];
  } else if (kind == "zsh" && argc == 3) {
    text = cli::ZshCompletion();
    path = argv[2];
  } else {
    std::cerr << "usage: telvio-cli-reference man VERSION FILE | bash FILE | zsh FILE\n";
    return 2;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "telvio-cli-reference: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
