// A listener on 127.0.0.1 and a thread that takes its connections one at a time:
// the request head is read and dropped, the answer writes the response, then the
// server closes its side, waits for the client to close and takes the next one.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <thread>

class LoopbackServer {
public:
	// Writes the response to the connection; returns whether to serve another.
	using Answer = std::function<bool(int connection)>;

	// A process that cannot listen has no benchmark to run: it exits with a
	// message that starts with the program's name.
	LoopbackServer(const char* program, Answer answer);
	~LoopbackServer();

	LoopbackServer(const LoopbackServer&) = delete;
	LoopbackServer& operator=(const LoopbackServer&) = delete;

	int Port() const { return fPort; }

	// Sends all of it; false once the peer has gone.
	static bool SendAll(int connection, std::string_view data);

private:
	void _Serve();

	Answer fAnswer;
	int fListener = -1;
	int fPort = 0;
	std::thread fThread;
};
