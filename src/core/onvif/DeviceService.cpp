#include "core/onvif/DeviceService.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <bit>

#include "core/config/DottedQuad.h"
#include "core/onvif/WsDiscovery.h"
#include "core/onvif/XmlNamespaces.h"

namespace onvif {
namespace {

bool InOnvifNamespace(const SoapElement& e) {
  return e.uri == QStringView(ns::DEVICE) || e.uri == QStringView(ns::SCHEMA);
}

bool IsTrue(const SoapElement* e) {
  if (e == nullptr) return false;
  const QString text = e->text.trimmed();
  return text == u"true" || text == u"1";
}

std::optional<int> Number(const SoapElement* e, int least, int most) {
  if (e == nullptr) return std::nullopt;
  bool ok = false;
  const int value = e->text.trimmed().toInt(&ok);
  if (!ok || value < least || value > most) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> Address(const SoapElement* e) {
  if (e == nullptr) return std::nullopt;
  return ParseStrictDottedQuad(e->text.trimmed().toStdString());
}

std::vector<std::pair<std::uint32_t, int>> Addresses(const SoapElement* parent, QStringView name) {
  std::vector<std::pair<std::uint32_t, int>> list;
  if (parent == nullptr) return list;
  for (const SoapElement* entry : parent->Children(name)) {
    const auto address = Address(entry->Child(u"Address"));
    const auto prefix = Number(entry->Child(u"PrefixLength"), 0, 32);
    if (address && prefix) list.emplace_back(*address, *prefix);
  }
  return list;
}

const SoapElement* SoapChild(const SoapElement& parent, QStringView local) {
  for (const SoapElement& child : parent.children) {
    if (child.uri == QStringView(ns::SOAP) && child.name == local) return &child;
  }
  return nullptr;
}

}  // namespace

const SoapElement* SoapElement::Child(QStringView local) const {
  for (const SoapElement& child : children) {
    if (child.name == local && InOnvifNamespace(child)) return &child;
  }
  return nullptr;
}

std::vector<const SoapElement*> SoapElement::Children(QStringView local) const {
  std::vector<const SoapElement*> list;
  for (const SoapElement& child : children) {
    if (child.name == local && InOnvifNamespace(child)) list.push_back(&child);
  }
  return list;
}

QString SoapElement::Attribute(QStringView local) const {
  for (const auto& [key, value] : attributes) {
    if (key == local) return value;
  }
  return {};
}

bool SoapAnswer::NotAuthorized() const {
  const QString notAuthorized = QStringLiteral("{http://www.onvif.org/ver10/error}NotAuthorized");
  for (const QString& code : faultCodes) {
    if (code == notAuthorized) return true;
  }
  return false;
}

std::optional<SoapAnswer> ParseSoapAnswer(const std::string& document) {
  if (document.empty() || document.size() > MAX_HTTP_ANSWER_BYTES) return std::nullopt;
  QXmlStreamReader reader(QByteArray::fromRawData(document.data(), static_cast<qsizetype>(document.size())));
  reader.setNamespaceProcessing(true);
  NamespaceScope scope;
  int depth = 0;
  bool inBody = false, haveBody = false, rootDone = false;
  std::size_t elements = 0;
  SoapElement root;
  std::vector<SoapElement*> open;  // the root's open elements, innermost last
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
      case QXmlStreamReader::Invalid:
        return std::nullopt;
      case QXmlStreamReader::StartElement: {
        if (++depth > MAX_ELEMENT_DEPTH || ++elements > MAX_SOAP_ELEMENTS) return std::nullopt;
        scope.Enter(reader.namespaceDeclarations());
        const QStringView uri = reader.namespaceUri();
        const QStringView name = reader.name();
        if (depth == 1) {
          if (uri != QStringView(ns::SOAP) || name != u"Envelope") return std::nullopt;
        } else if (depth == 2) {
          inBody = uri == QStringView(ns::SOAP) && name == u"Body";
          haveBody = haveBody || inBody;
        } else if (inBody && !rootDone && (depth == 3 || !open.empty())) {
          SoapElement* element = &root;
          if (depth > 3) {
            open.back()->children.emplace_back();
            element = &open.back()->children.back();
          }
          element->uri = uri.toString();
          element->name = name.toString();
          for (const QXmlStreamAttribute& a : reader.attributes()) {
            if (element->attributes.size() < 16) {
              element->attributes.emplace_back(a.name().toString(),
                                               a.value().left(MAX_FIELD_CHARS).toString());
            }
          }
          open.push_back(element);
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (!open.empty() && depth == 2 + static_cast<int>(open.size())) {
          if (open.back()->text.size() + reader.text().size() > MAX_FIELD_CHARS) return std::nullopt;
          open.back()->text += reader.text();
        }
        break;
      case QXmlStreamReader::EndElement:
        if (!open.empty() && depth == 2 + static_cast<int>(open.size())) {
          SoapElement* element = open.back();
          if (element->uri == QStringView(ns::SOAP) && element->name == u"Value") {
            element->text = scope.Resolve(QStringView(element->text).trimmed());
          }
          open.pop_back();
          if (open.empty()) rootDone = true;
        }
        if (depth == 2) inBody = false;
        scope.Leave();
        --depth;
        break;
      default:
        break;
    }
  }
  if (reader.hasError() || !haveBody) return std::nullopt;
  SoapAnswer answer;
  if (rootDone) {
    if (root.uri == QStringView(ns::SOAP) && root.name == u"Fault") {
      answer.fault = true;
      for (const SoapElement* code = SoapChild(root, u"Code"); code != nullptr && answer.faultCodes.size() < 8;
           code = SoapChild(*code, u"Subcode")) {
        if (const SoapElement* value = SoapChild(*code, u"Value")) answer.faultCodes.push_back(value->text);
      }
      if (const SoapElement* reason = SoapChild(root, u"Reason")) {
        if (const SoapElement* text = SoapChild(*reason, u"Text")) answer.faultReason = text->text.trimmed();
      }
    }
    answer.body = std::move(root);
  }
  return answer;
}

std::optional<std::uint64_t> NormalisedMac(QStringView text) {
  text = text.trimmed();
  std::uint64_t mac = 0;
  int digits = 0;
  QChar separator;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const int digit = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                      : c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                               : -1;
    if (digit >= 0) {
      if (++digits > 12) return std::nullopt;
      mac = (mac << 4) | static_cast<std::uint64_t>(digit);
      continue;
    }
    if (c != u':' && c != u'-' && c != u'.') return std::nullopt;
    if (separator.isNull()) separator = c;
    // One kind of separator, between groups: pairs for ':' and '-', quads for '.'.
    const int group = c == u'.' ? 4 : 2;
    if (c != separator || digits == 0 || digits % group != 0) return std::nullopt;
    if (i + 1 < text.size() && !text[i + 1].isLetterOrNumber()) return std::nullopt;
  }
  if (digits != 12) return std::nullopt;
  if (!separator.isNull()) {
    // Every group's separator there: 5 of them for pairs, 2 for quads.
    const qsizetype expected = separator == u'.' ? 2 : 5;
    if (text.count(separator) != expected) return std::nullopt;
  }
  return mac;
}

std::optional<int> PrefixOfMask(std::uint32_t mask) {
  const int prefix = std::popcount(mask);
  const std::uint32_t contiguous = prefix == 0 ? 0u : ~0u << (32 - prefix);
  if (mask != contiguous) return std::nullopt;
  return prefix;
}

bool NetworkInterface::Holds(std::uint32_t address) const {
  for (const auto& [a, p] : manual) {
    if (a == address) return true;
  }
  for (const auto& [a, p] : fromDhcp) {
    if (a == address) return true;
  }
  return false;
}

std::vector<NetworkInterface> ReadNetworkInterfaces(const SoapElement& response) {
  std::vector<NetworkInterface> list;
  for (const SoapElement* e : response.Children(u"NetworkInterfaces")) {
    NetworkInterface ni;
    ni.token = e->Attribute(u"token");
    if (const SoapElement* enabled = e->Child(u"Enabled")) ni.enabled = IsTrue(enabled);
    if (const SoapElement* info = e->Child(u"Info")) {
      if (const SoapElement* hw = info->Child(u"HwAddress")) {
        ni.macText = hw->text.trimmed();
        ni.mac = NormalisedMac(ni.macText);
      }
    }
    if (const SoapElement* ipv4 = e->Child(u"IPv4")) {
      ni.ipv4Enabled = IsTrue(ipv4->Child(u"Enabled"));
      if (const SoapElement* config = ipv4->Child(u"Config")) {
        ni.manual = Addresses(config, u"Manual");
        ni.fromDhcp = Addresses(config, u"FromDHCP");
        ni.dhcp = IsTrue(config->Child(u"DHCP"));
      }
    }
    list.push_back(std::move(ni));
  }
  return list;
}

std::optional<QDateTime> ReadSystemDateAndTime(const SoapElement& response) {
  const SoapElement* system = response.Child(u"SystemDateAndTime");
  const SoapElement* utc = system ? system->Child(u"UTCDateTime") : nullptr;
  const SoapElement* date = utc ? utc->Child(u"Date") : nullptr;
  const SoapElement* time = utc ? utc->Child(u"Time") : nullptr;
  if (date == nullptr || time == nullptr) return std::nullopt;
  const auto year = Number(date->Child(u"Year"), 1970, 9999);
  const auto month = Number(date->Child(u"Month"), 1, 12);
  const auto day = Number(date->Child(u"Day"), 1, 31);
  const auto hour = Number(time->Child(u"Hour"), 0, 23);
  const auto minute = Number(time->Child(u"Minute"), 0, 59);
  const auto second = Number(time->Child(u"Second"), 0, 60);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const QDate d(*year, *month, *day);
  if (!d.isValid()) return std::nullopt;
  return QDateTime(d, QTime(*hour, *minute, std::min(*second, 59)), Qt::UTC);
}

DeviceService::DeviceService(ServiceUrl url, std::uint32_t localAddress,
                             const Credentials* credentials, HttpTimeouts timeouts)
    : m_url(std::move(url)), m_local(localAddress), m_credentials(credentials), m_timeouts(timeouts) {}

std::string DeviceService::Envelope(const std::string& body) const {
  std::string header;
  if (m_auth == AuthKind::UsernameToken && m_credentials != nullptr) {
    header = "<s:Header>" +
             UsernameTokenHeader(*m_credentials,
                                 QDateTime::currentDateTimeUtc().addSecs(m_offset)) +
             "</s:Header>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
         " xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
         header + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

std::optional<SoapAnswer> DeviceService::Call(const char* operation, const std::string& body) {
  m_error = {};
  const auto fail = [this](CallError::Kind kind, std::string text) -> std::optional<SoapAnswer> {
    m_error = {kind, std::move(text)};
    return std::nullopt;
  };
  const std::string what = std::string(operation) + " at " + m_url.host;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<std::string> headers = {
        std::string("Content-Type: application/soap+xml; charset=utf-8; "
                    "action=\"http://www.onvif.org/ver10/device/wsdl/") +
        operation + "\""};
    if (m_auth == AuthKind::Digest && m_challenge && m_credentials != nullptr) {
      headers.push_back(DigestAuthorization(*m_challenge, *m_credentials, m_url.path, ++m_nc));
    }
    std::string envelope = Envelope(body);
    const HttpResult result = HttpPost(m_url, m_local, headers, envelope, m_timeouts);
    WipeBytes(envelope.data(), envelope.size());
    if (!result.answer) return fail(CallError::Kind::Network, what + ": " + result.error);
    const HttpAnswer& answer = *result.answer;
    if (answer.status == 401) {
      if (m_credentials == nullptr) {
        return fail(CallError::Kind::NeedsCredentials,
                    what + ": the device asks for a user name and password");
      }
      const auto challenge = FindDigestChallenge(answer.challenges);
      if (challenge) {
        if (m_auth == AuthKind::Digest && !challenge->stale) {
          return fail(CallError::Kind::NotAuthorized,
                      what + ": the device refused the user name and password "
                             "(HTTP 401 after the digest)");
        }
        m_challenge = challenge;
        m_auth = AuthKind::Digest;
        m_nc = 0;
        continue;
      }
      if (OffersDigest(answer.challenges)) {
        return fail(CallError::Kind::Unsupported,
                    what + ": the device's digest challenge is not MD5 with qop=auth");
      }
      if (!answer.challenges.empty()) {
        // Basic would send the password in the clear.
        return fail(CallError::Kind::Unsupported,
                    what + ": the device asks for an HTTP authentication other than digest, "
                           "which is not used");
      }
      if (m_auth == AuthKind::None) {
        m_auth = AuthKind::UsernameToken;
        continue;
      }
      return fail(CallError::Kind::NotAuthorized,
                  what + ": the device refused the user name and password (HTTP 401)");
    }
    const auto soap = ParseSoapAnswer(answer.body);
    if (!soap) {
      return fail(CallError::Kind::BadAnswer, what + ": the answer (HTTP status " +
                                                  std::to_string(answer.status) +
                                                  ") is not a SOAP 1.2 envelope");
    }
    if (soap->fault) {
      if (soap->NotAuthorized()) {
        if (m_credentials == nullptr) {
          return fail(CallError::Kind::NeedsCredentials,
                      what + ": the device asks for a user name and password (ter:NotAuthorized)");
        }
        if (m_auth == AuthKind::None) {
          m_auth = AuthKind::UsernameToken;
          continue;
        }
        return fail(CallError::Kind::NotAuthorized,
                    what + ": the device refused the user name and password (ter:NotAuthorized" +
                        (m_auth == AuthKind::Digest ? " after the digest" : "") + ")");
      }
      std::string codes;
      for (const QString& code : soap->faultCodes) {
        const QString local = code.mid(code.lastIndexOf(u'}') + 1);
        if (!codes.empty()) codes += '/';
        codes += local.left(64).toStdString();
      }
      return fail(CallError::Kind::Fault,
                  what + ": the device answered the fault " + (codes.empty() ? "?" : codes) +
                      (soap->faultReason.isEmpty()
                           ? std::string()
                           : " (" + soap->faultReason.left(200).toStdString() + ")"));
    }
    if (answer.status != 200 || !soap->body) {
      return fail(CallError::Kind::BadAnswer,
                  what + ": an answer with HTTP status " + std::to_string(answer.status));
    }
    return soap;
  }
  return fail(CallError::Kind::NotAuthorized,
              what + ": the device refused the user name and password");
}

namespace {
bool Named(const SoapAnswer& answer, QStringView name) {
  return answer.body && answer.body->name == name && answer.body->uri == QStringView(ns::DEVICE);
}
}  // namespace

std::optional<QDateTime> DeviceService::GetSystemDateAndTime() {
  const auto answer = Call("GetSystemDateAndTime", "<tds:GetSystemDateAndTime/>");
  if (!answer) return std::nullopt;
  const auto when = Named(*answer, u"GetSystemDateAndTimeResponse")
                        ? ReadSystemDateAndTime(*answer->body)
                        : std::nullopt;
  if (!when) {
    m_error = {CallError::Kind::BadAnswer,
               "GetSystemDateAndTime at " + m_url.host + ": no UTC date and time in the answer"};
    return std::nullopt;
  }
  m_offset = QDateTime::currentDateTimeUtc().secsTo(*when);
  return when;
}

std::optional<std::vector<NetworkInterface>> DeviceService::GetNetworkInterfaces() {
  const auto answer = Call("GetNetworkInterfaces", "<tds:GetNetworkInterfaces/>");
  if (!answer) return std::nullopt;
  if (!Named(*answer, u"GetNetworkInterfacesResponse")) {
    m_error = {CallError::Kind::BadAnswer,
               "GetNetworkInterfaces at " + m_url.host + ": not a GetNetworkInterfacesResponse"};
    return std::nullopt;
  }
  return ReadNetworkInterfaces(*answer->body);
}

std::optional<bool> DeviceService::SetNetworkInterfaces(const QString& token, std::uint32_t address,
                                                        int prefix) {
  const std::string body =
      "<tds:SetNetworkInterfaces><tds:InterfaceToken>" + token.toHtmlEscaped().toStdString() +
      "</tds:InterfaceToken><tds:NetworkInterface><tt:Enabled>true</tt:Enabled><tt:IPv4>"
      "<tt:Enabled>true</tt:Enabled><tt:Manual><tt:Address>" +
      FormatDottedQuad(address) + "</tt:Address><tt:PrefixLength>" + std::to_string(prefix) +
      "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface>"
      "</tds:SetNetworkInterfaces>";
  const auto answer = Call("SetNetworkInterfaces", body);
  if (!answer) return std::nullopt;
  if (!Named(*answer, u"SetNetworkInterfacesResponse")) {
    m_error = {CallError::Kind::BadAnswer,
               "SetNetworkInterfaces at " + m_url.host + ": not a SetNetworkInterfacesResponse"};
    return std::nullopt;
  }
  return IsTrue(answer->body->Child(u"RebootNeeded"));
}

bool DeviceService::SetNetworkDefaultGateway(std::uint32_t gateway) {
  const auto answer =
      Call("SetNetworkDefaultGateway", "<tds:SetNetworkDefaultGateway><tds:IPv4Address>" +
                                           FormatDottedQuad(gateway) +
                                           "</tds:IPv4Address></tds:SetNetworkDefaultGateway>");
  return answer.has_value();
}

bool DeviceService::SystemReboot() {
  return Call("SystemReboot", "<tds:SystemReboot/>").has_value();
}

}  // namespace onvif
