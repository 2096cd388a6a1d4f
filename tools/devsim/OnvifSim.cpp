#include "OnvifSim.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "core/config/DottedQuad.h"

namespace devsim {
namespace {

constexpr std::uint16_t kWsdPort = 3702;
constexpr char kGroup[] = "239.255.255.250";
constexpr std::size_t kMostRequest = 65536;

std::string Percent(const std::string& text) {
  return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

std::string Xml(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

std::string NewUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// The Probe's MessageID and whether its types ask for a video device (no types: any device).
struct ProbeRequest {
  std::string messageId;
  bool wanted = false;
};
std::optional<ProbeRequest> ReadProbe(const std::string& datagram) {
  QXmlStreamReader reader(QByteArray::fromStdString(datagram));
  ProbeRequest probe;
  bool isProbe = false, hasTypes = false;
  QString types;
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::DTD) return std::nullopt;
    if (token != QXmlStreamReader::StartElement) continue;
    if (reader.name() == u"MessageID") {
      probe.messageId = reader.readElementText().trimmed().toStdString();
    } else if (reader.name() == u"Probe") {
      isProbe = true;
    } else if (reader.name() == u"Types" && isProbe) {
      hasTypes = true;
      types = reader.readElementText();
    }
  }
  if (reader.hasError() || !isProbe) return std::nullopt;
  probe.wanted = !hasTypes || types.trimmed().isEmpty() ||
                 types.contains(u"NetworkVideoTransmitter") || types.contains(u":Device");
  return probe;
}

std::string HttpResponse(int status, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Internal Server Error";
  // A SOAP fault of the sender (ter:NotAuthorized) is status 400.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const char kSoapEnvelopeOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body>";
const char kSoapEnvelopeClose[] = "</env:Body></env:Envelope>";

// The operation a SOAP request asks for: the local name of the first element in its Body
// ("GetHostname"); empty for anything else.
std::string RequestedOperation(const std::string& body) {
  QXmlStreamReader reader(QByteArray::fromStdString(body));
  bool inBody = false;
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::DTD) return {};
    if (token != QXmlStreamReader::StartElement) continue;
    if (inBody) return reader.name().toString().toStdString();
    inBody = reader.name() == u"Body" &&
             reader.namespaceUri() == u"http://www.w3.org/2003/05/soap-envelope";
  }
  return {};
}

std::string ServiceAddress(const OnvifDevice& device, const char* path) {
  std::string address = "http://" + device.ip;
  if (device.httpPort != 80) {
    address += ':';
    address += std::to_string(device.httpPort);
  }
  return address + path;
}

// The Body of the answer to `operation` for this device; empty for one not simulated.
std::string DeviceAnswer(const OnvifDevice& device, const std::string& operation,
                         std::int64_t clockSkewS) {
  const std::string deviceService = ServiceAddress(device, "/onvif/device_service");
  const std::string mediaService = ServiceAddress(device, "/onvif/media_service");
  const std::uint32_t address = ParseStrictDottedQuad(device.ip).value_or(0);
  const std::uint32_t mask = device.prefix == 0 ? 0u : ~0u << (32 - device.prefix);
  const std::string gateway =
      device.gateway.empty() ? FormatDottedQuad((address & mask) | 1u) : device.gateway;
  const auto element = [](const std::string& name, const std::string& inner) {
    return "<" + name + ">" + inner + "</" + name + ">";
  };
  if (operation == "GetSystemDateAndTime") {
    const std::time_t now = std::time(nullptr) + clockSkewS;
    std::tm utc{};
    gmtime_r(&now, &utc);
    return element(
        "tds:GetSystemDateAndTimeResponse",
        element("tds:SystemDateAndTime",
                "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false"
                "</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>" +
                    element("tt:UTCDateTime",
                            element("tt:Time", element("tt:Hour", std::to_string(utc.tm_hour)) +
                                                   element("tt:Minute", std::to_string(utc.tm_min)) +
                                                   element("tt:Second", std::to_string(utc.tm_sec))) +
                                element("tt:Date",
                                        element("tt:Year", std::to_string(utc.tm_year + 1900)) +
                                            element("tt:Month", std::to_string(utc.tm_mon + 1)) +
                                            element("tt:Day", std::to_string(utc.tm_mday))))));
  }
  if (operation == "GetDeviceInformation") {
    return element("tds:GetDeviceInformationResponse",
                   element("tds:Manufacturer", "Telvio Simulator") +
                       element("tds:Model", Xml(device.hardware)) +
                       element("tds:FirmwareVersion", "1.0") +
                       element("tds:SerialNumber", "SIM" + std::to_string(device.macLast)) +
                       element("tds:HardwareId", Xml(device.hardware)));
  }
  if (operation == "GetHostname") {
    char name[32];
    std::snprintf(name, sizeof name, "onvif-sim-%u", device.macLast);
    return element("tds:GetHostnameResponse",
                   element("tds:HostnameInformation",
                           element("tt:FromDHCP", "false") + element("tt:Name", name)));
  }
  if (operation == "GetScopes") {
    std::string scopes;
    for (const std::string& uri :
         {std::string("onvif://www.onvif.org/type/video_encoder"),
          std::string("onvif://www.onvif.org/Profile/Streaming"),
          "onvif://www.onvif.org/name/" + Percent(device.name),
          "onvif://www.onvif.org/hardware/" + Percent(device.hardware)}) {
      scopes += element("tds:Scopes", element("tt:ScopeDef", "Fixed") +
                                          element("tt:ScopeItem", Xml(uri)));
    }
    return element("tds:GetScopesResponse", scopes);
  }
  if (operation == "GetNetworkInterfaces") {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:5e:20:00:%02x", device.macLast);
    return "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">" +
           element("tt:Enabled", "true") +
           element("tt:Info", element("tt:Name", "eth0") + element("tt:HwAddress", mac) +
                                  element("tt:MTU", "1500")) +
           element("tt:IPv4",
                   element("tt:Enabled", "true") +
                       element("tt:Config",
                               element("tt:Manual", element("tt:Address", device.ip) +
                                                        element("tt:PrefixLength", std::to_string(device.prefix))) +
                                   element("tt:DHCP", "false"))) +
           "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>";
  }
  if (operation == "GetNetworkDefaultGateway") {
    return element("tds:GetNetworkDefaultGatewayResponse",
                   element("tds:NetworkGateway", element("tt:IPv4Address", gateway)));
  }
  if (operation == "GetDNS") {
    return element("tds:GetDNSResponse",
                   element("tds:DNSInformation",
                           element("tt:FromDHCP", "false") +
                               element("tt:DNSManual", element("tt:Type", "IPv4") +
                                                           element("tt:IPv4Address", gateway))));
  }
  if (operation == "GetNTP") {
    return element("tds:GetNTPResponse",
                   element("tds:NTPInformation", element("tt:FromDHCP", "false")));
  }
  if (operation == "GetNetworkProtocols") {
    return element("tds:GetNetworkProtocolsResponse",
                   element("tds:NetworkProtocols",
                           element("tt:Name", "HTTP") + element("tt:Enabled", "true") +
                               element("tt:Port", std::to_string(device.httpPort))));
  }
  if (operation == "GetCapabilities") {
    return element(
        "tds:GetCapabilitiesResponse",
        element("tds:Capabilities",
                element("tt:Device",
                        element("tt:XAddr", deviceService) +
                            element("tt:Network", element("tt:IPFilter", "false") +
                                                      element("tt:ZeroConfiguration", "false") +
                                                      element("tt:IPVersion6", "false") +
                                                      element("tt:DynDNS", "false")) +
                            element("tt:System",
                                    element("tt:DiscoveryResolve", "false") +
                                        element("tt:DiscoveryBye", "true") +
                                        element("tt:RemoteDiscovery", "false") +
                                        element("tt:SystemBackup", "false") +
                                        element("tt:SystemLogging", "false") +
                                        element("tt:FirmwareUpgrade", "false") +
                                        element("tt:SupportedVersions",
                                                element("tt:Major", "2") + element("tt:Minor", "0")))) +
                    element("tt:Media",
                            element("tt:XAddr", mediaService) +
                                element("tt:StreamingCapabilities",
                                        element("tt:RTPMulticast", "false") +
                                            element("tt:RTP_TCP", "true") +
                                            element("tt:RTP_RTSP_TCP", "true")))));
  }
  if (operation == "GetServices") {
    const auto service = [&](const char* ns, const std::string& xaddr) {
      return element("tds:Service", element("tds:Namespace", ns) +
                                        element("tds:XAddr", xaddr) +
                                        element("tds:Version", element("tt:Major", "2") +
                                                                   element("tt:Minor", "0")));
    };
    return element("tds:GetServicesResponse",
                   service("http://www.onvif.org/ver10/device/wsdl", deviceService) +
                       service("http://www.onvif.org/ver10/media/wsdl", mediaService));
  }
  if (operation == "GetProfiles" || operation == "GetProfile") {
    const std::string profile =
        "token=\"profile_1\" fixed=\"true\">" + element("tt:Name", "main") +
        "<tt:VideoSourceConfiguration token=\"source_config_1\">" + element("tt:Name", "source") +
        element("tt:UseCount", "1") + element("tt:SourceToken", "source_1") +
        "<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/></tt:VideoSourceConfiguration>"
        "<tt:VideoEncoderConfiguration token=\"encoder_config_1\">" +
        element("tt:Name", "encoder") + element("tt:UseCount", "1") +
        element("tt:Encoding", "H264") +
        element("tt:Resolution", element("tt:Width", "1920") + element("tt:Height", "1080")) +
        element("tt:Quality", "5") +
        element("tt:RateControl", element("tt:FrameRateLimit", "25") +
                                      element("tt:EncodingInterval", "1") +
                                      element("tt:BitrateLimit", "4096")) +
        element("tt:H264", element("tt:GovLength", "50") + element("tt:H264Profile", "Main")) +
        element("tt:Multicast", element("tt:Address", element("tt:Type", "IPv4") +
                                                          element("tt:IPv4Address", "0.0.0.0")) +
                                    element("tt:Port", "0") + element("tt:TTL", "1") +
                                    element("tt:AutoStart", "false")) +
        element("tt:SessionTimeout", "PT60S") + "</tt:VideoEncoderConfiguration>";
    return operation == "GetProfiles"
               ? element("trt:GetProfilesResponse", "<trt:Profiles " + profile + "</trt:Profiles>")
               : element("trt:GetProfileResponse", "<trt:Profile " + profile + "</trt:Profile>");
  }
  if (operation == "GetVideoSources") {
    return element("trt:GetVideoSourcesResponse",
                   "<trt:VideoSources token=\"source_1\">" + element("tt:Framerate", "25") +
                       element("tt:Resolution",
                               element("tt:Width", "1920") + element("tt:Height", "1080")) +
                       "</trt:VideoSources>");
  }
  if (operation == "GetStreamUri") {
    return element("trt:GetStreamUriResponse",
                   element("trt:MediaUri", element("tt:Uri", "rtsp://" + device.ip + ":554/main") +
                                               element("tt:InvalidAfterConnect", "false") +
                                               element("tt:InvalidAfterReboot", "false") +
                                               element("tt:Timeout", "PT0S")));
  }
  return {};
}

}  // namespace

std::vector<OnvifDevice> GenerateOnvifDevices(const OnvifOptions& options) {
  std::vector<OnvifDevice> devices;
  for (std::uint32_t i = 0; i < options.count; ++i) {
    OnvifDevice device;
    char uuid[64];
    std::snprintf(uuid, sizeof uuid, "urn:uuid:5e1c0000-0000-4000-8000-%012x", i + 1);
    device.endpoint = uuid;
    char name[64];
    std::snprintf(name, sizeof name, "%s %04u", options.namePrefix.c_str(), i + 1);
    device.name = name;
    device.hardware = options.hardware;
    device.ip = FormatDottedQuad(options.baseIp + i);
    device.httpPort = options.httpPort;
    device.macLast = static_cast<std::uint8_t>(i);
    device.noXAddrs = options.noXAddrs;
    devices.push_back(device);
  }
  return devices;
}

OnvifSim::OnvifSim(OnvifOptions options, DatagramLog* log, std::uint32_t seed)
    : options_(std::move(options)),
      devices_(GenerateOnvifDevices(options_)),
      log_(log),
      random_(seed + 7) {}

OnvifSim::~OnvifSim() {
  for (const int fd : http_) close(fd);
  if (socket_ >= 0) close(socket_);
  if (ephemeral_ >= 0) close(ephemeral_);
}

bool OnvifSim::Open(const std::string& bindDevice, std::string* error) {
  if (!Enabled()) return true;
  const int on = 1;
  const auto udp = [&](std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fd;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Answers from each device's own address, as for the native replies.
    setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on);
    if (!bindDevice.empty()) {
      setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, bindDevice.c_str(),
                 static_cast<socklen_t>(bindDevice.size()));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  socket_ = udp(kWsdPort);
  if (socket_ < 0) {
    *error = std::string("cannot bind UDP 0.0.0.0:3702: ") + std::strerror(errno);
    return false;
  }
  ephemeral_ = udp(0);
  // The group is joined on every interface that can carry multicast.
  ifaddrs* list = nullptr;
  std::set<int> seen;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET ||
          (a->ifa_flags & IFF_LOOPBACK) != 0 || (a->ifa_flags & IFF_UP) == 0) {
        continue;
      }
      const int ifindex = static_cast<int>(if_nametoindex(a->ifa_name));
      if (!bindDevice.empty() && bindDevice != a->ifa_name) continue;
      if (!seen.insert(ifindex).second) continue;
      ip_mreqn request{};
      inet_pton(AF_INET, kGroup, &request.imr_multiaddr);
      request.imr_ifindex = ifindex;
      setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
      ifindexes_.push_back(ifindex);
    }
    freeifaddrs(list);
  }
  if (options_.holdAddresses) {
    if (ifindexes_.empty()) {
      *error = "--onvif-hold-addresses: no interface to hold the addresses on";
      return false;
    }
    holdIndex_ = ifindexes_.front();
    for (const OnvifDevice& device : devices_) Hold(device.ip, true);
  }
  std::set<std::uint16_t> ports;
  for (const OnvifDevice& device : devices_) ports.insert(device.httpPort);
  for (const std::uint16_t port : ports) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(fd, 64) != 0) {
      *error = "cannot listen on TCP port " + std::to_string(port) + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    http_.push_back(fd);
  }
  return true;
}

std::vector<int> OnvifSim::Descriptors() const {
  std::vector<int> fds = http_;
  if (socket_ >= 0) fds.push_back(socket_);
  return fds;
}

std::string OnvifSim::Envelope(const std::string& action, const std::string& header,
                               const std::string& body) const {
  const bool odd = options_.oddPrefixes;
  const std::string s = odd ? "SOAP-ENV" : "s", a = odd ? "wsa" : "a", d = odd ? "wsdd" : "d",
                    dn = odd ? "tdn" : "dn";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + s + ":Envelope xmlns:" + s +
                    "=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:" + a +
                    "=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:" + d +
                    "=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" xmlns:" + dn +
                    "=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds="
                    "\"http://www.onvif.org/ver10/device/wsdl\"><" +
                    s + ":Header><" + a + ":MessageID>urn:uuid:" + NewUuid() + "</" + a +
                    ":MessageID><" + a + ":Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/" +
                    action + "</" + a + ":Action>" + header + "</" + s + ":Header><" + s +
                    ":Body>" + body + "</" + s + ":Body></" + s + ":Envelope>";
  // The body and header were written with the plain prefixes.
  if (odd) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<a:", "<wsa:"},
                                   {"</a:", "</wsa:"},
                                   {"<d:", "<wsdd:"},
                                   {"</d:", "</wsdd:"},
                                   {"dn:NetworkVideoTransmitter", "tdn:NetworkVideoTransmitter"}}) {
      for (std::size_t at = out.find(from); at != std::string::npos;
           at = out.find(from, at + to.size())) {
        out.replace(at, from.size(), to);
      }
    }
  }
  return out;
}

std::string OnvifSim::EndpointBody(const OnvifDevice& device, bool full) const {
  std::string body = "<a:EndpointReference><a:Address>" + Xml(device.endpoint) +
                     "</a:Address></a:EndpointReference>";
  if (!full) return body;
  body += "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types><d:Scopes>"
          "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming "
          "onvif://www.onvif.org/name/" +
          Percent(device.name) + " onvif://www.onvif.org/hardware/" + Percent(device.hardware) +
          "</d:Scopes>";
  if (!device.noXAddrs) {
    body += "<d:XAddrs>http://" + device.ip +
            (device.httpPort == 80 ? std::string() : ":" + std::to_string(device.httpPort)) +
            "/onvif/device_service</d:XAddrs>";
  }
  return body + "<d:MetadataVersion>1</d:MetadataVersion>";
}

void OnvifSim::Announce(bool hello) {
  if (!Enabled() || !options_.announce) return;
  for (const OnvifDevice& device : devices_) {
    if (!device.offline) AnnounceOne(device, hello);
  }
  log_->Event(std::string("onvif ") + (hello ? "hello" : "bye") +
              " devices=" + std::to_string(devices_.size()));
}

void OnvifSim::AnnounceOne(const OnvifDevice& device, bool hello) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kWsdPort);
  inet_pton(AF_INET, kGroup, &group.sin_addr);
  const std::string sequence = "<d:AppSequence InstanceId=\"1\" MessageNumber=\"" +
                               std::to_string(++messageNumber_) + "\"/>";
  const std::string kind = hello ? "Hello" : "Bye";
  const std::string bytes =
      Envelope(kind, "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>" + sequence,
               "<d:" + kind + ">" + EndpointBody(device, hello) + "</d:" + kind + ">");
  for (const int ifindex : ifindexes_) {
    Send({group, bytes, ParseStrictDottedQuad(device.ip).value_or(0)}, ifindex);
  }
}

void OnvifSim::Readable(int fd) {
  if (fd != socket_) {
    ServeHttp(fd);
    return;
  }
  static std::vector<char> buffer(kMostRequest);
  for (int round = 0; round < 256; ++round) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    AnswerProbe(from, std::string(buffer.data(), static_cast<std::size_t>(n)));
  }
}

void OnvifSim::AnswerProbe(const sockaddr_in& from, const std::string& datagram) {
  const auto probe = ReadProbe(datagram);
  if (!probe || !probe->wanted) return;
  char source[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
  log_->Event("onvif probe from=" + std::string(source) + ":" +
              std::to_string(ntohs(from.sin_port)) + " devices=" + std::to_string(devices_.size()));
  std::uniform_int_distribution<std::uint32_t> delay(0, options_.delayMs * 1000);
  const auto now = Clock::now();
  for (const OnvifDevice& device : devices_) {
    if (device.offline) continue;
    const std::string header =
        "<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>"
        "<a:RelatesTo>" +
        Xml(probe->messageId) + "</a:RelatesTo>";
    const std::string bytes =
        Envelope("ProbeMatches", header,
                 "<d:ProbeMatches><d:ProbeMatch>" + EndpointBody(device, true) +
                     "</d:ProbeMatch></d:ProbeMatches>");
    const auto when = now + std::chrono::microseconds(options_.delayMs ? delay(random_) : 0);
    for (std::uint32_t r = 0; r < std::max<std::uint32_t>(options_.repeat, 1); ++r) {
      pending_.emplace(when + std::chrono::milliseconds(r * 20),
                       Outgoing{from, bytes, ParseStrictDottedQuad(device.ip).value_or(0)});
    }
  }
  SendDue();
}

std::chrono::steady_clock::time_point OnvifSim::NextDue() const {
  auto due = pending_.empty() ? Clock::time_point::max() : pending_.begin()->first;
  if (!steps_.empty()) due = std::min(due, steps_.begin()->first);
  return due;
}

void OnvifSim::SendDue() {
  const auto now = Clock::now();
  while (!steps_.empty() && steps_.begin()->first <= now) {
    const auto [device, step] = steps_.begin()->second;
    steps_.erase(steps_.begin());
    RunStep(device, step);
  }
  while (!pending_.empty() && pending_.begin()->first <= now) {
    Send(pending_.begin()->second, 0);
    pending_.erase(pending_.begin());
  }
}

void OnvifSim::Send(const Outgoing& out, int ifindex) {
  const int fd = options_.ephemeralPort && ephemeral_ >= 0 && ifindex == 0 ? ephemeral_ : socket_;
  iovec io{const_cast<char*>(out.bytes.data()), out.bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&out.to);
  message.msg_namelen = sizeof out.to;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  for (const bool ownSource : {true, false}) {
    if (ownSource && out.source == 0) continue;
    if (ownSource || ifindex != 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_ifindex = ifindex;
      if (ownSource) info.ipi_spec_dst.s_addr = htonl(out.source);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
      message.msg_control = nullptr;
      message.msg_controllen = 0;
    }
    if (sendmsg(fd, &message, 0) >= 0) return;
  }
}

void OnvifSim::ServeHttp(int listener) {
  for (int round = 0; round < 64; ++round) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    // One request per connection, read within a short time; a slow or oversized one is cut.
    std::string request;
    std::size_t bodyStart = std::string::npos, contentLength = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (request.size() < kMostRequest && Clock::now() < deadline) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request.append(chunk, static_cast<std::size_t>(n));
      if (bodyStart == std::string::npos) {
        const auto end = request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        bodyStart = end + 4;
        std::string head = request.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto at = head.find("content-length:");
        if (at != std::string::npos) contentLength = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      }
      if (request.size() >= bodyStart + contentLength) break;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string here = FormatDottedQuad(ntohl(local.sin_addr.s_addr));
    OnvifDevice* device = &devices_.front();
    std::size_t index = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].ip == here) device = &devices_[i], index = i;
    }
    if (device->offline) {
      close(client);
      continue;
    }
    const std::string head = bodyStart == std::string::npos ? request : request.substr(0, bodyStart);
    const std::string body = bodyStart == std::string::npos ? "" : request.substr(bodyStart);
    const std::string operation = RequestedOperation(body);
    int status = 0;
    std::string extraHeader;
    std::string answer = ChangeCall(*device, index, operation, head, body, &status, &extraHeader);
    if (status == 0) {
      status = 200;
      answer = DeviceAnswer(*device, operation, options_.clockSkewS);
    }
    if (answer.empty()) {
      // SOAP 1.2 over HTTP: a fault of the receiver is status 500.
      status = 500;
      answer = "<env:Fault><env:Code><env:Value>env:Receiver</env:Value><env:Subcode><env:Value>"
               "ter:ActionNotSupported</env:Value></env:Subcode></env:Code><env:Reason>"
               "<env:Text xml:lang=\"en\">not simulated</env:Text></env:Reason></env:Fault>";
    }
    log_->Event("onvif http device=" + device->ip + " op=" + (operation.empty() ? "?" : operation));
    const std::string response =
        status == 401 ? "HTTP/1.1 401 Unauthorized\r\n" + extraHeader +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                      : HttpResponse(status, kSoapEnvelopeOpen + answer + kSoapEnvelopeClose);
    for (std::size_t sent = 0; sent < response.size();) {
      const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(client);
  }
}


namespace {

constexpr char kRealm[] = "telvio-devsim";

std::string Md5Hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

// The value of a header line (its name in any case); empty when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t colon = line.find(':');
    if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
  }
  return {};
}

// The parameters of "Digest a=b, c="d"".
std::map<std::string, std::string> DigestParams(const std::string& value) {
  std::map<std::string, std::string> params;
  if (value.rfind("Digest ", 0) != 0) return params;
  std::size_t i = 7;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == ',')) ++i;
    const std::size_t eq = value.find('=', i);
    if (eq == std::string::npos) break;
    const std::string key = value.substr(i, eq - i);
    i = eq + 1;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      ++i;
      while (i < value.size() && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        v += value[i++];
      }
      ++i;
    } else {
      while (i < value.size() && value[i] != ',') v += value[i++];
    }
    params[key] = v;
  }
  return params;
}

struct TokenFields {
  std::string user, password, nonce, created;
  bool present = false;
};
TokenFields ReadToken(const std::string& body) {
  QXmlStreamReader reader(QByteArray::fromStdString(body));
  TokenFields token;
  while (!reader.atEnd()) {
    const auto t = reader.readNext();
    if (t == QXmlStreamReader::DTD) return {};
    if (t != QXmlStreamReader::StartElement) continue;
    const auto name = reader.name();
    if (name == u"Body") break;
    if (name == u"UsernameToken") token.present = true;
    if (name == u"Username") token.user = reader.readElementText().toStdString();
    if (name == u"Password") token.password = reader.readElementText().trimmed().toStdString();
    if (name == u"Nonce") token.nonce = reader.readElementText().trimmed().toStdString();
    if (name == u"Created") token.created = reader.readElementText().trimmed().toStdString();
  }
  return token;
}

// The Manual address and prefix of a SetNetworkInterfaces, or the IPv4Address of a
// SetNetworkDefaultGateway.
std::map<std::string, std::string> RequestFields(const std::string& body) {
  QXmlStreamReader reader(QByteArray::fromStdString(body));
  std::map<std::string, std::string> fields;
  bool inBody = false;
  while (!reader.atEnd()) {
    const auto t = reader.readNext();
    if (t == QXmlStreamReader::DTD) return {};
    if (t != QXmlStreamReader::StartElement) continue;
    const std::string name = reader.name().toString().toStdString();
    if (name == "Body") inBody = true;
    if (!inBody) continue;
    if (name == "Address" || name == "PrefixLength" || name == "IPv4Address" || name == "DHCP" ||
        name == "InterfaceToken") {
      fields[name] = reader.readElementText().trimmed().toStdString();
    }
  }
  return fields;
}

const char kNotAuthorized[] =
    "<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>"
    "ter:NotAuthorized</env:Value></env:Subcode></env:Code><env:Reason>"
    "<env:Text xml:lang=\"en\">Sender not authorized</env:Text></env:Reason></env:Fault>";

std::string InvalidArgument(const char* why) {
  return std::string("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>"
                     "ter:InvalidArgVal</env:Value></env:Subcode></env:Code><env:Reason>"
                     "<env:Text xml:lang=\"en\">") + why + "</env:Text></env:Reason></env:Fault>";
}

}  // namespace

std::string OnvifSim::NewNonce() {
  std::string nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16).toStdString();
  nonces_.push_back(nonce);
  if (nonces_.size() > 64) nonces_.erase(nonces_.begin());
  return nonce;
}

bool OnvifSim::Authenticated(const std::string& head, const std::string& body, std::string* how) {
  if (options_.password.empty()) return false;
  if (options_.auth != OnvifAuth::Token) {
    const auto p = DigestParams(HeaderValue(head, "authorization"));
    if (!p.empty()) {
      const auto get = [&](const char* key) {
        const auto it = p.find(key);
        return it == p.end() ? std::string() : it->second;
      };
      const bool known = std::find(nonces_.begin(), nonces_.end(), get("nonce")) != nonces_.end();
      const std::string ha1 = Md5Hex(options_.user + ":" + kRealm + ":" + options_.password);
      const std::string ha2 = Md5Hex("POST:" + get("uri"));
      const std::string expected =
          get("qop") == "auth" ? Md5Hex(ha1 + ":" + get("nonce") + ":" + get("nc") + ":" +
                                        get("cnonce") + ":auth:" + ha2)
                               : Md5Hex(ha1 + ":" + get("nonce") + ":" + ha2);
      if (known && get("username") == options_.user && get("realm") == kRealm &&
          get("qop") == "auth" && get("response") == expected) {
        *how = "digest";
        return true;
      }
    }
  }
  if (options_.auth != OnvifAuth::Digest) {
    const TokenFields token = ReadToken(body);
    if (token.present && token.user == options_.user) {
      QCryptographicHash hash(QCryptographicHash::Sha1);
      hash.addData(QByteArray::fromBase64(QByteArray::fromStdString(token.nonce)));
      hash.addData(QByteArray::fromStdString(token.created));
      hash.addData(QByteArray::fromStdString(options_.password));
      const QDateTime created = QDateTime::fromString(QString::fromStdString(token.created), Qt::ISODate);
      const QDateTime deviceNow = QDateTime::currentDateTimeUtc().addSecs(options_.clockSkewS);
      // A strict device: Created within 30 seconds of its own clock.
      const bool fresh = created.isValid() && std::llabs(created.secsTo(deviceNow)) <= 30;
      if (hash.result().toBase64().toStdString() == token.password && fresh) {
        *how = "token";
        return true;
      }
    }
  }
  return false;
}

std::string OnvifSim::ChangeCall(OnvifDevice& device, std::size_t index, const std::string& operation,
                                 const std::string& head, const std::string& body, int* status,
                                 std::string* extraHeader) {
  if (operation != "SetNetworkInterfaces" && operation != "SetNetworkDefaultGateway" &&
      operation != "SystemReboot") {
    return {};
  }
  std::string how;
  const bool authenticated = Authenticated(head, body, &how);
  const bool refused = options_.refuse != OnvifRefusal::None;
  const bool digestAsked = options_.auth != OnvifAuth::Token;
  if (!authenticated || refused) {
    log_->Event("onvif refused device=" + device.ip + " op=" + operation +
                (authenticated ? " why=refused" : " why=credentials"));
    // A device that takes digest challenges a request without it or with a wrong one; a wrong
    // UsernameToken, or a user the device refuses, gets ter:NotAuthorized.
    bool challenge = false;
    if (authenticated) {
      challenge = false;
    } else if (options_.auth == OnvifAuth::Token) {
      challenge = false;
    } else if (options_.auth == OnvifAuth::Digest) {
      challenge = true;
    } else {
      challenge = !ReadToken(body).present;
    }
    if (options_.refuse == OnvifRefusal::Digest401 && digestAsked) challenge = true;
    if (challenge) {
      *status = 401;
      *extraHeader = std::string("WWW-Authenticate: Digest realm=\"") + kRealm +
                     "\", qop=\"auth\", algorithm=MD5, nonce=\"" + NewNonce() + "\"";
      return " ";
    }
    *status = 400;
    return kNotAuthorized;
  }
  *status = 200;
  const auto fields = RequestFields(body);
  const auto field = [&](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  if (operation == "SetNetworkDefaultGateway") {
    if (!ParseStrictDottedQuad(field("IPv4Address"))) {
      *status = 400;
      return InvalidArgument("not an IPv4 address");
    }
    device.gateway = field("IPv4Address");
    log_->Event("onvif gateway device=" + device.ip + " gateway=" + device.gateway + " auth=" + how);
    return "<tds:SetNetworkDefaultGatewayResponse/>";
  }
  if (operation == "SystemReboot") {
    log_->Event("onvif reboot device=" + device.ip + " auth=" + how);
    Schedule(index, Step::Leave, 100);
    return "<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>";
  }
  const auto address = ParseStrictDottedQuad(field("Address"));
  char* end = nullptr;
  const std::string prefixText = field("PrefixLength");
  const long prefix = std::strtol(prefixText.c_str(), &end, 10);
  if (!address || prefixText.empty() || *end != '\0' || prefix < 1 || prefix > 32) {
    *status = 400;
    return InvalidArgument("no manual IPv4 address and prefix length");
  }
  device.pendingIp = FormatDottedQuad(*address);
  device.pendingPrefix = static_cast<int>(prefix);
  log_->Event("onvif set device=" + device.ip + " new=" + device.pendingIp + "/" + prefixText +
              " reboot-needed=" + (options_.rebootNeeded ? "1" : "0") + " auth=" + how);
  if (!options_.rebootNeeded) Schedule(index, Step::Leave, 100);
  return std::string("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>") +
         (options_.rebootNeeded ? "true" : "false") + "</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>";
}

void OnvifSim::Schedule(std::size_t device, Step step, std::uint32_t afterMs) {
  steps_.emplace(Clock::now() + std::chrono::milliseconds(afterMs), std::pair(device, step));
}

void OnvifSim::RunStep(std::size_t index, Step step) {
  OnvifDevice& device = devices_[index];
  switch (step) {
    case Step::Leave:
      if (device.offline) return;
      AnnounceOne(device, false);
      device.offline = true;
      if (options_.holdAddresses) Hold(device.ip, false);
      log_->Event("onvif restart device=" + device.ip);
      Schedule(index, Step::Arrive, options_.restartDelayMs);
      return;
    case Step::Arrive: {
      const bool move = !device.pendingIp.empty() && !options_.keepAddress;
      if (move) {
        device.previousIp = device.ip;
        device.ip = device.pendingIp;
        device.prefix = device.pendingPrefix;
      }
      device.pendingIp.clear();
      if (options_.holdAddresses) Hold(device.ip, true);
      device.offline = false;
      AnnounceOne(device, true);
      log_->Event("onvif up device=" + device.ip);
      if (move && options_.revert) Schedule(index, Step::Revert, options_.restartDelayMs);
      return;
    }
    case Step::Revert:
      if (device.previousIp.empty()) return;
      AnnounceOne(device, false);
      if (options_.holdAddresses) Hold(device.ip, false);
      device.ip = device.previousIp;
      device.previousIp.clear();
      if (options_.holdAddresses) Hold(device.ip, true);
      AnnounceOne(device, true);
      log_->Event("onvif reverted device=" + device.ip);
      return;
  }
}

void OnvifSim::Hold(const std::string& ip, bool add) {
  const auto address = ParseStrictDottedQuad(ip);
  if (!address || holdIndex_ == 0) return;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return;
  struct {
    nlmsghdr header;
    ifaddrmsg message;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_REPLACE : 0);
  request.message.ifa_family = AF_INET;
  request.message.ifa_prefixlen = 32;
  request.message.ifa_index = static_cast<unsigned>(holdIndex_);
  const std::uint32_t value = htonl(*address);
  for (const unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(sizeof value);
    std::memcpy(RTA_DATA(attribute), &value, sizeof value);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  char answer[512];
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 1000) > 0) recv(fd, answer, sizeof answer, 0);
  close(fd);
  log_->Event(std::string("onvif ") + (add ? "hold" : "release") + " ip=" + ip);
}

}  // namespace devsim
