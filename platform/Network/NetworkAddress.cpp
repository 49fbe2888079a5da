#include "NetworkAddress.h"

#include <Network/NetworkInterrupt.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::atomic<BNetworkAddress::Resolver> sResolver{&getaddrinfo};


status_t
status_from_gai(int error, int savedErrno)
{
	switch (error) {
		case 0:
			return B_OK;
		case EAI_NONAME:
		case EAI_NODATA:
		case EAI_ADDRFAMILY:
		case EAI_AGAIN:
		case EAI_FAIL:
			// "No such host" from the user's side, whether the resolver knows the
			// name has no address or could not find out.
			return B_NAME_NOT_FOUND;
		case EAI_MEMORY:
			return B_NO_MEMORY;
		case EAI_SYSTEM:
			return status_from_errno(savedErrno);
		case EAI_CANCELED:
			return B_CANCELED;
		default:
			return B_BAD_VALUE;
	}
}


// One lookup on a thread of its own, so the caller can wait for it together with
// an interrupt. Whoever lets go last (caller or thread) frees it, so a caller that
// was interrupted returns at once and the lookup ends in its own time.
struct Lookup {
	Lookup(const std::string& node, const std::string& service, const addrinfo& hints)
		: node(node), service(service), hints(hints),
		  doneDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
	{
	}

	~Lookup()
	{
		if (result != nullptr)
			freeaddrinfo(result);
		if (doneDescriptor >= 0)
			close(doneDescriptor);
	}

	void Run(BNetworkAddress::Resolver resolver)
	{
		addrinfo* found = nullptr;
		int status = resolver(node.c_str(), service.c_str(), &hints, &found);
		int savedErrno = errno;
		{
			std::scoped_lock lock(this->lock);
			result = found;
			error = status;
			systemErrno = savedErrno;
			done = true;
		}
		uint64_t one = 1;
		while (write(doneDescriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
		}
	}

	const std::string node;
	const std::string service;
	const addrinfo hints;
	const int doneDescriptor;

	std::mutex lock;
	bool done = false;
	int error = 0;
	int systemErrno = 0;
	addrinfo* result = nullptr;
};


// Runs the resolver, on a thread of its own when there is an interrupt to wait
// on. Fills *result (to be freed with freeaddrinfo) or returns the failure.
status_t
resolve(const std::string& node, const std::string& service, const addrinfo& hints,
	const BNetworkInterrupt* interrupt, addrinfo** result)
{
	BNetworkAddress::Resolver resolver = sResolver.load();
	auto lookup = std::make_shared<Lookup>(node, service, hints);
	bool threaded = interrupt != nullptr && lookup->doneDescriptor >= 0;
	if (threaded) {
		try {
			std::thread thread([lookup, resolver] { lookup->Run(resolver); });
			pthread_setname_np(thread.native_handle(), "net:resolve");
			thread.detach();
		} catch (const std::system_error&) {
			// No thread to spare: resolve here, without the interrupt.
			threaded = false;
		}
	}
	if (!threaded)
		lookup->Run(resolver);

	while (threaded) {
		pollfd descriptors[2] = {
			{lookup->doneDescriptor, POLLIN, 0},
			{interrupt->Descriptor(), POLLIN, 0},
		};
		int count = poll(descriptors, interrupt->Descriptor() >= 0 ? 2 : 1, -1);
		if (count < 0 && errno != EINTR)
			return status_from_errno(errno);
		if (interrupt->IsTriggered())
			return B_CANCELED;
		if (count > 0 && (descriptors[0].revents & POLLIN) != 0)
			break;
	}

	std::scoped_lock lock(lookup->lock);
	if (lookup->error != 0)
		return status_from_gai(lookup->error, lookup->systemErrno);
	*result = lookup->result;
	lookup->result = nullptr;
	return B_OK;
}

} // namespace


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
	if (host == nullptr || host[0] == '\0' || (flags & ~kFamilyFlags) != 0
		|| (flags & kFamilyFlags) == kFamilyFlags)
		return _Fail(B_BAD_VALUE);

	// An IPv6 literal comes from a URL with its brackets; the resolver wants it
	// bare, and only an IPv6 literal may wear them.
	std::string node(host);
	bool bracketed = node.front() == '[';
	if (bracketed || node.back() == ']') {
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

	// Literals need no resolver and no thread.
	addrinfo* result = nullptr;
	addrinfo numericHints = hints;
	numericHints.ai_flags |= AI_NUMERICHOST;
	int numeric = getaddrinfo(node.c_str(), service.c_str(), &numericHints, &result);
	if (numeric != 0) {
		result = nullptr;
		if (bracketed)
			return _Fail(B_BAD_VALUE);
		status_t status = resolve(node, service, hints, interrupt, &result);
		if (status != B_OK)
			return _Fail(status);
	}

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
	fHostName = ToString(0, false);
	return B_OK;
}


status_t
BNetworkAddress::AddAddress(const sockaddr* address, socklen_t length)
{
	if (address == nullptr)
		return B_BAD_VALUE;
	uint16 port;
	if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in))
		port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
	else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))
		port = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
	else
		return B_BAD_VALUE;

	Entry entry = {};
	const socklen_t used = address->sa_family == AF_INET ? sizeof(sockaddr_in)
		: sizeof(sockaddr_in6);
	memcpy(&entry.address, address, used);
	entry.length = used;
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

	char text[INET6_ADDRSTRLEN] = "";
	uint16 port;
	if (address->sa_family == AF_INET) {
		const auto* in = reinterpret_cast<const sockaddr_in*>(address);
		inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
		port = ntohs(in->sin_port);
	} else {
		const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
		inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
		port = ntohs(in6->sin6_port);
	}

	BString result;
	if (!includePort)
		return result << text;
	if (address->sa_family == AF_INET6)
		result << '[' << text << ']';
	else
		result << text;
	result << ':' << static_cast<unsigned int>(port);
	return result;
}


void
BNetworkAddress::SetResolverForTesting(Resolver resolver)
{
	sResolver.store(resolver != nullptr ? resolver : &getaddrinfo);
}


status_t
BNetworkAddress::_Fail(status_t status)
{
	Unset();
	fStatus = status;
	return status;
}
