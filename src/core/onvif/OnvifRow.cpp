#include "core/onvif/OnvifRow.h"

#include <QUrl>
#include <array>
#include <string>

#include "core/config/DottedQuad.h"
#include "core/text/TextCodec.h"

namespace onvif {

std::optional<QString> ScopeValue(const QStringList& scopes, QStringView key) {
  static constexpr QStringView kPrefix = u"onvif://www.onvif.org/";
  for (const QString& scope : scopes) {
    if (!scope.startsWith(kPrefix, Qt::CaseInsensitive)) continue;
    const QStringView rest = QStringView(scope).mid(kPrefix.size());
    if (rest.size() <= key.size() || rest[key.size()] != u'/' ||
        rest.left(key.size()).compare(key, Qt::CaseInsensitive) != 0) {
      continue;
    }
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(rest.mid(key.size() + 1).toUtf8());
    return platform::MultiByteToWide(platform::CP_ACP,
                                     std::string_view(bytes.constData(),
                                                      static_cast<std::size_t>(bytes.size())));
  }
  return std::nullopt;
}

std::optional<ServiceAddress> FirstIpv4Service(const QStringList& xaddrs) {
  for (const QString& text : xaddrs) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) continue;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") continue;
    const QString host = url.host();
    const auto address = ParseStrictDottedQuad(host.toStdString());
    if (!address) continue;
    const int port = url.port(scheme == u"https" ? 443 : 80);
    if (port <= 0 || port > 65535) continue;
    return ServiceAddress{*address, static_cast<std::uint16_t>(port), host};
  }
  return std::nullopt;
}

namespace {

// A type scope that names one of the native kinds gives the Model cell that word.
QString TypeWord(const QStringList& scopes) {
  static constexpr std::array<QStringView, 4> kKinds = {u"IPCAMERA", u"NVR", u"DVS", u"DECODER"};
  if (const auto type = ScopeValue(scopes, u"type")) {
    const QString upper = type->toUpper();
    for (const QStringView kind : kKinds) {
      if (upper.contains(kind)) return kind.toString();
    }
  }
  return QString::fromUtf16(ONVIF_TYPE);
}

}  // namespace

devices::DeviceRecord OnvifRecord(const Sighting& sighting, int index) {
  const Endpoint& endpoint = sighting.endpoint;
  devices::DeviceRecord record;
  auto& cells = record.row.cells;
  cells[COL_INDEX] = QString::number(index);
  const QString type = TypeWord(endpoint.scopes);
  cells[COL_MODEL] = type + u' ' + ScopeValue(endpoint.scopes, u"hardware").value_or(QString());
  record.row.typeLength = static_cast<std::int8_t>(type.size());  // one of a few short words
  cells[COL_DEVICE_NAME] = ScopeValue(endpoint.scopes, u"name").value_or(QString());
  if (const auto service = FirstIpv4Service(endpoint.xaddrs)) {
    cells[COL_IP_ADDRESS] = QString::fromStdString(FormatDottedQuad(service->address));
    cells[COL_HTTP_PORT] = QString::number(service->port);
  } else {
    cells[COL_IP_ADDRESS] = QString::fromStdString(FormatDottedQuad(sighting.sourceAddress));
  }
  record.localAddress = sighting.localAddress;
  record.protocols = devices::Protocols::Onvif;
  record.onvif = std::make_shared<const devices::OnvifIdentity>(
      devices::OnvifIdentity{endpoint.address, endpoint.xaddrs});
  return record;
}

}  // namespace onvif
