// What a server or the environment hands the library as text, fuzzed: Digest
// challenges of WWW-Authenticate fields and the answers built from them, and the
// proxy settings of http_proxy and no_proxy.
//
// Input: a selector byte whose value modulo 3 picks the mode, then, pieces being
// separated by 0x1F:
//   0 Digest      pieces: the WWW-Authenticate values, one a line; the user
//                 name; the password; the request-target; the method
//   1 proxy URL   the value of http_proxy; a 0x01 in it stands for a password
//   2 no_proxy    pieces: the no_proxy value, the host, a further entry
#include "FuzzSupport.h"

#include "ErrorsExt.h"
#include "HttpDigestAuthentication.h"
#include "HttpFields.h"
#include "HttpProxy.h"
#include "NetworkMisc.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace BPrivate::Network;
using FuzzSupport::Pieces;

namespace {

const std::string_view kMalformed = "Malformed Digest challenge in the WWW-Authenticate field: ";


// The complaint about a malformed challenge names the field at fault (a
// parameter of the input), or says what is missing.
bool
names_the_fault(std::string_view complaint, std::string_view input)
{
	for (std::string_view whole : {"it has no realm", "it has no nonce"}) {
		if (complaint == whole)
			return true;
	}
	if (complaint.starts_with("unexpected character '") && complaint.ends_with("'"))
		return true;
	const struct {
		std::string_view before;
		std::string_view after;
	} kNamed[] = {
		{"parameter ", " has no value"},
		{"parameter ", " appears twice"},
		{"the quoted value of ", " is not closed"},
		{"a comma must follow the value of ", ""},
	};
	for (const auto& form : kNamed) {
		if (complaint.size() <= form.before.size() + form.after.size()
			|| !complaint.starts_with(form.before) || !complaint.ends_with(form.after))
			continue;
		const std::string_view name = complaint.substr(form.before.size(),
			complaint.size() - form.before.size() - form.after.size());
		if (validate_http_token_string(name) && input.find(name) != std::string_view::npos)
			return true;
	}
	return false;
}


void
fuzz_digest(std::string_view text)
{
	Pieces pieces(text);
	const std::string_view values = pieces.Next();
	const BString username(pieces.Next());
	const BString password(pieces.Next());
	// A request-target as the request line holds it: visible bytes only.
	std::string uri;
	for (char c : pieces.Next()) {
		if (c > 0x20 && c < 0x7F)
			uri += c;
	}
	if (uri.empty())
		uri = "/";
	std::string_view method = pieces.Next();
	if (method.empty() || !validate_http_token_string(method))
		method = "GET";

	BHttpFields fields;
	size_t start = 0;
	while (start <= values.size()) {
		const size_t end = std::min(values.find('\n', start), values.size());
		try {
			fields.AddField("WWW-Authenticate", values.substr(start, end - start));
		} catch (const BHttpFields::InvalidInput&) {
			// A peer's field line holding such a value is refused by the parser.
		}
		start = end + 1;
	}

	std::optional<HttpDigestChallenge> challenge;
	BString unanswered;
	try {
		challenge = parse_digest_challenge(fields, &unanswered);
	} catch (const BNetworkRequestError& error) {
		const std::string_view message(error.CustomMessage());
		FUZZ_CHECK(error.Type() == BNetworkRequestError::ProtocolError, "a malformed challenge is a "
			"protocol error");
		FUZZ_CHECK(message.starts_with(kMalformed)
				&& names_the_fault(message.substr(kMalformed.size()), values),
			"the refusal of a challenge names the field: " + std::string(message));
		return;
	}
	if (!challenge.has_value()) {
		FUZZ_CHECK(!unanswered.IsEmpty(), "a challenge left unanswered says why");
		return;
	}
	FUZZ_CHECK(!challenge->nonce.IsEmpty(), "a challenge has its nonce");

	// The answer goes out as a field value, whatever the challenge held, and
	// reads back with the challenge's own values.
	HttpDigestAuthentication digest(*challenge);
	for (uint32 use = 1; use <= 2; use++) {
		const BString answer = digest.Answer(method, uri, username, password, "0a4f113b");
		FUZZ_CHECK(digest.NonceCount() == use, "each answer counts a use of the nonce");
		FUZZ_CHECK(!answer.IsEmpty() && validate_value_string(answer),
			"an answer holds only bytes a field value may hold: " + answer.StdString());
		BHttpFields reply;
		reply.AddField("WWW-Authenticate", std::string_view(answer));
		std::optional<HttpDigestChallenge> echo;
		try {
			echo = parse_digest_challenge(reply);
		} catch (const BNetworkRequestError& error) {
			FUZZ_CHECK(false, "an answer keeps the grammar: " + answer.StdString() + ": "
				+ error.CustomMessage());
		}
		FUZZ_CHECK(echo.has_value() && echo->realm == challenge->realm
				&& echo->nonce == challenge->nonce && echo->opaque == challenge->opaque
				&& echo->algorithm == challenge->algorithm && echo->qopAuth == challenge->qopAuth
				&& echo->userhash == challenge->userhash,
			"an answer carries the challenge's values unchanged: " + answer.StdString());
	}
}


// The password of a proxy URL as a reader takes it, valid URL or not: in the
// authority (up to the first "/", "?" or "#" after the scheme), the user info
// before its last "@", after the first ":" there.
std::string_view
password_of(std::string_view text)
{
	const size_t scheme = text.find("://");
	if (scheme != std::string_view::npos)
		text.remove_prefix(scheme + 3);
	const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
	const size_t at = authority.rfind('@');
	if (at == std::string_view::npos)
		return {};
	const std::string_view userInfo = authority.substr(0, at);
	const size_t colon = userInfo.find(':');
	return colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1);
}


void
fuzz_proxy_url(std::string_view input)
{
	// The password stands out, so that a message that shows it is caught.
	const std::string_view kSecret = "Pw0rdXq7";
	std::string text(input);
	const size_t marker = text.find('\x01');
	if (marker != std::string::npos)
		text.replace(marker, 1, kSecret);
	const bool secretIsPassword = marker != std::string::npos
		&& text.find(kSecret) == text.rfind(kSecret)
		&& password_of(text).find(kSecret) != std::string_view::npos;

	HttpProxyEndpoint endpoint;
	try {
		endpoint = parse_proxy_url(text);
	} catch (const BNetworkRequestError& error) {
		const std::string_view message(error.CustomMessage());
		FUZZ_CHECK(error.Type() == BNetworkRequestError::NetworkError, "a bad proxy URL is a "
			"network error");
		FUZZ_CHECK(message.starts_with("Invalid proxy URL \""), "the refusal names the proxy URL");
		FUZZ_CHECK(!secretIsPassword || message.find(kSecret) == std::string_view::npos,
			"the refusal of a proxy URL does not show its password: " + std::string(message));
		return;
	}
	FUZZ_CHECK(!endpoint.host.IsEmpty() && endpoint.port > 0, "a proxy has a host and a port");
	BString name("http://");
	name << endpoint.host << ":" << static_cast<unsigned int>(endpoint.port);
	FUZZ_CHECK(endpoint.Name() == name, "a proxy is named by host and port");
	FUZZ_CHECK(!secretIsPassword || endpoint.password.FindFirst(kSecret) >= 0,
		"the password is the proxy's");
	if (endpoint.hasCredentials) {
		BString pair(endpoint.username);
		pair << ":" << endpoint.password;
		FUZZ_CHECK(endpoint.AuthorizationValue() == BString("Basic ") << encode_to_base64(pair),
			"proxy credentials go as Basic");
	} else
		FUZZ_CHECK(endpoint.AuthorizationValue().IsEmpty(), "no credentials, no Proxy-Authorization");
}


void
fuzz_no_proxy(std::string_view text)
{
	Pieces pieces(text);
	const std::string_view noProxy = pieces.Next();
	const std::string_view host = pieces.Next();
	const std::string_view other = pieces.Next();

	const bool exempt = no_proxy_exempts(noProxy, host);
	// More entries exempt at least the hosts that fewer did, in either order.
	for (const std::string& longer : {std::string(noProxy) + "," + std::string(other),
			std::string(other) + " " + std::string(noProxy)}) {
		FUZZ_CHECK(!exempt || no_proxy_exempts(longer, host), "an added entry keeps an exemption: "
			+ longer);
	}
	FUZZ_CHECK(no_proxy_exempts(std::string(noProxy) + ",*", host), "\"*\" exempts every host");

	// A host name (not an address) exempts itself, and its subdomains, in any
	// letter case.
	bool name = !host.empty() && isalnum(static_cast<unsigned char>(host.front()));
	bool letter = false;
	for (char c : host) {
		name = name && (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-');
		letter = letter || isalpha(static_cast<unsigned char>(c));
	}
	name = name && letter;
	if (name) {
		BString upper(host);
		upper.ToUpper();
		FUZZ_CHECK(no_proxy_exempts(host, host) && no_proxy_exempts(host, upper),
			"a host exempts itself: " + std::string(host));
		FUZZ_CHECK(no_proxy_exempts(host, BString("www.") << upper), "a name exempts what is "
			"below it: " + std::string(host));
	}
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	const FuzzSupport::Selector input = FuzzSupport::select(data, size, 3);
	const std::string_view text = input.text;
	switch (input.mode) {
		case 0:
			fuzz_digest(text);
			break;
		case 1:
			fuzz_proxy_url(text);
			break;
		case 2:
			fuzz_no_proxy(text);
			break;
	}
	return 0;
}
