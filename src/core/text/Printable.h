#pragma once
// Outside text in a line of an error message: a command-line word, a settings value, a path.
#include <string>
#include <string_view>

// At most 64 bytes of text, cut before a character rather than inside one, with each control
// character (below 0x20, and 0x7F) as '?', so that the line stays one line and shows no
// terminal control.
std::string Printable(std::string_view text);
