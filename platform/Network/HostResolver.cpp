#include "HostResolver.h"

#include <Network/NetworkInterrupt.h>

#include <ares.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

// One c-ares channel per lookup: it reads the configuration as the lookup starts
// (as getaddrinfo() does) and takes its sockets with it when it goes. The caller
// polls those sockets beside its interrupt and lets c-ares handle what they report
// and its own timeouts, so nothing runs on another thread.

namespace {

std::mutex sConfigurationLock;
std::optional<HostResolver::Configuration> sConfiguration;


status_t
initialize_library()
{
	static std::once_flag once;
	static int result = ARES_SUCCESS;
	std::call_once(once, [] { result = ares_library_init(ARES_LIB_INIT_ALL); });
	return result == ARES_SUCCESS ? B_OK : B_ERROR;
}


status_t
status_from_ares(int status)
{
	switch (status) {
		case ARES_SUCCESS:
			return B_OK;
		case ARES_ENODATA:
		case ARES_ENOTFOUND:
		case ARES_ESERVFAIL:
		case ARES_EREFUSED:
		case ARES_ECONNREFUSED:
		case ARES_ETIMEOUT:
		case ARES_EBADNAME:
		case ARES_EFORMERR:
		case ARES_EBADRESP:
		case ARES_ENONAME:
		case ARES_EOF:
			// "No such host" from the user's side, whether a server said the name
			// has no address or none could tell.
			return B_NAME_NOT_FOUND;
		case ARES_ENOMEM:
			return B_NO_MEMORY;
		case ARES_ECANCELLED:
		case ARES_EDESTRUCTION:
			return B_CANCELED;
		case ARES_EBADFAMILY:
		case ARES_EBADFLAGS:
		case ARES_EBADHINTS:
			return B_BAD_VALUE;
		default:
			return B_ERROR;
	}
}


bool
ends_with_ignoring_case(std::string_view text, std::string_view suffix)
{
	if (text.size() < suffix.size())
		return false;
	text = text.substr(text.size() - suffix.size());
	for (size_t i = 0; i < suffix.size(); i++) {
		if (tolower(static_cast<unsigned char>(text[i])) != suffix[i])
			return false;
	}
	return true;
}


// "localhost", "LocalHost." and "app.localhost" are the machine itself (RFC 6761).
bool
is_localhost(std::string_view host)
{
	if (!host.empty() && host.back() == '.')
		host.remove_suffix(1);
	return ends_with_ignoring_case(host, "localhost")
		&& (host.size() == 9 || host[host.size() - 10] == '.');
}


void
add_loopback(int family, uint16 port, std::vector<HostResolver::Address>& addresses)
{
	if (family == AF_UNSPEC || family == AF_INET6) {
		HostResolver::Address entry = {};
		auto* in6 = reinterpret_cast<sockaddr_in6*>(&entry.address);
		in6->sin6_family = AF_INET6;
		in6->sin6_port = htons(port);
		in6->sin6_addr = in6addr_loopback;
		entry.length = sizeof(sockaddr_in6);
		addresses.push_back(entry);
	}
	if (family == AF_UNSPEC || family == AF_INET) {
		HostResolver::Address entry = {};
		auto* in4 = reinterpret_cast<sockaddr_in*>(&entry.address);
		in4->sin_family = AF_INET;
		in4->sin_port = htons(port);
		in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		entry.length = sizeof(sockaddr_in);
		addresses.push_back(entry);
	}
}


// How long a server is given and how often it is asked, as glibc's resolver reads
// them: "options timeout:n attempts:n" in resolv.conf, then RES_OPTIONS, with
// glibc's defaults and limits. c-ares reads neither of the two itself.
struct Patience {
	int timeoutMilliseconds = 5000;
	int tries = 2;

	void Read(std::string_view options)
	{
		size_t start = 0;
		while (start < options.size()) {
			size_t end = options.find_first_of(" \t\r\n", start);
			if (end == std::string_view::npos)
				end = options.size();
			std::string_view option = options.substr(start, end - start);
			start = end + 1;
			auto number = [&](std::string_view name, int limit, int& value) {
				if (option.substr(0, name.size()) != name)
					return;
				int parsed = atoi(std::string(option.substr(name.size())).c_str());
				if (parsed >= 1)
					value = parsed > limit ? limit : parsed;
			};
			int seconds = timeoutMilliseconds / 1000;
			number("timeout:", 30, seconds);
			timeoutMilliseconds = seconds * 1000;
			number("attempts:", 5, tries);
		}
	}
};


Patience
read_patience(const char* resolvConf)
{
	Patience patience;
	std::ifstream file(resolvConf);
	std::string line;
	while (std::getline(file, line)) {
		if (line.compare(0, 7, "options") == 0 && line.size() > 7 && isspace(line[7]))
			patience.Read(std::string_view(line).substr(8));
	}
	if (const char* environment = getenv("RES_OPTIONS"))
		patience.Read(environment);
	return patience;
}


// The lookup's sockets are its own: no program this one starts inherits them.
int
configure_socket(ares_socket_t socket, int, void*)
{
	int flags = fcntl(socket, F_GETFD);
	if (flags != -1)
		fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
	return 0;
}


// The addresses the hosts file gives the name (in lower case): "address name
// [aliases...]" per line, "#" starting a comment. Read here rather than by c-ares, whose 1.18 both
// leaks and answers "localhost" itself when the file lacks it.
void
read_hosts_file(const char* path, std::string_view name, int family, uint16 port,
	std::vector<HostResolver::Address>& addresses)
{
	std::ifstream file(path);
	std::string line;
	while (std::getline(file, line)) {
		line = line.substr(0, line.find('#'));
		std::vector<std::string_view> words;
		std::string_view rest(line);
		while (!rest.empty()) {
			size_t start = rest.find_first_not_of(" \t\r");
			if (start == std::string_view::npos)
				break;
			rest.remove_prefix(start);
			size_t end = rest.find_first_of(" \t\r");
			words.push_back(rest.substr(0, end));
			rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
		}
		bool named = false;
		for (size_t i = 1; i < words.size() && !named; i++)
			named = words[i].size() == name.size() && ends_with_ignoring_case(words[i], name);
		if (words.size() < 2 || !named)
			continue;

		HostResolver::Address entry = {};
		std::string text(words[0]);
		auto* in4 = reinterpret_cast<sockaddr_in*>(&entry.address);
		auto* in6 = reinterpret_cast<sockaddr_in6*>(&entry.address);
		if ((family == AF_UNSPEC || family == AF_INET)
			&& inet_pton(AF_INET, text.c_str(), &in4->sin_addr) == 1) {
			in4->sin_family = AF_INET;
			in4->sin_port = htons(port);
			entry.length = sizeof(sockaddr_in);
		} else if ((family == AF_UNSPEC || family == AF_INET6)
			&& inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
			in6->sin6_family = AF_INET6;
			in6->sin6_port = htons(port);
			entry.length = sizeof(sockaddr_in6);
		} else
			continue;
		addresses.push_back(entry);
	}
}


struct ChannelDeleter {
	void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;


// What the lookup's callback leaves for the loop that waits for it.
struct Lookup {
	bool done = false;
	int status = ARES_SUCCESS;
	std::vector<HostResolver::Address>* addresses = nullptr;
};


void
lookup_done(void* cookie, int status, int, ares_addrinfo* result)
{
	Lookup* lookup = static_cast<Lookup*>(cookie);
	lookup->done = true;
	lookup->status = status;
	if (status == ARES_SUCCESS && result != nullptr) {
		for (const ares_addrinfo_node* node = result->nodes; node != nullptr;
			node = node->ai_next) {
			if ((node->ai_family != AF_INET && node->ai_family != AF_INET6)
				|| node->ai_addr == nullptr
				|| node->ai_addrlen > static_cast<ares_socklen_t>(sizeof(sockaddr_storage)))
				continue;
			HostResolver::Address entry = {};
			memcpy(&entry.address, node->ai_addr, node->ai_addrlen);
			entry.length = static_cast<socklen_t>(node->ai_addrlen);
			lookup->addresses->push_back(entry);
		}
	}
	if (result != nullptr)
		ares_freeaddrinfo(result);
}


// Runs the channel until the lookup is done or the interrupt is triggered.
status_t
drive(ares_channel channel, Lookup& lookup, const BNetworkInterrupt* interrupt)
{
	const int interruptDescriptor = interrupt != nullptr ? interrupt->Descriptor() : -1;
	while (!lookup.done) {
		if (interrupt != nullptr && interrupt->IsTriggered())
			return B_CANCELED;

		ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
		int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
		pollfd descriptors[ARES_GETSOCK_MAXNUM + 1];
		int count = 0;
		for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++) {
			short events = (ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0)
				| (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0);
			if (events != 0)
				descriptors[count++] = {sockets[i], events, 0};
		}
		const int socketCount = count;
		if (interruptDescriptor >= 0)
			descriptors[count++] = {interruptDescriptor, POLLIN, 0};

		timeval limit;
		const timeval* next = ares_timeout(channel, nullptr, &limit);
		int timeout = -1;
		if (next != nullptr) {
			timeout = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
			if (timeout < 0)
				timeout = 0;
		}
		if (poll(descriptors, static_cast<nfds_t>(count), timeout) < 0) {
			if (errno == EINTR)
				continue;
			return status_from_errno(errno);
		}
		if (interrupt != nullptr && interrupt->IsTriggered())
			return B_CANCELED;

		bool any = false;
		for (int i = 0; i < socketCount; i++) {
			const short happened = descriptors[i].revents;
			if (happened == 0)
				continue;
			any = true;
			const bool readable = (happened & (POLLIN | POLLERR | POLLHUP)) != 0;
			const bool writable = (happened & (POLLOUT | POLLERR | POLLHUP)) != 0;
			ares_process_fd(channel, readable ? descriptors[i].fd : ARES_SOCKET_BAD,
				writable ? descriptors[i].fd : ARES_SOCKET_BAD);
		}
		// Nothing to read or write: a timeout of c-ares' own is due.
		if (!any)
			ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
	}
	return B_OK;
}

} // namespace


status_t
HostResolver::Resolve(const char* host, uint16 port, int family,
	const BNetworkInterrupt* interrupt, std::vector<Address>& addresses)
{
	addresses.clear();
	if (host == nullptr || host[0] == '\0')
		return B_BAD_VALUE;
	if (interrupt != nullptr && interrupt->IsTriggered())
		return B_CANCELED;
	if (initialize_library() != B_OK)
		return B_ERROR;

	std::optional<Configuration> configuration;
	{
		std::scoped_lock lock(sConfigurationLock);
		configuration = sConfiguration;
	}

	std::string name(host);
	if (is_localhost(name)) {
		// The machine's own names go to the hosts file only, never to a server.
		if (name.back() == '.')
			name.pop_back();
		for (char& c : name)
			c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
		const char* hosts = "/etc/hosts";
		if (configuration && configuration->hostsFromEnvironment && getenv("CARES_HOSTS"))
			hosts = getenv("CARES_HOSTS");
		read_hosts_file(hosts, name, family, port, addresses);
		if (addresses.empty())
			add_loopback(family, port, addresses);
		return B_OK;
	}

	ares_options options = {};
	int mask = 0;
	const char* resolvConf = "/etc/resolv.conf";
	if (configuration && !configuration->resolvConf.IsEmpty()) {
		resolvConf = configuration->resolvConf.String();
		options.resolvconf_path = const_cast<char*>(resolvConf);
		mask |= ARES_OPT_RESOLVCONF;
	}
	const Patience patience = read_patience(resolvConf);
	options.timeout = patience.timeoutMilliseconds;
	options.tries = patience.tries;
	mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;

	ares_channel created = nullptr;
	int status = ares_init_options(&created, &options, mask);
	if (status != ARES_SUCCESS)
		return status == ARES_ENOMEM ? B_NO_MEMORY : B_ERROR;
	Channel channel(created);
	ares_set_socket_configure_callback(channel.get(), configure_socket, nullptr);
	if (configuration && !configuration->nameServers.IsEmpty()
		&& ares_set_servers_ports_csv(channel.get(), configuration->nameServers.String())
			!= ARES_SUCCESS)
		return B_ERROR;

	ares_addrinfo_hints hints = {};
	hints.ai_family = family;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;
	hints.ai_flags = ARES_AI_NUMERICSERV;
	if (configuration && configuration->hostsFromEnvironment)
		hints.ai_flags |= ARES_AI_ENVHOSTS;
	const std::string service = std::to_string(port);

	Lookup lookup;
	lookup.addresses = &addresses;
	ares_getaddrinfo(channel.get(), name.c_str(), service.c_str(), &hints, lookup_done, &lookup);
	status_t result = drive(channel.get(), lookup, interrupt);
	// Destroying the channel ends a lookup still running (its callback sees
	// ARES_EDESTRUCTION) and closes its sockets.
	channel.reset();
	if (result != B_OK) {
		addresses.clear();
		return result;
	}

	if (lookup.status != ARES_SUCCESS)
		return status_from_ares(lookup.status);
	return addresses.empty() ? B_NAME_NOT_FOUND : B_OK;
}


void
HostResolver::SetConfigurationForTesting(const Configuration* configuration)
{
	std::scoped_lock lock(sConfigurationLock);
	if (configuration != nullptr)
		sConfiguration = *configuration;
	else
		sConfiguration.reset();
}
