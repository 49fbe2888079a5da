// The ceiling of a plain HTTP download on loopback: one GET with
// "Connection: close" on a blocking socket, then recv() into a 256 KiB buffer
// until the server closes. No parsing beyond finding the end of the header.
//
//   bench-recv HOST PORT PATH EXPECTED_BODY_BYTES
//
// Prints {"ok":..,"body_bytes":..,"recv_calls":..}; exit status 1 when the body
// size is not the expected one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = 256 * 1024;


class Descriptor {
public:
	explicit Descriptor(int fd) : fFd(fd) {}
	Descriptor(const Descriptor&) = delete;
	Descriptor& operator=(const Descriptor&) = delete;
	~Descriptor()
	{
		if (fFd >= 0)
			close(fFd);
	}

	int Get() const { return fFd; }

private:
	int fFd;
};

} // namespace


int
main(int argc, char** argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: bench-recv HOST PORT PATH EXPECTED_BODY_BYTES\n");
		return 1;
	}
	const char* host = argv[1];
	const int port = atoi(argv[2]);
	const std::string path = argv[3];
	const long long expected = strtoll(argv[4], nullptr, 10);

	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<uint16_t>(port));
	if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
		fprintf(stderr, "bench-recv: %s is not an IPv4 address\n", host);
		return 1;
	}
	Descriptor socket(::socket(AF_INET, SOCK_STREAM, 0));
	if (socket.Get() < 0
		|| connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		fprintf(stderr, "bench-recv: connect: %s\n", strerror(errno));
		return 1;
	}

	const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":"
		+ std::to_string(port) + "\r\nConnection: close\r\n\r\n";
	if (send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL)
			!= static_cast<ssize_t>(request.size())) {
		fprintf(stderr, "bench-recv: send: %s\n", strerror(errno));
		return 1;
	}

	std::vector<char> buffer(kBufferSize);
	std::string head;
	bool inBody = false;
	long long total = 0;
	long long headerBytes = 0;
	long long calls = 0;
	for (;;) {
		ssize_t received = recv(socket.Get(), buffer.data(), buffer.size(), 0);
		calls++;
		if (received < 0 && errno == EINTR)
			continue;
		if (received < 0) {
			fprintf(stderr, "bench-recv: recv: %s\n", strerror(errno));
			return 1;
		}
		if (received == 0)
			break;
		total += received;
		if (!inBody) {
			// The header is small; it comes in the first read or two.
			head.append(buffer.data(), std::min<size_t>(received, 65536));
			size_t end = head.find("\r\n\r\n");
			if (end != std::string::npos) {
				inBody = true;
				headerBytes = static_cast<long long>(end + 4);
			}
		}
	}
	const long long body = inBody ? total - headerBytes : 0;
	const bool ok = inBody && head.compare(0, 12, "HTTP/1.1 200") == 0 && body == expected;
	printf("{\"ok\":%s,\"body_bytes\":%lld,\"recv_calls\":%lld}\n", ok ? "true" : "false",
		body, calls);
	return ok ? 0 : 1;
}
