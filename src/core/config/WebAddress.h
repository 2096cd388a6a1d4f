#pragma once
// The web address of a device row, built from cells that came from the network.
#include <QString>
#include <optional>
#include <string>

// "http://IP:PORT" from a row's IP address and HTTP Port cells, or nothing when the IP cell
// is not a plain dotted quad (four decimal parts of 1 to 3 digits, 0-255) or the port cell is
// not a decimal number from 1 to 65535 (1 to 10 digits). Both are written back in canonical
// form: the address as the list reads it (ParseDottedQuad), so "010.9.4.1" opens 10.9.4.1
// as the row, Modify IP and the hand-off take it, never the octal reading a resolver would
// give a leading zero; the port without leading zeros.
std::optional<std::string> BuildWebAddress(const QString& ipCell, const QString& httpPortCell);
