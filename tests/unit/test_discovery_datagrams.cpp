// The reply acceptance test, the search request built per socket, and the parts of the layout
// that only the simulator or the sizes of the datagrams show. Offsets and widths are written
// as literal numbers: a wrong constant in Datagrams.h fails a test (the reply fields in
// test_reply_decoder.cpp, the modify request in test_cli_options.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/discovery/Datagrams.h"

namespace {

std::vector<std::uint8_t> Bytes(const char* head, std::size_t headLength, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), head, std::min(headLength, size));
  return bytes;
}

struct AcceptCase {
  const char* name;
  std::vector<std::uint8_t> datagram;
  bool accepted;
};

TEST(SearchReplyAcceptance, FollowsMagicAndTypeOnly) {
  // 12 bytes of magic with its NUL, then the type byte.
  const std::vector<AcceptCase> cases = {
      {"full reply", Bytes("search.....\0\1", 13, 208), true},
      {"13 bytes", Bytes("search.....\0\1", 13, 13), true},
      {"longer than a reply", Bytes("search.....\0\1", 13, 300), true},
      {"six full stops", Bytes("search......\1", 13, 208), false},
      {"capital magic", Bytes("SEARCH.....\0\1", 13, 208), false},
      {"capital first letter", Bytes("Search.....\0\1", 13, 208), false},
      {"search request type", Bytes("search.....\0\2", 13, 208), false},
      {"modify request type", Bytes("search.....\0\3", 13, 208), false},
      {"type 0", Bytes("search.....\0\0", 13, 208), false},
      {"12 bytes, no type", Bytes("search.....\0", 12, 12), false},
      {"empty", {}, false},
      {"leading blank", Bytes(" search.....\0\1", 14, 208), false},
  };
  for (const AcceptCase& c : cases) {
    EXPECT_EQ(discovery::IsSearchReply(c.datagram), c.accepted) << c.name;
  }
}

TEST(SearchRequest, CarriesSenderAddressTextAndZerosElsewhere) {
  discovery::SearchRequest request = discovery::MakeSearchRequestTemplate();
  ASSERT_EQ(request.size(), 256u);
  // A longer address first: writing the next one must clear its leftovers.
  discovery::WriteAddressField(request, discovery::request::SENDER_IP, 0xC0A8010Au);
  discovery::WriteAddressField(request, discovery::request::SENDER_IP, 0x0A000005u);

  EXPECT_EQ(std::memcmp(request.data(), "search.....\0", 12), 0);
  EXPECT_EQ(request[12], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request[13]), 8), "10.0.0.5");
  for (std::size_t i = 21; i < request.size(); ++i) {
    ASSERT_EQ(request[i], 0) << "offset " << i;
  }
}

TEST(SearchRequest, LongestAddressFitsWithItsNul) {
  discovery::SearchRequest request = discovery::MakeSearchRequestTemplate();
  discovery::WriteAddressField(request, discovery::request::SENDER_IP, 0xFFFFFFFFu);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request[13])), "255.255.255.255");
  for (std::size_t i = 28; i < request.size(); ++i) ASSERT_EQ(request[i], 0) << "offset " << i;
}

// Where devices put what the product itself never reads by width: the simulator writes its
// replies with these, and every datagram is sent whole.
TEST(DatagramLayout, SizesAndFieldWidthsAreTheWire) {
  namespace r = discovery::reply;
  const struct {
    const char* name;
    std::size_t constant;
    std::size_t wire;
  } cases[] = {
      {"search request", discovery::SEARCH_REQUEST_SIZE, 256},
      {"search reply", discovery::SEARCH_REPLY_SIZE, 208},
      {"modify request", discovery::MODIFY_REQUEST_SIZE, 256},
      {"request text field", discovery::REQUEST_FIELD_WIDTH, 48},
      {"device type", r::DEVICE_TYPE_WIDTH, 10},
      {"MAC", r::MAC_WIDTH, 6},
      {"subnet mask", r::SUBNET_MASK_WIDTH, 30},
      {"IP address", r::IP_ADDRESS_WIDTH, 30},
      {"device name", r::DEVICE_NAME_WIDTH, 64},
      {"model", r::MODEL_WIDTH, 32},
      {"port", discovery::DISCOVERY_PORT, 6789},
  };
  for (const auto& c : cases) EXPECT_EQ(c.constant, c.wire) << c.name;
}

}  // namespace
