/*
 * Reads a server's Digest challenge and computes the credentials that answer it. Parsing splits
 * each WWW-Authenticate field into challenges and turns the first usable Digest one into an
 * HttpDigestChallenge; a malformed one throws, and an unsupported one is passed over with its
 * reason kept. HttpDigestAuthentication then holds that challenge and hashes it with the user
 * name, password, method and URI. The Answer() without a client nonce draws a random one and
 * passes it to the other overload, which does the hashing and builds the text. The nonce count
 * carries over between answers, so one object must serve all requests that reuse a nonce.
 */
#include "HttpDigestAuthentication.h"

#include "ErrorsExt.h"

#include <Support/UrlEncoding.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace BPrivate {
namespace Network {

namespace {

const char* const kParseOrigin
	= "std::optional<BPrivate::Network::HttpDigestChallenge> "
	  "BPrivate::Network::parse_digest_challenge(const BPrivate::Network::BHttpFields&, BString*)";

constexpr size_t kClientNonceBytes = 16;


bool
is_tchar(char c)
{
	return validate_http_token_string(std::string_view(&c, 1));
}


bool
is_token68_char(char c)
{
	return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~'
		|| c == '+' || c == '/';
}


std::string
lower(std::string_view text)
{
	std::string result(text);
	// The cast is needed because tolower() is undefined for negative values other than EOF, which
	// a byte above 0x7f becomes where char is signed.
	for (char& c : result)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	return result;
}


struct Challenge {
	std::string scheme;		// in lower case
	std::map<std::string, std::string> parameters;	// names in lower case
	std::string error;		// what broke the grammar inside this challenge
};


// challenges  = 1#challenge
// challenge   = auth-scheme [ 1*SP ( token68 / #auth-param ) ]
// auth-param  = token BWS "=" BWS ( token / quoted-string )
// token68     = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
// A comma separates parameters and challenges alike: a token followed by "=" is
// a parameter of the challenge before it, any other token starts a challenge.
// Reading stops at the first fault, which the challenge being read keeps.
class ChallengeReader {
public:
	// Only a view is kept, so the text must outlive Read(); the challenges returned own their
	// strings.
	explicit ChallengeReader(std::string_view text) : fText(text) {}

	// For Basic realm="a", Digest nonce="b" the token Basic has no "=" after it and opens a
	// challenge, and realm has one and joins it. After the comma Digest opens the second
	// challenge, which receives nonce.
	std::vector<Challenge> Read()
	{
		while (true) {
			_SkipSeparators();
			if (fPosition >= fText.size())
				break;
			std::string_view token = _Token();
			if (token.empty()) {
				_Fail(BString("unexpected character '") << fText[fPosition] << "'");
				break;
			}
			size_t afterToken = fPosition;
			_SkipBlanks();
			if (_Peek() == '=' && !fChallenges.empty() && fChallenges.back().error.empty()) {
				fPosition++;
				if (!_Parameter(token))
					break;
				continue;
			}
			if (_Peek() == '=') {
				_Fail(BString("parameter ") << token << " outside a challenge");
				break;
			}
			fChallenges.push_back({lower(token), {}, {}});
			fPosition = afterToken;
			_Token68();
		}
		return fChallenges;
	}

private:
	// Past the end this yields '\0', so the loops that skip blanks, commas or "=" stop there
	// without a bounds check of their own.
	char _Peek() const { return fPosition < fText.size() ? fText[fPosition] : '\0'; }

	void _SkipBlanks()
	{
		while (_Peek() == ' ' || _Peek() == '\t')
			fPosition++;
	}

	void _SkipSeparators()
	{
		while (_Peek() == ' ' || _Peek() == '\t' || _Peek() == ',')
			fPosition++;
	}

	std::string_view _Token()
	{
		size_t start = fPosition;
		while (fPosition < fText.size() && is_tchar(fText[fPosition]))
			fPosition++;
		return fText.substr(start, fPosition - start);
	}

	// After a scheme: a token68 (as Basic's answer or Negotiate's blob) when one
	// stands there alone; parameters are read by the loop.
	void _Token68()
	{
		// The start is kept so that the run can be given back. In "Negotiate abc==, Basic" the run
		// abc== stands before a comma and is skipped without being stored. In Digest realm="a" the
		// run realm= is followed by a quote, so the position returns and Read() sees a parameter.
		size_t start = fPosition;
		_SkipBlanks();
		size_t blobStart = fPosition;
		while (fPosition < fText.size() && is_token68_char(fText[fPosition]))
			fPosition++;
		if (fPosition == blobStart) {
			fPosition = start;
			return;
		}
		while (_Peek() == '=')
			fPosition++;
		_SkipBlanks();
		// Followed by more than a comma, the run was a parameter's name.
		if (_Peek() != ',' && _Peek() != '\0')
			fPosition = start;
	}

	bool _Parameter(std::string_view name)
	{
		// The reference stays valid because nothing is added to fChallenges while it is in use:
		// _Fail() appends only to an empty list. Returning false makes Read() stop.
		Challenge& challenge = fChallenges.back();
		_SkipBlanks();
		std::string value;
		if (_Peek() == '"') {
			fPosition++;
			bool closed = false;
			while (fPosition < fText.size()) {
				char c = fText[fPosition++];
				// A backslash makes the next character literal, so an escaped quote does not end
				// the value. A backslash that is the last character of the text is kept, and the
				// value then counts as not closed.
				if (c == '\\' && fPosition < fText.size())
					value += fText[fPosition++];
				else if (c == '"') {
					closed = true;
					break;
				} else
					value += c;
			}
			if (!closed) {
				_Fail(BString("the quoted value of ") << name << " is not closed");
				return false;
			}
		} else {
			value = std::string(_Token());
			// An unquoted value needs at least one character, whereas an empty quoted one such as
			// opaque="" is accepted.
			if (value.empty()) {
				_Fail(BString("parameter ") << name << " has no value");
				return false;
			}
		}
		std::string key = lower(name);
		// The lookup uses the lower-case name, so Realm and realm count as the same parameter. A
		// repeated one is a fault, not a choice between two values.
		if (challenge.parameters.count(key) != 0) {
			_Fail(BString("parameter ") << name << " appears twice");
			return false;
		}
		challenge.parameters[key] = value;
		_SkipBlanks();
		if (_Peek() != ',' && _Peek() != '\0') {
			_Fail(BString("a comma must follow the value of ") << name);
			return false;
		}
		return true;
	}

	void _Fail(const BString& what)
	{
		// A fault before any scheme, as in a text starting with realm=x, gets a challenge with an
		// empty scheme to carry it, which parse_digest_challenge() passes over. Otherwise the last
		// challenge takes the fault, even if the bad character comes after its final comma.
		if (fChallenges.empty())
			fChallenges.push_back({std::string(), {}, {}});
		fChallenges.back().error = what.String();
	}

	std::string_view fText;
	size_t fPosition = 0;
	std::vector<Challenge> fChallenges;
};


[[noreturn]] void
refuse(const char* what)
{
	BString message("Malformed Digest challenge in the WWW-Authenticate field: ");
	message << what;
	throw BNetworkRequestError(kParseOrigin, BNetworkRequestError::ProtocolError, message);
}


// A Digest challenge with what it asks for, or why it cannot be answered.
std::optional<HttpDigestChallenge>
read_digest(const Challenge& challenge, BString& unanswered)
{
	auto parameter = [&](const char* name) -> const std::string* {
		auto it = challenge.parameters.find(name);
		return it != challenge.parameters.end() ? &it->second : nullptr;
	};
	const std::string* realm = parameter("realm");
	const std::string* nonce = parameter("nonce");
	// A missing realm or nonce throws and ends the whole search, while an unsupported algorithm or
	// qop below returns no value, so that the caller can try the next challenge. An empty realm is
	// accepted, an empty nonce is not.
	if (realm == nullptr)
		refuse("it has no realm");
	if (nonce == nullptr || nonce->empty())
		refuse("it has no nonce");

	HttpDigestChallenge digest;
	digest.realm = realm->c_str();
	digest.nonce = nonce->c_str();
	if (const std::string* opaque = parameter("opaque"))
		digest.opaque = BString(opaque->c_str());
	if (const std::string* stale = parameter("stale"))
		digest.stale = lower(*stale) == "true";
	if (const std::string* userhash = parameter("userhash"))
		digest.userhash = lower(*userhash) == "true";

	if (const std::string* algorithm = parameter("algorithm")) {
		// The server's own spelling is kept, because Answer() sends it back; only the comparison
		// uses lower case.
		digest.algorithm = algorithm->c_str();
		std::string name = lower(*algorithm);
		// "MD5-sess" has 8 characters, so the suffix is compared from position 3 and "md5"
		// remains. The size check keeps the subtraction from wrapping and leaves a bare "-sess"
		// unsupported.
		if (name.size() > 5 && name.compare(name.size() - 5, 5, "-sess") == 0) {
			digest.session = true;
			name.resize(name.size() - 5);
		}
		if (name == "md5")
			digest.hash = BHashAlgorithm::MD5;
		else if (name == "sha-256")
			digest.hash = BHashAlgorithm::SHA256;
		else if (name == "sha-512-256")
			digest.hash = BHashAlgorithm::SHA512_256;
		else {
			unanswered = BString("the Digest algorithm ") << algorithm->c_str() << " is not supported";
			return std::nullopt;
		}
	}

	if (const std::string* qop = parameter("qop")) {
		size_t start = 0;
		// For "auth-int, auth" the first option ends at 8 and does not match; the next runs from 9
		// to 14, is trimmed to "auth" and ends the loop. After the last option start is one past
		// the size, which ends the loop too.
		while (start <= qop->size() && !digest.qopAuth) {
			size_t end = qop->find(',', start);
			if (end == std::string::npos)
				end = qop->size();
			std::string option = qop->substr(start, end - start);
			size_t first = option.find_first_not_of(" \t");
			size_t last = option.find_last_not_of(" \t");
			// An option of blanks alone has no first character to cut from; it stays as it is and
			// does not match.
			if (first != std::string::npos)
				option = option.substr(first, last - first + 1);
			digest.qopAuth = lower(option) == "auth";
			start = end + 1;
		}
		if (!digest.qopAuth) {
			unanswered = BString("the Digest qop \"") << qop->c_str() << "\" offers no \"auth\"";
			return std::nullopt;
		}
	}
	return digest;
}


// A quoted-string: '"' and '\' escaped.
BString
quoted(std::string_view text)
{
	BString result("\"");
	for (char c : text) {
		if (c == '"' || c == '\\')
			result += '\\';
		result += c;
	}
	result += '"';
	return result;
}


// A user name that a quoted-string cannot carry (bytes above ASCII, controls)
// goes as username* in the encoding of RFC 8187.
bool
needs_extended_notation(std::string_view text)
{
	for (char c : text) {
		// Where char is signed, bytes above ASCII are negative, and the comparison with 0x80 would
		// miss them without this cast.
		unsigned char byte = static_cast<unsigned char>(c);
		if (byte >= 0x80 || byte < 0x20 || byte == 0x7f)
			return true;
	}
	return false;
}


BString
extended_value(std::string_view text)
{
	// Besides letters and digits, RFC 8187's attr-char holds these as they are.
	BString result("UTF-8''");
	result << url_encode(text, "!#$&+-.^_`|~");
	return result;
}

} // namespace


// The order in which the server lists its challenges decides: with an unsupported algorithm first
// and MD5 second, MD5 is answered. If none can be used, the reason reported is that of the last
// Digest challenge seen. The output string is written only when no value is returned, and it may
// be null.
std::optional<HttpDigestChallenge>
parse_digest_challenge(const BHttpFields& fields, BString* unanswered)
{
	BString why("the server sent no Digest challenge");
	for (const BHttpFields::Field& field : fields) {
		if (field.Name() != "WWW-Authenticate")
			continue;
		// The reader is a temporary that is gone once the loop starts. That works because Read()
		// returns its vector by value and the loop keeps that vector alive.
		for (const Challenge& challenge : ChallengeReader(field.Value()).Read()) {
			if (challenge.scheme != "digest")
				continue;
			// Only a fault in a Digest challenge matters here; one in another scheme has been
			// skipped above, along with whatever followed it in that field.
			if (!challenge.error.empty())
				refuse(challenge.error.c_str());
			BString reason;
			if (std::optional<HttpDigestChallenge> digest = read_digest(challenge, reason))
				return digest;
			why = reason;
		}
	}
	if (unanswered != nullptr)
		*unanswered = why;
	return std::nullopt;
}


HttpDigestAuthentication::HttpDigestAuthentication(HttpDigestChallenge challenge)
	: fChallenge(std::move(challenge))
{
}


BString
HttpDigestAuthentication::Answer(std::string_view method, std::string_view uri,
	const BString& username, const BString& password)
{
	unsigned char bytes[kClientNonceBytes];
	// A failure throws before the other overload raises fNonceCount, so no count is used up.
	if (secure_random_bytes(bytes, sizeof(bytes)) != B_OK) {
		throw BRuntimeError("BString BPrivate::Network::HttpDigestAuthentication::Answer("
			"std::string_view, std::string_view, const BString&, const BString&)",
			"No secure random source for the Digest client nonce");
	}
	char cnonce[2 * kClientNonceBytes + 1];
	// Each call writes two digits and a terminator that the next call overwrites. The 16 bytes
	// give 32 digits, and the last terminator fills the 33rd place.
	for (size_t i = 0; i < kClientNonceBytes; i++)
		snprintf(cnonce + 2 * i, 3, "%02x", bytes[i]);
	return Answer(method, uri, username, password, cnonce);
}


// HA1 = H(username ":" realm ":" password), for -sess H(HA1 ":" nonce ":" cnonce)
// HA2 = H(method ":" uri)
// response = H(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2), without qop
//            H(HA1 ":" nonce ":" HA2)
BString
HttpDigestAuthentication::Answer(std::string_view method, std::string_view uri,
	const BString& username, const BString& password, std::string_view cnonce)
{
	const BHashAlgorithm hash = fChallenge.hash;
	// The count rises with each answer, as Digest requires a new nc whenever a nonce is used
	// again. It is rendered as eight hex digits, so 26 becomes 0000001a.
	fNonceCount++;
	char nc[9];
	snprintf(nc, sizeof(nc), "%08x", static_cast<unsigned int>(fNonceCount));

	BString a1;
	a1 << username << ":" << fChallenge.realm << ":" << password;
	BString ha1 = hash_hex(hash, a1);
	if (fChallenge.session) {
		BString session;
		session << ha1 << ":" << fChallenge.nonce << ":" << cnonce;
		ha1 = hash_hex(hash, session);
	}
	BString a2;
	a2 << method << ":" << uri;
	const BString ha2 = hash_hex(hash, a2);

	BString data;
	data << ha1 << ":" << fChallenge.nonce << ":";
	if (fChallenge.qopAuth)
		data << nc << ":" << cnonce << ":auth:";
	data << ha2;
	const BString response = hash_hex(hash, data);

	// The hash replaces only the name that is sent; HA1 above has to be computed from the plain
	// user name.
	BString user = username;
	if (fChallenge.userhash) {
		BString hashed;
		hashed << username << ":" << fChallenge.realm;
		user = hash_hex(hash, hashed);
	}

	BString value("Digest ");
	if (needs_extended_notation(std::string_view(user)))
		value << "username*=" << extended_value(std::string_view(user));
	else
		value << "username=" << quoted(std::string_view(user));
	// The realm, URI and nonce must be the same texts that went into the hashes, because the
	// server recomputes the response from them. Quoting adds only escapes that the receiver
	// removes.
	value << ", realm=" << quoted(std::string_view(fChallenge.realm))
		<< ", uri=" << quoted(uri)
		<< ", algorithm=" << fChallenge.algorithm
		<< ", nonce=" << quoted(std::string_view(fChallenge.nonce));
	// This condition matches the one at the response hash: nc and cnonce are sent exactly when
	// they were hashed into it.
	if (fChallenge.qopAuth)
		value << ", nc=" << nc << ", cnonce=" << quoted(cnonce) << ", qop=auth";
	value << ", response=" << quoted(std::string_view(response));
	// The test is for presence, not content, so an empty opaque value from the server is sent back
	// as well.
	if (fChallenge.opaque)
		value << ", opaque=" << quoted(std::string_view(*fChallenge.opaque));
	if (fChallenge.userhash)
		value << ", userhash=true";
	return value;
}

} // namespace Network
} // namespace BPrivate
