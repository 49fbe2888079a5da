// The address of a network peer: every address its host name resolves to, in the
// resolver's order, with one port. A host may resolve to several (localhost to ::1
// and 127.0.0.1) while its server listens on only one, so a connect tries them in
// turn.
#pragma once

#include <Support/String.h>

#include <sys/socket.h>

#include <vector>

class BNetworkInterrupt;

// Flags of BNetworkAddress::SetTo(): keep only the addresses of one family.
enum : uint32 {
	B_NETWORK_ADDRESS_IPV4_ONLY = 0x1,
	B_NETWORK_ADDRESS_IPV6_ONLY = 0x2,
};

class BNetworkAddress {
public:
	BNetworkAddress() = default;
	BNetworkAddress(const char* host, uint16 port, uint32 flags = 0);
	BNetworkAddress(const sockaddr* address, socklen_t length);

	// Resolves host (a name, an IPv4 literal, or an IPv6 literal with or without
	// brackets); a literal never reaches a resolver, a name goes to
	// HostResolver on the calling thread. Returns B_OK; B_BAD_VALUE for an empty
	// host, bad brackets or unknown flags; B_NAME_NOT_FOUND when the host has no
	// address; B_CANCELED when the interrupt is triggered before or while the
	// resolver works; B_NO_MEMORY, B_ERROR or -errno when the resolver itself
	// fails. On failure the address is empty and InitCheck() gives the status.
	status_t SetTo(const char* host, uint16 port, uint32 flags = 0,
		const BNetworkInterrupt* interrupt = nullptr);
	// One address, given directly (AF_INET or AF_INET6); the host name becomes
	// its numeric text.
	status_t SetTo(const sockaddr* address, socklen_t length);
	// Appends one more address to try after those there already.
	status_t AddAddress(const sockaddr* address, socklen_t length);
	void Unset();

	// B_NO_INIT before the first SetTo, then the result of the last one.
	status_t InitCheck() const { return fStatus; }
	bool IsEmpty() const { return fAddresses.empty(); }

	int32 CountAddresses() const { return static_cast<int32>(fAddresses.size()); }
	// Null, 0 and AF_UNSPEC past the end.
	const sockaddr* Address(int32 index = 0) const;
	socklen_t Length(int32 index = 0) const;
	int Family(int32 index = 0) const;
	uint16 Port() const { return fPort; }
	// The host as given to SetTo, without the brackets of an IPv6 literal: what a
	// TLS peer's certificate is checked against.
	const BString& HostName() const { return fHostName; }
	// "127.0.0.1:80", "[::1]:443"; without the port "127.0.0.1", "::1".
	BString ToString(int32 index = 0, bool includePort = true) const;

private:
	struct Entry {
		sockaddr_storage address;
		socklen_t length;
	};

	status_t _Fail(status_t status);

	std::vector<Entry> fAddresses;
	BString fHostName;
	uint16 fPort = 0;
	status_t fStatus = B_NO_INIT;
};
