#include "HttpProxyTunnel.h"

#include "ErrorsExt.h"
#include "HttpBuffer.h"
#include "HttpParser.h"

#include <Kernel/Deadline.h>
#include <Kernel/OS.h>
#include <Network/NetworkInterrupt.h>
#include <Network/Socket.h>

#include <cerrno>

#include <poll.h>

namespace BPrivate {
namespace Network {

namespace {

const char* const kTunnelOrigin
	= "void BPrivate::Network::open_proxy_tunnel(BSocket&, const "
	  "BPrivate::Network::HttpProxyEndpoint&, const BString&, bigtime_t, const "
	  "BNetworkInterrupt*)";


// The socket's own bytes, never those of a TLS layer that a subclass adds.
class ClearText : public BDataIO {
public:
	explicit ClearText(BSocket& socket) : fSocket(socket) {}

	ssize_t Read(void* buffer, size_t size) override { return fSocket.BSocket::Read(buffer, size); }
	ssize_t Write(const void* buffer, size_t size) override
	{
		return fSocket.BSocket::Write(buffer, size);
	}

private:
	BSocket& fSocket;
};


[[noreturn]] void
fail(const HttpProxyEndpoint& proxy, const BString& authority, const char* what,
	status_t status = 0)
{
	BString message("Proxy ");
	message << proxy.Name() << " " << what << " (tunnel to " << authority << ")";
	throw BNetworkRequestError(kTunnelOrigin, BNetworkRequestError::NetworkError, status, message);
}


// Waits until the socket can be read or written, the deadline passes or the
// interrupt is triggered.
status_t
wait_for(int descriptor, short events, bigtime_t deadline, const BNetworkInterrupt* interrupt)
{
	const int interruptDescriptor = interrupt != nullptr ? interrupt->Descriptor() : -1;
	while (true) {
		if (interrupt != nullptr && interrupt->IsTriggered())
			return B_CANCELED;
		pollfd descriptors[2] = {{descriptor, events, 0}, {interruptDescriptor, POLLIN, 0}};
		int count = poll(descriptors, interruptDescriptor >= 0 ? 2 : 1, poll_timeout(deadline));
		if (count < 0 && errno != EINTR)
			return status_from_errno(errno);
		if (interrupt != nullptr && interrupt->IsTriggered())
			return B_CANCELED;
		if (count > 0 && descriptors[0].revents != 0)
			return B_OK;
		if (deadline != B_INFINITE_TIMEOUT && system_time() >= deadline)
			return B_TIMED_OUT;
	}
}


const char*
waiting_text(status_t status)
{
	return status == B_TIMED_OUT ? "did not answer the CONNECT in time"
		: status == B_CANCELED ? "was left: the request was canceled"
		: "cannot be reached";
}

} // namespace


BString
tunnel_authority(const BUrl& url, uint16 port)
{
	BString authority(url.Host());
	authority << ":" << static_cast<unsigned int>(port);
	return authority;
}


// CONNECT authority HTTP/1.1 CRLF Host: authority CRLF [Proxy-Authorization] CRLF
// answered by a status line and header fields, with no body for a 2xx.
void
open_proxy_tunnel(BSocket& socket, const HttpProxyEndpoint& proxy, const BString& authority,
	bigtime_t deadline, const BNetworkInterrupt* interrupt)
{
	BString request("CONNECT ");
	request << authority << " HTTP/1.1\r\nHost: " << authority << "\r\n";
	if (proxy.hasCredentials)
		request << "Proxy-Authorization: " << proxy.AuthorizationValue() << "\r\n";
	request << "\r\n";

	// The socket is a blocking one that the connect just opened: the request
	// goes out at once unless the proxy has gone.
	ClearText clear(socket);
	const char* data = request.String();
	size_t left = request.Size();
	while (left > 0) {
		status_t status = wait_for(socket.Socket(), POLLOUT, deadline, interrupt);
		if (status != B_OK)
			fail(proxy, authority, waiting_text(status), status);
		ssize_t written = clear.Write(data, left);
		if (written == B_INTERRUPTED || written == B_WOULD_BLOCK)
			continue;
		if (written < 0)
			fail(proxy, authority, "closed the connection during CONNECT", static_cast<status_t>(written));
		data += written;
		left -= static_cast<size_t>(written);
	}

	HttpBuffer buffer;
	HttpParser parser;
	BHttpStatus status;
	BHttpFields fields;
	bool statusDone = false;
	while (true) {
		status_t waited = wait_for(socket.Socket(), POLLIN, deadline, interrupt);
		if (waited != B_OK)
			fail(proxy, authority, waiting_text(waited), waited);
		ssize_t bytesRead;
		try {
			bytesRead = buffer.ReadFrom(&clear);
		} catch (const BNetworkRequestError& error) {
			fail(proxy, authority, "closed the connection during CONNECT", error.ErrorCode());
		}
		if (bytesRead == B_WOULD_BLOCK || bytesRead == B_INTERRUPTED)
			continue;

		try {
			if (!statusDone)
				statusDone = parser.ParseStatus(buffer, status);
			if (statusDone && parser.ParseFields(buffer, fields))
				break;
		} catch (const BError&) {
			fail(proxy, authority, "answered the CONNECT with what is not HTTP");
		}
		if (bytesRead == 0)
			fail(proxy, authority, "closed the connection during CONNECT");
		if (buffer.RemainingBytes() >= buffer.Capacity())
			fail(proxy, authority, "answered the CONNECT with a header too long to read");
	}

	if (status.code < 200 || status.code > 299) {
		BString what("refused the tunnel: ");
		what << status.text;
		fail(proxy, authority, what.String());
	}
	// The origin speaks first once the handshake starts; bytes now would be the
	// proxy's, and would be taken for the origin's.
	if (buffer.RemainingBytes() != 0)
		fail(proxy, authority, "sent data after accepting the CONNECT");
}

} // namespace Network
} // namespace BPrivate
