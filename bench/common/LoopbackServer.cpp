/*
 * Listens on a loopback port in the constructor and answers connections from one thread, until the
 * answer returns false or the destructor shuts the listener down.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>


LoopbackServer::LoopbackServer(const char* program, Answer answer)
	:
	fAnswer(std::move(answer))
{
	fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fListener < 0 || bind(fListener, reinterpret_cast<sockaddr*>(&address),
			sizeof(address)) != 0 || listen(fListener, 4) != 0) {
		fprintf(stderr, "%s: listen: %s\n", program, strerror(errno));
		exit(1);
	}
	// The port was left at 0 for bind, so the kernel picked a free one; it is read back here.
	socklen_t length = sizeof(address);
	getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
	fPort = ntohs(address.sin_port);
	fThread = std::thread([this]() { _Serve(); });
}


LoopbackServer::~LoopbackServer()
{
	// The shutdown makes a blocked accept4 fail, which ends _Serve; without it the join could wait
	// forever.
	shutdown(fListener, SHUT_RDWR);
	close(fListener);
	fThread.join();
}


/*static*/ bool
LoopbackServer::SendAll(int connection, std::string_view data)
{
	while (!data.empty()) {
		// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
		// turns a vanished peer into an error instead of SIGPIPE.
		ssize_t sent = send(connection, data.data(), data.size(), MSG_NOSIGNAL);
		if (sent <= 0)
			return false;
		data.remove_prefix(static_cast<size_t>(sent));
	}
	return true;
}


void
LoopbackServer::_Serve()
{
	for (bool more = true; more;) {
		int connection = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
		if (connection < 0)
			return;
		std::string request;
		char buffer[4096];
		// The search covers everything received so far, as the blank line can be split between two
		// reads.
		while (request.find("\r\n\r\n") == std::string::npos) {
			ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
			if (got <= 0)
				break;
			request.append(buffer, static_cast<size_t>(got));
		}
		more = fAnswer(connection);
		shutdown(connection, SHUT_WR);
		while (recv(connection, buffer, sizeof(buffer), 0) > 0) {
		}
		close(connection);
	}
}
