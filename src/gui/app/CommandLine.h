#pragma once
// The one command-line switch the tool knows.

// Soft mode: on only when the whole command line after the program name is exactly "-Soft"
// (one argument, that exact text, case-sensitive). Anything else, including "-soft",
// "/Soft", "-Soft " or a further argument, leaves it off.
bool ReadSoftMode(int argc, const char* const* argv);
