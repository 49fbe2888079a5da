// One connection of a ScriptedServer: runs a ConnectionScript over an accepted
// socket (plain or TLS) on the connection's own thread and records what it
// received. Every wait also watches the server's stop event, so Stop() ends
// the connection promptly whatever step it is in.
#pragma once

#include "ConnectionScript.h"
#include "FileDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace TestServers {

// What the test learns about one connection (see ScriptedServer).
struct ConnectionRecord {
	std::string request;			// bytes read by ReadRequest steps, in order
	bool requestComplete = false;	// a ReadRequest step read a whole request
	bool peerClosed = false;		// the client closed or reset its side first
	bool ended = false;				// the server is done with the connection
	std::string serverName;			// host name the TLS client sent (SNI), or ""
	std::string tlsError;			// why the TLS handshake failed, or ""
	std::string clientSubject;		// the client certificate's subject (one line), or ""
	int helloRequests = 0;			// Renegotiate steps done: HelloRequests sent
};


// The state the server and its connection threads share; guarded by lock.
struct ScriptedServerState {
	std::mutex lock;
	std::condition_variable changed;
	bool stopping = false;
	std::map<size_t, ConnectionRecord> records;
	std::map<size_t, int> releases;		// Release() calls not yet taken by a Hold
	std::map<size_t, size_t> discards;	// Discard() counts not yet taken by a DiscardRaw
	FileDescriptor stopEvent;			// eventfd, readable once stopping
};


class ScriptedConnection {
public:
	ScriptedConnection(FileDescriptor socket, ssl_ctx_st* tlsContext,
		ScriptedServerState& state, size_t index);
	~ScriptedConnection();

	ScriptedConnection(const ScriptedConnection&) = delete;
	ScriptedConnection& operator=(const ScriptedConnection&) = delete;

	void Run(const ConnectionScript& script);

private:
	enum class Outcome { Continue, End };
	enum class ReadResult { Data, EndOfData, Failed };

	bool _Handshake();
	Outcome _Send(const std::string& bytes);
	Outcome _ReadRequest();
	Outcome _WaitForClose(bool raw);
	Outcome _KeyUpdate();
	Outcome _Renegotiate();
	Outcome _FinishHandshake();
	Outcome _DiscardRaw();
	bool _Sleep(std::chrono::milliseconds duration);
	bool _WaitForRelease();
	void _WaitForStop();
	void _Close(bool notify);
	void _Reset();

	// raw: from the TCP socket even on a TLS connection, at most limit bytes.
	ReadResult _Read(std::string& into, bool raw = false, size_t limit = SIZE_MAX);
	bool _WaitIo(short events);
	void _Record(const std::function<void(ConnectionRecord&)>& change);

	FileDescriptor fSocket;
	bool fTlsRequested;
	ssl_st* fTls = nullptr;
	ScriptedServerState& fState;
	size_t fIndex;
	std::string fInput;		// received, not yet taken by a ReadRequest
};

}	// namespace TestServers
