#pragma once
// The one command-line switch the tool knows, and the help and version that it prints.
#include <optional>
#include <string>

// Soft mode: on only when the whole command line after the program name is exactly "-Soft"
// (one argument, that exact text, case-sensitive). Anything else, including "-soft",
// "/Soft", "-Soft " or a further argument, leaves it off.
bool ReadSoftMode(int argc, const char* const* argv);

// "--help" or "--version" (or -h, -V) as the whole command line: the text to print instead of
// opening the window, which needs no display; nothing for any other command line.
std::optional<std::string> InformationText(int argc, const char* const* argv);
