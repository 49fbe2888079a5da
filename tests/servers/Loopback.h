// Socket helpers for loopback addresses: listen, connect with a deadline, wait
// for a descriptor, pick free ports for servers that bind their own sockets.
#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestServers {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// What the servers and helpers wait for when the test does not say.
inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

inline Deadline
DeadlineIn(std::chrono::milliseconds timeout)
{
	return Clock::now() + timeout;
}

// Milliseconds left until the deadline, for poll(): 0 once it has passed.
int PollTimeout(Deadline deadline);

std::string ErrnoText(int error);

// A TCP socket listening on address ("127.0.0.1" or "::1") and port (0: the kernel
// picks one); close-on-exec, SO_REUSEADDR, IPV6_V6ONLY for ::1. Throws
// std::runtime_error; errorCode (when given) receives errno of a failed bind.
FileDescriptor ListenOn(std::string_view address, uint16_t port, int backlog,
	int* errorCode = nullptr);
uint16_t LocalPort(int fd);
// The address and port a socket is bound to, as the kernel says:
// "127.0.0.1:8080", "[::1]:8080".
std::string LocalEndpoint(int fd);

// Fills the send buffer of a connected socket (given a small one first) with
// bytes until the peer's receive window is closed, so that no room comes back
// until the peer reads; give the peer a small receive buffer too, or this takes
// long. The bytes bypass any TLS on the socket: the peer drops them below it.
// Returns how many were sent, 0 when the window did not close before the deadline.
size_t FillSendBuffer(int fd, Deadline deadline);

// The kernel's names (socket inodes) of the sockets that listen on this TCP port,
// on any address, in any process, from /proc/net/tcp and /proc/net/tcp6. An inode
// stays with its socket, so a listener that a parallel test opens later on the
// same port is never taken for one that was there before.
std::vector<unsigned long> ListeningSockets(uint16_t port);
// Waits until none of these sockets listens on the port any more; false when
// one still does at the deadline.
bool WaitUntilClosed(const std::vector<unsigned long>& sockets, uint16_t port, Deadline deadline);

// A loopback port that refuses every connection for as long as this object
// lives: a socket bound to it without SO_REUSEADDR and never listening, so no
// other socket, of this process or another, can bind or listen on it meanwhile.
// A port that was merely free a moment ago may be taken by a parallel test.
class ClosedPort {
public:
	// address: "127.0.0.1" or "::1"; port 0: one the kernel picks. Throws
	// std::runtime_error; errorCode (when given) receives errno of a failed bind.
	explicit ClosedPort(std::string_view address = "127.0.0.1", uint16_t port = 0,
		int* errorCode = nullptr);

	uint16_t Port() const { return fPort; }

private:
	FileDescriptor fSocket;
	uint16_t fPort = 0;
};


// For a server that listens on 127.0.0.1 only: holds its port closed on ::1, so
// that a client given "localhost" (::1 comes first) is refused there and goes on
// to the server, never to a parallel test's listener on [::1] at that port.
// Nothing when this machine has no ::1; nothing and taken set when another
// socket has the port on ::1 (pick another port then).
std::optional<ClosedPort> CloseOnIPv6(uint16_t port, bool& taken);

// Connects a blocking TCP socket to address:port before the deadline. TryConnect
// gives an empty descriptor and the errno (ETIMEDOUT past the deadline) on
// failure, ConnectTo throws std::runtime_error instead.
FileDescriptor TryConnect(std::string_view address, uint16_t port, Deadline deadline,
	int& error);
FileDescriptor ConnectTo(std::string_view address, uint16_t port, Deadline deadline);

// poll() on fd for events until the deadline, retrying on EINTR. True when an
// event (or POLLHUP/POLLERR) arrived.
bool WaitFor(int fd, short events, Deadline deadline);

// Ports that were free on 127.0.0.1 (and on ::1 when alsoIPv6) a moment ago, all
// different, for servers that must be told their port. Another process may take
// one before the server binds it: callers retry with fresh ports on a bind error.
std::vector<uint16_t> PickFreePorts(size_t count, bool alsoIPv6 = false);

// The same for a server that listens on 127.0.0.1 only: each port is held closed
// on ::1 (see CloseOnIPv6) in closedOnIPv6, and a port another socket has there
// is passed over for another, so that one busy port costs one more pick.
std::vector<uint16_t> PickFreePortsClosedOnIPv6(size_t count,
	std::vector<ClosedPort>& closedOnIPv6);

}	// namespace TestServers
