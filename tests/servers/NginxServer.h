// nginx (Debian package "nginx") as a test peer, run as a child process from a
// configuration generated into a private prefix: pid file, logs, temp paths,
// document root and htpasswd all live there. It listens on 127.0.0.1 only (and
// ::1 when asked), on free ports chosen at start; a start that loses a port to
// another process is retried with fresh ports.
//
// What it serves, the same on every port (plain and TLS):
//	/small.txt		1 KiB of text         /text.txt	256 KiB of text
//	/empty.txt		0 bytes               /index.html	a small page (also "/")
//	/medium.bin		1 MiB of pseudo-random bytes
//	/large.bin		64 MiB of pseudo-random bytes, only with Options::largeFile
//	A text file (text/plain, text/html, application/json) is sent gzip-encoded
//	and chunked (no Content-Length) when the request accepts gzip; otherwise, and
//	for .bin files, as is with Content-Length.
//	/raw/<file>		the same file, never gzip-encoded, with Content-Length
//	/chunked/<file>	the same file, never gzip-encoded, chunked
//	/slow/<file>	the same file, never gzip-encoded, at about 32 KiB/s
//	/redirect301 /redirect302 /redirect303 /redirect307 /redirect308
//					that status, Location <scheme>://<Host field>/small.txt
//	/relative-redirect	302, Location "/small.txt"
//	/chain/N (N = 1..5)	302 to /chain/N-1, /chain/1 to /small.txt: N redirections
//	/redirect-loop	302 to itself, for ever
//	/redirect-to-https	302 to https://localhost:<HttpsPort()>/small.txt
//	/redirect-to-http	302 to http://127.0.0.1:<HttpPort()>/small.txt
//	/auth/secret.txt	Basic auth, realm "Brevan test", user "user", password
//					"passwd"; 401 with WWW-Authenticate otherwise
//	anything else	404
//
// HTTPS ports: HttpsPort() with TestCertificates::Server() (for localhost,
// 127.0.0.1 and ::1), and for failing handshakes ExpiredHttpsPort(),
// WrongHostHttpsPort(), SelfSignedHttpsPort() with those certificates.
// ClientCertificateHttpsPort() serves Server() too and answers only a client
// that shows a certificate issued by the test CA (TestCertificates::Client());
// nginx answers one without with 400.
#pragma once

#include "ChildProcess.h"
#include "Loopback.h"
#include "TempDirectory.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TestServers {

class NginxServer {
public:
	struct Options {
		// Plain HTTP ports, all serving the same site, e.g. 11 for eleven hosts.
		size_t httpPortCount = 1;
		// Also make /large.bin (64 MiB); takes a moment and the disk space.
		bool largeFile = false;
		// Also listen on ::1, on the same ports.
		bool ipv6 = false;
		// The nginx binary; empty: nginx from PATH, else /usr/sbin/nginx.
		std::string program = {};
	};

	// Starts nginx and waits until it answers; throws std::runtime_error (naming
	// the package when nginx is not installed, or with nginx's log).
	NginxServer();
	explicit NginxServer(Options options);
	~NginxServer();

	NginxServer(const NginxServer&) = delete;
	NginxServer& operator=(const NginxServer&) = delete;

	uint16_t HttpPort() const { return fHttpPorts.front(); }
	const std::vector<uint16_t>& HttpPorts() const { return fHttpPorts; }
	uint16_t HttpsPort() const { return fHttpsPort; }
	uint16_t ExpiredHttpsPort() const { return fExpiredPort; }
	uint16_t WrongHostHttpsPort() const { return fWrongHostPort; }
	uint16_t SelfSignedHttpsPort() const { return fSelfSignedPort; }
	uint16_t ClientCertificateHttpsPort() const { return fClientCertificatePort; }

	// "http://127.0.0.1:<HttpPorts()[portIndex]>"
	std::string BaseUrl(size_t portIndex = 0) const;
	// "https://localhost:<HttpsPort()>"
	std::string HttpsBaseUrl() const;

	// The file served for a URL path such as "/small.txt" (also under /raw/,
	// /chunked/, /slow/), its bytes and the SHA-256 (hex) of them, computed when
	// the file was made. Throw std::out_of_range for a path that is not served.
	std::string FilePath(std::string_view urlPath) const;
	std::string FileContents(std::string_view urlPath) const;
	std::string Sha256(std::string_view urlPath) const;
	size_t FileSize(std::string_view urlPath) const;

	const std::string& Prefix() const { return fPrefix->Path(); }
	// nginx's error log (the last bytes of it), for failure messages.
	std::string ErrorLog() const;

	void Stop();

private:
	void _MakeSite(const Options& options);
	std::string _Config(const Options& options, const std::string& token) const;
	std::string _ServedFile(std::string_view urlPath) const;

	std::unique_ptr<TempDirectory> fPrefix;
	std::vector<uint16_t> fHttpPorts;
	uint16_t fHttpsPort = 0;
	uint16_t fExpiredPort = 0;
	uint16_t fWrongHostPort = 0;
	uint16_t fSelfSignedPort = 0;
	uint16_t fClientCertificatePort = 0;
	std::map<std::string, std::string, std::less<>> fHashes;	// file name -> SHA-256
	std::map<std::string, size_t, std::less<>> fSizes;
	std::unique_ptr<ChildProcess> fProcess;
	// Without the ipv6 option, its ports held closed on ::1 (https://localhost).
	std::vector<ClosedPort> fClosedOnIPv6;
};

}	// namespace TestServers
