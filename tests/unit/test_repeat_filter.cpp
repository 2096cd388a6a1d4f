// The receive thread's repeat filter: what it lets through, so that it drops only replies the
// device table would drop, and that it forgets with the list.
#include <gtest/gtest.h>

#include <string>

#include "core/discovery/RepeatFilter.h"
#include "support/Replies.h"

namespace {

using discovery::RepeatFilter;
using Verdict = RepeatFilter::Verdict;

TEST(RepeatFilter, LetsThroughWhatCanStillMakeARowOrTellOfASharedAddress) {
  const std::string full(30, '7'), cut(29, '7');
  const struct {
    const char* ip;
    std::uint8_t macLast;
    Verdict verdict;
  } cases[] = {
      {"10.0.0.1", 1, Verdict::NewAddress},
      {"10.0.0.1", 1, Verdict::Repeat},
      {"10.0.0.1", 2, Verdict::AnotherMac},  // once each: the table counts the devices there
      {"10.0.0.1", 3, Verdict::AnotherMac},
      {"10.0.0.1", 2, Verdict::Repeat},
      {"10.0.0.1", 1, Verdict::Repeat},
      {"10.0.0.10", 1, Verdict::NewAddress},  // a longer text is another address
      {"10.0.0.1 ", 1, Verdict::NewAddress},
      {full.c_str(), 1, Verdict::FullField},  // equals no 29-byte cell: a row each time
      {full.c_str(), 1, Verdict::FullField},
      {cut.c_str(), 1, Verdict::NewAddress},
      {cut.c_str(), 1, Verdict::Repeat},
      {"", 1, Verdict::NewAddress},
      {"", 1, Verdict::Repeat},
  };
  RepeatFilter filter;
  for (const auto& c : cases) {
    EXPECT_EQ(filter.See(testsupport::MakeReply({.ip = c.ip, .macLast = c.macLast})), c.verdict)
        << c.ip << " " << int(c.macLast);
  }
  EXPECT_EQ(filter.AddressCount(), 5u);
}

// A flood of made-up MACs at one address passes only as far as the count at an address goes.
TEST(RepeatFilter, MacsAtOneAddressPassOnceEachUpToTheBound) {
  RepeatFilter filter;
  std::size_t passed = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 256; ++i) {
      const auto verdict =
          filter.See(testsupport::MakeReply({.ip = "10.0.0.9", .macLast = std::uint8_t(i)}));
      if (verdict != Verdict::Repeat) ++passed;
    }
  }
  EXPECT_EQ(passed, discovery::MACS_PER_ADDRESS);
  filter.Forget();
  EXPECT_EQ(filter.See(testsupport::MakeReply({.ip = "10.0.0.9", .macLast = 200})),
            Verdict::NewAddress);
  EXPECT_EQ(filter.See(testsupport::MakeReply({.ip = "10.0.0.9", .macLast = 201})),
            Verdict::AnotherMac);
}

TEST(RepeatFilter, ARefusedAddressLeavesNoTraceAndForgetStartsAfresh) {
  RepeatFilter filter;
  const auto a = testsupport::MakeReply({.ip = "192.168.0.1"});
  EXPECT_EQ(filter.See(a, false), Verdict::NewAddress);
  EXPECT_EQ(filter.See(a, false), Verdict::NewAddress);
  EXPECT_EQ(filter.See(a), Verdict::NewAddress);
  EXPECT_EQ(filter.See(a), Verdict::Repeat);
  // Many addresses, past several growths of the slot array; then all are forgotten.
  for (int i = 0; i < 20000; ++i) {
    const std::string ip = "10." + std::to_string(i >> 8) + ".0." + std::to_string(i & 255);
    ASSERT_EQ(filter.See(testsupport::MakeReply({.ip = ip.c_str()})), Verdict::NewAddress) << ip;
  }
  for (int i = 0; i < 20000; i += 997) {
    const std::string ip = "10." + std::to_string(i >> 8) + ".0." + std::to_string(i & 255);
    EXPECT_EQ(filter.See(testsupport::MakeReply({.ip = ip.c_str()})), Verdict::Repeat) << ip;
  }
  EXPECT_EQ(filter.AddressCount(), 20001u);
  filter.Forget();
  EXPECT_EQ(filter.AddressCount(), 0u);
  EXPECT_EQ(filter.See(a), Verdict::NewAddress);
  EXPECT_EQ(filter.See(testsupport::MakeReply({.ip = "10.0.0.0"})), Verdict::NewAddress);
}

}  // namespace
