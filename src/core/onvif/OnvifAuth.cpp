#include "core/onvif/OnvifAuth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <cstdio>
#include <map>
#include <string_view>

namespace onvif {
namespace {

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

struct Challenge {
  std::string scheme;  // lower case
  std::map<std::string, std::string> params;  // names lower case
};

// Every challenge of the values: "Basic realm=x, Digest realm="y", nonce="z"".
std::vector<Challenge> Challenges(const std::vector<std::string>& values) {
  std::vector<Challenge> challenges;
  for (const std::string& value : values) {
    const std::string_view text(value);
    std::size_t i = 0;
    const auto skip = [&] {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
    };
    while (i < text.size() && challenges.size() < 16) {
      skip();
      const std::size_t start = i;
      while (i < text.size() && IsTokenChar(text[i])) ++i;
      if (i == start) break;  // not a token: the rest is not read
      const std::string token(text.substr(start, i - start));
      std::size_t j = i;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < text.size() && text[j] == '=' && !challenges.empty()) {
        i = j + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::string parameter;
        if (i < text.size() && text[i] == '"') {
          ++i;
          bool closed = false;
          while (i < text.size()) {
            const char c = text[i++];
            if (c == '"') {
              closed = true;
              break;
            }
            if (c == '\\' && i < text.size()) {
              parameter += text[i++];
            } else {
              parameter += c;
            }
          }
          if (!closed) break;
        } else {
          const std::size_t begin = i;
          while (i < text.size() && IsTokenChar(text[i])) ++i;
          parameter = std::string(text.substr(begin, i - begin));
        }
        if (challenges.back().params.size() < 32) {
          challenges.back().params.emplace(Lower(token), std::move(parameter));
        }
      } else {
        challenges.push_back({Lower(token), {}});
      }
    }
  }
  return challenges;
}

QByteArray Md5Hex(std::initializer_list<QByteArrayView> parts) {
  QCryptographicHash hash(QCryptographicHash::Md5);
  bool first = true;
  for (const QByteArrayView part : parts) {
    if (!first) hash.addData(QByteArrayView(":"));
    hash.addData(part);
    first = false;
  }
  return hash.result().toHex();
}

// A quoted-string's content: quotes and backslashes escaped.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

QByteArrayView View(const std::string& text) {
  return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

std::string RandomHex(int bytes) {
  QByteArray random(bytes, '\0');
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()),
                                        static_cast<qsizetype>(bytes / 4));
  return random.toHex().toStdString();
}

}  // namespace

bool OffersDigest(const std::vector<std::string>& values) {
  for (const Challenge& c : Challenges(values)) {
    if (c.scheme == "digest") return true;
  }
  return false;
}

std::optional<DigestChallenge> FindDigestChallenge(const std::vector<std::string>& values) {
  for (const Challenge& c : Challenges(values)) {
    if (c.scheme != "digest") continue;
    const auto param = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.params.find(name);
      return it == c.params.end() ? std::nullopt : std::optional(it->second);
    };
    DigestChallenge challenge;
    const auto nonce = param("nonce");
    if (!nonce || nonce->empty()) continue;
    challenge.nonce = *nonce;
    challenge.realm = param("realm").value_or("");
    challenge.opaque = param("opaque").value_or("");
    const std::string algorithm = Lower(param("algorithm").value_or("MD5"));
    if (algorithm == "md5-sess") {
      challenge.sess = true;
    } else if (algorithm != "md5") {
      continue;
    }
    if (const auto qop = param("qop")) {
      for (std::size_t at = 0; at <= qop->size();) {
        std::size_t end = qop->find(',', at);
        if (end == std::string::npos) end = qop->size();
        std::string_view item = std::string_view(*qop).substr(at, end - at);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (Lower(item) == "auth") challenge.qopAuth = true;
        at = end + 1;
      }
      if (!challenge.qopAuth) continue;
    } else if (challenge.sess) {
      continue;  // MD5-sess needs a client nonce, which only qop carries
    }
    challenge.stale = Lower(param("stale").value_or("")) == "true";
    // The parameters go back in a header line: no line breaks in them.
    bool clean = true;
    for (const std::string* text : {&challenge.realm, &challenge.nonce, &challenge.opaque}) {
      for (const char ch : *text) clean = clean && static_cast<unsigned char>(ch) >= ' ' && ch != 0x7F;
    }
    if (clean) return challenge;
  }
  return std::nullopt;
}

std::string DigestAuthorization(const DigestChallenge& challenge, const Credentials& credentials,
                                const std::string& uri, unsigned nc) {
  return DigestAuthorization(challenge, credentials, uri, nc, RandomHex(16));
}

std::string DigestAuthorization(const DigestChallenge& challenge, const Credentials& credentials,
                                const std::string& uri, unsigned nc, const std::string& cnonce) {
  char count[9];
  std::snprintf(count, sizeof count, "%08x", nc);
  QByteArray ha1 = Md5Hex({View(credentials.user), View(challenge.realm), credentials.password.View()});
  if (challenge.sess) {
    const QByteArray inner = ha1;
    ha1 = Md5Hex({inner, View(challenge.nonce), View(cnonce)});
  }
  const QByteArray ha2 = Md5Hex({"POST", View(uri)});
  const QByteArray response =
      challenge.qopAuth
          ? Md5Hex({ha1, View(challenge.nonce), QByteArrayView(count), View(cnonce), "auth", ha2})
          : Md5Hex({ha1, View(challenge.nonce), ha2});
  WipeBytes(ha1.data(), static_cast<std::size_t>(ha1.size()));
  std::string line = "Authorization: Digest username=" + Quoted(credentials.user) +
                     ", realm=" + Quoted(challenge.realm) + ", nonce=" + Quoted(challenge.nonce) +
                     ", uri=" + Quoted(uri) + ", response=\"" + response.toStdString() + "\"" +
                     (challenge.sess ? ", algorithm=MD5-sess" : ", algorithm=MD5");
  if (challenge.qopAuth) line += std::string(", qop=auth, nc=") + count + ", cnonce=" + Quoted(cnonce);
  if (!challenge.opaque.empty()) line += ", opaque=" + Quoted(challenge.opaque);
  return line;
}

QString CreatedText(const QDateTime& utc) {
  return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QByteArray PasswordDigest(const QByteArray& nonce, const QString& created, const Secret& password) {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(nonce);
  hash.addData(created.toUtf8());
  hash.addData(password.View());
  return hash.result().toBase64();
}

std::string UsernameTokenHeader(const Credentials& credentials, const QDateTime& createdUtc) {
  QByteArray nonce(16, '\0');
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
  const QString created = CreatedText(createdUtc);
  const QByteArray digest = PasswordDigest(nonce, created, credentials.password);
  return "<wsse:Security s:mustUnderstand=\"1\""
         " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\""
         " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>" +
         QString::fromStdString(credentials.user).toHtmlEscaped().toStdString() +
         "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         digest.toStdString() +
         "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
         nonce.toBase64().toStdString() + "</wsse:Nonce><wsu:Created>" + created.toStdString() +
         "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

}  // namespace onvif
