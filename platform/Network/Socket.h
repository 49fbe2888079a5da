// A TCP connection as a byte stream. Connect tries every address of the peer in
// turn and can be ended by a timeout or an interrupt; afterwards the descriptor is
// the caller's to switch to non-blocking mode. Writes never raise SIGPIPE.
#pragma once

#include <Network/NetworkAddress.h>
#include <Support/DataIO.h>

#include <atomic>
#include <cstddef>
#include <memory>

class BNetworkInterrupt;

class BSocket : public BDataIO {
public:
	BSocket() = default;
	BSocket(const BSocket&) = delete;
	BSocket& operator=(const BSocket&) = delete;
	// Closes the connection.
	~BSocket() override;

	// Drops a connection held before, then tries the peer's addresses in order
	// until one accepts. B_OK; B_BAD_VALUE for a peer without addresses;
	// B_TIMED_OUT once timeout microseconds have passed (B_INFINITE_TIMEOUT: no
	// limit); B_CANCELED as soon as the interrupt is triggered; otherwise the
	// -errno of the last address that failed (-ECONNREFUSED ...). A limit set
	// with SetTimeout() bounds the connect too, as it bounds a blocking connect()
	// through SO_SNDTIMEO. A connected socket is in blocking mode, with the
	// timeouts of SetTimeout().
	virtual status_t Connect(const BNetworkAddress& peer, bigtime_t timeout = B_INFINITE_TIMEOUT,
		const BNetworkInterrupt* interrupt = nullptr);
	// Shuts the connection down and closes it; again does nothing.
	virtual void Disconnect();
	bool IsConnected() const { return fSocket >= 0; }

	// The longest a connect or a blocking Read or Write waits (SO_RCVTIMEO,
	// SO_SNDTIMEO); such a wait that runs out gives B_TIMED_OUT. B_INFINITE_TIMEOUT or a value of 0 or
	// less: no limit. Kept for later connections.
	status_t SetTimeout(bigtime_t timeout);
	bigtime_t Timeout() const { return fTimeout; }

	// Byte counts, 0 at the end of data, or: B_WOULD_BLOCK (non-blocking and
	// nothing to do), B_TIMED_OUT, B_INTERRUPTED, -ENOTCONN when not connected, or
	// -errno (-EPIPE, -ECONNRESET ...).
	//
	// A connection whose reads keep finding more than the caller asked for reads
	// ahead: one recv of up to kReadAheadSize bytes into a buffer of the socket,
	// from which the following reads are served. Bytes held there are invisible
	// to poll(), so the socket then registers with wait_for_objects as holding
	// pending data. A connection that only ever carries a little never allocates
	// the buffer.
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;

	// The descriptor, or -1.
	int Socket() const { return fSocket; }
	// Bytes read ahead from the connection and not yet handed out.
	size_t ReadAheadBytes() const { return fReadAheadEnd - fReadAheadStart; }
	static constexpr size_t kReadAheadSize = 256 * 1024;

	// The address that accepted the connection.
	const BNetworkAddress& Peer() const { return fPeer; }
	// The system_time() at which the last connect established its TCP connection,
	// kept when a TLS handshake on top of it failed; 0 when it did not get there.
	bigtime_t ConnectTime() const { return fConnectTime; }

protected:
	// The TCP part of Connect, up to an absolute system_time() deadline.
	status_t _ConnectTcp(const BNetworkAddress& peer, bigtime_t deadline,
		const BNetworkInterrupt* interrupt);
	// Waits until the descriptor reports one of the poll() events, the deadline
	// passes (B_TIMED_OUT) or the interrupt is triggered (B_CANCELED).
	static status_t _WaitFor(int descriptor, short events, bigtime_t deadline,
		const BNetworkInterrupt* interrupt);
	// The status of a failed recv or send on this socket.
	status_t _StatusFromErrno(int error) const;
	static bigtime_t _DeadlineFrom(bigtime_t timeout);
	// The deadline of a connect with this timeout and that of SetTimeout().
	bigtime_t _ConnectDeadline(bigtime_t timeout) const;
	void _Close();

	int fSocket = -1;

private:
	void _ApplyTimeout();
	ssize_t _ReadAhead(void* buffer, size_t size);
	void _DropReadAhead();
	static bool _HasReadAhead(void* cookie);

	bigtime_t fTimeout = B_INFINITE_TIMEOUT;
	BNetworkAddress fPeer;
	bigtime_t fConnectTime = 0;

	std::unique_ptr<std::byte[]> fReadAhead;
	size_t fReadAheadStart = 0;
	size_t fReadAheadEnd = 0;
	// Mirrors whether bytes are held, for the check wait_for_objects runs.
	std::atomic<bool> fReadAheadHeld{false};
	// Reads in a row that were filled to the size asked for.
	int fFullReads = 0;
	// The descriptor carries limits set by _ApplyTimeout.
	bool fTimeoutsSet = false;
};
