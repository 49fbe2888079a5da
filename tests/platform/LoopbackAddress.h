// The loopback address of a family with a port, as the socket calls take it.
#pragma once

#include <Support/SupportDefs.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

inline sockaddr_storage
loopback(int family, uint16 port, socklen_t* length)
{
	sockaddr_storage address = {};
	if (family == AF_INET) {
		auto* in = reinterpret_cast<sockaddr_in*>(&address);
		in->sin_family = AF_INET;
		in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		in->sin_port = htons(port);
		*length = sizeof(sockaddr_in);
	} else {
		auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
		in6->sin6_family = AF_INET6;
		in6->sin6_addr = in6addr_loopback;
		in6->sin6_port = htons(port);
		*length = sizeof(sockaddr_in6);
	}
	return address;
}
