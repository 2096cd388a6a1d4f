#pragma once
// Helpers for tests that open sockets. They run only inside the private network namespace
// that tests/net/netns-run makes; a test that finds itself anywhere else fails before it opens
// a socket.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Success only when the namespace holds nothing but loopback and veth with no default route
// and the harness marked the process (TELVIO_PRIVATE_NETNS=1). The failure names the reason.
::testing::AssertionResult RequirePrivateNamespace();

// Deletes every veth pair that AddTestAddress made in this process, so that tests run one
// after another in one namespace start from loopback only.
void RemoveTestAddresses();

// Fixture base: SetUp fails the test (and so skips its body) outside a private namespace;
// TearDown removes the test addresses.
class PrivateNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RequirePrivateNamespace()); }
  void TearDown() override { RemoveTestAddresses(); }
};

// Fixture base for tests that need test addresses: SetUp adds these ("10.0.0.5/24", ...) in
// order after the namespace check, and fails the test when one cannot be added.
class AddressedNamespaceTest : public PrivateNamespaceTest {
 protected:
  explicit AddressedNamespaceTest(std::vector<std::string> addresses)
      : addresses_(std::move(addresses)) {}
  void SetUp() override;

 private:
  std::vector<std::string> addresses_;
};

// Runs `ip` with these arguments (no shell); its exit status, or -1 when it could not run.
// Output goes to /dev/null.
int RunIp(const std::vector<std::string>& args);

// Adds a veth pair with names unique in this process, puts the address ("10.0.0.5/24") on
// the first end and brings both ends up. Returns the first end's name, empty on failure.
// Refuses (empty) outside a private namespace.
std::string AddTestAddress(const std::string& addressWithPrefix);

// The same with the address optional ("" for none); *peer (if given) gets the other end's name.
std::string AddTestLink(const std::string& addressWithPrefix, std::string* peer);

// Runs `ip` with these arguments in the network namespace of process pid; its exit status,
// or -1 when it could not run.
int RunIpIn(pid_t pid, const std::vector<std::string>& args);

// Writes a value under /proc/sys of this network namespace ("net/ipv4/conf/all/rp_filter").
bool SetSysctl(const std::string& key, const std::string& value);

// Address value (first octet in the top byte) of dotted-quad text; 0 for malformed text.
std::uint32_t AddressValue(const char* dottedQuad);

}  // namespace testsupport
