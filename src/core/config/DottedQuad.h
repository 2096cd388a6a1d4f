#pragma once
// Dotted-quad text and address values. An address value has the first octet in its most
// significant byte (not network byte order).
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads any text as an address value; never fails. Each of the four parts is read like
// wcstol in base 10 (leading white space, optional sign, digits; no digits is 0; clamped to
// the signed 32-bit range) and cut to its low 8 bits. Missing dots give the fixed results of
// the piece rules: "42" is 0.0.0.42, "10.5" is 10.0.10.5, "1.2.3" is 1.2.0.1.
std::uint32_t ParseDottedQuad(std::u16string_view text);
std::uint32_t ParseDottedQuad(const QString& text);

// The one strict reading, for addresses typed on a command line, read from a file or probed:
// exactly four decimal parts of 0 to 255 separated by dots, without leading zeros ("0" alone
// is a part), nothing else. Unlike the lenient reading above, a typo must not turn into an
// address, and a leading zero is refused because other tools read such a part as octal.
std::optional<std::uint32_t> ParseStrictDottedQuad(std::string_view text);

// "%d.%d.%d.%d" of the octets from the top byte down: 7 to 15 characters.
std::string FormatDottedQuad(std::uint32_t address);
