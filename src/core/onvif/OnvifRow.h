#pragma once
// An ONVIF device as a row of the device list: Model from the type and hardware scopes, Device
// Name from the name scope (both percent-decoded, then read as device text is), IP address and
// HTTP port from the first IPv4 XAddrs URL or, without one, the answer's source address. MAC
// and mask are not part of discovery and stay empty.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>

#include "core/devices/DeviceRows.h"
#include "core/onvif/WsDiscoveryEngine.h"

namespace onvif {

// The Model cell's first word when no type scope names a kind of device.
inline constexpr char16_t ONVIF_TYPE[] = u"ONVIF";

// The decoded value of the first scope onvif://www.onvif.org/<key>/<value> (key and host
// compared without case); nothing when no scope has the key.
std::optional<QString> ScopeValue(const QStringList& scopes, QStringView key);

struct ServiceAddress {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  QString host;  // as the URL names it
};
// The host and port of the first http or https URL whose host is an IPv4 address.
std::optional<ServiceAddress> FirstIpv4Service(const QStringList& xaddrs);

// The record of a sighting (Index `index`, protocols Onvif).
devices::DeviceRecord OnvifRecord(const Sighting& sighting, int index);

}  // namespace onvif
