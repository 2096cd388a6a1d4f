#include <gtest/gtest.h>

#include "core/address/DottedQuad.h"
#include "core/config/ModifyRequest.h"

namespace {

// The gateway that a row click proposes and that Modify IP completes an empty one to.
TEST(DefaultGateway, KeepsTheFirstThreeOctetsAndEndsInOne) {
  const struct {
    const char* address;
    const char* gateway;
  } cases[] = {
      {"192.168.1.64", "192.168.1.1"}, {"10.0.10.1", "10.0.10.1"},
      {"10.0.0.0", "10.0.0.1"},        {"172.16.5.255", "172.16.5.1"},
      {"0.0.0.0", "0.0.0.1"},          {"255.255.255.255", "255.255.255.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDottedQuad(DefaultGateway(*ParseStrictDottedQuad(c.address))), c.gateway)
        << c.address;
  }
}

}  // namespace
