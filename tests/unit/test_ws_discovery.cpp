// The WS-Discovery reader against what real devices send, and against what it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "core/onvif/OnvifRow.h"
#include "core/onvif/WsDiscovery.h"

namespace {

using onvif::MessageKind;
using onvif::ParseMessage;

std::optional<onvif::Message> Parse(const std::string& text) {
  return ParseMessage(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A message with these prefixes for the SOAP, addressing, discovery and ONVIF network
// namespaces, and `body` inside the Body.
std::string Envelope(const std::string& body, const std::string& header = "",
                     const std::string& s = "s", const std::string& a = "a",
                     const std::string& d = "d", const std::string& dn = "dn") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + s + ":Envelope xmlns:" + s +
         "=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:" + a +
         "=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:" + d +
         "=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" xmlns:" + dn +
         "=\"http://www.onvif.org/ver10/network/wsdl\"><" + s + ":Header>" + header + "</" + s +
         ":Header><" + s + ":Body>" + body + "</" + s + ":Body></" + s + ":Envelope>";
}

std::string Match(const std::string& address, const std::string& types,
                  const std::string& extra = "", const std::string& a = "a",
                  const std::string& d = "d") {
  return "<" + d + ":ProbeMatch><" + a + ":EndpointReference><" + a + ":Address>" + address +
         "</" + a + ":Address></" + a + ":EndpointReference><" + d + ":Types>" + types + "</" +
         d + ":Types>" + extra + "</" + d + ":ProbeMatch>";
}

TEST(WsDiscoveryReader, ProbeMatchesWithAnyPrefixes) {
  const std::string scopes =
      "<x:Scopes>onvif://www.onvif.org/name/Gate%20Cam onvif://www.onvif.org/hardware/M-1"
      "</x:Scopes><x:XAddrs>http://10.0.0.10:8080/onvif/device_service "
      "http://[fe80::1]/onvif/device_service</x:XAddrs>";
  const auto message = Parse(Envelope(
      "<x:ProbeMatches>" + Match("urn:uuid:1", "tdn:NetworkVideoTransmitter", scopes, "w", "x") +
          "</x:ProbeMatches>",
      "<w:RelatesTo>urn:uuid:probe</w:RelatesTo>", "SOAP-ENV", "w", "x", "tdn"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, MessageKind::ProbeMatches);
  EXPECT_EQ(message->relatesTo, "urn:uuid:probe");
  ASSERT_EQ(message->endpoints.size(), 1u);
  const onvif::Endpoint& e = message->endpoints[0];
  EXPECT_EQ(e.address, "urn:uuid:1");
  EXPECT_TRUE(e.IsVideoDevice());
  EXPECT_EQ(e.xaddrs.size(), 2);
  EXPECT_EQ(onvif::ScopeValue(e.scopes, u"name"), QString("Gate Cam"));
  EXPECT_EQ(onvif::ScopeValue(e.scopes, u"HARDWARE"), QString("M-1"));
  EXPECT_FALSE(onvif::ScopeValue(e.scopes, u"location"));
}

TEST(WsDiscoveryReader, KindsAndTypes) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<MessageKind> kind;
    bool video;
  };
  const std::string tds = " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"";
  const std::string computer =
      "<d:Hello><a:EndpointReference><a:Address>urn:uuid:pc</a:Address></a:EndpointReference>"
      "<d:Types xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
      "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\">wsdp:Device pub:Computer"
      "</d:Types></d:Hello>";
  const Case cases[] = {
      {"tds:Device only", "<d:ProbeMatches" + tds + ">" + Match("uuid:2", "tds:Device") +
                              "</d:ProbeMatches>",
       MessageKind::ProbeMatches, true},
      {"a computer (types of another namespace)", computer, MessageKind::Hello, false},
      {"an undeclared prefix matches no namespace",
       "<d:ProbeMatches>" + Match("uuid:3", "zz:NetworkVideoTransmitter") + "</d:ProbeMatches>",
       MessageKind::ProbeMatches, false},
      {"Bye with the address alone",
       "<d:Bye><a:EndpointReference><a:Address>uuid:4</a:Address></a:EndpointReference></d:Bye>",
       MessageKind::Bye, false},
      {"a Probe of another client", "<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>",
       std::nullopt, false},
      {"a fault", "<s:Fault/>", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = Parse(Envelope(c.body));
    ASSERT_EQ(message.has_value(), c.kind.has_value());
    if (!message) continue;
    EXPECT_EQ(message->kind, *c.kind);
    ASSERT_EQ(message->endpoints.size(), 1u);
    EXPECT_EQ(message->endpoints[0].IsVideoDevice(), c.video);
  }
}

TEST(WsDiscoveryReader, EndpointsWithoutAnAddressAreDropped) {
  const auto message = Parse(Envelope("<d:ProbeMatches>" + Match("  ", "dn:NetworkVideoTransmitter") +
                                      Match("urn:uuid:5", "dn:NetworkVideoTransmitter") +
                                      "</d:ProbeMatches>"));
  ASSERT_TRUE(message);
  ASSERT_EQ(message->endpoints.size(), 1u);
  EXPECT_EQ(message->endpoints[0].address, "urn:uuid:5");
  EXPECT_TRUE(message->endpoints[0].xaddrs.isEmpty());
}

TEST(WsDiscoveryReader, RefusesWhatBreaksABound) {
  const std::string match =
      "<d:ProbeMatches>" + Match("urn:uuid:6", "dn:NetworkVideoTransmitter") + "</d:ProbeMatches>";
  std::string deep = match;
  for (int i = 0; i < onvif::MAX_ELEMENT_DEPTH; ++i) deep = "<d:X>" + deep + "</d:X>";
  const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY e \"x\">]>" +
                          Envelope(match).substr(38);
  const std::string entity = Envelope("<d:ProbeMatches>" + Match("&e;", "dn:NetworkVideoTransmitter") +
                                      "</d:ProbeMatches>");
  std::string big = Envelope(match);
  big.insert(big.find("<s:Body>"), onvif::MAX_MESSAGE_BYTES, ' ');
  const std::string longField = Envelope("<d:ProbeMatches>" +
                                         Match(std::string(5000, 'u'), "dn:NetworkVideoTransmitter") +
                                         "</d:ProbeMatches>");
  ASSERT_TRUE(Parse(Envelope(match)));
  for (const std::string& text :
       {Envelope(deep), dtd, entity, big, longField, Envelope(match).substr(0, 300),
        std::string("<Envelope/>"), std::string()}) {
    EXPECT_FALSE(Parse(text)) << text.substr(0, 120);
  }
}

TEST(OnvifRecord, CellsFromScopesAndTheFirstIpv4Address) {
  onvif::Sighting sighting;
  sighting.endpoint.address = "urn:uuid:7";
  sighting.endpoint.scopes = {"onvif://www.onvif.org/type/NVR",
                              "onvif://www.onvif.org/name/%E5%89%8D%E9%97%A8%0A",
                              "onvif://www.onvif.org/hardware/R%2D8"};
  sighting.endpoint.xaddrs = {"http://[fe80::2]/onvif", "https://10.1.2.3/onvif",
                              "http://10.9.9.9:81/onvif"};
  sighting.sourceAddress = 0x0A000063;
  auto record = onvif::OnvifRecord(sighting, 4);
  EXPECT_EQ(record.row.cells[COL_INDEX], "4");
  EXPECT_EQ(record.row.cells[COL_MODEL], "NVR R-8");
  EXPECT_EQ(record.row.cells[COL_DEVICE_NAME], QString::fromUtf8("前门\n"));
  EXPECT_EQ(record.row.cells[COL_IP_ADDRESS], "10.1.2.3");
  EXPECT_EQ(record.row.cells[COL_HTTP_PORT], "443");
  EXPECT_TRUE(record.row.cells[COL_MAC].isEmpty());
  EXPECT_EQ(record.protocols, devices::Protocols::Onvif);

  sighting.endpoint.scopes.clear();
  sighting.endpoint.xaddrs = {"http://[fe80::2]/onvif"};
  record = onvif::OnvifRecord(sighting, 1);
  EXPECT_EQ(record.row.cells[COL_MODEL], "ONVIF ");
  EXPECT_EQ(record.row.cells[COL_IP_ADDRESS], "10.0.0.99");
  EXPECT_TRUE(record.row.cells[COL_HTTP_PORT].isEmpty());
}

}  // namespace
