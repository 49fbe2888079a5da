// A TCP server on loopback that plays scripts instead of serving HTTP: each
// accepted connection runs the next ConnectionScript (or the default one) on a
// thread of its own, plain or TLS, and what it reads is kept for the test.
// Stop(), also run by the destructor, ends every connection promptly, silent
// ones included, and joins all threads.
//
//	ScriptedServer server;
//	server.AddScript(ConnectionScript().ReadRequest()
//		.SendInPieces(HttpResponse(200, "OK", {}, "hello"), 3, 10ms));
//	... client sends a request to server.BaseUrl() ...
//	EXPECT_THAT(server.WaitForRequest(0), StartsWith("GET / HTTP/1.1\r\n"));
#pragma once

#include "ConnectionScript.h"
#include "FileDescriptor.h"
#include "Loopback.h"
#include "ScriptedConnection.h"
#include "TestCertificates.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace TestServers {

class ScriptedServer {
public:
	enum class Family {
		IPv4,	// 127.0.0.1; the port is held closed on ::1, so a client given
				// "localhost" is refused there, never served by another server
		IPv6,	// ::1
		Both	// 127.0.0.1 and ::1, on the same port
	};

	struct Options {
		Family family = Family::IPv4;
		// Serve TLS with this certificate (chain) and key, e.g.
		// TestCertificates::Get().Server(). The handshake comes before the script;
		// for a peer that never completes a handshake, run a plain server with
		// NeverAnswer() and connect to it with TLS.
		std::optional<CertificatePair> tls = std::nullopt;
		// With tls: demand a client certificate issued by the CA in this file;
		// a client without one fails the handshake.
		std::optional<std::string> clientCaFile = std::nullopt;
		// Accept no connection at all: the listen backlog is filled at start, so a
		// client's connect neither succeeds nor is refused; it hangs until it gives
		// up or the server stops (then it is refused).
		bool acceptNothing = false;
		// SO_RCVBUF of the accepted sockets (0: the system's, which grows); a small
		// one lets a client fill the window and its own send buffer quickly.
		int receiveBuffer = 0;
		// TLS 1.2 at most, e.g. for a Renegotiate step.
		bool tls12 = false;
	};

	// Without a script or a default script, a connection runs ReadRequest and Close.
	ScriptedServer();
	// Listens at once; throws std::runtime_error when it cannot.
	explicit ScriptedServer(Options options);
	~ScriptedServer();

	ScriptedServer(const ScriptedServer&) = delete;
	ScriptedServer& operator=(const ScriptedServer&) = delete;

	uint16_t Port() const { return fPort; }
	// What the listening sockets are bound to, as the kernel reports it, in the
	// order "127.0.0.1:<port>", "[::1]:<port>".
	std::vector<std::string> ListeningEndpoints() const;
	bool IsTls() const { return fTlsContext != nullptr; }
	// "http://127.0.0.1:<port>" or "https://...": host 127.0.0.1, or [::1] for an
	// IPv6-only server. The overload puts the given host (e.g. "localhost") in.
	std::string BaseUrl() const;
	std::string BaseUrl(std::string_view host) const;

	// The script for the next connection that arrives without one; scripts are
	// taken in order, one per connection, as connections are accepted.
	void AddScript(ConnectionScript script);
	// The script for connections that find no added script left.
	void SetDefaultScript(ConnectionScript script);

	// Connections accepted so far; they are numbered from 0 in accept order.
	size_t ConnectionCount() const;
	bool WaitForConnectionCount(size_t count,
		std::chrono::milliseconds timeout = kDefaultTimeout) const;
	bool WaitForConnectionCount(size_t count, Deadline deadline) const;

	// The request bytes of that connection, once a ReadRequest step has read a
	// whole request or the client ended its side or the connection ended (then
	// what arrived, possibly nothing). Throws std::runtime_error on timeout.
	std::string WaitForRequest(size_t connectionIndex,
		std::chrono::milliseconds timeout = kDefaultTimeout) const;
	std::string WaitForRequest(size_t connectionIndex, Deadline deadline) const;
	// The record of a connection once the server is done with it; throws
	// std::runtime_error on timeout.
	ConnectionRecord WaitForConnectionEnd(size_t connectionIndex,
		std::chrono::milliseconds timeout = kDefaultTimeout) const;
	ConnectionRecord WaitForConnectionEnd(size_t connectionIndex, Deadline deadline) const;
	// The record as it is now; throws std::out_of_range for a connection that
	// was not accepted yet.
	ConnectionRecord Connection(size_t connectionIndex) const;

	// Lets one Hold step of that connection go on. Releases are counted, so a
	// release may come before the connection reaches its Hold, or even exists.
	void Release(size_t connectionIndex);
	// Lets the DiscardRaw step of that connection read and drop this many bytes.
	void Discard(size_t connectionIndex, size_t bytes);

	// Also run by the destructor; call it from the thread that owns the server.
	// All other members may be called from any thread.
	void Stop();

private:
	void _Listen(const Options& options);
	void _FillBacklog();
	void _AcceptLoop();
	void _StartConnection(FileDescriptor socket);

	struct TlsContextDeleter {
		void operator()(ssl_ctx_st* context) const;
	};

	Family fFamily;
	uint16_t fPort = 0;
	std::unique_ptr<ssl_ctx_st, TlsContextDeleter> fTlsContext;
	std::vector<FileDescriptor> fListeners;
	std::optional<ClosedPort> fClosedOnIPv6;	// for an IPv4 server
	std::vector<std::string> fListenerAddresses;
	std::vector<FileDescriptor> fBacklogFillers;

	mutable ScriptedServerState fState;
	std::deque<ConnectionScript> fScripts;		// fState.lock
	ConnectionScript fDefaultScript;			// fState.lock
	size_t fConnectionCount = 0;				// fState.lock
	std::vector<std::thread> fConnectionThreads;	// fState.lock
	std::thread fAcceptThread;
	bool fStopped = false;
};

}	// namespace TestServers
