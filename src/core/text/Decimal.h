#pragma once
// Whole numbers that people write: telvio-cli's options, the settings file, the environment.
// One rule for all of them, the rule of the strict dotted quad's parts: a leading zero is
// refused, since other tools read such a number as octal.
#include <cstddef>
#include <optional>
#include <string_view>

// A decimal count from 1 to largest, without sign, spaces or leading zeros; nothing else.
std::optional<std::size_t> ParseDecimalCount(std::string_view text, std::size_t largest);
