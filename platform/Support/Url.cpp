#include "Url.h"

#include <uriparser/Uri.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

// Validation and resolution are uriparser's. Components are cut from the text with
// the split of RFC 3986 appendix B, which for a valid reference gives exactly the
// parts uriparser sees, and keeps them as written.
//
// We read URLs a little wider than RFC 3986 in one place: in the path, query and
// fragment, printable bytes the RFC does not allow there ("|", "{", "^", a lone
// "%", UTF-8 ...) are kept as written rather than refused, as browsers and curl do
// with typed URLs and servers do in Location values. Blanks and control bytes are
// refused everywhere: they would break the request line.

namespace {

struct UrlParts {
	std::string_view scheme;
	bool hasScheme = false;
	std::string_view authority;
	bool hasAuthority = false;
	std::string_view path;
	size_t pathOffset = 0;
	std::string_view query;
	bool hasQuery = false;
	std::string_view fragment;
	bool hasFragment = false;
	size_t fragmentOffset = std::string_view::npos; // of its "#"
};


// ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
UrlParts
split_url(std::string_view text)
{
	UrlParts parts;
	size_t position = 0;
	size_t schemeEnd = text.find_first_of(":/?#");
	if (schemeEnd != std::string_view::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
		parts.scheme = text.substr(0, schemeEnd);
		parts.hasScheme = true;
		position = schemeEnd + 1;
	}
	if (text.substr(position, 2) == "//") {
		size_t end = text.find_first_of("/?#", position + 2);
		if (end == std::string_view::npos)
			end = text.size();
		parts.authority = text.substr(position + 2, end - position - 2);
		parts.hasAuthority = true;
		position = end;
	}
	size_t pathEnd = text.find_first_of("?#", position);
	if (pathEnd == std::string_view::npos)
		pathEnd = text.size();
	parts.path = text.substr(position, pathEnd - position);
	parts.pathOffset = position;
	position = pathEnd;
	if (position < text.size() && text[position] == '?') {
		size_t end = text.find('#', position);
		if (end == std::string_view::npos)
			end = text.size();
		parts.query = text.substr(position + 1, end - position - 1);
		parts.hasQuery = true;
		position = end;
	}
	if (position < text.size()) {
		parts.fragment = text.substr(position + 1);
		parts.hasFragment = true;
		parts.fragmentOffset = position;
	}
	return parts;
}


bool
has_blank_or_control(std::string_view text)
{
	for (char c : text) {
		unsigned char byte = static_cast<unsigned char>(c);
		if (byte <= 0x20 || byte == 0x7f)
			return true;
	}
	return false;
}


// pchar, "/" and "?" of RFC 3986, without the percent-encoded triplets.
bool
is_path_or_query_char(unsigned char c)
{
	if (isalnum(c))
		return true;
	switch (c) {
		case '-': case '.': case '_': case '~':
		case '!': case '$': case '&': case '\'': case '(': case ')':
		case '*': case '+': case ',': case ';': case '=':
		case ':': case '@': case '/': case '?':
			return true;
		default:
			return false;
	}
}


// A uriparser parse of a text, with the leniency described above: bytes uriparser
// would refuse in the path, query or fragment are replaced, one for one, by an
// unreserved letter in the copy it parses. The ranges it gives then point into
// that copy; Original() maps them back to the bytes as written.
class ParsedReference {
public:
	explicit ParsedReference(std::string_view text)
		:
		fOriginal(text),
		fSubstituted(text)
	{
		if (has_blank_or_control(text))
			return;
		UrlParts parts = split_url(fOriginal);
		for (size_t i = parts.pathOffset; i < fSubstituted.size(); i++) {
			unsigned char c = static_cast<unsigned char>(fSubstituted[i]);
			if (i == parts.fragmentOffset || is_path_or_query_char(c))
				continue;
			if (c == '%' && i + 2 < fSubstituted.size()
				&& isxdigit(static_cast<unsigned char>(fSubstituted[i + 1]))
				&& isxdigit(static_cast<unsigned char>(fSubstituted[i + 2]))) {
				i += 2;
				continue;
			}
			fSubstituted[i] = 'x';
		}
		const char* first = fSubstituted.data();
		fParsed = uriParseSingleUriExA(&fUri, first, first + fSubstituted.size(), nullptr)
			== URI_SUCCESS;
	}

	~ParsedReference()
	{
		if (fParsed)
			uriFreeUriMembersA(&fUri);
	}

	ParsedReference(const ParsedReference&) = delete;
	ParsedReference& operator=(const ParsedReference&) = delete;

	bool IsParsed() const { return fParsed; }
	const UriUriA& Uri() const { return fUri; }

	// Whether the range lies in the parsed copy; *original gets its bytes as written.
	bool Original(const UriTextRangeA& range, std::string_view* original) const
	{
		const char* begin = fSubstituted.data();
		const char* end = begin + fSubstituted.size();
		if (range.first < begin || range.first > end || range.afterLast < range.first
			|| range.afterLast > end)
			return false;
		*original = std::string_view(fOriginal).substr(static_cast<size_t>(range.first - begin),
			static_cast<size_t>(range.afterLast - range.first));
		return true;
	}

private:
	std::string fOriginal;
	std::string fSubstituted;
	UriUriA fUri = {};
	bool fParsed = false;
};


// Writes a parsed or resolved reference out as text (RFC 3986 section 5.3).
// uriToStringA is not used: it writes IPv6 literals in their long form, and it
// would write the replaced bytes instead of those of the original texts.
std::string
compose(const UriUriA& uri, std::initializer_list<const ParsedReference*> sources)
{
	auto text = [&sources](const UriTextRangeA& range) -> std::string_view {
		if (range.first == nullptr)
			return {};
		std::string_view original;
		for (const ParsedReference* source : sources) {
			if (source->Original(range, &original))
				return original;
		}
		return std::string_view(range.first, static_cast<size_t>(range.afterLast - range.first));
	};

	std::string out;
	if (uri.scheme.first != nullptr) {
		out += text(uri.scheme);
		out += ':';
	}
	const bool hasAuthority = uri.hostText.first != nullptr;
	if (hasAuthority) {
		out += "//";
		if (uri.userInfo.first != nullptr) {
			out += text(uri.userInfo);
			out += '@';
		}
		if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) {
			out += '[';
			out += text(uri.hostText);
			out += ']';
		} else
			out += text(uri.hostText);
		if (uri.portText.first != nullptr) {
			out += ':';
			out += text(uri.portText);
		}
	}
	if ((hasAuthority && uri.pathHead != nullptr) || (!hasAuthority && uri.absolutePath))
		out += '/';
	for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
		if (segment != uri.pathHead)
			out += '/';
		out += text(segment->text);
	}
	if (uri.query.first != nullptr) {
		out += '?';
		out += text(uri.query);
	}
	if (uri.fragment.first != nullptr) {
		out += '#';
		out += text(uri.fragment);
	}
	return out;
}


bool
is_valid_port(std::string_view text, int* port)
{
	if (text.empty() || text.size() > 5)
		return false;
	int value = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		value = value * 10 + (c - '0');
	}
	if (value > 65535)
		return false;
	*port = value;
	return true;
}

} // namespace


BUrl::BUrl()
{
}


BUrl::BUrl(const char* url)
{
	_Parse(BString(url != nullptr ? url : ""));
}


BUrl::BUrl(const BString& url)
{
	_Parse(url);
}


BUrl::BUrl(const BUrl& base, const BString& relative)
{
	fText = relative;
	if (!base.IsValid())
		return;
	ParsedReference reference(relative);
	ParsedReference absolute(std::string_view(base.UrlString()));
	if (!reference.IsParsed() || !absolute.IsParsed())
		return;

	UriUriA resolved = {};
	if (uriAddBaseUriExA(&resolved, &reference.Uri(), &absolute.Uri(), URI_RESOLVE_STRICTLY)
			!= URI_SUCCESS)
		return;
	std::string text = compose(resolved, {&reference, &absolute});
	uriFreeUriMembersA(&resolved);
	_Parse(BString(std::move(text)));
}


BUrl&
BUrl::SetUrlString(const BString& url)
{
	_Parse(url);
	return *this;
}


BString
BUrl::UrlString() const
{
	if (!fValid)
		return fText;
	BString url;
	url << fProtocol << ':';
	if (fHasAuthority) {
		url << "//";
		if (fHasUserInfo)
			url << UserInfo() << '@';
		url << fHost;
		if (fHasPort)
			url << ':' << fPort;
	}
	url << fPath;
	if (fHasRequest)
		url << '?' << fRequest;
	if (fHasFragment)
		url << '#' << fFragment;
	return url;
}


BString
BUrl::UserInfo() const
{
	BString info(fUser);
	if (fHasPassword)
		info << ':' << fPassword;
	return info;
}


bool
BUrl::operator==(const BUrl& other) const
{
	return fValid == other.fValid && UrlString() == other.UrlString();
}


void
BUrl::_Parse(const BString& text)
{
	*this = BUrl();
	fText = text;

	const std::string_view view(text);
	const UrlParts parts = split_url(view);
	fProtocol = parts.scheme;
	fProtocol.ToLower();

	bool portValid = true;
	if (parts.hasAuthority) {
		fHasAuthority = true;
		std::string_view hostAndPort = parts.authority;
		size_t at = hostAndPort.rfind('@');
		if (at != std::string_view::npos) {
			std::string_view userInfo = hostAndPort.substr(0, at);
			hostAndPort.remove_prefix(at + 1);
			fHasUserInfo = true;
			size_t colon = userInfo.find(':');
			fUser = userInfo.substr(0, colon);
			if (colon != std::string_view::npos) {
				fHasPassword = true;
				fPassword = userInfo.substr(colon + 1);
			}
		}
		// An IPv6 or future literal keeps its brackets; the port follows them.
		size_t hostEnd = hostAndPort.size();
		size_t portSearch = 0;
		if (hostAndPort.starts_with('[')) {
			size_t close = hostAndPort.find(']');
			portSearch = close == std::string_view::npos ? hostAndPort.size() : close + 1;
		}
		size_t colon = hostAndPort.find(':', portSearch);
		if (colon != std::string_view::npos) {
			hostEnd = colon;
			std::string_view port = hostAndPort.substr(colon + 1);
			// "http://h:/" has an empty port, which RFC 3986 reads as none.
			if (!port.empty()) {
				portValid = is_valid_port(port, &fPort);
				fHasPort = portValid;
			}
		}
		fHost = hostAndPort.substr(0, hostEnd);
		fHasHost = !fHost.IsEmpty();
	}
	fPath = parts.path;
	fHasRequest = parts.hasQuery;
	fRequest = parts.query;
	fHasFragment = parts.hasFragment;
	fFragment = parts.fragment;

	if (!parts.hasScheme || !portValid)
		return;
	if ((fProtocol == "http" || fProtocol == "https") && !fHasHost)
		return;
	ParsedReference parsed(view);
	fValid = parsed.IsParsed();
}
