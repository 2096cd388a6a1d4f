#pragma once
// The web address of a device row, built from cells that came from the network.
#include <QString>
#include <optional>
#include <string>

// "http://IP:PORT" from a row's IP address and HTTP Port cells, or nothing when the IP cell
// is not a plain dotted quad (four decimal parts of 0-255) or the port cell is not 1 to 10
// decimal digits. The cells are device texts: anything else is not opened.
std::optional<std::string> BuildWebAddress(const QString& ipCell, const QString& httpPortCell);
