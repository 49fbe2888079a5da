// The CONNECT exchange with an HTTP proxy that opens a tunnel to an origin, in
// the clear on a freshly connected socket, before the TLS handshake with the
// origin runs inside it. The request carries the proxy's credentials and nothing
// of the origin's; a refusal is an error that names the proxy and its status
// line, and nothing the proxy sent is taken for the origin's.
#pragma once

#include "HttpProxy.h"

#include <Support/String.h>
#include <Support/SupportDefs.h>

class BNetworkInterrupt;
class BSocket;

namespace BPrivate {
namespace Network {

// "host:port" as a CONNECT names its target: an IPv6 literal in brackets, the
// port always written.
BString tunnel_authority(const BUrl& url, uint16 port);

// Asks the proxy on the connected socket for a tunnel to authority and returns
// once it has answered 2xx. The socket's bytes go in the clear whatever its class
// (a BSecureSocket before StartTls()). Waits up to the deadline (system_time(),
// B_INFINITE_TIMEOUT for none) and ends as soon as the interrupt is triggered.
// Throws BNetworkRequestError (NetworkError): a refusal (any answer but 2xx), a
// proxy that closes the connection or sends what is not HTTP, B_TIMED_OUT,
// B_CANCELED.
void open_proxy_tunnel(BSocket& socket, const HttpProxyEndpoint& proxy,
	const BString& authority, bigtime_t deadline, const BNetworkInterrupt* interrupt);

} // namespace Network
} // namespace BPrivate
