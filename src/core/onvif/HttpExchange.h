#pragma once
// One HTTP/1.1 POST to a device service and the reading of its answer: a client of its own on
// POSIX sockets, bound to the local address on the device's link, within a connect, a read
// and a total timeout, and a bound on the answer's size. The reader takes Content-Length,
// chunked and close-delimited bodies and refuses everything past its bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace onvif {

constexpr std::size_t MAX_HTTP_ANSWER_BYTES = 256 * 1024;
constexpr std::size_t MAX_HTTP_HEAD_BYTES = 16 * 1024;
constexpr std::size_t MAX_HTTP_HEADERS = 64;

// A device-service URL this client can reach: http, an IPv4 host.
struct ServiceUrl {
  std::uint32_t address = 0;
  std::uint16_t port = 80;
  std::string path = "/";
  std::string host;  // the Host header: "10.0.0.10" or "10.0.0.10:8080"
};
// Nothing for https, a host name, IPv6, or a path with spaces or control characters.
std::optional<ServiceUrl> ParseServiceUrl(const std::string& url);

struct HttpAnswer {
  int status = 0;
  std::vector<std::string> challenges;  // the WWW-Authenticate values, in order
  std::string body;
};

struct HttpRead {
  enum class State { Incomplete, Complete, Bad } state = State::Incomplete;
  HttpAnswer answer;
  std::string reason;  // Bad: one line
};
// The answer in `bytes` so far; `closed`: the peer has closed, nothing more comes.
HttpRead ReadHttpAnswer(std::span<const std::uint8_t> bytes, bool closed);

struct HttpTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds read{10000};  // with no byte arriving
  std::chrono::milliseconds total{20000};
};

struct HttpResult {
  std::optional<HttpAnswer> answer;
  std::string error;  // without an answer: one line ("connection refused", "timed out ...")
};

// POSTs `body` with these extra header lines (each "Name: value", no line breaks).
HttpResult HttpPost(const ServiceUrl& url, std::uint32_t localAddress,
                    const std::vector<std::string>& headers, const std::string& body,
                    const HttpTimeouts& timeouts);

}  // namespace onvif
