#pragma once
// telvio-cli as a function: the whole run of one command line, with its output streams.
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// args: the arguments after the program name. Returns the exit status (ExitCode). Errors go
// to `err` as one line each, prefixed with "telvio-cli: ".
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli
