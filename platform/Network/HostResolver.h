// Host name resolution with c-ares on the caller's own thread: the lookup's
// sockets and the caller's interrupt are waited on together, so a lookup that is
// interrupted ends at once and leaves no thread, descriptor or memory behind.
// /etc/hosts and the resolver configuration are read as getaddrinfo() reads
// them; "localhost" and the names below it are looked up in the hosts file only,
// falling back to the loopback addresses, and never reach the network.
#pragma once

#include <Support/String.h>
#include <Support/SupportDefs.h>

#include <sys/socket.h>

#include <vector>

class BNetworkInterrupt;

class HostResolver {
public:
	struct Address {
		sockaddr_storage address;
		socklen_t length;
	};

	// Where the lookups of a test go instead of the system's configuration.
	struct Configuration {
		BString resolvConf;		// a resolv.conf; empty: /etc/resolv.conf
		BString nameServers;	// "127.0.0.1:5353,..." in place of its servers; empty: its own
		// Read the hosts file named by the environment variable CARES_HOSTS.
		bool hostsFromEnvironment = false;
	};

	// Every address of host (a name, never a literal or bracketed) for that
	// port, of the family (AF_INET, AF_INET6 or AF_UNSPEC), in the order a
	// connect should try them. B_OK; B_NAME_NOT_FOUND when the name has no
	// address or no server could tell; B_CANCELED when the interrupt is
	// triggered before or while the lookup runs; B_NO_MEMORY; B_ERROR when the
	// resolver cannot be set up.
	static status_t Resolve(const char* host, uint16 port, int family,
		const BNetworkInterrupt* interrupt, std::vector<Address>& addresses);

	// Null restores the system's configuration. Lookups that run meanwhile
	// keep the configuration they started with.
	static void SetConfigurationForTesting(const Configuration* configuration);
};
