// A TLS client connection (OpenSSL 3) over a BSocket. The peer must show a
// certificate that the system's trust store vouches for (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), or the store of a TlsContext given instead, and
// that names the host it was reached by. Connect,
// handshake included, can be ended by its timeout or an interrupt. Bytes that
// OpenSSL has decrypted but not yet handed out are reported readable to
// wait_for_objects, so a reader with a small buffer never stalls.
#pragma once

#include <Network/Socket.h>
#include <Network/TlsConnectionInfo.h>

#include <atomic>
#include <memory>
#include <optional>

struct ssl_st;
class TlsContext;

class BSecureSocket : public BSocket {
public:
	BSecureSocket() = default;
	~BSecureSocket() override;

	// The TCP connect of BSocket, then the handshake within the same timeout.
	// Besides the statuses of BSocket::Connect: B_TLS_VERIFY_FAILED when the
	// certificate is refused (expired, unknown issuer, another host ...),
	// B_TLS_ERROR for any other failure of the handshake; ErrorText() says why.
	status_t Connect(const BNetworkAddress& peer, bigtime_t timeout = B_INFINITE_TIMEOUT,
		const BNetworkInterrupt* interrupt = nullptr) override;
	// Sends close_notify when the session is sound, then closes.
	void Disconnect() override;

	// The trust, client certificate and verification of the connections that
	// follow; null (the start) is TlsContext::Default().
	void SetContext(std::shared_ptr<TlsContext> context);
	// The handshake alone, on a connection that BSocket::Connect() opened and
	// that has carried bytes in the clear until now (a proxy's CONNECT): the
	// peer's certificate must name hostName. The statuses of Connect().
	status_t StartTls(const char* hostName, bigtime_t timeout = B_INFINITE_TIMEOUT,
		const BNetworkInterrupt* interrupt = nullptr);
	// After a handshake with a context that does not verify the peer: false,
	// and VerificationText() says what verification would have found ("" when
	// the certificate would have passed). True for every verified connection.
	bool PeerVerified() const { return fPeerVerified; }
	const char* VerificationText() const { return fVerificationText.String(); }

	// As BSocket's. 0 at a clean close (close_notify), and also when the peer
	// just closed the connection without it: many servers do so. A caller whose
	// data has no end of its own (a body that runs until the close) asks
	// EndedWithoutCloseNotify() whether that end can be trusted. B_WOULD_BLOCK
	// when OpenSSL wants the socket to be readable or writable first;
	// B_TLS_ERROR for a TLS failure (ErrorText()).
	ssize_t Read(void* buffer, size_t size) override;
	ssize_t Write(const void* buffer, size_t size) override;

	// What went wrong last in TLS, for the user: "TLS certificate verification
	// failed: certificate has expired" ...; empty when nothing did, and after a
	// failure of the TCP connect, whose status says it all.
	const char* ErrorText() const { return fErrorText.String(); }
	bool EndedWithoutCloseNotify() const { return fEndedWithoutCloseNotify; }
	// What the last Read or Write that gave B_WOULD_BLOCK waits for: B_EVENT_READ
	// or B_EVENT_WRITE, which need not be what the call does. A read that must
	// send a handshake message first (the peer renegotiates) waits for room to
	// write, a write in the middle of that handshake for data. 0 after any other
	// result.
	uint16 WaitEvent() const { return fWaitEvent; }

	// What the last handshake agreed on and the chain the peer presented, once it
	// got that far: kept when the chain was refused and after Disconnect(), so
	// that a refusal can show what was refused. Null otherwise.
	const BTlsConnectionInfo* ConnectionInfo() const
	{
		return fConnectionInfo ? &*fConnectionInfo : nullptr;
	}

	// Bytes decrypted and waiting to be read.
	int32 PendingBytes() const { return fPendingBytes.load(std::memory_order_acquire); }

	// State of the socket's BIO, shared with the callbacks that OpenSSL calls.
	struct BioState {
		int descriptor = -1;
		int lastErrno = 0;
		bool endOfData = false;
	};

private:
	status_t _Handshake(BString host, bigtime_t deadline, const BNetworkInterrupt* interrupt);
	// The status for an SSL call that failed with sslError, with ErrorText set.
	ssize_t _Failure(int sslError, const char* what);
	void _UpdatePending();
	void _KeepConnectionInfo();
	void _FreeSsl();
	static bool _HasPendingData(void* cookie);

	std::shared_ptr<TlsContext> fContext;
	ssl_st* fSsl = nullptr;
	BioState fBio;
	std::atomic<int32> fPendingBytes{0};
	bool fHandshakeDone = false;
	bool fFatal = false;
	bool fEndOfData = false;
	bool fEndedWithoutCloseNotify = false;
	uint16 fWaitEvent = 0;
	bool fPeerVerified = true;
	BString fErrorText;
	BString fVerificationText;
	std::optional<BTlsConnectionInfo> fConnectionInfo;
};
