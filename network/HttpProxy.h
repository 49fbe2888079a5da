// Which HTTP proxy a request goes through: none, the one the environment names
// (http_proxy, https_proxy and no_proxy, read the way curl reads them), or one
// given by URL. Plain HTTP is sent to the proxy with the absolute URL in the
// request line; HTTPS goes through a CONNECT tunnel.
#pragma once

#include <Support/String.h>
#include <Support/SupportDefs.h>
#include <Support/Url.h>

#include <optional>
#include <string_view>

namespace BPrivate {
namespace Network {

class BHttpProxy {
public:
	enum Mode { Direct, Environment, Manual };

	// Direct: no proxy.
	BHttpProxy() = default;
	// Manual, with a proxy URL such as "http://user:secret@proxy:3128" or
	// "proxy:3128"; it is checked when the request is sent.
	explicit BHttpProxy(const BString& url) : fMode(Manual), fUrl(url) {}
	static BHttpProxy FromEnvironment() { return BHttpProxy(Environment); }

	Mode GetMode() const noexcept { return fMode; }
	const BString& Url() const noexcept { return fUrl; }

private:
	explicit BHttpProxy(Mode mode) : fMode(mode) {}

	Mode fMode = Direct;
	BString fUrl;
};


// A proxy to connect to, with the credentials of its URL, percent-decoded.
struct HttpProxyEndpoint {
	BString host;		// as written; an IPv6 literal keeps its brackets
	uint16 port = 0;
	bool hasCredentials = false;
	BString username;
	BString password;

	// "http://host:port": the proxy as the user may read it, without credentials.
	BString Name() const;
	// "Basic <base64 of username:password>", or empty without credentials.
	BString AuthorizationValue() const;
};


// The proxy variables of the environment: lower case first, then upper case;
// an empty value counts as unset.
struct HttpProxyEnvironment {
	BString httpProxy;
	BString httpsProxy;
	BString noProxy;

	static HttpProxyEnvironment FromProcess();
};


// Reads a proxy URL: http only, as "http://[user[:password]@]host[:port]" or
// without its scheme; the port defaults to 1080, as curl's does. Throws
// BNetworkRequestError (NetworkError) naming the URL, without its password,
// when it is not one.
HttpProxyEndpoint parse_proxy_url(std::string_view text);

// Whether no_proxy exempts that host (as a URL writes it, brackets and all):
// "*" exempts every host; "example.com" and ".example.com" exempt the domain
// and its subdomains; an address exempts itself, "10.0.0.0/8" or "fd00::/8"
// a range. Entries are separated by commas or blanks; their ports are ignored,
// names compare without regard to case.
bool no_proxy_exempts(std::string_view noProxy, std::string_view host);

// The proxy for a request to target, or none for a direct connection. Throws
// as parse_proxy_url() does.
std::optional<HttpProxyEndpoint> choose_proxy(const BHttpProxy& proxy, const BUrl& target,
	const HttpProxyEnvironment& environment);

} // namespace Network
} // namespace BPrivate
