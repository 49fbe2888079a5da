/*
 * Sends raw bytes to a local test server over plain TCP or TLS, collects what comes back until the
 * connection ends, and parses it as an HTTP/1.x response. Get builds a request and hands it to
 * Send, whose received bytes go through RawResponse::Parse, which calls Dechunk for a chunked
 * body. Send makes a new connection for each call and keeps nothing between calls, so the With...
 * setters have to run before it. A single deadline, fixed when Send starts, covers connecting, the
 * handshake, writing and reading.
 */
#include "RawClient.h"

#include "HttpResponses.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <memory>

namespace TestServers {

namespace {

bool
IsIpAddress(const std::string& text)
{
	// 16 bytes hold an IPv6 address, the larger of the two forms inet_pton writes here.
	unsigned char buffer[16];
	return inet_pton(AF_INET, text.c_str(), buffer) == 1
		|| inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}


// Empties the thread's OpenSSL error queue into one text. Each entry starts with "; " so the
// result can be appended to a message, and an empty queue adds nothing.
std::string
OpensslErrors()
{
	std::string text;
	unsigned long code;
	while ((code = ERR_get_error()) != 0) {
		char buffer[256];
		ERR_error_string_n(code, buffer, sizeof(buffer));
		text += "; ";
		text += buffer;
	}
	return text;
}


// Keeps a SIGPIPE of OpenSSL's write() from killing the test while it talks to
// a server that closed early; restores the thread's mask afterwards.
class SigpipeBlock {
public:
	SigpipeBlock()
	{
		sigset_t set;
		sigemptyset(&set);
		sigaddset(&set, SIGPIPE);
		pthread_sigmask(SIG_BLOCK, &set, &fOld);
	}

	~SigpipeBlock()
	{
		sigset_t set;
		sigemptyset(&set);
		sigaddset(&set, SIGPIPE);
		timespec zero = {0, 0};
		// A SIGPIPE still pending when the old mask comes back would be delivered then, so it is
		// consumed first. The zero timeout makes this a poll: it returns at once when nothing is
		// pending.
		while (::sigtimedwait(&set, nullptr, &zero) > 0) {
		}
		pthread_sigmask(SIG_SETMASK, &fOld, nullptr);
	}

private:
	sigset_t fOld;
};


struct SslCtxDeleter {
	void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
	void operator()(SSL* ssl) const { SSL_free(ssl); }
};


// Used before each plain send and recv, so that the shared deadline also ends an exchange with a
// server that has gone silent.
void
WaitOrThrow(int fd, short events, Deadline deadline)
{
	if (!WaitFor(fd, events, deadline))
		throw RawClientError("RawClient: timed out");
}


// Joins the chunk data and drops sizes, extensions and trailers. For "5 CRLF hello CRLF 0 CRLF
// CRLF" the first size line ends at 1, data starts at 3, and position moves by 5 + 2 to 10. The
// size 0 there leaves position at 13, where the empty line ends the body.
std::string
Dechunk(std::string_view body)
{
	std::string payload;
	size_t position = 0;
	while (true) {
		size_t lineEnd = body.find("\r\n", position);
		if (lineEnd == std::string_view::npos)
			throw std::runtime_error("RawResponse: chunk size line not terminated");
		std::string line(body.substr(position, lineEnd - position));
		size_t size = 0;
		size_t digits = 0;
		// Reads hex digits up to the first other character, which skips a chunk extension: "1a;x"
		// gives 1 * 16 + 10 = 26.
		for (char c : line) {
			int value;
			if (c >= '0' && c <= '9')
				value = c - '0';
			else if (c >= 'a' && c <= 'f')
				value = c - 'a' + 10;
			else if (c >= 'A' && c <= 'F')
				value = c - 'A' + 10;
			else
				break;
			size = size * 16 + static_cast<size_t>(value);
			digits++;
		}
		// Without this check a line with no digits would leave size at 0 and pass for the last
		// chunk.
		if (digits == 0)
			throw std::runtime_error("RawResponse: bad chunk size line \"" + line + "\"");
		position = lineEnd + 2;
		if (size == 0)
			break;
		if (body.size() < position + size + 2 || body.substr(position + size, 2) != "\r\n")
			throw std::runtime_error("RawResponse: chunk data truncated");
		payload += body.substr(position, size);
		position += size + 2;
	}
	// Trailer lines up to the empty line.
	while (true) {
		size_t lineEnd = body.find("\r\n", position);
		if (lineEnd == std::string_view::npos)
			throw std::runtime_error("RawResponse: chunked body ends without its last CR LF");
		if (lineEnd == position)
			break;
		position = lineEnd + 2;
	}
	return payload;
}

}	// namespace


// Returns a copy of the value. A field that is present but empty gives an empty string, while a
// missing one gives nullopt.
std::optional<std::string>
RawResponse::Field(std::string_view name) const
{
	for (const auto& [fieldName, value] : fields) {
		if (EqualsIgnoringCase(fieldName, name))
			return value;
	}
	return std::nullopt;
}


RawResponse
RawResponse::Parse(std::string raw)
{
	RawResponse response;
	response.raw = std::move(raw);
	// The views below point into response.raw, so it must not change while they are in use; what
	// is kept from them is copied into strings.
	std::string_view bytes = response.raw;
	size_t headEnd = bytes.find("\r\n\r\n");
	if (headEnd == std::string_view::npos)
		throw std::runtime_error("RawResponse: no complete head in " + std::to_string(bytes.size())
			+ " bytes");
	// The + 2 keeps the CR LF of the last field line, so the searches for a line end below always
	// find one.
	std::string_view head = bytes.substr(0, headEnd + 2);

	size_t lineEnd = head.find("\r\n");
	std::string_view statusLine = head.substr(0, lineEnd);
	if (statusLine.substr(0, 9) != "HTTP/1.1 " && statusLine.substr(0, 9) != "HTTP/1.0 ")
		throw std::runtime_error("RawResponse: bad status line \"" + std::string(statusLine) + "\"");
	// In "HTTP/1.1 200 OK" the version and its space take positions 0 to 8, the status 9 to 11,
	// and the reason starts at 13. A status line without a reason leaves reason empty.
	response.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
	if (statusLine.size() > 13)
		response.reason = statusLine.substr(13);

	size_t position = lineEnd + 2;
	while (position < head.size()) {
		size_t end = head.find("\r\n", position);
		std::string_view line = head.substr(position, end - position);
		position = end + 2;
		size_t colon = line.find(':');
		if (colon == std::string_view::npos)
			throw std::runtime_error("RawResponse: bad field line \"" + std::string(line) + "\"");
		std::string_view value = line.substr(colon + 1);
		while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
			value.remove_prefix(1);
		while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
			value.remove_suffix(1);
		response.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
	}

	std::string_view body = bytes.substr(headEnd + 4);
	std::optional<std::string> coding = response.Field("Transfer-Encoding");
	response.chunked = coding && EqualsIgnoringCase(*coding, "chunked");
	response.body = response.chunked ? Dechunk(body) : std::string(body);
	return response;
}


RawClient::RawClient(uint16_t port, std::string address)
	:
	fPort(port),
	fAddress(std::move(address))
{
}


RawClient&
RawClient::WithTls(TlsOptions options)
{
	fTls = std::move(options);
	return *this;
}


RawClient&
RawClient::WithTimeout(std::chrono::milliseconds timeout)
{
	fTimeout = timeout;
	return *this;
}


// A close or a reset while reading is a result, reported in Exchange::ending with the bytes that
// came before it. Failures to connect, shake hands or write, and a passed deadline, throw and lose
// what was received.
RawClient::Exchange
RawClient::Send(std::string_view request) const
{
	Deadline deadline = DeadlineIn(fTimeout);
	int error = 0;
	FileDescriptor socket = TryConnect(fAddress, fPort, deadline, error);
	if (!socket) {
		throw RawClientError("RawClient: connect to port " + std::to_string(fPort) + " failed: "
			+ ErrnoText(error));
	}
	Exchange exchange;
	char buffer[16384];

	if (!fTls) {
		size_t sent = 0;
		while (sent < request.size()) {
			WaitOrThrow(socket.Get(), POLLOUT, deadline);
			// MSG_DONTWAIT keeps the call from blocking past the deadline if the socket is not
			// ready after all; EAGAIN then leads back to the wait. MSG_NOSIGNAL turns a SIGPIPE
			// into an EPIPE error.
			ssize_t result = ::send(socket.Get(), request.data() + sent, request.size() - sent,
				MSG_NOSIGNAL | MSG_DONTWAIT);
			if (result > 0)
				sent += static_cast<size_t>(result);
			else if (errno != EINTR && errno != EAGAIN)
				throw RawClientError("RawClient: send failed: " + ErrnoText(errno));
		}
		while (true) {
			WaitOrThrow(socket.Get(), POLLIN, deadline);
			ssize_t result = ::recv(socket.Get(), buffer, sizeof(buffer), MSG_DONTWAIT);
			if (result > 0) {
				exchange.received.append(buffer, static_cast<size_t>(result));
			} else if (result == 0) {
				exchange.ending = Ending::Closed;
				return exchange;
			} else if (errno == ECONNRESET) {
				exchange.ending = Ending::Reset;
				return exchange;
			} else if (errno != EINTR && errno != EAGAIN) {
				throw RawClientError("RawClient: recv failed: " + ErrnoText(errno));
			}
		}
	}

	// OpenSSL writes without MSG_NOSIGNAL, so the TLS path needs the signal blocked for its whole
	// length.
	SigpipeBlock noSigpipe;
	std::unique_ptr<SSL_CTX, SslCtxDeleter> context(SSL_CTX_new(TLS_client_method()));
	if (!context)
		throw RawClientError("RawClient: SSL_CTX_new failed" + OpensslErrors());
	bool verify = !fTls->caFile.empty();
	if (verify) {
		if (SSL_CTX_load_verify_locations(context.get(), fTls->caFile.c_str(), nullptr) != 1)
			throw RawClientError("RawClient: cannot load " + fTls->caFile + OpensslErrors());
		SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
	} else {
		SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
	}
	std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context.get()));
	if (!ssl)
		throw RawClientError("RawClient: SSL_new failed" + OpensslErrors());
	SSL_set_fd(ssl.get(), socket.Get());
	const std::string& name = fTls->hostName;
	// With a CA file but no host name, the certificate chain is verified but no name is compared.
	if (!name.empty()) {
		if (IsIpAddress(name)) {
			if (verify)
				X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str());
		} else {
			SSL_set_tlsext_host_name(ssl.get(), name.c_str());
			if (verify)
				SSL_set1_host(ssl.get(), name.c_str());
		}
	}

	// The socket is blocking; every SSL call is bounded by a receive/send timeout
	// set to what is left of the deadline.
	auto armTimeout = [&] {
		// At least 1 ms, because a zero timeval would mean no timeout at all. 2500 ms left becomes
		// 2 s and 500000 us.
		int left = std::max(PollTimeout(deadline), 1);
		timeval value = {left / 1000, (left % 1000) * 1000};
		::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
		::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
	};
	auto timedOut = [&] { return Clock::now() >= deadline; };

	armTimeout();
	// SSL_get_error and the error texts look at the thread's error queue, so entries left by
	// earlier calls must go before each SSL call.
	ERR_clear_error();
	if (SSL_connect(ssl.get()) != 1) {
		long verifyResult = SSL_get_verify_result(ssl.get());
		std::string reason = verifyResult != X509_V_OK
			? std::string(": certificate verify failed: ") + X509_verify_cert_error_string(verifyResult)
			: OpensslErrors();
		throw RawClientError("RawClient: TLS handshake failed" + reason
			+ (timedOut() ? " (timed out)" : ""), verifyResult);
	}

	size_t sent = 0;
	while (sent < request.size()) {
		armTimeout();
		ERR_clear_error();
		int result = SSL_write(ssl.get(), request.data() + sent,
			static_cast<int>(request.size() - sent));
		if (result <= 0)
			throw RawClientError("RawClient: SSL_write failed" + OpensslErrors());
		sent += static_cast<size_t>(result);
	}
	while (true) {
		armTimeout();
		ERR_clear_error();
		// Cleared so that the value saved below can only come from this read.
		errno = 0;
		int result = SSL_read(ssl.get(), buffer, sizeof(buffer));
		if (result > 0) {
			exchange.received.append(buffer, static_cast<size_t>(result));
			continue;
		}
		int sslError = SSL_get_error(ssl.get(), result);
		int savedErrno = errno;
		if (sslError == SSL_ERROR_ZERO_RETURN) {
			exchange.ending = Ending::CloseNotify;
			return exchange;
		}
		// An expired socket timeout shows up as EAGAIN or a WANT result. It is tested before the
		// reset and end-of-data cases so that a timeout is not taken for an ending chosen by the
		// server.
		if (timedOut() || savedErrno == EAGAIN || sslError == SSL_ERROR_WANT_READ
			|| sslError == SSL_ERROR_WANT_WRITE) {
			throw RawClientError("RawClient: timed out");
		}
		if (savedErrno == ECONNRESET) {
			exchange.ending = Ending::Reset;
			return exchange;
		}
		// Peeking leaves the entry in the queue for the message thrown below. Depending on the
		// OpenSSL release, a missing close_notify appears as a syscall error or as this reason
		// code.
		unsigned long code = ERR_peek_last_error();
		if (sslError == SSL_ERROR_SYSCALL
			|| (sslError == SSL_ERROR_SSL
				&& ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
			exchange.ending = Ending::UnexpectedEof;
			return exchange;
		}
		throw RawClientError("RawClient: SSL_read failed (SSL error " + std::to_string(sslError)
			+ ")" + OpensslErrors());
	}
}


RawResponse
RawClient::Get(std::string_view target, const std::vector<std::string>& fieldLines) const
{
	std::string host = fTls && !fTls->hostName.empty() ? fTls->hostName : fAddress;
	// An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 8080
	// gives "[::1]:8080".
	if (host.find(':') != std::string::npos)
		host = "[" + host + "]";
	// Send reads until the server ends the connection, so without "Connection: close" a server
	// that keeps connections alive would hold it until the timeout.
	std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + ":"
		+ std::to_string(fPort) + "\r\nConnection: close\r\n";
	for (const std::string& line : fieldLines)
		request += line + "\r\n";
	request += "\r\n";
	return RawResponse::Parse(Send(request).received);
}

}	// namespace TestServers
