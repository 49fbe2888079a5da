#include "Socket.h"

#include <Kernel/Deadline.h>
#include <Kernel/OS.h>
#include <Network/NetworkInterrupt.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A descriptor being connected: closed unless it is handed over.
class PendingDescriptor {
public:
	explicit PendingDescriptor(int descriptor) : fDescriptor(descriptor) {}
	PendingDescriptor(const PendingDescriptor&) = delete;
	PendingDescriptor& operator=(const PendingDescriptor&) = delete;
	~PendingDescriptor()
	{
		if (fDescriptor >= 0)
			close(fDescriptor);
	}

	int Get() const { return fDescriptor; }
	int Release()
	{
		int descriptor = fDescriptor;
		fDescriptor = -1;
		return descriptor;
	}

private:
	int fDescriptor;
};


bool
has_no_limit(bigtime_t timeout)
{
	return timeout == B_INFINITE_TIMEOUT || timeout <= 0;
}

} // namespace


BSocket::~BSocket()
{
	_Close();
}


status_t
BSocket::Connect(const BNetworkAddress& peer, bigtime_t timeout,
	const BNetworkInterrupt* interrupt)
{
	Disconnect();
	return _ConnectTcp(peer, _ConnectDeadline(timeout), interrupt);
}


void
BSocket::Disconnect()
{
	_Close();
}


status_t
BSocket::SetTimeout(bigtime_t timeout)
{
	fTimeout = timeout;
	if (fSocket >= 0)
		_ApplyTimeout();
	return B_OK;
}


namespace {

// Reads filled to the brim in a row before a connection starts to read ahead: a
// short response never gets the buffer, a long one gets it after a few steps.
constexpr int kFullReadsBeforeReadAhead = 2;

} // namespace


ssize_t
BSocket::Read(void* buffer, size_t size)
{
	if (fSocket < 0)
		return -ENOTCONN;
	if (size == 0)
		return 0;
	if (fReadAhead || (size < kReadAheadSize / 4 && fFullReads >= kFullReadsBeforeReadAhead))
		return _ReadAhead(buffer, size);

	ssize_t bytesRead = recv(fSocket, buffer, size, 0);
	if (bytesRead < 0)
		return _StatusFromErrno(errno);
	fFullReads = static_cast<size_t>(bytesRead) == size ? fFullReads + 1 : 0;
	return bytesRead;
}


// Serves the read from the bytes held, refilling them with one recv when none are
// left. What a refill brings is handed out before any error or the end of the
// data, which the next refill then reports.
ssize_t
BSocket::_ReadAhead(void* buffer, size_t size)
{
	if (!fReadAhead) {
		fReadAhead.reset(new std::byte[kReadAheadSize]);
		register_pending_data_check(fSocket, &BSocket::_HasReadAhead, this);
	}
	if (fReadAheadStart == fReadAheadEnd) {
		// A read as large as the buffer gains nothing from going through it.
		if (size >= kReadAheadSize) {
			ssize_t bytesRead = recv(fSocket, buffer, size, 0);
			return bytesRead >= 0 ? bytesRead : _StatusFromErrno(errno);
		}
		ssize_t bytesRead = recv(fSocket, fReadAhead.get(), kReadAheadSize, 0);
		if (bytesRead <= 0)
			return bytesRead == 0 ? 0 : _StatusFromErrno(errno);
		fReadAheadStart = 0;
		fReadAheadEnd = static_cast<size_t>(bytesRead);
	}
	const size_t count = std::min(size, fReadAheadEnd - fReadAheadStart);
	std::memcpy(buffer, fReadAhead.get() + fReadAheadStart, count);
	fReadAheadStart += count;
	fReadAheadHeld.store(fReadAheadStart < fReadAheadEnd, std::memory_order_release);
	return static_cast<ssize_t>(count);
}


/*static*/ bool
BSocket::_HasReadAhead(void* cookie)
{
	return static_cast<const BSocket*>(cookie)->fReadAheadHeld.load(std::memory_order_acquire);
}


void
BSocket::_DropReadAhead()
{
	if (fReadAhead) {
		unregister_pending_data_check(fSocket);
		fReadAhead.reset();
	}
	fReadAheadStart = fReadAheadEnd = 0;
	fReadAheadHeld.store(false, std::memory_order_release);
	fFullReads = 0;
}


ssize_t
BSocket::Write(const void* buffer, size_t size)
{
	if (fSocket < 0)
		return -ENOTCONN;
	if (size == 0)
		return 0;
	// MSG_NOSIGNAL: a peer that has gone gives EPIPE here, not a SIGPIPE that
	// ends the program.
	ssize_t bytesWritten = send(fSocket, buffer, size, MSG_NOSIGNAL);
	return bytesWritten >= 0 ? bytesWritten : _StatusFromErrno(errno);
}


status_t
BSocket::_ConnectTcp(const BNetworkAddress& peer, bigtime_t deadline,
	const BNetworkInterrupt* interrupt)
{
	fConnectTime = 0;
	if (peer.IsEmpty())
		return B_BAD_VALUE;

	status_t status = B_ERROR;
	for (int32 i = 0; i < peer.CountAddresses(); i++) {
		if (interrupt != nullptr && interrupt->IsTriggered())
			return B_CANCELED;

		PendingDescriptor descriptor(socket(peer.Family(i),
			SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
		if (descriptor.Get() < 0) {
			status = status_from_errno(errno);
			continue;
		}

		if (connect(descriptor.Get(), peer.Address(i), peer.Length(i)) != 0) {
			if (errno != EINPROGRESS && errno != EINTR) {
				status = status_from_errno(errno);
				continue;
			}
			status = _WaitFor(descriptor.Get(), POLLOUT, deadline, interrupt);
			if (status == B_CANCELED || status == B_TIMED_OUT)
				return status;
			if (status != B_OK)
				continue;
			int error = 0;
			socklen_t length = sizeof(error);
			if (getsockopt(descriptor.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
				error = errno;
			if (error != 0) {
				status = status_from_errno(error);
				continue;
			}
		}

		// Connected: hand over in blocking mode, as a fresh socket would be. Its
		// only status flag is the O_NONBLOCK it was made with, so no F_GETFL is
		// needed to clear it.
		if (fcntl(descriptor.Get(), F_SETFL, 0) != 0) {
			status = status_from_errno(errno);
			continue;
		}
		// Small header and body writes go out at once instead of waiting for the
		// peer's delayed acknowledgement.
		int one = 1;
		setsockopt(descriptor.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

		fSocket = descriptor.Release();
		fTimeoutsSet = false;
		fPeer.SetTo(peer.Address(i), peer.Length(i));
		fConnectTime = system_time();
		_ApplyTimeout();
		return B_OK;
	}
	return status;
}


status_t
BSocket::_WaitFor(int descriptor, short events, bigtime_t deadline,
	const BNetworkInterrupt* interrupt)
{
	const int interruptDescriptor = interrupt != nullptr ? interrupt->Descriptor() : -1;
	while (true) {
		if (interrupt != nullptr && interrupt->IsTriggered())
			return B_CANCELED;
		pollfd descriptors[2] = {
			{descriptor, events, 0},
			{interruptDescriptor, POLLIN, 0},
		};
		int count = poll(descriptors, interruptDescriptor >= 0 ? 2 : 1, poll_timeout(deadline));
		if (count < 0) {
			if (errno == EINTR)
				continue;
			return status_from_errno(errno);
		}
		if (interrupt != nullptr && interrupt->IsTriggered())
			return B_CANCELED;
		if ((descriptors[0].revents & (events | POLLERR | POLLHUP | POLLNVAL)) != 0)
			return (descriptors[0].revents & POLLNVAL) != 0 ? B_BAD_VALUE : B_OK;
		if (deadline != B_INFINITE_TIMEOUT && system_time() >= deadline)
			return B_TIMED_OUT;
	}
}


status_t
BSocket::_StatusFromErrno(int error) const
{
	switch (error) {
		case EAGAIN:
#if EWOULDBLOCK != EAGAIN
		case EWOULDBLOCK:
#endif
		{
			// A blocking socket only gives EAGAIN when its SO_RCVTIMEO or
			// SO_SNDTIMEO ran out.
			int flags = fSocket >= 0 ? fcntl(fSocket, F_GETFL, 0) : -1;
			if (flags != -1 && (flags & O_NONBLOCK) == 0)
				return B_TIMED_OUT;
			return B_WOULD_BLOCK;
		}
		case EINTR:
			return B_INTERRUPTED;
		default:
			return status_from_errno(error);
	}
}


bigtime_t
BSocket::_DeadlineFrom(bigtime_t timeout)
{
	if (timeout == B_INFINITE_TIMEOUT)
		return B_INFINITE_TIMEOUT;
	bigtime_t now = system_time();
	if (timeout <= 0)
		return now;
	return timeout >= B_INFINITE_TIMEOUT - now ? B_INFINITE_TIMEOUT : now + timeout;
}


bigtime_t
BSocket::_ConnectDeadline(bigtime_t timeout) const
{
	bigtime_t deadline = _DeadlineFrom(timeout);
	if (!has_no_limit(fTimeout))
		deadline = std::min(deadline, _DeadlineFrom(fTimeout));
	return deadline;
}


void
BSocket::_Close()
{
	if (fSocket < 0)
		return;
	// Before the descriptor goes: its number may be given to another socket at once.
	_DropReadAhead();
	shutdown(fSocket, SHUT_RDWR);
	close(fSocket);
	fSocket = -1;
	fPeer.Unset();
}


void
BSocket::_ApplyTimeout()
{
	// A fresh descriptor has no limits: without one to set or to take back,
	// there is nothing to tell the kernel.
	if (has_no_limit(fTimeout) && !fTimeoutsSet)
		return;
	timeval value = {};
	if (!has_no_limit(fTimeout)) {
		// An all-zero timeval means no limit, which is why limits of 0 or less
		// are taken as none.
		value.tv_sec = static_cast<time_t>(fTimeout / 1000000);
		value.tv_usec = static_cast<suseconds_t>(fTimeout % 1000000);
	}
	setsockopt(fSocket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
	setsockopt(fSocket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
	fTimeoutsSet = !has_no_limit(fTimeout);
}
