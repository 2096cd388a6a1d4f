#pragma once
// The two ways a device service takes a user name and password: HTTP digest (MD5, qop=auth,
// from the 401's challenge) and the WS-Security UsernameToken with a password digest. Neither
// puts the password itself on the wire; nothing here keeps it.
#include <QDateTime>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/onvif/Secret.h"

namespace onvif {

struct DigestChallenge {
  std::string realm, nonce, opaque;
  bool sess = false;   // algorithm MD5-sess
  bool qopAuth = false;  // qop offers "auth"; false: the challenge names no qop at all
  bool stale = false;
};
// The Digest challenge among WWW-Authenticate values (one value may hold several challenges);
// nothing when none is one this client can answer (another algorithm, a qop without "auth").
std::optional<DigestChallenge> FindDigestChallenge(const std::vector<std::string>& values);
// Whether any challenge is of the scheme Digest at all (answerable or not).
bool OffersDigest(const std::vector<std::string>& values);

// The Authorization header line ("Authorization: Digest ...") for a POST to `uri`, with the
// request count `nc` and a fresh client nonce.
std::string DigestAuthorization(const DigestChallenge& challenge, const Credentials& credentials,
                                const std::string& uri, unsigned nc);
// The same with the client nonce given (for tests of the computation).
std::string DigestAuthorization(const DigestChallenge& challenge, const Credentials& credentials,
                                const std::string& uri, unsigned nc, const std::string& cnonce);

// "2027-01-04T12:00:00Z"
QString CreatedText(const QDateTime& utc);
// Base64(SHA-1(nonce + created + password)).
QByteArray PasswordDigest(const QByteArray& nonce, const QString& created, const Secret& password);
// The wsse:Security header element for a SOAP 1.2 envelope whose prefix `s` is the
// envelope's namespace: a fresh 16-byte nonce, Created as given.
std::string UsernameTokenHeader(const Credentials& credentials, const QDateTime& createdUtc);

}  // namespace onvif
