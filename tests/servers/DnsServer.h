// A DNS server on a UDP port of 127.0.0.1 for the resolver's tests: it answers A
// and AAAA questions from a table (NXDOMAIN for names it does not know, an empty
// answer for a family it has no address of), or, made silent, receives every
// query and answers none. Its thread ends with the server.
//
//	DnsServer dns;
//	dns.AddHost("service.test", "127.0.0.1");
//	... resolve with name servers dns.NameServer() ...
#pragma once

#include "FileDescriptor.h"
#include "Loopback.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestServers {

class DnsServer {
public:
	// silent: drop every query.
	explicit DnsServer(bool silent = false);
	~DnsServer();

	DnsServer(const DnsServer&) = delete;
	DnsServer& operator=(const DnsServer&) = delete;

	// An address ("127.0.0.1" or "::1") the name resolves to; names compare
	// without regard to case.
	void AddHost(const std::string& name, const std::string& address);

	uint16_t Port() const { return fPort; }
	// "127.0.0.1:<port>", as a resolver's server list names it.
	std::string NameServer() const;

	// The names asked for so far, in order, one per query.
	std::vector<std::string> Queries() const;
	// Waits until at least count queries have arrived.
	bool WaitForQueries(size_t count, std::chrono::milliseconds timeout = kDefaultTimeout) const;

private:
	void _Serve();
	std::string _Answer(const std::string& query);

	bool fSilent;
	uint16_t fPort = 0;
	FileDescriptor fSocket;
	FileDescriptor fStop;
	mutable std::mutex fLock;
	mutable std::condition_variable fChanged;
	std::map<std::string, std::vector<std::string>> fHosts;
	std::vector<std::string> fQueries;
	std::thread fThread;
};

}	// namespace TestServers
