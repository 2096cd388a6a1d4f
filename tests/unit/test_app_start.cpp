// Start-up pieces of the application object: the soft-mode switch and the network library.
#include <gtest/gtest.h>

#include <vector>

#include "gui/app/CommandLine.h"
#include "core/platform/NetworkLibrary.h"

namespace {

TEST(SoftMode, OnlyTheExactSingleArgument) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    bool soft;
  };
  const std::vector<Case> cases = {
      {{}, false},          {{"-Soft"}, true},    {{"-soft"}, false},  {{"-SOFT"}, false},
      {{"/Soft"}, false},   {{"-Soft "}, false},  {{" -Soft"}, false}, {{"-Soft", "x"}, false},
      {{"-Soft x"}, false}, {{"-Softer"}, false}, {{""}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"telvio"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string("[") + a + "]";
    EXPECT_EQ(ReadSoftMode(static_cast<int>(argv.size()), argv.data()), c.soft) << shown;
  }
}

TEST(SoftMode, NoProgramNameIsOff) {
  EXPECT_FALSE(ReadSoftMode(0, nullptr));
  const char* argv[] = {"telvio", nullptr};
  EXPECT_FALSE(ReadSoftMode(2, argv));
}

TEST(NetworkLibrary, AgreesOnTwoTwoAndCountsStarts) {
  const int before = platform::NetworkLibraryStartCount();
  platform::WSADATA data;
  ASSERT_EQ(platform::WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_TRUE(IsNetworkVersion22(data.wVersion));
  EXPECT_EQ(platform::NetworkLibraryStartCount(), before + 1);
  EXPECT_EQ(platform::WSACleanup(), 0);
  EXPECT_EQ(platform::NetworkLibraryStartCount(), before);
}

TEST(NetworkLibrary, VersionCheckWantsBothBytesTwo) {
  const struct {
    platform::WORD version;
    bool ok;
  } cases[] = {{0x0202, true},  {0x0101, false}, {0x0002, false}, {0x0200, false},
               {0x0102, false}, {0x0203, false}, {0x0302, false}};
  for (const auto& c : cases) EXPECT_EQ(IsNetworkVersion22(c.version), c.ok) << c.version;

  platform::WSADATA data;
  ASSERT_EQ(platform::WSAStartup(0x0101, &data), 0);  // an older version is granted as asked
  EXPECT_FALSE(IsNetworkVersion22(data.wVersion));
  EXPECT_EQ(platform::WSACleanup(), 0);
  ASSERT_EQ(platform::WSAStartup(0x0303, &data), 0);  // a newer one is answered with 2.2
  EXPECT_TRUE(IsNetworkVersion22(data.wVersion));
  EXPECT_EQ(platform::WSACleanup(), 0);
}

TEST(NetworkLibrary, CleanupWithoutStartAndBadArguments) {
  while (platform::NetworkLibraryStartCount() > 0) platform::WSACleanup();
  EXPECT_EQ(platform::WSACleanup(), -1);
  EXPECT_EQ(platform::NetworkLibraryStartCount(), 0);
  EXPECT_EQ(platform::WSAStartup(0x0202, nullptr), platform::WSAEFAULT);
  platform::WSADATA data;
  EXPECT_EQ(platform::WSAStartup(0x0000, &data), platform::WSAVERNOTSUPPORTED);
  EXPECT_EQ(platform::NetworkLibraryStartCount(), 0);
}

}  // namespace
