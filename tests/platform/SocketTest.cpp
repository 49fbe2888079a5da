// Name resolution, TCP connects over every address of a peer, interrupts and
// timeouts, and the statuses of reads and writes. Only loopback is ever reached.
#include <Kernel/OS.h>
#include <Network/NetworkAddress.h>
#include <Network/NetworkInterrupt.h>
#include <Network/Socket.h>

#include "LoopbackAddress.h"
#include "Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A descriptor that closes itself.
class Descriptor {
public:
	explicit Descriptor(int descriptor = -1) : fDescriptor(descriptor) {}
	Descriptor(Descriptor&& other) noexcept : fDescriptor(other.fDescriptor) { other.fDescriptor = -1; }
	Descriptor& operator=(Descriptor&& other) noexcept
	{
		std::swap(fDescriptor, other.fDescriptor);
		return *this;
	}
	~Descriptor()
	{
		if (fDescriptor >= 0)
			close(fDescriptor);
	}
	int Get() const { return fDescriptor; }

private:
	int fDescriptor;
};


// A TCP listener on one loopback address, on a port of the system's choosing.
class Listener {
public:
	explicit Listener(int family, int backlog = 16, uint16 port = 0)
	{
		fDescriptor = Descriptor(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
		int one = 1;
		if (family == AF_INET6)
			setsockopt(fDescriptor.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
		socklen_t length;
		sockaddr_storage address = loopback(family, port, &length);
		if (bind(fDescriptor.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0
			|| listen(fDescriptor.Get(), backlog) != 0) {
			fDescriptor = Descriptor();
			return;
		}
		getsockname(fDescriptor.Get(), reinterpret_cast<sockaddr*>(&address), &length);
		fPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
			: reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
	}

	bool IsValid() const { return fDescriptor.Get() >= 0; }
	uint16 Port() const { return fPort; }
	int Get() const { return fDescriptor.Get(); }
	Descriptor Accept() const { return Descriptor(accept(fDescriptor.Get(), nullptr, nullptr)); }

private:
	Descriptor fDescriptor;
	uint16 fPort = 0;
};


bool
has_ipv6_loopback()
{
	return Listener(AF_INET6).IsValid();
}


// A port that nobody listens on: held by a socket that binds it and never
// listens, so no parallel test can take it meanwhile.
using TestServers::ClosedPort;


const char*
loopback_text(int family)
{
	return family == AF_INET ? "127.0.0.1" : "::1";
}


BNetworkAddress
address_of(std::vector<std::pair<int, uint16>> endpoints)
{
	BNetworkAddress address;
	for (auto [family, port] : endpoints) {
		socklen_t length;
		sockaddr_storage storage = loopback(family, port, &length);
		address.AddAddress(reinterpret_cast<sockaddr*>(&storage), length);
	}
	return address;
}


// A listener whose queue is full, so further SYNs get no answer and a connect to
// it hangs: listen(fd, 0), then connections until one does not complete.
struct SilentPeer {
	SilentPeer() : listener(AF_INET, 0)
	{
		socklen_t length;
		sockaddr_storage address = loopback(AF_INET, listener.Port(), &length);
		for (int i = 0; i < 64; i++) {
			Descriptor client(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
			connect(client.Get(), reinterpret_cast<sockaddr*>(&address), length);
			pollfd descriptor = {client.Get(), POLLOUT, 0};
			bool completed = poll(&descriptor, 1, 200) == 1;
			clients.push_back(std::move(client));
			if (!completed) {
				full = true;
				break;
			}
		}
	}

	Listener listener;
	std::vector<Descriptor> clients;
	bool full = false;
};


// Triggers the interrupt after a moment, from a thread of its own.
class DelayedTrigger {
public:
	explicit DelayedTrigger(BNetworkInterrupt& interrupt)
		: fThread([&interrupt] {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			interrupt.Trigger();
		})
	{
	}
	~DelayedTrigger() { fThread.join(); }

private:
	std::thread fThread;
};


// --- BNetworkInterrupt ---------------------------------------------------------------

TEST(SocketTest, InterruptIsStickyAndReadableUntilReset)
{
	BNetworkInterrupt interrupt;
	ASSERT_EQ(interrupt.InitCheck(), B_OK);
	auto readable = [&interrupt] {
		pollfd descriptor = {interrupt.Descriptor(), POLLIN, 0};
		return poll(&descriptor, 1, 0) == 1;
	};
	EXPECT_FALSE(interrupt.IsTriggered());
	EXPECT_FALSE(readable());

	std::thread other([&interrupt] { interrupt.Trigger(); });
	other.join();
	interrupt.Trigger();
	EXPECT_TRUE(interrupt.IsTriggered());
	EXPECT_TRUE(readable());
	// Polling does not consume it.
	EXPECT_TRUE(readable());

	interrupt.Reset();
	EXPECT_FALSE(interrupt.IsTriggered());
	EXPECT_FALSE(readable());
	interrupt.Trigger();
	EXPECT_TRUE(readable());
}


// --- BNetworkAddress -----------------------------------------------------------------

TEST(SocketTest, AddressLiteralsAndRefusedHosts)
{
	const struct {
		const char* host;
		int family;
		const char* hostName;
		const char* text;
	} kLiterals[] = {
		{"127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1:8080"},
		{"::1", AF_INET6, "::1", "[::1]:8080"},
		{"[::1]", AF_INET6, "::1", "[::1]:8080"},
		{"[::ffff:127.0.0.1]", AF_INET6, "::ffff:127.0.0.1", "[::ffff:127.0.0.1]:8080"},
	};
	for (const auto& c : kLiterals) {
		SCOPED_TRACE(c.host);
		BNetworkAddress address;
		ASSERT_EQ(address.SetTo(c.host, 8080), B_OK);
		EXPECT_EQ(address.InitCheck(), B_OK);
		ASSERT_EQ(address.CountAddresses(), 1);
		EXPECT_EQ(address.Family(), c.family);
		EXPECT_EQ(address.Port(), 8080);
		EXPECT_EQ(address.HostName(), c.hostName);
		EXPECT_EQ(address.ToString(), c.text);
	}

	const struct {
		const char* host;
		uint32 flags;
		status_t status;
	} kRefused[] = {
		{nullptr, 0, B_BAD_VALUE},
		{"", 0, B_BAD_VALUE},
		{"[::1", 0, B_BAD_VALUE},
		{"::1]", 0, B_BAD_VALUE},
		{"[]", 0, B_BAD_VALUE},
		{"[127.0.0.1]", 0, B_BAD_VALUE},
		{"[localhost]", 0, B_BAD_VALUE},
		{"127.0.0.1", 0x80, B_BAD_VALUE},
		{"127.0.0.1", B_NETWORK_ADDRESS_IPV4_ONLY | B_NETWORK_ADDRESS_IPV6_ONLY, B_BAD_VALUE},
		{"[::1]", B_NETWORK_ADDRESS_IPV4_ONLY, B_NAME_NOT_FOUND},
		{"127.0.0.1", B_NETWORK_ADDRESS_IPV6_ONLY, B_NAME_NOT_FOUND},
	};
	for (const auto& c : kRefused) {
		SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
		BNetworkAddress address("127.0.0.1", 80);
		EXPECT_EQ(address.SetTo(c.host, 80, c.flags), c.status);
		// A failed SetTo leaves nothing of the old address behind.
		EXPECT_EQ(address.InitCheck(), c.status);
		EXPECT_TRUE(address.IsEmpty());
		EXPECT_TRUE(address.HostName().IsEmpty());
		EXPECT_EQ(address.Address(), nullptr);
	}
	EXPECT_EQ(BNetworkAddress().InitCheck(), B_NO_INIT);
}


TEST(SocketTest, LocalhostKeepsEveryAddressInTheResolversOrder)
{
	addrinfo hints = {};
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;
	addrinfo* expected = nullptr;
	ASSERT_EQ(getaddrinfo("localhost", "443", &hints, &expected), 0);

	BNetworkAddress address;
	ASSERT_EQ(address.SetTo("localhost", 443), B_OK);
	EXPECT_EQ(address.HostName(), "localhost");
	int32 index = 0;
	for (const addrinfo* info = expected; info != nullptr; info = info->ai_next, index++) {
		ASSERT_LT(index, address.CountAddresses());
		ASSERT_EQ(address.Length(index), info->ai_addrlen);
		EXPECT_EQ(memcmp(address.Address(index), info->ai_addr, info->ai_addrlen), 0)
			<< address.ToString(index).String();
	}
	freeaddrinfo(expected);
	EXPECT_EQ(address.CountAddresses(), index);

	BNetworkAddress ipv4;
	ASSERT_EQ(ipv4.SetTo("localhost", 443, B_NETWORK_ADDRESS_IPV4_ONLY), B_OK);
	for (int32 i = 0; i < ipv4.CountAddresses(); i++)
		EXPECT_EQ(ipv4.Family(i), AF_INET);
}


TEST(SocketTest, ConnectTriesEveryAddressInOrder)
{
	if (!has_ipv6_loopback())
		GTEST_SKIP() << "no IPv6 loopback";
	// Each server listens on one family only; the other family's address comes
	// first and is refused (by a closed port: the server's port on the other
	// family may be a parallel test's).
	for (int family : {AF_INET, AF_INET6}) {
		SCOPED_TRACE(family == AF_INET ? "server on 127.0.0.1" : "server on ::1");
		Listener listener(family);
		ASSERT_TRUE(listener.IsValid());
		const int other = family == AF_INET ? AF_INET6 : AF_INET;
		ClosedPort closed(loopback_text(other));
		BNetworkAddress peer = address_of({{other, closed.Port()}, {family, listener.Port()}});
		ASSERT_EQ(peer.CountAddresses(), 2);

		BSocket socket;
		ASSERT_EQ(socket.Connect(peer), B_OK);
		EXPECT_TRUE(socket.IsConnected());
		EXPECT_EQ(socket.Peer().Family(), family);
		Descriptor accepted = listener.Accept();
		EXPECT_GE(accepted.Get(), 0);
	}
}


TEST(SocketTest, ConnectReachesALocalhostServerOnOneFamily)
{
	// localhost gives ::1 first. The port is held closed there, so that no
	// parallel test's listener on [::1] answers in the server's place.
	const bool ipv6 = has_ipv6_loopback();
	std::optional<ClosedPort> closed;
	std::optional<Listener> server;
	for (int attempt = 0; attempt < 50 && !(server && server->IsValid()); attempt++) {
		if (ipv6)
			closed.emplace("::1");
		server.emplace(AF_INET, 16, closed ? closed->Port() : 0);
	}
	ASSERT_TRUE(server && server->IsValid());
	const Listener& listener = *server;
	BNetworkAddress peer;
	ASSERT_EQ(peer.SetTo("localhost", listener.Port()), B_OK);
	BSocket socket;
	ASSERT_EQ(socket.Connect(peer), B_OK);
	EXPECT_EQ(socket.Peer().ToString(), BString("127.0.0.1:") << listener.Port());
}


TEST(SocketTest, ConnectFailuresGiveTheirStatus)
{
	BSocket socket;
	EXPECT_EQ(socket.Connect(BNetworkAddress()), B_BAD_VALUE);
	ClosedPort closed;
	ClosedPort alsoClosed;
	EXPECT_EQ(socket.Connect(address_of({{AF_INET, closed.Port()}})), -ECONNREFUSED);
	EXPECT_FALSE(socket.IsConnected());
	EXPECT_EQ(socket.Socket(), -1);

	// Every address refused: the last one's status.
	BNetworkAddress both = address_of({{AF_INET, closed.Port()}, {AF_INET, alsoClosed.Port()}});
	EXPECT_EQ(socket.Connect(both), -ECONNREFUSED);
}


TEST(SocketTest, InterruptOrTimeoutEndsAConnectThatHangs)
{
	SilentPeer peer;
	ASSERT_TRUE(peer.full) << "the listen queue never filled up";
	BNetworkAddress address = address_of({{AF_INET, peer.listener.Port()}});

	BSocket socket;
	EXPECT_EQ(socket.Connect(address, 200000), B_TIMED_OUT);
	EXPECT_FALSE(socket.IsConnected());
	{
		// The socket's own timeout bounds a connect without limit of its own.
		BSocket limited;
		limited.SetTimeout(200000);
		EXPECT_EQ(limited.Connect(address), B_TIMED_OUT);
	}

	// A limit the interrupt comes well before: B_TIMED_OUT would mean it was
	// not heard.
	BNetworkInterrupt interrupt;
	{
		DelayedTrigger trigger(interrupt);
		EXPECT_EQ(socket.Connect(address, 30000000, &interrupt), B_CANCELED);
	}
	EXPECT_FALSE(socket.IsConnected());
	// Still triggered: the next connect does not start.
	Listener open(AF_INET);
	EXPECT_EQ(socket.Connect(address_of({{AF_INET, open.Port()}}), B_INFINITE_TIMEOUT,
		&interrupt), B_CANCELED);
}


// --- Reading and writing -------------------------------------------------------------

struct Connection {
	Connection() : listener(AF_INET)
	{
		status = socket.Connect(address_of({{AF_INET, listener.Port()}}));
		server = listener.Accept();
	}

	Listener listener;
	BSocket socket;
	Descriptor server;
	status_t status;
};


TEST(SocketTest, BytesTravelBothWaysAndCloseEndsTheData)
{
	Connection connection;
	ASSERT_EQ(connection.status, B_OK);
	BSocket& socket = connection.socket;

	const char kRequest[] = "GET / HTTP/1.1\r\n\r\n";
	ASSERT_EQ(socket.Write(kRequest, sizeof(kRequest) - 1), static_cast<ssize_t>(sizeof(kRequest) - 1));
	char received[64];
	std::string got;
	while (got.size() < sizeof(kRequest) - 1) {
		ssize_t n = recv(connection.server.Get(), received, sizeof(received), 0);
		ASSERT_GT(n, 0);
		got.append(received, static_cast<size_t>(n));
	}
	EXPECT_EQ(got, kRequest);

	const char kReply[] = "HTTP/1.1 204 No Content\r\n\r\n";
	send(connection.server.Get(), kReply, sizeof(kReply) - 1, 0);
	connection.server = Descriptor();
	std::string reply;
	char buffer[8];
	ssize_t n;
	while ((n = socket.Read(buffer, sizeof(buffer))) > 0)
		reply.append(buffer, static_cast<size_t>(n));
	EXPECT_EQ(n, 0);
	EXPECT_EQ(reply, kReply);
	EXPECT_EQ(socket.Read(buffer, 0), 0);
}


// A long response is read ahead: the bytes a read leaves in the socket's own
// buffer are invisible to poll(), so the wait must still report the socket
// readable, and not one byte may be lost or repeated on the way.
TEST(SocketTest, ReadAheadKeepsEveryByteAndIsSeenByTheWait)
{
	Connection connection;
	ASSERT_EQ(connection.status, B_OK);
	BSocket& socket = connection.socket;
	int flags = fcntl(socket.Socket(), F_GETFL, 0);
	ASSERT_EQ(fcntl(socket.Socket(), F_SETFL, flags | O_NONBLOCK), 0);

	std::string sent(200 * 1024, '\0');
	for (size_t i = 0; i < sent.size(); i++)
		sent[i] = static_cast<char>(i * 7 + i / 251);
	size_t offset = 0;
	while (offset < sent.size()) {
		ssize_t n = send(connection.server.Get(), sent.data() + offset, sent.size() - offset, 0);
		ASSERT_GT(n, 0);
		offset += static_cast<size_t>(n);
	}

	auto readable = [&](bigtime_t timeout) {
		object_wait_info info = {socket.Socket(), B_OBJECT_TYPE_FD, B_EVENT_READ};
		ssize_t result = wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, timeout);
		return result == 1 && (info.events & B_EVENT_READ) != 0;
	};

	// The peer now stays silent: once the kernel has handed everything over, only
	// the bytes held by the socket can make the wait report it readable.
	std::string received;
	bool sawHeldBytes = false;
	char buffer[8192];
	while (received.size() < sent.size()) {
		ASSERT_TRUE(readable(5000000)) << "after " << received.size() << " bytes";
		ssize_t n = socket.Read(buffer, sizeof(buffer));
		if (n == B_WOULD_BLOCK)
			continue;
		ASSERT_GT(n, 0);
		received.append(buffer, static_cast<size_t>(n));
		sawHeldBytes |= socket.ReadAheadBytes() > 0;
	}
	EXPECT_TRUE(sawHeldBytes) << "the reads never went through the read-ahead buffer";
	EXPECT_TRUE(received == sent);
	EXPECT_EQ(socket.ReadAheadBytes(), 0u);
	EXPECT_FALSE(readable(20000)) << "nothing is held and the peer is silent";
	EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), B_WOULD_BLOCK);

	// The end of the data comes after the last held byte.
	connection.server = Descriptor();
	ASSERT_TRUE(readable(5000000));
	EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), 0);
}


TEST(SocketTest, WriteToAClosedPeerFailsWithoutSignal)
{
	// The default action of SIGPIPE ends the process: the test would not return.
	std::signal(SIGPIPE, SIG_DFL);
	Connection connection;
	ASSERT_EQ(connection.status, B_OK);
	connection.server = Descriptor();

	std::vector<char> chunk(65536, 'x');
	ssize_t result = 0;
	for (int i = 0; i < 1000 && result >= 0; i++)
		result = connection.socket.Write(chunk.data(), chunk.size());
	EXPECT_TRUE(result == -EPIPE || result == -ECONNRESET) << status_text(static_cast<status_t>(result));
}


TEST(SocketTest, WouldBlockAndTimeoutStatuses)
{
	Connection connection;
	ASSERT_EQ(connection.status, B_OK);
	BSocket& socket = connection.socket;
	char buffer[16];

	// A blocking read whose SO_RCVTIMEO runs out has timed out...
	ASSERT_EQ(socket.SetTimeout(50000), B_OK);
	EXPECT_EQ(socket.Timeout(), 50000);
	EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), B_TIMED_OUT);

	// ...a non-blocking one would block.
	int flags = fcntl(socket.Socket(), F_GETFL, 0);
	ASSERT_EQ(flags & O_NONBLOCK, 0) << "a connected socket starts out blocking";
	ASSERT_EQ(fcntl(socket.Socket(), F_SETFL, flags | O_NONBLOCK), 0);
	EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), B_WOULD_BLOCK);

	// A full send buffer on a non-blocking socket.
	std::vector<char> chunk(1 << 20, 'x');
	ssize_t result = 0;
	for (int i = 0; i < 1000 && result >= 0; i++)
		result = socket.Write(chunk.data(), chunk.size());
	EXPECT_EQ(result, B_WOULD_BLOCK);
}


TEST(SocketTest, DisconnectIsIdempotentAndTheDestructorCloses)
{
	Connection connection;
	ASSERT_EQ(connection.status, B_OK);
	connection.socket.Disconnect();
	connection.socket.Disconnect();
	EXPECT_FALSE(connection.socket.IsConnected());
	EXPECT_EQ(connection.socket.Socket(), -1);
	char buffer[4];
	EXPECT_EQ(connection.socket.Read(buffer, sizeof(buffer)), -ENOTCONN);
	EXPECT_EQ(connection.socket.Write("x", 1), -ENOTCONN);
	EXPECT_EQ(recv(connection.server.Get(), buffer, sizeof(buffer), 0), 0);

	Listener listener(AF_INET);
	Descriptor server;
	{
		BSocket socket;
		ASSERT_EQ(socket.Connect(address_of({{AF_INET, listener.Port()}})), B_OK);
		server = listener.Accept();
	}
	EXPECT_EQ(recv(server.Get(), buffer, sizeof(buffer), 0), 0);
}

} // namespace
