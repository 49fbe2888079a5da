/*
 * Runs a TLS client session over a connected TCP descriptor, with OpenSSL doing its input and
 * output through a small custom BIO. _Handshake() creates fSsl, ties it to fBio and, once the peer
 * is accepted, registers the connection as a possible holder of decrypted bytes. Read() and
 * Write() then drive OpenSSL, whose calls come back into the BIO callbacks; these leave the errno
 * and the end of data in fBio, and SSL_get_error() together with fBio decides the status returned.
 * fBio.lastErrno is zeroed before each of these calls, so a nonzero value belongs to the current
 * one. _FreeSsl() has to run while the descriptor is still open.
 */
#include "SecureSocket.h"

#include <Kernel/OS.h>
#include <Network/NetworkInterrupt.h>
#include <Network/TlsContext.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

// --- The socket BIO --------------------------------------------------------------
// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the peer
// has gone. This one sends with MSG_NOSIGNAL, and keeps the errno of its last
// failure, which SSL_get_error() does not carry.

using BioState = BSecureSocket::BioState;


int
bio_write(BIO* bio, const char* data, int length)
{
	BioState* state = static_cast<BioState*>(BIO_get_data(bio));
	// SSL_get_error() looks at the retry flags to tell "try again" from a failure, so a flag left
	// from an earlier call would make a dead connection look merely busy.
	BIO_clear_retry_flags(bio);
	ssize_t sent = send(state->descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL);
	if (sent >= 0)
		return static_cast<int>(sent);
	state->lastErrno = errno;
	if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
		BIO_set_retry_write(bio);
	return -1;
}


int
bio_read(BIO* bio, char* data, int length)
{
	BioState* state = static_cast<BioState*>(BIO_get_data(bio));
	BIO_clear_retry_flags(bio);
	ssize_t received = recv(state->descriptor, data, static_cast<size_t>(length), 0);
	if (received > 0)
		return static_cast<int>(received);
	// The end of data sets neither a retry flag nor lastErrno. Read() relies on that: an errno of
	// 0 together with endOfData means the peer closed, not that recv() failed.
	if (received == 0) {
		state->endOfData = true;
		return 0;
	}
	state->lastErrno = errno;
	if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
		BIO_set_retry_read(bio);
	return -1;
}


int
bio_puts(BIO* bio, const char* text)
{
	return bio_write(bio, text, static_cast<int>(strlen(text)));
}


long
bio_ctrl(BIO* bio, int command, long, void*)
{
	switch (command) {
		// OpenSSL flushes the BIO during the handshake and takes 0 as a failure. Nothing is
		// buffered here, so there is nothing to do but report success.
		case BIO_CTRL_FLUSH:
			return 1;
		case BIO_CTRL_EOF:
			// What lets OpenSSL tell an end of data without close_notify from
			// other failures.
			return static_cast<BioState*>(BIO_get_data(bio))->endOfData ? 1 : 0;
		default:
			return 0;
	}
}


int
bio_create(BIO* bio)
{
	// Stays uninitialised, and so unusable for reads and writes, until _Handshake() has attached
	// the BioState that the callbacks dereference.
	BIO_set_init(bio, 0);
	return 1;
}


int
bio_destroy(BIO*)
{
	// The descriptor belongs to the socket.
	return 1;
}


const BIO_METHOD*
socket_bio_method()
{
	// Built once, on first use, and shared by all connections; the static's initialisation is
	// thread-safe. If creation fails the null is kept, and each later handshake fails with
	// B_TLS_ERROR.
	static BIO_METHOD* method = [] {
		BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
			"brevan socket");
		if (created != nullptr) {
			BIO_meth_set_write(created, bio_write);
			BIO_meth_set_read(created, bio_read);
			BIO_meth_set_puts(created, bio_puts);
			BIO_meth_set_ctrl(created, bio_ctrl);
			BIO_meth_set_create(created, bio_create);
			BIO_meth_set_destroy(created, bio_destroy);
		}
		return created;
	}();
	return method;
}


BString
first_error_text(const char* fallback)
{
	// Peeks at the oldest queued error, the one nearest the cause, and leaves the queue as it is.
	// The fallback serves when OpenSSL recorded nothing.
	unsigned long code = ERR_peek_error();
	if (code == 0)
		return BString(fallback);
	const char* reason = ERR_reason_error_string(code);
	if (reason != nullptr)
		return BString(reason);
	char text[256];
	ERR_error_string_n(code, text, sizeof(text));
	return BString(text);
}


bool
is_ip_literal(const char* host)
{
	// Sized for IPv6, which also holds the 4 bytes of an IPv4 address. An IPv6 address in brackets
	// is not accepted by inet_pton() and counts as a host name.
	unsigned char address[sizeof(in6_addr)];
	return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}


const char*
timeout_or_cancel_text(status_t status)
{
	return status == B_CANCELED ? "TLS handshake canceled"
		: status == B_TIMED_OUT ? "TLS handshake timed out"
		: status_text(status);
}

} // namespace


BSecureSocket::~BSecureSocket()
{
	// Done here because the base destructor closes the descriptor afterwards, and close_notify can
	// only be sent before that.
	_FreeSsl();
}


status_t
BSecureSocket::Connect(const BNetworkAddress& peer, bigtime_t timeout,
	const BNetworkInterrupt* interrupt)
{
	Disconnect();
	fErrorText.MakeEmpty();
	fConnectionInfo.reset();
	// One absolute deadline for both stages: with a timeout of 10 s and a TCP connect that takes 4
	// s, the handshake has 6 s left.
	const bigtime_t deadline = _ConnectDeadline(timeout);
	status_t status = _ConnectTcp(peer, deadline, interrupt);
	if (status == B_OK) {
		// The certificate must name the host as the user wrote it.
		BString host = peer.HostName();
		if (host.IsEmpty())
			host = Peer().ToString(0, false);
		status = _Handshake(host, deadline, interrupt);
	}
	// Also frees a half-built fSsl. fErrorText and fConnectionInfo survive this, so the caller can
	// still ask why the connect failed.
	if (status != B_OK)
		Disconnect();
	return status;
}


void
BSecureSocket::SetContext(std::shared_ptr<TlsContext> context)
{
	// Takes effect at the next handshake. A session already running keeps its own reference to the
	// OpenSSL context it was made from.
	fContext = std::move(context);
}


status_t
BSecureSocket::StartTls(const char* hostName, bigtime_t timeout,
	const BNetworkInterrupt* interrupt)
{
	fErrorText.MakeEmpty();
	fConnectionInfo.reset();
	if (fSocket < 0)
		return -ENOTCONN;
	if (fSsl != nullptr)
		return B_NOT_ALLOWED;
	// A null name becomes an empty one, which _Handshake() refuses before it sends anything.
	status_t status = _Handshake(BString(hostName != nullptr ? hostName : ""),
		_ConnectDeadline(timeout), interrupt);
	// Handshake bytes may already have gone out, so the stream cannot go back to carrying clear
	// text; the connection is closed on any failure.
	if (status != B_OK)
		Disconnect();
	return status;
}


void
BSecureSocket::Disconnect()
{
	_FreeSsl();
	BSocket::Disconnect();
}


ssize_t
BSecureSocket::Read(void* buffer, size_t size)
{
	if (fSsl == nullptr)
		return -ENOTCONN;
	if (size == 0 || fEndOfData)
		return 0;

	// SSL_get_error needs an empty error queue before the call. Clearing one
	// walks all its slots; looking at it is cheap, and it is nearly always empty.
	if (ERR_peek_error() != 0)
		ERR_clear_error();
	fBio.lastErrno = 0;
	fWaitEvent = 0;
	// SSL_read() takes an int, so a larger request is cut to INT_MAX and ends as a short read.
	int bytesRead = SSL_read(fSsl, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
	if (bytesRead > 0) {
		// If a record of 16384 bytes arrives and the caller asks for 1000, OpenSSL keeps 15384.
		// poll() on the socket does not show those, so the count has to be refreshed after each
		// read.
		_UpdatePending();
		return bytesRead;
	}
	// Has to follow the SSL call directly, on the same thread, since it judges by the state that
	// call left behind.
	int error = SSL_get_error(fSsl, bytesRead);
	_UpdatePending();
	if (error == SSL_ERROR_ZERO_RETURN) {
		fEndOfData = true;
		return 0;
	}
	// A close without close_notify shows up in two forms: as a protocol error with its own reason
	// code, or as a system call failure without an errno after the BIO saw the end of data.
	if ((error == SSL_ERROR_SSL
			&& ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
		|| (error == SSL_ERROR_SYSCALL && fBio.lastErrno == 0 && fBio.endOfData)) {
		// The peer closed its side without close_notify: the end of the data.
		fFatal = true;
		// Later reads return 0 at once without entering OpenSSL, while fFatal keeps _FreeSsl()
		// from sending a close_notify into the broken session.
		fEndOfData = true;
		fEndedWithoutCloseNotify = true;
		fErrorText = "TLS peer closed the connection without close_notify";
		return 0;
	}
	return _Failure(error, "TLS read failed: ");
}


ssize_t
BSecureSocket::Write(const void* buffer, size_t size)
{
	if (fSsl == nullptr)
		return -ENOTCONN;
	if (size == 0)
		return 0;

	ERR_clear_error();
	fBio.lastErrno = 0;
	fWaitEvent = 0;
	// After B_WOULD_BLOCK the caller has to come back with the same data, because OpenSSL may
	// already have encrypted part of it into a pending record.
	int bytesWritten = SSL_write(fSsl, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
	if (bytesWritten > 0)
		return bytesWritten;
	int error = SSL_get_error(fSsl, bytesWritten);
	if (error == SSL_ERROR_ZERO_RETURN) {
		// The peer has closed the TLS session: nothing more gets through.
		fErrorText = "TLS peer has closed the connection";
		return -EPIPE;
	}
	return _Failure(error, "TLS write failed: ");
}


status_t
BSecureSocket::_Handshake(BString host, bigtime_t deadline, const BNetworkInterrupt* interrupt)
{
	if (host.IsEmpty()) {
		fErrorText = "TLS: no host name to check the certificate against";
		return B_TLS_ERROR;
	}
	// A local copy keeps the context alive through the handshake and leaves fContext null when the
	// default is used, so the next handshake asks for the default again.
	std::shared_ptr<TlsContext> context = fContext;
	if (!context) {
		status_t status;
		context = TlsContext::Default(&status, &fErrorText);
		if (!context)
			return B_TLS_ERROR;
	}
	fSsl = SSL_new(context->Context());
	if (fSsl == nullptr)
		fErrorText = first_error_text("cannot create the TLS connection");
	fPeerVerified = context->VerifiesPeer();
	fVerificationText.MakeEmpty();
	const BIO_METHOD* method = socket_bio_method();
	BIO* bio = fSsl != nullptr && method != nullptr ? BIO_new(method) : nullptr;
	if (bio == nullptr) {
		if (fErrorText.IsEmpty())
			fErrorText = first_error_text("cannot set up the TLS connection");
		return B_TLS_ERROR;
	}
	// The BIO keeps a pointer to this member, which works because a socket cannot be copied and so
	// fBio stays where it is for the life of fSsl.
	fBio = BioState{fSocket, 0, false};
	BIO_set_data(bio, &fBio);
	BIO_set_init(bio, 1);
	// Passing the same BIO for reading and writing hands over its single reference; from here
	// SSL_free() releases it.
	SSL_set_bio(fSsl, bio, bio);

	// An address literal is checked against the certificate's IP entries and
	// sends no SNI.
	if (is_ip_literal(host.String())) {
		if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(fSsl), host.String()) != 1) {
			fErrorText = "TLS: cannot check the peer's address";
			return B_TLS_ERROR;
		}
	} else if (SSL_set_tlsext_host_name(fSsl, host.String()) != 1
		|| SSL_set1_host(fSsl, host.String()) != 1) {
		fErrorText = BString("TLS: cannot check the host name ") << host;
		return B_TLS_ERROR;
	}
	SSL_set_connect_state(fSsl);

	// The handshake runs non-blocking, so it can wait on the interrupt too.
	const int flags = fcntl(fSocket, F_GETFL, 0);
	if (flags == -1 || fcntl(fSocket, F_SETFL, flags | O_NONBLOCK) != 0) {
		fErrorText = status_text(status_from_errno(errno));
		return status_from_errno(errno);
	}

	while (true) {
		ERR_clear_error();
		fBio.lastErrno = 0;
		int result = SSL_connect(fSsl);
		if (result == 1)
			break;
		int error = SSL_get_error(fSsl, result);
		if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
			// The wait follows what OpenSSL needs, not what the handshake seems to be doing. The
			// loop then calls SSL_connect() again, which resumes where it stopped.
			status_t status = _WaitFor(fSocket, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
				deadline, interrupt);
			if (status != B_OK) {
				fErrorText = timeout_or_cancel_text(status);
				return status;
			}
			continue;
		}

		fFatal = true;
		long verifyResult = SSL_get_verify_result(fSsl);
		// Tells a refused certificate from other failures. With a context that does not verify, a
		// bad verify result is not the cause, so the error is reported as a plain handshake
		// failure.
		if (fPeerVerified && verifyResult != X509_V_OK) {
			_KeepConnectionInfo();
			fErrorText = BString("TLS certificate verification failed: ")
				<< X509_verify_cert_error_string(verifyResult);
			return B_TLS_VERIFY_FAILED;
		}
		// Called for its text alone. A reset connection, for instance, would give -ECONNRESET
		// here, but the handshake reports B_TLS_ERROR and leaves the detail to ErrorText().
		_Failure(error, "TLS handshake failed: ");
		return B_TLS_ERROR;
	}

	// Gives back the mode the caller had. In blocking mode the limits of SetTimeout() govern
	// Read() and Write() again.
	if (fcntl(fSocket, F_SETFL, flags) != 0) {
		fErrorText = status_text(status_from_errno(errno));
		return status_from_errno(errno);
	}
	if (!fPeerVerified) {
		// The checks ran all the same; what they found is for the user to read.
		long verifyResult = SSL_get_verify_result(fSsl);
		if (verifyResult != X509_V_OK)
			fVerificationText = X509_verify_cert_error_string(verifyResult);
	}
	fHandshakeDone = true;
	_KeepConnectionInfo();
	_UpdatePending();
	// Last, so that a wait cannot ask about a session that is still being set up. The registration
	// holds a bare pointer to this object, which _FreeSsl() takes back.
	register_pending_data_check(fSocket, &BSecureSocket::_HasPendingData, this);
	return B_OK;
}


void
BSecureSocket::_KeepConnectionInfo()
{
	fConnectionInfo = read_tls_connection_info(fSsl);
	// Taken now: a refused peer is disconnected before the caller can ask.
	fConnectionInfo->peer = Peer().ToString();
}


ssize_t
BSecureSocket::_Failure(int sslError, const char* what)
{
	switch (sslError) {
		case SSL_ERROR_WANT_READ:
		case SSL_ERROR_WANT_WRITE:
			// fBio.lastErrno is EAGAIN or EINTR, or 0 when OpenSSL only wants
			// another round.
			fWaitEvent = sslError == SSL_ERROR_WANT_READ ? B_EVENT_READ : B_EVENT_WRITE;
			// On a blocking socket EAGAIN means that the time limit ran out and becomes
			// B_TIMED_OUT; on a non-blocking one it becomes B_WOULD_BLOCK. EINTR gives
			// B_INTERRUPTED.
			return fBio.lastErrno != 0 ? _StatusFromErrno(fBio.lastErrno) : B_WOULD_BLOCK;
		case SSL_ERROR_SYSCALL:
			// OpenSSL forbids SSL_shutdown() after a failure of this kind, and _FreeSsl() checks
			// the flag for that.
			fFatal = true;
			if (fBio.lastErrno != 0) {
				fErrorText = BString(what) << strerror(fBio.lastErrno);
				return status_from_errno(fBio.lastErrno);
			}
			fErrorText = BString(what) << first_error_text("the peer closed the connection");
			return B_TLS_ERROR;
		default:
			fFatal = true;
			fErrorText = BString(what) << first_error_text("unknown TLS error");
			return B_TLS_ERROR;
	}
}


void
BSecureSocket::_UpdatePending()
{
	// The release store pairs with the acquire load in PendingBytes(), since the check for pending
	// data may run on another thread.
	fPendingBytes.store(fSsl != nullptr ? SSL_pending(fSsl) : 0, std::memory_order_release);
}


void
BSecureSocket::_FreeSsl()
{
	if (fSsl == nullptr)
		return;
	// Must come before the descriptor is closed: its number can be reused at once, and the check
	// would then belong to a stranger's socket.
	if (fSocket >= 0)
		unregister_pending_data_check(fSocket);
	if (fHandshakeDone && !fFatal && fSocket >= 0) {
		// One close_notify, never waiting: the socket closes right after.
		int flags = fcntl(fSocket, F_GETFL, 0);
		if (flags != -1)
			fcntl(fSocket, F_SETFL, flags | O_NONBLOCK);
		ERR_clear_error();
		SSL_shutdown(fSsl);
	}
	SSL_free(fSsl);
	// The error queue belongs to the thread, so leftovers from this session could be blamed on the
	// next one.
	ERR_clear_error();
	fSsl = nullptr;
	fBio = BioState();
	fPendingBytes.store(0, std::memory_order_release);
	// Back to the state of a new object. EndedWithoutCloseNotify(), PeerVerified() and
	// VerificationText() therefore have to be asked before Disconnect().
	fHandshakeDone = false;
	fFatal = false;
	fEndOfData = false;
	fEndedWithoutCloseNotify = false;
	fWaitEvent = 0;
	fPeerVerified = true;
	fVerificationText.MakeEmpty();
}


bool
BSecureSocket::_HasPendingData(void* cookie)
{
	return static_cast<const BSecureSocket*>(cookie)->PendingBytes() > 0;
}
