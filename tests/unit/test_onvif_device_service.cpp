// The device-service client's pieces that need no peer: the HTTP answer reader, the digest
// and UsernameToken computations (checked against values computed apart from this code), the
// SOAP answer reader with the operations' answers, MACs and masks.
#include <gtest/gtest.h>

#include "core/onvif/DeviceService.h"
#include "core/onvif/HttpExchange.h"
#include "core/onvif/OnvifAuth.h"

namespace {

using onvif::HttpRead;

HttpRead Read(const std::string& text, bool closed) {
  return onvif::ReadHttpAnswer(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), closed);
}

TEST(HttpAnswerReader, LengthChunkedAndCloseDelimitedBodies) {
  struct Case {
    std::string text;
    bool closed;
    HttpRead::State state;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, HttpRead::State::Complete, "hello"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false, HttpRead::State::Incomplete, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, HttpRead::State::Bad, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=y\r\nlo\r\n0\r\n\r\n",
       false, HttpRead::State::Complete, "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n", true, HttpRead::State::Bad, ""},
      {"HTTP/1.0 200 OK\r\n\r\nhello", false, HttpRead::State::Incomplete, ""},
      {"HTTP/1.0 200 OK\r\n\r\nhello", true, HttpRead::State::Complete, "hello"},
      // Two lengths that disagree, a length past the bound, a header line without a colon.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", true, HttpRead::State::Bad, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n", false, HttpRead::State::Bad, ""},
      {"HTTP/1.1 200 OK\r\nbroken\r\n\r\n", true, HttpRead::State::Bad, ""},
      {"SSH-2.0-x\r\n\r\n", true, HttpRead::State::Bad, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", true, HttpRead::State::Bad, ""},
  };
  for (const Case& c : cases) {
    const HttpRead read = Read(c.text, c.closed);
    EXPECT_EQ(read.state, c.state) << c.text;
    if (c.state == HttpRead::State::Complete) {
      EXPECT_EQ(read.answer.body, c.body) << c.text;
    }
  }
  // A header that never ends is cut at its bound, however the bytes come.
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a'), false).state, HttpRead::State::Bad);
  const HttpRead challenge = Read(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
      "www-authenticate: Digest realm=\"cam\", nonce=\"n\"\r\nContent-Length: 0\r\n\r\n", false);
  ASSERT_EQ(challenge.state, HttpRead::State::Complete);
  EXPECT_EQ(challenge.answer.status, 401);
  EXPECT_EQ(challenge.answer.challenges.size(), 2u);
}

TEST(ServiceUrl, OnlyHttpToAnIpv4Host) {
  const auto url = onvif::ParseServiceUrl("http://10.0.0.10:8080/onvif/device_service");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->address, 0x0A00000Au);
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->path, "/onvif/device_service");
  EXPECT_EQ(url->host, "10.0.0.10:8080");
  EXPECT_EQ(onvif::ParseServiceUrl("HTTP://10.0.0.10")->path, "/");
  for (const char* bad : {"https://10.0.0.10/", "http://camera.local/", "http://[fe80::1]/",
                          "http://10.0.0.10:0/", "http://10.0.0.10:70000/", "http://u@10.0.0.10/",
                          "http://10.0.0.10/a b", "http://10.0.0.10/a\r\nX: y", "ftp://10.0.0.10/"}) {
    EXPECT_FALSE(onvif::ParseServiceUrl(bad)) << bad;
  }
}

TEST(DigestAuthentication, ResponseAsRfc2617ComputesItForPost) {
  const auto challenge = onvif::FindDigestChallenge(
      {"Basic realm=\"x\", Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""});
  ASSERT_TRUE(challenge);
  EXPECT_TRUE(challenge->qopAuth);
  onvif::Credentials credentials{"Mufasa", onvif::Secret("Circle Of Life")};
  const std::string line = onvif::DigestAuthorization(*challenge, credentials,
                                                      "/onvif/device_service", 1, "0a4f113b");
  EXPECT_NE(line.find("response=\"6eefe0cc574b4da0c1dc896e26640786\""), std::string::npos) << line;
  EXPECT_NE(line.find("qop=auth, nc=00000001, cnonce=\"0a4f113b\""), std::string::npos) << line;
  EXPECT_NE(line.find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos) << line;
  EXPECT_EQ(line.find("Circle"), std::string::npos);
  // Without qop (the older form) the response has no count or client nonce.
  const auto old = onvif::FindDigestChallenge(
      {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\""});
  ASSERT_TRUE(old);
  EXPECT_NE(onvif::DigestAuthorization(*old, credentials, "/onvif/device_service", 1, "c")
                .find("response=\"fc1adabf0260a139f7440cd8b31a3159\""),
            std::string::npos);
  // Challenges this client does not answer.
  for (const char* value : {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256",
                            "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
                            "Digest realm=\"r\"", "Basic realm=\"r\"", "Digest realm=\"r, nonce=\"n"}) {
    EXPECT_FALSE(onvif::FindDigestChallenge({value})) << value;
  }
  EXPECT_TRUE(onvif::OffersDigest({"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"}));
}

TEST(UsernameToken, PasswordDigestOfNonceCreatedAndPassword) {
  QByteArray nonce;
  for (int i = 0; i < 16; ++i) nonce.append(static_cast<char>(i));
  EXPECT_EQ(onvif::PasswordDigest(nonce, "2027-01-04T12:00:00Z", onvif::Secret("Circle Of Life")),
            "5E2K/fVKptFovBtQwnW2Bfdjugk=");
  const QDateTime when(QDate(2027, 1, 4), QTime(12, 0, 0), Qt::UTC);
  EXPECT_EQ(onvif::CreatedText(when), "2027-01-04T12:00:00Z");
  onvif::Credentials credentials{"a<b", onvif::Secret("Circle Of Life")};
  const std::string header = onvif::UsernameTokenHeader(credentials, when);
  EXPECT_NE(header.find("<wsse:Username>a&lt;b</wsse:Username>"), std::string::npos);
  EXPECT_NE(header.find("<wsu:Created>2027-01-04T12:00:00Z</wsu:Created>"), std::string::npos);
  EXPECT_NE(header.find("#PasswordDigest\">"), std::string::npos);
  EXPECT_EQ(header.find("Circle"), std::string::npos);
}

const std::string kOpen =
    "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:d=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:t=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:x=\"http://www.onvif.org/ver10/error\"><e:Body>";
const std::string kClose = "</e:Body></e:Envelope>";

TEST(SoapAnswerReader, FaultsAndTheOperationsAnswers) {
  const auto fault = onvif::ParseSoapAnswer(
      kOpen + "<e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>x:NotAuthorized"
              "</e:Value></e:Subcode></e:Code><e:Reason><e:Text>Sender not authorized</e:Text>"
              "</e:Reason></e:Fault>" + kClose);
  ASSERT_TRUE(fault);
  EXPECT_TRUE(fault->fault);
  EXPECT_TRUE(fault->NotAuthorized());
  EXPECT_EQ(fault->faultReason, "Sender not authorized");
  // The same local name in another namespace is not the ONVIF fault.
  const auto other = onvif::ParseSoapAnswer(
      kOpen + "<e:Fault xmlns:x=\"urn:other\"><e:Code><e:Value>e:Sender</e:Value><e:Subcode>"
              "<e:Value>x:NotAuthorized</e:Value></e:Subcode></e:Code></e:Fault>" + kClose);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->NotAuthorized());

  const auto interfaces = onvif::ParseSoapAnswer(
      kOpen + "<d:GetNetworkInterfacesResponse><d:NetworkInterfaces token=\"eth0\">"
              "<t:Enabled>true</t:Enabled><t:Info><t:HwAddress>DE-72-00-00-00-0A</t:HwAddress>"
              "</t:Info><t:IPv4><t:Enabled>true</t:Enabled><t:Config><t:Manual><t:Address>"
              "10.0.0.100</t:Address><t:PrefixLength>24</t:PrefixLength></t:Manual><t:DHCP>false"
              "</t:DHCP></t:Config></t:IPv4></d:NetworkInterfaces></d:GetNetworkInterfacesResponse>" +
              kClose);
  ASSERT_TRUE(interfaces && interfaces->body);
  const auto list = onvif::ReadNetworkInterfaces(*interfaces->body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].token, "eth0");
  EXPECT_EQ(list[0].mac, 0xDE720000000Au);
  EXPECT_TRUE(list[0].Holds(0x0A000064));
  EXPECT_EQ(list[0].manual[0].second, 24);
  EXPECT_FALSE(list[0].dhcp);

  const auto clock = onvif::ParseSoapAnswer(
      kOpen + "<d:GetSystemDateAndTimeResponse><d:SystemDateAndTime><t:UTCDateTime><t:Time>"
              "<t:Hour>23</t:Hour><t:Minute>5</t:Minute><t:Second>9</t:Second></t:Time><t:Date>"
              "<t:Year>2027</t:Year><t:Month>2</t:Month><t:Day>28</t:Day></t:Date></t:UTCDateTime>"
              "</d:SystemDateAndTime></d:GetSystemDateAndTimeResponse>" + kClose);
  ASSERT_TRUE(clock && clock->body);
  EXPECT_EQ(onvif::ReadSystemDateAndTime(*clock->body),
            QDateTime(QDate(2027, 2, 28), QTime(23, 5, 9), Qt::UTC));

  // A declared type, elements past the depth bound, not SOAP 1.2, not XML.
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "<d:a>";
  for (const std::string& bad :
       {"<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x \"y\">]>" + kOpen.substr(21) + kClose,
        kOpen + deep, std::string("<Envelope><Body/></Envelope>"),
        std::string("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>"),
        std::string("not xml")}) {
    EXPECT_FALSE(onvif::ParseSoapAnswer(bad)) << bad;
  }
}

TEST(MacAndMask, FormatsNormalisedAndNonContiguousMasksRefused) {
  for (const char* text : {"de:72:00:00:00:0a", "DE-72-00-00-00-0A", "de72.0000.000a", "DE720000000A",
                           " de:72:00:00:00:0a "}) {
    EXPECT_EQ(onvif::NormalisedMac(QString::fromLatin1(text)), 0xDE720000000Au) << text;
  }
  for (const char* text : {"de:72:00:00:00", "de:72:00:00:00:0a:01", "de:72-00:00:00:0a",
                           "de::7200:00:00:0a", "de7:20:00:00:00:0a", "", "zz:72:00:00:00:0a"}) {
    EXPECT_FALSE(onvif::NormalisedMac(QString::fromLatin1(text))) << text;
  }
  EXPECT_EQ(onvif::PrefixOfMask(0xFFFFFF00u), 24);
  EXPECT_EQ(onvif::PrefixOfMask(0xFFFFFFFFu), 32);
  EXPECT_EQ(onvif::PrefixOfMask(0u), 0);
  EXPECT_EQ(onvif::PrefixOfMask(0xFFFFFE00u), 23);
  EXPECT_FALSE(onvif::PrefixOfMask(0xFF00FF00u));
  EXPECT_FALSE(onvif::PrefixOfMask(0x00FFFFFFu));
}

}  // namespace
