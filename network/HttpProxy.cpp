/*
 * Decides whether a request goes through a proxy and turns the proxy's URL text into an endpoint
 * with host, port and optional credentials. choose_proxy takes the text from the manual setting or
 * from a snapshot of the environment, and parse_proxy_url checks it, throwing BNetworkRequestError
 * for text it cannot accept. For the environment mode, no_proxy_exempts first compares the target
 * host with each entry of the exemption list, as an address or as a domain name. Hosts are
 * compared as written: no name is resolved, so an address range does not cover a host given by
 * name.
 */
#include "HttpProxy.h"

#include "ErrorsExt.h"
#include "NetworkMisc.h"

#include <Support/UrlEncoding.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace BPrivate {
namespace Network {

namespace {

const char* const kParseOrigin
	= "BPrivate::Network::HttpProxyEndpoint BPrivate::Network::parse_proxy_url(std::string_view)";

constexpr uint16 kDefaultProxyPort = 1080;


std::string_view
trim(std::string_view text)
{
	// The cast matters: isspace is undefined for negative values, which a plain char can hold for
	// bytes above 127.
	while (!text.empty() && isspace(static_cast<unsigned char>(text.front())))
		text.remove_prefix(1);
	while (!text.empty() && isspace(static_cast<unsigned char>(text.back())))
		text.remove_suffix(1);
	return text;
}


bool
equal_ignoring_case(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); i++) {
		if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
			return false;
	}
	return true;
}


// The proxy URL for a message: the text with any password replaced. What lies
// between the first ":" after the scheme and the last "@" is hidden whole, so
// that a password holding an "@", a "/" or a "?" (which no URL reads as one)
// does not show either.
BString
shown_url(std::string_view text)
{
	size_t schemeEnd = text.find("://");
	size_t authority = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
	size_t at = text.rfind('@');
	size_t colon = text.find(':', authority);
	// Without an "@", or with the first ":" after it, there is no password to hide: "user@host:80"
	// is shown unchanged, while "user:pw@host:80" becomes "user:***@host:80".
	if (at == std::string_view::npos || at < authority || colon == std::string_view::npos
		|| colon > at)
		return BString(text);
	BString shown(text.substr(0, colon + 1));
	shown << "***" << text.substr(at);
	return shown;
}


[[noreturn]] void
refuse(std::string_view text, const char* why)
{
	BString message("Invalid proxy URL \"");
	message << shown_url(text) << "\": " << why;
	throw BNetworkRequestError(kParseOrigin, BNetworkRequestError::NetworkError, message);
}


// An address literal (brackets stripped) as bytes, for range checks.
struct Address {
	int family = AF_UNSPEC;
	unsigned char bytes[16] = {};
	int bits = 0;
};


std::optional<Address>
parse_address(std::string_view text)
{
	if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
		text = text.substr(1, text.size() - 2);
	// inet_pton needs a terminated string, which a string_view does not promise.
	std::string copy(text);
	Address address;
	if (inet_pton(AF_INET, copy.c_str(), address.bytes) == 1) {
		address.family = AF_INET;
		address.bits = 32;
		return address;
	}
	if (inet_pton(AF_INET6, copy.c_str(), address.bytes) == 1) {
		address.family = AF_INET6;
		address.bits = 128;
		return address;
	}
	return std::nullopt;
}


// Compares the first `bits` bits. Both addresses must be of the same family and `bits` must not
// exceed its length; the callers check this.
bool
same_prefix(const Address& a, const Address& b, int bits)
{
	for (int i = 0; i < bits / 8; i++) {
		if (a.bytes[i] != b.bytes[i])
			return false;
	}
	// Whole bytes are done. Returning here also keeps a full 128-bit comparison from reading
	// bytes[16], past the end of the array.
	int rest = bits % 8;
	if (rest == 0)
		return true;
	unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
	return (a.bytes[bits / 8] & mask) == (b.bytes[bits / 8] & mask);
}


// One no_proxy entry without its port: "host:80" -> "host", "[::1]:80" -> "::1";
// a bare IPv6 address keeps its colons.
std::string_view
without_port(std::string_view entry)
{
	if (!entry.empty() && entry.front() == '[') {
		size_t close = entry.find(']');
		return close == std::string_view::npos ? entry : entry.substr(1, close - 1);
	}
	size_t colon = entry.find(':');
	if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
		return entry.substr(0, colon);
	return entry;
}


bool
entry_exempts(std::string_view entry, std::string_view host,
	const std::optional<Address>& hostAddress)
{
	if (entry == "*")
		return true;

	// A range: "10.0.0.0/8", "fd00::/8".
	size_t slash = entry.find('/');
	if (slash != std::string_view::npos) {
		std::optional<Address> network = parse_address(entry.substr(0, slash));
		std::string bitsText(entry.substr(slash + 1));
		char* end = nullptr;
		long bits = strtol(bitsText.c_str(), &end, 10);
		if (!network || !hostAddress || bitsText.empty() || *end != '\0'
			|| network->family != hostAddress->family || bits < 0 || bits > network->bits)
			return false;
		return same_prefix(*network, *hostAddress, static_cast<int>(bits));
	}

	entry = without_port(entry);
	if (std::optional<Address> address = parse_address(entry)) {
		return hostAddress && address->family == hostAddress->family
			&& same_prefix(*address, *hostAddress, address->bits);
	}
	if (hostAddress)
		return false;

	// A domain, with or without its leading dot (or "*."), covers itself and
	// what is below.
	if (entry.size() > 2 && entry.substr(0, 2) == "*.")
		entry.remove_prefix(1);
	while (!entry.empty() && entry.front() == '.')
		entry.remove_prefix(1);
	if (!entry.empty() && entry.back() == '.')
		entry.remove_suffix(1);
	if (entry.empty())
		return false;
	if (equal_ignoring_case(entry, host))
		return true;
	return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.'
		&& equal_ignoring_case(host.substr(host.size() - entry.size()), entry);
}


BString
environment_variable(const char* lower, const char* upper)
{
	const char* value = getenv(lower);
	// A lower-case variable that is set but empty counts as unset, so the upper-case one is still
	// consulted. When neither has a value the result is empty.
	if (value == nullptr || value[0] == '\0')
		value = getenv(upper);
	return BString(value != nullptr ? value : "");
}

} // namespace


// Leaves the credentials out and always shows the port, even when it is the default.
BString
HttpProxyEndpoint::Name() const
{
	BString name("http://");
	name << host << ":" << static_cast<unsigned int>(port);
	return name;
}


// Returns an empty string when the proxy URL carried no user info.
BString
HttpProxyEndpoint::AuthorizationValue() const
{
	if (!hasCredentials)
		return BString();
	BString credentials;
	credentials << username << ":" << password;
	BString value("Basic ");
	value << encode_to_base64(credentials);
	return value;
}


HttpProxyEnvironment
HttpProxyEnvironment::FromProcess()
{
	HttpProxyEnvironment environment;
	environment.httpProxy = environment_variable("http_proxy", "HTTP_PROXY");
	environment.httpsProxy = environment_variable("https_proxy", "HTTPS_PROXY");
	environment.noProxy = environment_variable("no_proxy", "NO_PROXY");
	return environment;
}


HttpProxyEndpoint
parse_proxy_url(std::string_view text)
{
	text = trim(text);
	if (text.empty())
		refuse(text, "it is empty");

	BString full;
	// A bare "proxy:3128" is accepted as http. The prefix is added before BUrl sees the text,
	// since "proxy" could otherwise be read as the scheme; error messages still quote the text as
	// given.
	if (text.find("://") == std::string_view::npos)
		full << "http://" << text;
	else
		full << text;
	BUrl url(full);
	if (!url.IsValid() || !url.HasHost() || url.Host().IsEmpty())
		refuse(text, "not a URL with a host");
	if (url.Protocol() != "http")
		refuse(text, "only http:// proxies are supported");
	if ((url.HasPath() && url.Path() != "/") || url.HasRequest() || url.HasFragment())
		refuse(text, "a proxy URL has no path");
	// This must come before the narrowing to uint16 below, which would turn 65536 into 0.
	if (url.HasPort() && (url.Port() <= 0 || url.Port() > 65535))
		refuse(text, "the port is not between 1 and 65535");

	HttpProxyEndpoint endpoint;
	endpoint.host = url.Host();
	endpoint.port = url.HasPort() ? static_cast<uint16>(url.Port()) : kDefaultProxyPort;
	if (url.HasUserInfo()) {
		endpoint.hasCredentials = true;
		// User info is percent-encoded in a URL and decoded here: "p%40ss" becomes "p@ss".
		endpoint.username = url_decode(std::string_view(url.UserName()));
		endpoint.password = url_decode(std::string_view(url.Password()));
	}
	return endpoint;
}


bool
no_proxy_exempts(std::string_view noProxy, std::string_view host)
{
	// A fully qualified "example.com." is compared as "example.com"; entries lose their trailing
	// dot in the same way.
	if (!host.empty() && host.back() == '.')
		host.remove_suffix(1);
	std::optional<Address> hostAddress = parse_address(host);
	// parse_address strips brackets only from its own view, so the host used for name comparison
	// is stripped separately.
	if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
		host = host.substr(1, host.size() - 2);

	size_t start = 0;
	while (start < noProxy.size()) {
		size_t end = noProxy.find_first_of(", \t", start);
		if (end == std::string_view::npos)
			end = noProxy.size();
		// Adjacent separators, as in "a, b", yield empty entries, which are skipped. trim also
		// removes whitespace that is not a separator, such as a line end.
		std::string_view entry = trim(noProxy.substr(start, end - start));
		if (!entry.empty() && entry_exempts(entry, host, hostAddress))
			return true;
		start = end + 1;
	}
	return false;
}


std::optional<HttpProxyEndpoint>
choose_proxy(const BHttpProxy& proxy, const BUrl& target, const HttpProxyEnvironment& environment)
{
	switch (proxy.GetMode()) {
		case BHttpProxy::Direct:
			return std::nullopt;
		case BHttpProxy::Manual:
			// The exemption list is not consulted for a manually set proxy.
			return parse_proxy_url(std::string_view(proxy.Url()));
		case BHttpProxy::Environment:
		{
			const BString& value = target.Protocol() == "https" ? environment.httpsProxy
				: environment.httpProxy;
			// Exemption is tested before the URL is parsed, so a malformed proxy variable does not
			// fail requests to exempt hosts.
			if (value.IsEmpty()
				|| no_proxy_exempts(std::string_view(environment.noProxy),
					std::string_view(target.Host())))
				return std::nullopt;
			return parse_proxy_url(std::string_view(value));
		}
	}
	return std::nullopt;
}

} // namespace Network
} // namespace BPrivate
