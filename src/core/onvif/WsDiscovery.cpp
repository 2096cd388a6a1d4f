#include "core/onvif/WsDiscovery.h"

#include <QUuid>
#include <QXmlStreamReader>
#include <utility>

#include "core/onvif/XmlNamespaces.h"

namespace onvif {
namespace {

// Whitespace-separated items (XML whitespace: space, tab, CR, LF).
QStringList Items(QStringView text) {
  QStringList items;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool space = i == text.size() || text[i] == u' ' || text[i] == u'\t' ||
                       text[i] == u'\r' || text[i] == u'\n';
    if (!space && start < 0) start = i;
    if (space && start >= 0) {
      items.push_back(text.mid(start, i - start).toString());
      start = -1;
    }
  }
  return items;
}

enum class Field { None, RelatesTo, Address, Types, Scopes, XAddrs, MetadataVersion };

}  // namespace

bool Endpoint::IsVideoDevice() const {
  static const QString transmitter = Qualified(ns::NETWORK, u"NetworkVideoTransmitter");
  static const QString device = Qualified(ns::DEVICE, u"Device");
  return types.contains(transmitter) || types.contains(device);
}

QString NewMessageId() {
  return QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray MakeProbe(const QString& messageId) {
  QByteArray probe =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
      " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
      " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
      "<s:Header>"
      "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"
      "</a:Action>"
      "<a:MessageID>";
  probe += messageId.toHtmlEscaped().toUtf8();
  probe +=
      "</a:MessageID>"
      "<a:ReplyTo><a:Address>"
      "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
      "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
      "</s:Header>"
      "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types></d:Probe>"
      "</s:Body></s:Envelope>";
  return probe;
}

std::optional<Message> ParseMessage(std::span<const std::uint8_t> datagram) {
  if (datagram.empty() || datagram.size() > MAX_MESSAGE_BYTES) return std::nullopt;
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(datagram.data()),
                                                   static_cast<qsizetype>(datagram.size()));
  QXmlStreamReader reader(bytes);
  reader.setNamespaceProcessing(true);
  NamespaceScope scope;

  Message message;
  bool haveKind = false;
  bool bodyDone = false;  // the Body's first element has ended: the rest is not read
  int depth = 0;
  // Where the parts sit: the Header and Body at 2, the message element at 3, a ProbeMatch at
  // 4; an endpoint's fields one below the element that holds the endpoint.
  enum class Part { Other, Header, Body } part = Part::Other;
  int endpointDepth = 0;  // of the element that is the endpoint now read; 0: none
  Endpoint endpoint;
  Field field = Field::None;
  int fieldDepth = 0;
  QString text;
  bool inReference = false;  // inside the endpoint's EndpointReference

  const auto finishEndpoint = [&]() {
    endpoint.address = endpoint.address.trimmed();
    if (!endpoint.address.isEmpty() && message.endpoints.size() < MAX_ENDPOINTS) {
      message.endpoints.push_back(std::move(endpoint));
    }
    endpoint = Endpoint{};
  };
  const auto storeList = [](QStringList& list, QStringList items) {
    if (items.size() > static_cast<qsizetype>(MAX_LIST_ITEMS)) items.resize(MAX_LIST_ITEMS);
    list = std::move(items);
  };

  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
      case QXmlStreamReader::Invalid:
        return std::nullopt;
      case QXmlStreamReader::StartElement: {
        if (++depth > MAX_ELEMENT_DEPTH) return std::nullopt;
        scope.Enter(reader.namespaceDeclarations());
        const QStringView uri = reader.namespaceUri();
        const QStringView name = reader.name();
        if (depth == 1) {
          if (uri != QStringView(ns::SOAP) || name != u"Envelope") return std::nullopt;
        } else if (depth == 2) {
          part = uri != QStringView(ns::SOAP) ? Part::Other
                 : name == u"Header"          ? Part::Header
                 : name == u"Body"            ? Part::Body
                                              : Part::Other;
        } else if (part == Part::Header && depth == 3) {
          if (uri == QStringView(ns::ADDRESSING) && name == u"RelatesTo") {
            field = Field::RelatesTo, fieldDepth = depth, text.clear();
          }
        } else if (part == Part::Body && depth == 3 && !haveKind && !bodyDone) {
          // The body's first element decides what the message is.
          if (uri != QStringView(ns::DISCOVERY)) return std::nullopt;
          if (name == u"ProbeMatches") {
            message.kind = MessageKind::ProbeMatches;
          } else if (name == u"Hello") {
            message.kind = MessageKind::Hello, endpointDepth = depth;
          } else if (name == u"Bye") {
            message.kind = MessageKind::Bye, endpointDepth = depth;
          } else {
            return std::nullopt;
          }
          haveKind = true;
        } else if (part == Part::Body && haveKind && depth == 4 &&
                   message.kind == MessageKind::ProbeMatches) {
          if (uri == QStringView(ns::DISCOVERY) && name == u"ProbeMatch") endpointDepth = depth;
        } else if (endpointDepth != 0 && depth == endpointDepth + 1 && field == Field::None) {
          fieldDepth = depth;
          text.clear();
          if (uri == QStringView(ns::ADDRESSING) && name == u"EndpointReference") {
            inReference = true;
          } else if (uri == QStringView(ns::DISCOVERY)) {
            field = name == u"Types"             ? Field::Types
                    : name == u"Scopes"          ? Field::Scopes
                    : name == u"XAddrs"          ? Field::XAddrs
                    : name == u"MetadataVersion" ? Field::MetadataVersion
                                                 : Field::None;
          }
        } else if (inReference && depth == endpointDepth + 2 && field == Field::None &&
                   uri == QStringView(ns::ADDRESSING) && name == u"Address") {
          field = Field::Address, fieldDepth = depth, text.clear();
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (field != Field::None && depth == fieldDepth) {
          if (text.size() + reader.text().size() > MAX_FIELD_CHARS) return std::nullopt;
          text += reader.text();
        }
        break;
      case QXmlStreamReader::EndElement: {
        if (field != Field::None && depth == fieldDepth) {
          switch (field) {
            case Field::RelatesTo:
              message.relatesTo = text.trimmed();
              break;
            case Field::Address:
              endpoint.address = text;
              break;
            case Field::Types: {
              QStringList types;
              for (const QString& item : Items(text)) types.push_back(scope.Resolve(item));
              storeList(endpoint.types, std::move(types));
              break;
            }
            case Field::Scopes:
              storeList(endpoint.scopes, Items(text));
              break;
            case Field::XAddrs:
              storeList(endpoint.xaddrs, Items(text));
              break;
            case Field::MetadataVersion:
              endpoint.metadataVersion = text.trimmed();
              break;
            case Field::None:
              break;
          }
          field = Field::None;
        }
        if (inReference && depth == endpointDepth + 1) inReference = false;
        if (endpointDepth != 0 && depth == endpointDepth) {
          finishEndpoint();
          endpointDepth = 0;
        }
        if (part == Part::Body && depth == 3 && haveKind) bodyDone = true;
        if (depth == 2) part = Part::Other;
        scope.Leave();
        --depth;
        break;
      }
      default:
        break;
    }
  }
  if (reader.hasError() || !haveKind) return std::nullopt;
  return message;
}

}  // namespace onvif
