// Web addresses come from device cells, which come from the network: only a plain dotted quad
// and a decimal port make an address (the opener that gets it is tested with the window layer,
// in tests/widgets/test_url_opener.cpp).
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <string>

#include "core/config/WebAddress.h"

namespace {

TEST(WebAddress, DottedQuadAndPortMakeTheAddressInCanonicalForm) {
  const struct {
    const char* ip;
    const char* port;
    const char* expected;
  } cases[] = {
      {"192.168.1.64", "80", "http://192.168.1.64:80"},
      {"10.0.0.1", "8080", "http://10.0.0.1:8080"},
      {"0.0.0.0", "1", "http://0.0.0.0:1"},
      {"255.255.255.255", "65535", "http://255.255.255.255:65535"},
      // Leading zeros are decimal, as the list reads them; a resolver would take 010 as octal 8.
      {"010.9.4.1", "80", "http://10.9.4.1:80"},
      {"192.168.001.064", "0080", "http://192.168.1.64:80"},
      {"000.000.000.000", "0000000443", "http://0.0.0.0:443"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildWebAddress(c.ip, c.port), std::optional<std::string>(c.expected)) << c.ip;
  }
}

TEST(WebAddress, HostileCellsOpenNothing) {
  const QString goodIp = "192.168.1.64";
  const QString goodPort = "80";
  const QString badIps[] = {
      "1.2.3.4;reboot",
      "$(id)",
      "`id`",
      "",
      " 1.2.3.4",
      "1.2.3.4 ",
      "1.2.3.4\n",
      "1.2.3",
      "1.2.3.4.5",
      "256.0.0.1",
      "1.2.3.1000",
      "1..2.3",
      ".1.2.3",
      "1.2.3.",
      "1.2.3.4/evil",
      "1.2.3.4:99",
      "0x1.2.3.4",
      "-1.2.3.4",
      "host.example",
      QString::fromUtf8("\xD9\xA1.\xD9\xA2.\xD9\xA3.\xD9\xA4"),  // Arabic-Indic digits
      QString::fromUtf8("\xEF\xBC\x91.2.3.4"),                   // a fullwidth digit
      QString::fromUtf16(u"1.2.3.4\0x", 9),
  };
  for (const QString& ip : badIps) {
    EXPECT_EQ(BuildWebAddress(ip, goodPort), std::nullopt) << ip.toStdString();
  }
  const QString badPorts[] = {
      "80 --foo",
      "",
      " 80",
      "80 ",
      "-80",
      "+80",
      "8a",
      "80;id",
      "$(id)",
      "12345678901",
      "0",
      "00",
      "65536",
      "4294967295",
      "4294967376",                           // 80 after a 32-bit wrap
      QString::fromUtf8("\xD9\xA8\xD9\xA0"),  // Arabic-Indic 80
      QString::fromUtf16(u"80\0", 3),
  };
  for (const QString& port : badPorts) {
    EXPECT_EQ(BuildWebAddress(goodIp, port), std::nullopt) << port.toStdString();
  }
}

}  // namespace
