// What a ScriptedServer does on one connection: a list of steps, run in order.
// After the last step the connection is closed as by Close(), unless a step
// already ended it. Steps after one that ends the connection are not run.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace TestServers {

class ConnectionScript {
public:
	enum class StepKind {
		Send,				// write the bytes (all of them, as one write where possible)
		Pause,				// wait, silent, without reading
		ReadRequest,		// read one request: the head up to CR LF CR LF, then
							// Content-Length body bytes
		Hold,				// wait, silent, until ScriptedServer::Release(connection)
		WaitForClose,		// read and discard until the client closes its side
		WaitForCloseRaw,	// as WaitForClose, reading the TCP bytes below TLS, so
							// that bytes which are no TLS records do not end it
		KeyUpdate,			// TLS 1.3: ask the client to update its keys too
							// (SSL_KEY_UPDATE_REQUESTED); goes out with the next Send
		Renegotiate,		// TLS 1.2: send a HelloRequest, and go on
		FinishHandshake,	// run the handshake the client started in answer to the
							// HelloRequest to its end, before anything more is sent
		DiscardRaw,			// wait for ScriptedServer::Discard(connection, n), then
							// read and drop n bytes from the TCP socket below TLS
		Close,				// TLS close_notify, FIN, then drain input briefly and close
		CloseWithoutNotify,	// as Close, without close_notify (an unexpected EOF)
		Reset,				// abortive close: the client sees a reset (RST)
		NeverAnswer			// silent and reading nothing until the server stops
	};

	struct Step {
		StepKind kind;
		std::string bytes;						// Send
		std::chrono::milliseconds duration{0};	// Pause
	};

	ConnectionScript() = default;

	// The usual exchange: ReadRequest, Send(response), Close.
	static ConnectionScript Respond(std::string_view response);

	ConnectionScript& Send(std::string_view bytes);
	// Send of each piece of pieceSize bytes, with Pause(pause) between pieces.
	ConnectionScript& SendInPieces(std::string_view bytes, size_t pieceSize,
		std::chrono::milliseconds pause = std::chrono::milliseconds(0));
	ConnectionScript& Pause(std::chrono::milliseconds duration);
	ConnectionScript& ReadRequest();
	ConnectionScript& Hold();
	ConnectionScript& WaitForClose();
	ConnectionScript& WaitForCloseRaw();
	ConnectionScript& KeyUpdate();
	ConnectionScript& Renegotiate();
	ConnectionScript& FinishHandshake();
	ConnectionScript& DiscardRaw();
	ConnectionScript& Close();
	ConnectionScript& CloseWithoutNotify();
	ConnectionScript& Reset();
	ConnectionScript& NeverAnswer();

	const std::vector<Step>& Steps() const { return fSteps; }

private:
	ConnectionScript& _Add(StepKind kind);

	std::vector<Step> fSteps;
};

}	// namespace TestServers
