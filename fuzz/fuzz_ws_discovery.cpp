// A received datagram through the WS-Discovery reader, as the ONVIF receive thread reads it,
// and each endpoint it gives into a device row.
//
// Checks beyond "no crash": an answer keeps within the bounds (endpoints, list items, field
// lengths), every endpoint has an address, and a row's IP address cell is a dotted quad.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/config/DottedQuad.h"
#include "core/onvif/OnvifRow.h"
#include "core/onvif/WsDiscovery.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_ws_discovery: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = onvif::ParseMessage(std::span(data, size));
  if (!message) return 0;
  Check(size <= onvif::MAX_MESSAGE_BYTES, "a message past the size bound was read");
  Check(message->endpoints.size() <= onvif::MAX_ENDPOINTS, "too many endpoints");
  for (const onvif::Endpoint& endpoint : message->endpoints) {
    Check(!endpoint.address.isEmpty(), "an endpoint without an address");
    Check(endpoint.address.size() <= onvif::MAX_FIELD_CHARS, "an address past the field bound");
    for (const QStringList* list : {&endpoint.types, &endpoint.scopes, &endpoint.xaddrs}) {
      Check(list->size() <= static_cast<qsizetype>(onvif::MAX_LIST_ITEMS), "a list too long");
    }
    onvif::Sighting sighting{message->kind, endpoint, 0x0A000001, 3702, 0x0A000002};
    const devices::DeviceRecord record = onvif::OnvifRecord(sighting, 1);
    const QString& ip = record.row.cells[COL_IP_ADDRESS];
    Check(ParseStrictDottedQuad(ip.toStdString()).has_value(), "an IP address cell not an address");
  }
  return 0;
}
