#pragma once
// A client of an ONVIF device service: SOAP 1.2 over HTTP/1.1 POST to one XAddrs URL, from the
// local address on the device's link. Authentication is chosen by what the device answers: a
// 401 with a Digest challenge gets HTTP digest, a ter:NotAuthorized fault gets the
// WS-Security UsernameToken, whose Created is taken from the device's own clock. The reader
// of answers keeps the discovery reader's rules: no document type declaration, a depth bound,
// a size bound, bounded texts.
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/onvif/HttpExchange.h"
#include "core/onvif/OnvifAuth.h"
#include "core/onvif/Secret.h"

namespace onvif {

namespace ns {
inline constexpr char16_t SCHEMA[] = u"http://www.onvif.org/ver10/schema";
inline constexpr char16_t ERROR[] = u"http://www.onvif.org/ver10/error";
}  // namespace ns

constexpr std::size_t MAX_SOAP_ELEMENTS = 4096;

// An element of an answer, with its text (direct character data) and children.
struct SoapElement {
  QString uri, name;
  QString text;
  std::vector<std::pair<QString, QString>> attributes;  // local name, value
  std::vector<SoapElement> children;
  // The first child of this name in the ONVIF device or schema namespace (or any namespace
  // when the name is unique), else nullptr.
  const SoapElement* Child(QStringView local) const;
  std::vector<const SoapElement*> Children(QStringView local) const;
  QString Attribute(QStringView local) const;
};

struct SoapAnswer {
  bool fault = false;
  // A fault's Code and Subcode values as "{uri}local", outermost first, and its Reason text.
  std::vector<QString> faultCodes;
  QString faultReason;
  std::optional<SoapElement> body;  // the Body's first element
  bool NotAuthorized() const;
};
// Nothing for a document that is not a SOAP 1.2 envelope with a Body, or breaks a bound.
std::optional<SoapAnswer> ParseSoapAnswer(const std::string& document);

// "de:72:...", "DE-72-...", "de72.1234.5678", "DE7212345678" as a number, the first byte on
// top; nothing for anything else.
std::optional<std::uint64_t> NormalisedMac(QStringView text);
// The prefix length of a contiguous mask; nothing for one that is not contiguous.
std::optional<int> PrefixOfMask(std::uint32_t mask);

struct NetworkInterface {
  QString token;
  bool enabled = true;
  std::optional<std::uint64_t> mac;
  QString macText;  // as the device sent it
  bool ipv4Enabled = false;
  bool dhcp = false;
  std::vector<std::pair<std::uint32_t, int>> manual;  // address, prefix length
  std::vector<std::pair<std::uint32_t, int>> fromDhcp;
  bool Holds(std::uint32_t address) const;
};
// The NetworkInterfaces of a GetNetworkInterfacesResponse.
std::vector<NetworkInterface> ReadNetworkInterfaces(const SoapElement& response);
// The UTC date and time of a GetSystemDateAndTimeResponse.
std::optional<QDateTime> ReadSystemDateAndTime(const SoapElement& response);

// Why a call failed.
struct CallError {
  enum class Kind {
    None,
    Network,        // no connection, a timeout, an answer past a bound or not HTTP
    NotAuthorized,  // the device refused the credentials (401 after the digest, ter:NotAuthorized)
    NeedsCredentials,  // the device asks for credentials and none were given
    Unsupported,    // an authentication this client does not speak (Basic only)
    Fault,          // another SOAP fault
    BadAnswer,      // an answer that is not what the operation returns
  } kind = Kind::None;
  std::string text;  // one line, never with a password
};

enum class AuthKind { None, Digest, UsernameToken };

class DeviceService {
 public:
  DeviceService(ServiceUrl url, std::uint32_t localAddress, const Credentials* credentials,
                HttpTimeouts timeouts = {});

  // Reads the device's clock (no credentials needed) and keeps its offset from ours for the
  // UsernameToken's Created.
  std::optional<QDateTime> GetSystemDateAndTime();
  std::optional<std::vector<NetworkInterface>> GetNetworkInterfaces();
  // Whether the device needs SystemReboot to take the change.
  std::optional<bool> SetNetworkInterfaces(const QString& token, std::uint32_t address, int prefix);
  bool SetNetworkDefaultGateway(std::uint32_t gateway);
  bool SystemReboot();

  const CallError& LastError() const { return m_error; }
  AuthKind Auth() const { return m_auth; }
  // Seconds the device's clock is ahead of ours (negative: behind).
  qint64 ClockOffset() const { return m_offset; }
  const ServiceUrl& Url() const { return m_url; }

 private:
  std::optional<SoapAnswer> Call(const char* operation, const std::string& body);
  std::string Envelope(const std::string& body) const;

  ServiceUrl m_url;
  std::uint32_t m_local;
  const Credentials* m_credentials;
  HttpTimeouts m_timeouts;
  AuthKind m_auth = AuthKind::None;
  std::optional<DigestChallenge> m_challenge;
  unsigned m_nc = 0;
  qint64 m_offset = 0;
  CallError m_error;
};

}  // namespace onvif
