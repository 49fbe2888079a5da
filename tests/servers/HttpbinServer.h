// httpbin (Debian package "python3-httpbin") served by Debian's gunicorn
// (/usr/bin/gunicorn, which runs Debian's own Python whatever python3 comes first
// in PATH), as a third-party peer for redirects, status codes, auth, gzip and
// deflate, and streaming. The listening socket on 127.0.0.1 is bound here, on a
// port the kernel picks, and handed to gunicorn (fd://3), so no other process
// can take the port in between. Optionally TLS with TestCertificates::Server().
//
// httpbin builds absolute URLs (absolute-redirect, the "url" of its JSON) from
// the Host field of the request.
#pragma once

#include "ChildProcess.h"
#include "Loopback.h"
#include "TempDirectory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace TestServers {

class HttpbinServer {
public:
	struct Options {
		bool tls = false;
		int workers = 2;
		// Threads per worker, so that slow and streaming endpoints do not block
		// other requests.
		int threads = 8;
		// Debian's gunicorn; another path only for trying the start-up errors.
		std::string program = "/usr/bin/gunicorn";
	};

	// Starts gunicorn and waits until httpbin answers; throws std::runtime_error
	// (naming the package when gunicorn or httpbin is not installed, or with
	// gunicorn's log).
	HttpbinServer();
	explicit HttpbinServer(Options options);
	~HttpbinServer();

	HttpbinServer(const HttpbinServer&) = delete;
	HttpbinServer& operator=(const HttpbinServer&) = delete;

	uint16_t Port() const { return fPort; }
	bool IsTls() const { return fTls; }
	// "http://127.0.0.1:<port>", or "https://localhost:<port>" with TLS.
	std::string BaseUrl() const;
	// gunicorn's log (the last bytes of it).
	std::string Log() const;

	void Stop();

private:
	uint16_t fPort = 0;
	std::optional<ClosedPort> fClosedOnIPv6;
	bool fTls = false;
	std::unique_ptr<TempDirectory> fDirectory;
	std::unique_ptr<ChildProcess> fProcess;
};

}	// namespace TestServers
