// Start-up of the network library, which the application object runs first.
#include <gtest/gtest.h>

#include "core/platform/NetworkLibrary.h"

namespace {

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
