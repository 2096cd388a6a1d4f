#include "core/onvif/HttpExchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/config/DottedQuad.h"
#include "core/onvif/Secret.h"

namespace onvif {
namespace {

using Clock = std::chrono::steady_clock;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal or hexadecimal count without sign, at most `most`.
std::optional<std::size_t> Count(std::string_view text, int base, std::size_t most) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    if (base == 16 && digit < 0) {
      digit = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    }
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::size_t>(base) + static_cast<std::size_t>(digit);
    if (value > most) return std::nullopt;
  }
  return value;
}

HttpRead Bad(std::string reason) {
  HttpRead read;
  read.state = HttpRead::State::Bad;
  read.reason = std::move(reason);
  return read;
}

}  // namespace

std::optional<ServiceUrl> ParseServiceUrl(const std::string& url) {
  constexpr std::string_view scheme = "http://";
  if (url.size() > 2048 || url.size() < scheme.size() ||
      !EqualsNoCase(std::string_view(url).substr(0, scheme.size()), scheme)) {
    return std::nullopt;
  }
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return std::nullopt;
  }
  const std::string_view rest = std::string_view(url).substr(scheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  const std::size_t colon = authority.find(':');
  ServiceUrl parsed;
  const auto address = ParseStrictDottedQuad(std::string(authority.substr(0, colon)));
  if (!address || *address == 0) return std::nullopt;
  parsed.address = *address;
  if (colon != std::string_view::npos) {
    const auto port = Count(authority.substr(colon + 1), 10, 65535);
    if (!port || *port == 0) return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(*port);
  }
  parsed.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const std::size_t fragment = parsed.path.find('#');
  if (fragment != std::string::npos) parsed.path.resize(fragment);
  parsed.host = FormatDottedQuad(parsed.address) +
                (parsed.port == 80 ? std::string() : ":" + std::to_string(parsed.port));
  return parsed;
}

HttpRead ReadHttpAnswer(std::span<const std::uint8_t> bytes, bool closed) {
  if (bytes.size() > MAX_HTTP_ANSWER_BYTES) return Bad("the answer is larger than 256 KiB");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    if (text.size() > MAX_HTTP_HEAD_BYTES) return Bad("the answer's header is too long");
    return closed ? Bad("the answer ended inside its header") : HttpRead{};
  }
  if (headEnd > MAX_HTTP_HEAD_BYTES) return Bad("the answer's header is too long");
  HttpRead read;
  std::string_view head = text.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 200 OK"
  if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ') {
    return Bad("not an HTTP answer");
  }
  const auto status = Count(statusLine.substr(9, 3), 10, 999);
  if (!status || *status < 100 || (statusLine.size() > 12 && statusLine[12] != ' ')) {
    return Bad("not an HTTP answer");
  }
  read.answer.status = static_cast<int>(*status);
  std::optional<std::size_t> contentLength;
  bool chunked = false;
  std::size_t headers = 0;
  head.remove_prefix(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2);
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2);
    if (++headers > MAX_HTTP_HEADERS) return Bad("the answer has too many header lines");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
        line.front() == '\t') {
      return Bad("a malformed header line in the answer");
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "content-length")) {
      const auto length = Count(value, 10, MAX_HTTP_ANSWER_BYTES);
      if (!length || (contentLength && *contentLength != *length)) {
        return Bad("the answer's Content-Length is not a size this client takes");
      }
      contentLength = length;
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      if (!EqualsNoCase(value, "chunked")) return Bad("the answer's transfer encoding is unknown");
      chunked = true;
    } else if (EqualsNoCase(name, "www-authenticate")) {
      read.answer.challenges.emplace_back(value);
    }
  }
  std::string_view rest = text.substr(headEnd + 4);
  const bool bodiless = read.answer.status < 200 || read.answer.status == 204 ||
                        read.answer.status == 304;
  if (bodiless) {
    read.state = HttpRead::State::Complete;
    return read;
  }
  if (chunked) {
    std::string body;
    for (;;) {
      const std::size_t sizeEnd = rest.find("\r\n");
      if (sizeEnd == std::string_view::npos) {
        if (rest.size() > 64) return Bad("a malformed chunk in the answer");
        return closed ? Bad("the answer ended inside a chunk") : HttpRead{};
      }
      std::string_view sizeText = rest.substr(0, sizeEnd);
      sizeText = Trim(sizeText.substr(0, sizeText.find(';')));
      const auto size = Count(sizeText, 16, MAX_HTTP_ANSWER_BYTES);
      if (!size) return Bad("a malformed chunk in the answer");
      rest.remove_prefix(sizeEnd + 2);
      if (*size == 0) {
        // Trailer lines up to an empty one.
        for (;;) {
          const std::size_t end = rest.find("\r\n");
          if (end == std::string_view::npos) {
            return closed ? Bad("the answer ended inside its trailer") : HttpRead{};
          }
          if (end == 0) break;
          rest.remove_prefix(end + 2);
        }
        break;
      }
      if (rest.size() < *size + 2) {
        return closed ? Bad("the answer ended inside a chunk") : HttpRead{};
      }
      if (rest.substr(*size, 2) != "\r\n") return Bad("a malformed chunk in the answer");
      body.append(rest.substr(0, *size));
      rest.remove_prefix(*size + 2);
    }
    read.answer.body = std::move(body);
  } else if (contentLength) {
    if (rest.size() < *contentLength) {
      return closed ? Bad("the answer ended before its Content-Length") : HttpRead{};
    }
    read.answer.body = std::string(rest.substr(0, *contentLength));
  } else {
    if (!closed) return HttpRead{};
    read.answer.body = std::string(rest);
  }
  read.state = HttpRead::State::Complete;
  return read;
}

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Milliseconds for poll: the sooner of `limit` from now and the deadline; 0 once it passed.
int PollMs(std::chrono::milliseconds limit, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const auto wait = std::min(limit, left);
  return wait.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(wait.count(), 1 << 30));
}

std::string SystemError(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

HttpResult HttpPost(const ServiceUrl& url, std::uint32_t localAddress,
                    const std::vector<std::string>& headers, const std::string& body,
                    const HttpTimeouts& timeouts) {
  HttpResult result;
  const auto deadline = Clock::now() + timeouts.total;
  const std::string where = FormatDottedQuad(url.address) + ":" + std::to_string(url.port);
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) {
    result.error = SystemError("cannot open a TCP socket", errno);
    return result;
  }
  if (localAddress != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(localAddress);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      result.error = SystemError(("cannot bind to " + FormatDottedQuad(localAddress)).c_str(), errno);
      return result;
    }
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(url.port);
  remote.sin_addr.s_addr = htonl(url.address);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) {
      result.error = SystemError(("cannot connect to " + where).c_str(), errno);
      return result;
    }
    pollfd p{socket.get(), POLLOUT, 0};
    const int ready = poll(&p, 1, PollMs(timeouts.connect, deadline));
    int error = 0;
    socklen_t length = sizeof error;
    if (ready <= 0) {
      result.error = "cannot connect to " + where + ": no answer within the connect timeout";
      return result;
    }
    getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      result.error = SystemError(("cannot connect to " + where).c_str(), error);
      return result;
    }
  }
  std::string request = "POST " + url.path + " HTTP/1.1\r\nHost: " + url.host +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  request += "\r\n";
  request += body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      WipeBytes(request.data(), request.size());
      result.error = SystemError(("cannot send to " + where).c_str(), errno);
      return result;
    }
    pollfd p{socket.get(), POLLOUT, 0};
    if (poll(&p, 1, PollMs(timeouts.read, deadline)) <= 0) {
      WipeBytes(request.data(), request.size());
      result.error = "cannot send to " + where + ": timed out";
      return result;
    }
  }
  // The request may carry a password digest or token; nothing of it stays behind.
  WipeBytes(request.data(), request.size());
  std::vector<std::uint8_t> received;
  std::uint8_t chunk[8192];
  for (;;) {
    pollfd p{socket.get(), POLLIN, 0};
    const int wait = PollMs(timeouts.read, deadline);
    const int ready = wait > 0 ? poll(&p, 1, wait) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.error = "no complete answer from " + where +
                     (Clock::now() >= deadline ? " within the total timeout"
                                               : " within the read timeout");
      return result;
    }
    const ssize_t n = recv(socket.get(), chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      result.error = SystemError(("cannot read the answer of " + where).c_str(), errno);
      return result;
    }
    if (n > 0) received.insert(received.end(), chunk, chunk + n);
    const HttpRead read = ReadHttpAnswer(received, n == 0);
    if (read.state == HttpRead::State::Complete) {
      result.answer = read.answer;
      return result;
    }
    if (read.state == HttpRead::State::Bad) {
      result.error = "a bad answer from " + where + ": " + read.reason;
      return result;
    }
  }
}

}  // namespace onvif
