// A small blocking HTTP/1.1 client on raw sockets and OpenSSL, independent of
// the library under test: the servers use it to see that they are up, and the
// servers' own tests use it to check what the servers send.
#pragma once

#include "HttpResponses.h"
#include "Loopback.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TestServers {

// A response as read up to the end of the connection.
struct RawResponse {
	std::string raw;		// every byte received
	int status = 0;
	std::string reason;
	ResponseFields fields;
	std::string body;		// what follows the head; chunked framing removed when
							// Transfer-Encoding is chunked, content coding kept
	bool chunked = false;

	// The value of the first field of that name (ASCII case ignored).
	std::optional<std::string> Field(std::string_view name) const;

	// Throws std::runtime_error for bytes that are not a whole response.
	static RawResponse Parse(std::string raw);
};


// A failure of RawClient; verifyResult is the X509_V_* code when the TLS
// handshake failed on the server's certificate, X509_V_OK (0) otherwise.
class RawClientError : public std::runtime_error {
public:
	RawClientError(const std::string& message, long verifyResult = 0)
		:
		std::runtime_error(message),
		fVerifyResult(verifyResult)
	{
	}

	long VerifyResult() const { return fVerifyResult; }

private:
	long fVerifyResult;
};


class RawClient {
public:
	struct TlsOptions {
		// Trust only this CA file and verify the server; empty: no verification.
		std::string caFile;
		// Sent as SNI (unless an IP address) and, when verifying, the name (or IP
		// address) the certificate must hold.
		std::string hostName;
	};

	// How the server ended the connection.
	enum class Ending {
		Closed,			// end of data (plain TCP)
		CloseNotify,	// TLS close_notify, then end of data
		UnexpectedEof,	// TLS: end of data without close_notify
		Reset			// connection reset
	};

	struct Exchange {
		std::string received;
		Ending ending = Ending::Closed;
	};

	explicit RawClient(uint16_t port, std::string address = "127.0.0.1");

	RawClient& WithTls(TlsOptions options);
	RawClient& WithTimeout(std::chrono::milliseconds timeout);

	// Connects, sends the bytes, then reads until the server ends the connection.
	// Throws RawClientError on a failed connect or handshake and on timeout.
	Exchange Send(std::string_view request) const;
	// A GET of target with Host, Connection: close and the given field lines
	// (each without CR LF), parsed.
	RawResponse Get(std::string_view target, const std::vector<std::string>& fieldLines = {}) const;

private:
	uint16_t fPort;
	std::string fAddress;
	std::optional<TlsOptions> fTls;
	std::chrono::milliseconds fTimeout = kDefaultTimeout;
};

}	// namespace TestServers
