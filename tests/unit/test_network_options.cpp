// The network options of telvio-cli and the values of TELVIO_RECEIVE_BUFFER and SourcePort.
#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "core/discovery/NetworkSettings.h"

namespace {

TEST(NetworkValues, BytesAndPortsAreDecimalNumbersInRange) {
  using discovery::ParsePort;
  using discovery::ParseReceiveBuffer;
  EXPECT_EQ(ParseReceiveBuffer("212992"), 212992);
  EXPECT_EQ(ParseReceiveBuffer("1"), 1);
  EXPECT_EQ(ParseReceiveBuffer("1073741824"), 1073741824);
  for (const char* bad : {"", "0", "1073741825", "-1", "+5", " 5", "5 ", "4M", "0x10",
                          "99999999999999999999", "0212992"}) {
    EXPECT_EQ(ParseReceiveBuffer(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParsePort("40000"), 40000);
  EXPECT_EQ(ParsePort("65535"), 65535);
  for (const char* bad : {"", "0", "65536", "-1", "4e4", "40000 ", "0080", "00"}) {
    EXPECT_EQ(ParsePort(bad), std::nullopt) << bad;
  }
}

TEST(NetworkOptions, SearchAndModifyTakeThemAndInterfaceRepeats) {
  const auto search =
      cli::ParseArguments({"search", "--interface", "eth0", "--interface=10.0.0.5", "--source-port",
                           "40000", "--receive-buffer", "212992", "--verbose"});
  ASSERT_TRUE(search.command) << search.error;
  const cli::NetworkOptions& net = search.command->search.network;
  EXPECT_EQ(net.interfaces, (std::vector<std::string>{"eth0", "10.0.0.5"}));
  EXPECT_EQ(net.sourcePort, 40000);
  EXPECT_EQ(net.receiveBuffer, 212992);
  EXPECT_TRUE(search.command->search.verbose);

  const auto modify = cli::ParseArguments(
      {"modify", "10.0.0.9", "--dhcp", "--interface", "tv0", "--source-port", "40001"});
  ASSERT_TRUE(modify.command) << modify.error;
  EXPECT_EQ(modify.command->modify.network.interfaces, std::vector<std::string>{"tv0"});
  EXPECT_EQ(modify.command->modify.network.sourcePort, 40001);

  struct Bad {
    std::vector<std::string> args;
    const char* error;
  };
  for (const Bad& b : std::vector<Bad>{
           {{"search", "--source-port", "6789x"},
            "--source-port: not a port from 1 to 65535: 6789x"},
           {{"search", "--source-port", "1", "--source-port", "2"}, "--source-port given twice"},
           // One rule for every number: a leading zero is refused wherever it is given.
           {{"search", "--source-port", "0080"}, "--source-port: not a port from 1 to 65535: 0080"},
           {{"search", "--max-rows", "0080"},
            "--max-rows: not a number of rows from 1 to 16777216: 0080"},
           {{"watch", "--max-rows", "0080"},
            "--max-rows: not a number of rows from 1 to 16777216: 0080"},
           {{"search", "--receive-buffer", "0"},
            "--receive-buffer: not a number of bytes from 1 to 1073741824: 0"},
           {{"search", "--interface"}, "--interface needs a value"},
           {{"search", "--interface="}, "--interface: empty name"},
           {{"modify", "10.0.0.9", "--dhcp", "--verbose"}, "unknown option --verbose"},
           {{"ping", "10.0.0.9", "--interface", "tv0"}, "unknown option --interface"},
       }) {
    const auto parsed = cli::ParseArguments(b.args);
    EXPECT_FALSE(parsed.command) << b.error;
    EXPECT_EQ(parsed.error, b.error);
  }
}

}  // namespace
