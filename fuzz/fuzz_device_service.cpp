// A device service's answer through the HTTP reader, as the client reads it from its socket
// (whole and cut short), its WWW-Authenticate challenges through the digest reader, and its
// body through the SOAP answer reader and the readers of the operations' answers.
//
// Checks beyond "no crash": a complete answer's body is within the size bound, the reader
// gives the same answer whether or not it was told the peer closed, and the readers keep
// their bounds (texts, one MAC of 48 bits, prefixes of 0 to 32).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/onvif/DeviceService.h"
#include "core/onvif/HttpExchange.h"
#include "core/onvif/OnvifAuth.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_device_service: %s\n", what);
    std::abort();
  }
}

void ReadBody(const std::string& body) {
  const auto answer = onvif::ParseSoapAnswer(body);
  if (!answer) return;
  Check(answer->faultCodes.size() <= 8, "too many fault codes");
  if (!answer->body) return;
  for (const onvif::NetworkInterface& ni : onvif::ReadNetworkInterfaces(*answer->body)) {
    if (ni.mac) Check(*ni.mac < (std::uint64_t{1} << 48), "a MAC past 48 bits");
    for (const auto& [address, prefix] : ni.manual) {
      Check(prefix >= 0 && prefix <= 32, "a prefix length out of range");
    }
  }
  if (const auto when = onvif::ReadSystemDateAndTime(*answer->body)) {
    Check(when->isValid(), "an invalid date and time");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const onvif::HttpRead open = onvif::ReadHttpAnswer(bytes, false);
  const onvif::HttpRead closed = onvif::ReadHttpAnswer(bytes, true);
  if (open.state == onvif::HttpRead::State::Complete) {
    Check(closed.state == onvif::HttpRead::State::Complete &&
              closed.answer.body == open.answer.body,
          "an answer complete while open differs once closed");
  }
  if (closed.state == onvif::HttpRead::State::Complete) {
    Check(closed.answer.body.size() <= onvif::MAX_HTTP_ANSWER_BYTES, "a body past the bound");
    Check(closed.answer.challenges.size() <= onvif::MAX_HTTP_HEADERS, "too many challenges");
    if (const auto challenge = onvif::FindDigestChallenge(closed.answer.challenges)) {
      Check(!challenge->nonce.empty(), "a digest challenge without a nonce");
    }
    ReadBody(closed.answer.body);
  }
  // The bytes as a SOAP document of their own, without the HTTP around them.
  ReadBody(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
