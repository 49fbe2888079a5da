/*
 * Answers DNS queries on a loopback UDP socket from a thread of its own. _Serve() waits on the
 * socket and on the eventfd fStop, and hands each datagram to _Answer(), which records the name,
 * looks it up and builds the reply. fLock guards fHosts and fQueries, which the caller's threads
 * share with the server thread, and fChanged wakes WaitForQueries(). The destructor signals fStop
 * and joins the thread before the members go away.
 */
#include "DnsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace TestServers {

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint16_t kClassIn = 1;


// Reads a number in network byte order: 0x00 0x1C gives 28. The caller must have checked that
// offset + 1 is inside the string. The casts keep bytes above 0x7F from being sign-extended.
uint16_t
Read16(const std::string& bytes, size_t offset)
{
	return static_cast<uint16_t>((static_cast<unsigned char>(bytes[offset]) << 8)
		| static_cast<unsigned char>(bytes[offset + 1]));
}


void
Append16(std::string& bytes, uint16_t value)
{
	bytes += static_cast<char>(value >> 8);
	bytes += static_cast<char>(value & 0xff);
}


std::string
Lower(std::string text)
{
	for (char& c : text)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

}	// namespace


DnsServer::DnsServer(bool silent)
	:
	fSilent(silent)
{
	fSocket.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
	if (!fSocket)
		throw std::runtime_error("DnsServer: socket() failed: " + ErrnoText(errno));
	// The port stays 0, so the kernel picks a free one, and getsockname() reads it back for fPort.
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (::bind(fSocket.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0
		|| ::getsockname(fSocket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
		throw std::runtime_error("DnsServer: cannot bind 127.0.0.1: " + ErrnoText(errno));
	fPort = ntohs(address.sin_port);

	fStop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	if (!fStop)
		throw std::runtime_error("DnsServer: eventfd() failed: " + ErrnoText(errno));
	// Started last, because the thread uses both descriptors at once and an earlier throw must not
	// leave a joinable thread behind.
	fThread = std::thread(&DnsServer::_Serve, this);
}


DnsServer::~DnsServer()
{
	// _Serve() never reads the eventfd, so it stays readable and the thread sees it even when it
	// is busy with a query now.
	uint64_t one = 1;
	while (::write(fStop.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
	}
	fThread.join();
}


void
DnsServer::AddHost(const std::string& name, const std::string& address)
{
	std::scoped_lock lock(fLock);
	// Repeated calls for one name collect several addresses. The lock allows hosts to be added
	// while the thread is answering.
	fHosts[Lower(name)].push_back(address);
}


std::string
DnsServer::NameServer() const
{
	return "127.0.0.1:" + std::to_string(fPort);
}


std::vector<std::string>
DnsServer::Queries() const
{
	std::scoped_lock lock(fLock);
	return fQueries;
}


bool
DnsServer::WaitForQueries(size_t count, std::chrono::milliseconds timeout) const
{
	std::unique_lock lock(fLock);
	// The condition is checked before waiting too, so queries that came earlier count. The result
	// is false if the timeout passes first.
	return fChanged.wait_for(lock, timeout, [&] { return fQueries.size() >= count; });
}


void
DnsServer::_Serve()
{
	while (true) {
		pollfd descriptors[2] = {{fSocket.Get(), POLLIN, 0}, {fStop.Get(), POLLIN, 0}};
		if (::poll(descriptors, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		// The stop signal is looked at before the socket, so queries still waiting at shutdown get
		// no answer.
		if (descriptors[1].revents != 0)
			return;
		char buffer[1500];
		sockaddr_storage from;
		socklen_t fromLength = sizeof(from);
		ssize_t received = ::recvfrom(fSocket.Get(), buffer, sizeof(buffer), 0,
			reinterpret_cast<sockaddr*>(&from), &fromLength);
		if (received <= 0)
			continue;
		// Called for a silent server as well, since this is where the query is recorded and
		// waiters are woken.
		std::string answer = _Answer(std::string(buffer, static_cast<size_t>(received)));
		if (!answer.empty() && !fSilent) {
			::sendto(fSocket.Get(), answer.data(), answer.size(), 0,
				reinterpret_cast<sockaddr*>(&from), fromLength);
		}
	}
}


// header (12 bytes) | question: QNAME labels, QTYPE, QCLASS. The answer repeats
// the question and points back at its name (0xC00C) in every record.
std::string
DnsServer::_Answer(const std::string& query)
{
	// Shorter than a header, or not exactly one question: no answer, and nothing is recorded.
	if (query.size() < 12 || Read16(query, 4) != 1)
		return {};
	std::string name;
	size_t offset = 12;
	// Each label is a length byte and its text, and a zero byte ends the name: 7 "service" 4
	// "test" 0 becomes "service.test". A length above 63, which includes compression pointers, or
	// a label running past the end drops the query.
	while (offset < query.size() && query[offset] != 0) {
		size_t length = static_cast<unsigned char>(query[offset]);
		if (length > 63 || offset + 1 + length > query.size())
			return {};
		if (!name.empty())
			name += '.';
		name.append(query, offset + 1, length);
		offset += 1 + length;
	}
	// Five bytes must remain: the zero that ends the name, two of QTYPE and two of QCLASS.
	if (offset + 5 > query.size())
		return {};
	const size_t questionEnd = offset + 5;
	const uint16_t type = Read16(query, offset + 1);

	std::vector<std::string> addresses;
	bool known = false;
	{
		// The addresses are copied under the lock, so the reply can be built without holding it.
		std::scoped_lock lock(fLock);
		fQueries.push_back(name);
		auto it = fHosts.find(Lower(name));
		if (it != fHosts.end()) {
			known = true;
			addresses = it->second;
		}
	}
	fChanged.notify_all();

	std::vector<std::string> records;
	for (const std::string& address : addresses) {
		unsigned char bytes[16];
		// inet_pton() rejects an address of the other family, so "::1" gives no record for an A
		// question. A known name may thus end up with no records and still RCODE 0.
		if (type == kTypeA && ::inet_pton(AF_INET, address.c_str(), bytes) == 1)
			records.emplace_back(reinterpret_cast<char*>(bytes), 4);
		else if (type == kTypeAAAA && ::inet_pton(AF_INET6, address.c_str(), bytes) == 1)
			records.emplace_back(reinterpret_cast<char*>(bytes), 16);
	}

	std::string answer = query.substr(0, questionEnd);
	// QR, the opcode of the query, RD as asked; RA; RCODE 0 or NXDOMAIN (3).
	answer[2] = static_cast<char>(0x80 | (query[2] & 0x79));
	answer[3] = static_cast<char>(0x80 | (known ? 0 : 3));
	answer[6] = 0;
	answer[7] = static_cast<char>(records.size());
	// The authority and additional counts are cleared, because whatever followed the question in
	// the query was cut off above.
	for (size_t i = 8; i < 12; i++)
		answer[i] = 0;
	for (const std::string& data : records) {
		Append16(answer, 0xC00C);
		Append16(answer, type);
		Append16(answer, kClassIn);
		// The TTL has 32 bits and is written as two halves, 0 and 60: sixty seconds.
		Append16(answer, 0);
		Append16(answer, 60);
		Append16(answer, static_cast<uint16_t>(data.size()));
		answer += data;
	}
	return answer;
}

}	// namespace TestServers
