/*
 * Turns a host name, a literal or a raw socket address into a list of addresses to try, each
 * stored with its own port and length. The host form of SetTo checks its arguments, strips
 * brackets, tries a numeric parse and only then asks HostResolver; the sockaddr form goes through
 * AddAddress. Failures in either form pass through _Fail, which empties the object and records the
 * status. The accessors read the list by index and answer out-of-range indexes with neutral
 * values.
 */
#include "NetworkAddress.h"

#include <Network/HostResolver.h>
#include <Network/NetworkInterrupt.h>

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>



// The result of SetTo is dropped here, so callers learn of a failure through InitCheck(). No
// interrupt is passed, so a lookup started this way cannot be cut short.
BNetworkAddress::BNetworkAddress(const char* host, uint16 port, uint32 flags)
{
	SetTo(host, port, flags);
}


BNetworkAddress::BNetworkAddress(const sockaddr* address, socklen_t length)
{
	SetTo(address, length);
}


status_t
BNetworkAddress::SetTo(const char* host, uint16 port, uint32 flags,
	const BNetworkInterrupt* interrupt)
{
	Unset();
	const uint32 kFamilyFlags = B_NETWORK_ADDRESS_IPV4_ONLY | B_NETWORK_ADDRESS_IPV6_ONLY;
	// Asking for both families' "only" flags at once is a contradiction and is refused like an
	// unknown flag.
	if (host == nullptr || host[0] == '\0' || (flags & ~kFamilyFlags) != 0
		|| (flags & kFamilyFlags) == kFamilyFlags)
		return _Fail(B_BAD_VALUE);

	// An IPv6 literal comes from a URL with its brackets; the resolver wants it
	// bare, and only an IPv6 literal may wear them.
	std::string node(host);
	bool bracketed = node.front() == '[';
	if (bracketed || node.back() == ']') {
		// "[::1]" has five characters and yields "::1"; "[]" is too short, and "[::1" or "::1]"
		// lacks a partner.
		if (!bracketed || node.size() < 3 || node.back() != ']')
			return _Fail(B_BAD_VALUE);
		node = node.substr(1, node.size() - 2);
		if ((flags & B_NETWORK_ADDRESS_IPV4_ONLY) != 0)
			return _Fail(B_NAME_NOT_FOUND);
	}

	addrinfo hints = {};
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;
	hints.ai_family = bracketed ? AF_INET6
		: (flags & B_NETWORK_ADDRESS_IPV4_ONLY) != 0 ? AF_INET
		: (flags & B_NETWORK_ADDRESS_IPV6_ONLY) != 0 ? AF_INET6
		: AF_UNSPEC;
	// No AI_ADDRCONFIG: on a host with only a loopback interface it drops the
	// loopback addresses too.
	hints.ai_flags = AI_NUMERICSERV;
	const std::string service = std::to_string(port);

	if (interrupt != nullptr && interrupt->IsTriggered())
		return _Fail(B_CANCELED);

	// A literal is read where it stands (getaddrinfo() with AI_NUMERICHOST asks
	// nobody); a name goes to the resolver.
	addrinfo* result = nullptr;
	addrinfo numericHints = hints;
	numericHints.ai_flags |= AI_NUMERICHOST;
	// Success here means the host was a literal, so the interrupt and the resolver play no further
	// part.
	if (getaddrinfo(node.c_str(), service.c_str(), &numericHints, &result) == 0) {
		for (const addrinfo* info = result; info != nullptr; info = info->ai_next) {
			if ((info->ai_family != AF_INET && info->ai_family != AF_INET6)
				|| info->ai_addrlen > sizeof(sockaddr_storage))
				continue;
			Entry entry = {};
			memcpy(&entry.address, info->ai_addr, info->ai_addrlen);
			entry.length = info->ai_addrlen;
			fAddresses.push_back(entry);
		}
		freeaddrinfo(result);
	} else {
		if (bracketed)
			return _Fail(B_BAD_VALUE);
		// A literal of the other family has no address of this one.
		unsigned char bytes[sizeof(in6_addr)];
		if (inet_pton(AF_INET, node.c_str(), bytes) == 1
			|| inet_pton(AF_INET6, node.c_str(), bytes) == 1)
			return _Fail(B_NAME_NOT_FOUND);
		std::vector<HostResolver::Address> found;
		status_t status = HostResolver::Resolve(node.c_str(), port, hints.ai_family, interrupt,
			found);
		if (status != B_OK)
			return _Fail(status);
		for (const HostResolver::Address& address : found)
			fAddresses.push_back({address.address, address.length});
	}
	if (fAddresses.empty())
		return _Fail(B_NAME_NOT_FOUND);

	fHostName = node;
	fPort = port;
	fStatus = B_OK;
	return B_OK;
}


status_t
BNetworkAddress::SetTo(const sockaddr* address, socklen_t length)
{
	Unset();
	status_t status = AddAddress(address, length);
	if (status != B_OK)
		return _Fail(status);
	// Must follow AddAddress, since the text is made from entry 0.
	fHostName = ToString(0, false);
	return B_OK;
}


status_t
BNetworkAddress::AddAddress(const sockaddr* address, socklen_t length)
{
	if (address == nullptr)
		return B_BAD_VALUE;
	uint16 port;
	// The length is checked against the family's structure before the port is read, so a short
	// buffer is refused without touching the list.
	if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in))
		port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
	else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))
		port = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
	else
		return B_BAD_VALUE;

	Entry entry = {};
	// Only the family's own structure is copied, so a caller may pass the size of a whole
	// sockaddr_storage and Length() still reports the exact size.
	const socklen_t used = address->sa_family == AF_INET ? sizeof(sockaddr_in)
		: sizeof(sockaddr_in6);
	memcpy(&entry.address, address, used);
	entry.length = used;
	// Port() follows the first address; one added later with another port keeps that port in its
	// own entry.
	if (fAddresses.empty())
		fPort = port;
	fAddresses.push_back(entry);
	fStatus = B_OK;
	return B_OK;
}


void
BNetworkAddress::Unset()
{
	fAddresses.clear();
	fHostName.MakeEmpty();
	fPort = 0;
	fStatus = B_NO_INIT;
}


const sockaddr*
BNetworkAddress::Address(int32 index) const
{
	if (index < 0 || index >= CountAddresses())
		return nullptr;
	return reinterpret_cast<const sockaddr*>(&fAddresses[static_cast<size_t>(index)].address);
}


socklen_t
BNetworkAddress::Length(int32 index) const
{
	if (index < 0 || index >= CountAddresses())
		return 0;
	return fAddresses[static_cast<size_t>(index)].length;
}


int
BNetworkAddress::Family(int32 index) const
{
	const sockaddr* address = Address(index);
	return address != nullptr ? address->sa_family : AF_UNSPEC;
}


BString
BNetworkAddress::ToString(int32 index, bool includePort) const
{
	const sockaddr* address = Address(index);
	if (address == nullptr)
		return BString();

	// INET6_ADDRSTRLEN leaves room for the longest text of either family.
	char text[INET6_ADDRSTRLEN] = "";
	uint16 port;
	if (address->sa_family == AF_INET) {
		const auto* in = reinterpret_cast<const sockaddr_in*>(address);
		inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
		// The port comes from the entry, not from fPort, because the two can differ after
		// AddAddress.
		port = ntohs(in->sin_port);
	} else {
		const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
		inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
		port = ntohs(in6->sin6_port);
	}

	BString result;
	if (!includePort)
		return result << text;
	// Without brackets the port's colon would run into those of the IPv6 address.
	if (address->sa_family == AF_INET6)
		result << '[' << text << ']';
	else
		result << text;
	result << ':' << static_cast<unsigned int>(port);
	return result;
}


status_t
BNetworkAddress::_Fail(status_t status)
{
	// Unset() sets fStatus to B_NO_INIT, so the real status has to be stored after it.
	Unset();
	fStatus = status;
	return status;
}
