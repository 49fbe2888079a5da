// tinyproxy (Debian package "tinyproxy") as the HTTP proxy of the tests: run in
// the foreground as a child from a configuration generated into a private
// directory, listening on 127.0.0.1 only, on a free port chosen at start (a
// start that loses the port to another process is retried), and stopped by its
// pid. It forwards plain HTTP and opens CONNECT tunnels to any port; with
// Options::credentials it answers 407 to a request without them.
#pragma once

#include "ChildProcess.h"
#include "TempDirectory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace TestServers {

class TinyproxyServer {
public:
	struct Options {
		// User name and password of Basic proxy authentication; none: open.
		std::optional<std::pair<std::string, std::string>> credentials = std::nullopt;
	};

	// Starts tinyproxy and waits until it accepts connections; throws
	// std::runtime_error (naming the package when it is not installed, or with
	// its log).
	TinyproxyServer();
	explicit TinyproxyServer(Options options);
	~TinyproxyServer();

	TinyproxyServer(const TinyproxyServer&) = delete;
	TinyproxyServer& operator=(const TinyproxyServer&) = delete;

	uint16_t Port() const { return fPort; }
	// "http://127.0.0.1:<port>"; with credentials "http://user:password@...".
	std::string Url(bool withCredentials = false) const;
	pid_t Pid() const { return fProcess ? fProcess->Pid() : -1; }
	// tinyproxy's log (the last bytes of it): the requests it forwarded.
	std::string Log() const;

	void Stop();

private:
	Options fOptions;
	uint16_t fPort = 0;
	std::unique_ptr<TempDirectory> fDirectory;
	std::unique_ptr<ChildProcess> fProcess;
};

}	// namespace TestServers
