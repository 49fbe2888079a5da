// HTTP Digest access authentication (RFC 7616) from the client's side: reading
// the Digest challenges of a 401's WWW-Authenticate fields, and answering one
// with the user's credentials for each request that follows (qop=auth, a fresh
// cnonce from the secure random source each time, nc counting the uses of the
// server's nonce). MD5, SHA-256 and SHA-512-256 are spoken, with their -sess
// variants; a challenge without qop is answered the RFC 2069 way.
#pragma once

#include "HttpFields.h"

#include <Support/Crypto.h>
#include <Support/String.h>
#include <Support/SupportDefs.h>

#include <optional>
#include <string_view>

namespace BPrivate {
namespace Network {

// One Digest challenge that this side can answer.
struct HttpDigestChallenge {
	BString realm;
	BString nonce;
	std::optional<BString> opaque;
	// As the server wrote it, sent back as it is; "MD5" when it wrote none.
	BString algorithm = "MD5";
	BHashAlgorithm hash = BHashAlgorithm::MD5;
	bool session = false;		// an -sess algorithm
	bool qopAuth = false;		// qop offered "auth"; false: no qop at all
	bool stale = false;
	bool userhash = false;
};


// The first Digest challenge among the WWW-Authenticate fields that can be
// answered, in the server's order of preference. None when there is no Digest
// challenge, or none with an algorithm and qop spoken here; then *unanswered
// (when given) says why. A Digest challenge that breaks the grammar, or lacks its
// realm or nonce, throws BNetworkRequestError (ProtocolError) whose text names
// the field and what is wrong with it.
std::optional<HttpDigestChallenge> parse_digest_challenge(const BHttpFields& fields,
	BString* unanswered = nullptr);


class HttpDigestAuthentication {
public:
	explicit HttpDigestAuthentication(HttpDigestChallenge challenge);

	// The value of the Authorization field for a request of that method and
	// request-target. Each call counts one more use of the nonce.
	BString Answer(std::string_view method, std::string_view uri, const BString& username,
		const BString& password);
	// The same with a given client nonce, for the tests of the computation.
	BString Answer(std::string_view method, std::string_view uri, const BString& username,
		const BString& password, std::string_view cnonce);

	const HttpDigestChallenge& Challenge() const noexcept { return fChallenge; }
	uint32 NonceCount() const noexcept { return fNonceCount; }

private:
	HttpDigestChallenge fChallenge;
	uint32 fNonceCount = 0;
};

} // namespace Network
} // namespace BPrivate
