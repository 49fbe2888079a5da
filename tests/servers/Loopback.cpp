/*
 * Wraps the kernel's socket calls for test servers and clients that meet on loopback addresses.
 * Text addresses become a sockaddr_storage, whose family then steers the socket that is made, and
 * new sockets come back in a FileDescriptor or a ClosedPort. Waiting is measured against one
 * absolute deadline, turned into a poll() timeout afresh at each wait, so several steps can share
 * one time limit. The port pickers build on the listening and port-holding functions: they keep
 * their probe sockets bound until enough ports are found and then let go of them, except for the
 * ClosedPort objects handed to the caller.
 */
#include "Loopback.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace TestServers {

namespace {

// A colon in the text selects IPv6, anything else is parsed as IPv4; names such as "localhost"
// throw, as no resolver is asked. The result is the length of the address form actually filled in,
// which bind() and connect() need beside the storage.
socklen_t
MakeAddress(std::string_view address, uint16_t port, sockaddr_storage& storage)
{
	std::memset(&storage, 0, sizeof(storage));
	std::string text(address);
	if (text.find(':') != std::string::npos) {
		auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
		in6->sin6_family = AF_INET6;
		in6->sin6_port = htons(port);
		if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) != 1)
			throw std::runtime_error("not an IPv6 address: " + text);
		return sizeof(sockaddr_in6);
	}
	auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
	in4->sin_family = AF_INET;
	in4->sin_port = htons(port);
	if (inet_pton(AF_INET, text.c_str(), &in4->sin_addr) != 1)
		throw std::runtime_error("not an IPv4 address: " + text);
	return sizeof(sockaddr_in);
}


// IPv6 addresses get brackets, or the port's colon would run into those of the address: "::1" and
// 8080 give "[::1]:8080".
std::string
Endpoint(std::string_view address, uint16_t port)
{
	std::string host(address);
	if (host.find(':') != std::string::npos)
		host = "[" + host + "]";
	return host + ":" + std::to_string(port);
}

}	// namespace


int
PollTimeout(Deadline deadline)
{
	// Rounded up: with 0.3 ms left, rounding down would give poll() a timeout of 0, and callers
	// would see the deadline as passed too early.
	auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
	if (left.count() <= 0)
		return 0;
	if (left.count() > 1000 * 1000 * 1000)
		return 1000 * 1000 * 1000;
	return static_cast<int>(left.count());
}


std::string
ErrnoText(int error)
{
	return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}


FileDescriptor
ListenOn(std::string_view address, uint16_t port, int backlog, int* errorCode)
{
	sockaddr_storage storage;
	socklen_t length = MakeAddress(address, port, storage);
	FileDescriptor fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
	if (!fd)
		throw std::runtime_error("socket() failed: " + ErrnoText(errno));
	int one = 1;
	::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (storage.ss_family == AF_INET6)
		::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
	if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
		int error = errno;
		if (errorCode != nullptr)
			*errorCode = error;
		throw std::runtime_error("bind(" + Endpoint(address, port) + ") failed: "
			+ ErrnoText(error));
	}
	if (::listen(fd.Get(), backlog) != 0)
		throw std::runtime_error("listen() failed: " + ErrnoText(errno));
	return fd;
}


uint16_t
LocalPort(int fd)
{
	sockaddr_storage storage;
	socklen_t length = sizeof(storage);
	if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
		throw std::runtime_error("getsockname() failed: " + ErrnoText(errno));
	if (storage.ss_family == AF_INET6)
		return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
	return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}


std::string
LocalEndpoint(int fd)
{
	sockaddr_storage storage;
	socklen_t length = sizeof(storage);
	if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
		throw std::runtime_error("getsockname() failed: " + ErrnoText(errno));
	char text[INET6_ADDRSTRLEN] = {};
	if (storage.ss_family == AF_INET6) {
		auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
		::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
		return Endpoint(text, ntohs(in6->sin6_port));
	}
	auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
	::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text));
	return Endpoint(text, ntohs(in4->sin_port));
}


std::vector<unsigned long>
ListeningSockets(uint16_t port)
{
	// Each line: "sl local_address:port remote_address:port st ... uid timeout inode",
	// the port in hexadecimal, the state 0A for LISTEN.
	std::vector<unsigned long> sockets;
	for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
		std::ifstream file(table);
		std::string line;
		// Skips the heading line. Where a table does not exist, this read and the loop's fail and
		// the table counts as empty.
		std::getline(file, line);
		while (std::getline(file, line)) {
			std::istringstream fields(line);
			std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
			unsigned long inode = 0;
			if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid
					>> timeout >> inode))
				continue;
			// The last colon splits off the port: "0100007F:1F90" leaves "1F90", which read as
			// base 16 is 8080.
			size_t colon = local.rfind(':');
			if (state != "0A" || colon == std::string::npos)
				continue;
			if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
				sockets.push_back(inode);
		}
	}
	return sockets;
}


bool
WaitUntilClosed(const std::vector<unsigned long>& sockets, uint16_t port, Deadline deadline)
{
	while (true) {
		std::vector<unsigned long> now = ListeningSockets(port);
		bool open = std::any_of(sockets.begin(), sockets.end(), [&now](unsigned long socket) {
			return std::find(now.begin(), now.end(), socket) != now.end();
		});
		if (!open)
			return true;
		if (Clock::now() >= deadline)
			return false;
		// The kernel gives no event for another process' socket closing.
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}


size_t
FillSendBuffer(int fd, Deadline deadline)
{
	int small = 4096;
	::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
	const std::string filler(1024, 'f');
	size_t total = 0;
	while (Clock::now() < deadline) {
		// MSG_DONTWAIT makes a full buffer return an error instead of blocking past the deadline,
		// and MSG_NOSIGNAL keeps a peer that has gone from killing the process with SIGPIPE.
		ssize_t sent = ::send(fd, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
		if (sent > 0) {
			total += static_cast<size_t>(sent);
			continue;
		}
		// A full buffer is lasting only once the peer offers no window: a receiver
		// offers none below half its buffer until its reader takes bytes.
		tcp_info info = {};
		socklen_t length = sizeof(info);
		if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_snd_wnd == 0)
			return total;
		// Waits for room for 10 ms at most: the window closing raises no event, so tcpi_snd_wnd
		// has to be looked at again regularly.
		WaitFor(fd, POLLOUT, std::min(deadline, DeadlineIn(std::chrono::milliseconds(10))));
	}
	return 0;
}


ClosedPort::ClosedPort(std::string_view address, uint16_t port, int* errorCode)
{
	sockaddr_storage storage;
	socklen_t length = MakeAddress(address, port, storage);
	fSocket = FileDescriptor(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
	if (!fSocket)
		throw std::runtime_error("socket() failed: " + ErrnoText(errno));
	int one = 1;
	if (storage.ss_family == AF_INET6)
		::setsockopt(fSocket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
	// No SO_REUSEADDR: that is what keeps every other socket off the port.
	if (::bind(fSocket.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
		int error = errno;
		if (errorCode != nullptr)
			*errorCode = error;
		throw std::runtime_error("bind(" + Endpoint(address, port) + ") failed: " + ErrnoText(error));
	}
	fPort = LocalPort(fSocket.Get());
}


std::optional<ClosedPort>
CloseOnIPv6(uint16_t port, bool& taken)
{
	taken = false;
	int error = 0;
	try {
		return ClosedPort("::1", port, &error);
	} catch (const std::runtime_error&) {
		// Just EADDRINUSE means that another port may do better. Other failures, such as a machine
		// with no ::1, leave taken false, so callers go on without the hold instead of retrying
		// for nothing.
		taken = error == EADDRINUSE;
		return std::nullopt;
	}
}


FileDescriptor
TryConnect(std::string_view address, uint16_t port, Deadline deadline, int& error)
{
	sockaddr_storage storage;
	socklen_t length = MakeAddress(address, port, storage);
	FileDescriptor fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
	if (!fd) {
		error = errno;
		return {};
	}
	if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
		if (errno != EINPROGRESS) {
			error = errno;
			return {};
		}
		if (!WaitFor(fd.Get(), POLLOUT, deadline)) {
			error = ETIMEDOUT;
			return {};
		}
		// POLLOUT comes for a failed attempt as well as for a successful one; SO_ERROR tells them
		// apart, giving ECONNREFUSED for example.
		int result = 0;
		socklen_t resultLength = sizeof(result);
		::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &result, &resultLength);
		if (result != 0) {
			error = result;
			return {};
		}
	}
	// Non-blocking mode served just to bound the connect; callers get a socket whose reads and
	// writes block.
	int flags = ::fcntl(fd.Get(), F_GETFL);
	::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
	error = 0;
	return fd;
}


FileDescriptor
ConnectTo(std::string_view address, uint16_t port, Deadline deadline)
{
	int error = 0;
	FileDescriptor fd = TryConnect(address, port, deadline, error);
	if (!fd) {
		throw std::runtime_error("connect(" + Endpoint(address, port) + ") failed: "
			+ ErrnoText(error));
	}
	return fd;
}


bool
WaitFor(int fd, short events, Deadline deadline)
{
	while (true) {
		pollfd entry = {fd, events, 0};
		// The timeout is worked out again in each round, so interrupting signals do not stretch
		// the wait. After the deadline it is 0 and poll() still looks once, so an event that is
		// already there counts.
		int result = ::poll(&entry, 1, PollTimeout(deadline));
		if (result > 0)
			return true;
		if (result == 0)
			return false;
		if (errno != EINTR)
			throw std::runtime_error("poll() failed: " + ErrnoText(errno));
	}
}


namespace {

// Ports that were free on 127.0.0.1 a moment ago, all different, each one also
// accepted by `keep`, which may take it on ::1 as well and says false when
// another socket has it there (the port is passed over for another).
std::vector<uint16_t>
pick_ports(size_t count, const std::function<bool(uint16_t)>& keep)
{
	// Keep every probe bound until all are picked, so the ports differ.
	std::vector<FileDescriptor> probes;
	std::vector<uint16_t> ports;
	// The limit counts rejected ports too and ends the search when `keep` goes on refusing: for 6
	// ports, attempts 0 to 106 are made and the next one throws.
	for (size_t attempt = 0; ports.size() < count; attempt++) {
		if (attempt > 100 + count)
			throw std::runtime_error("PickFreePorts: no free loopback ports found");
		FileDescriptor probe = ListenOn("127.0.0.1", 0, 1);
		const uint16_t port = LocalPort(probe.Get());
		// A refused probe is closed at the end of this round, so the kernel may offer the same
		// port again.
		if (!keep(port))
			continue;
		probes.push_back(std::move(probe));
		ports.push_back(port);
	}
	return ports;
}

}	// namespace


std::vector<uint16_t>
PickFreePorts(size_t count, bool alsoIPv6)
{
	std::vector<FileDescriptor> listening;
	return pick_ports(count, [&](uint16_t port) {
		if (!alsoIPv6)
			return true;
		int error = 0;
		try {
			listening.push_back(ListenOn("::1", port, 1, &error));
			return true;
		} catch (const std::runtime_error&) {
			if (error != EADDRINUSE)
				throw;	// no ::1 here at all
			return false;
		}
	});
}


std::vector<uint16_t>
PickFreePortsClosedOnIPv6(size_t count, std::vector<ClosedPort>& closedOnIPv6)
{
	closedOnIPv6.clear();
	return pick_ports(count, [&](uint16_t port) {
		bool taken = false;
		// Without ::1 the port is accepted but no hold is added, so closedOnIPv6 may end up
		// shorter than the list of ports.
		if (std::optional<ClosedPort> closed = CloseOnIPv6(port, taken))
			closedOnIPv6.push_back(std::move(*closed));
		return !taken;
	});
}

}	// namespace TestServers
