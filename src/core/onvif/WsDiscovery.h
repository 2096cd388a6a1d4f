#pragma once
// WS-Discovery (the April 2005 draft, as ONVIF devices speak it) over SOAP 1.2 and UDP: the
// probe this program sends, and the reader of what devices send back or announce. The reader
// is namespace-aware (prefixes differ from device to device), takes one datagram at a time
// within fixed bounds, and refuses a document type declaration, so that no entity is ever
// expanded.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace onvif {

constexpr std::uint16_t WSD_PORT = 3702;
constexpr std::uint32_t WSD_GROUP = 0xEFFFFFFAu;  // 239.255.255.250

namespace ns {
inline constexpr char16_t SOAP[] = u"http://www.w3.org/2003/05/soap-envelope";
inline constexpr char16_t ADDRESSING[] = u"http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr char16_t DISCOVERY[] = u"http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr char16_t NETWORK[] = u"http://www.onvif.org/ver10/network/wsdl";
inline constexpr char16_t DEVICE[] = u"http://www.onvif.org/ver10/device/wsdl";
}  // namespace ns

// Bounds of one datagram's reading. A message past any of them is not read at all.
constexpr std::size_t MAX_MESSAGE_BYTES = 32768;
constexpr int MAX_ELEMENT_DEPTH = 24;
constexpr std::size_t MAX_ENDPOINTS = 64;     // ProbeMatch elements of one ProbeMatches
constexpr std::size_t MAX_LIST_ITEMS = 64;    // types, scopes or XAddrs of one endpoint
constexpr qsizetype MAX_FIELD_CHARS = 4096;   // the text of one element

enum class MessageKind { ProbeMatches, Hello, Bye };

// One endpoint as a ProbeMatch, Hello or Bye describes it.
struct Endpoint {
  QString address;      // EndpointReference/Address: the device's identity
  QStringList types;    // each as "{namespace}local"
  QStringList scopes;   // URIs as sent (still percent-encoded)
  QStringList xaddrs;   // device-service URLs as sent
  QString metadataVersion;
  // Its types name a video device: dn:NetworkVideoTransmitter or tds:Device.
  bool IsVideoDevice() const;
};

struct Message {
  MessageKind kind = MessageKind::ProbeMatches;
  QString relatesTo;  // a ProbeMatches' RelatesTo: the probe's MessageID
  std::vector<Endpoint> endpoints;  // those with an address; ProbeMatches may hold several
};

// A fresh "urn:uuid:..." message identifier.
QString NewMessageId();
// A Probe for both dn:NetworkVideoTransmitter and tds:Device (a device answers either).
QByteArray MakeProbe(const QString& messageId);

// The ProbeMatches, Hello or Bye of one datagram; nothing for anything else (a Probe or
// Resolve of another client, a fault, text that is not such a message or breaks a bound).
std::optional<Message> ParseMessage(std::span<const std::uint8_t> datagram);

}  // namespace onvif
