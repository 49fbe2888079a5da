/*
 * Plays a script of steps against one accepted client socket, with or without TLS, and records
 * what the client did. Run performs the handshake, carries out the steps in order and closes the
 * socket; a step that returns Outcome::End skips the rest. The step methods rest on _Read, _Send
 * and _WaitIo, which expect a non-blocking socket: they try first and poll only when the call
 * would block. The state shared with other threads holds the records, releases, discards and stop
 * flag under one lock, with a condition variable for changes. Polls watch stopEvent and condition
 * waits check stopping, so a stop interrupts either kind.
 */
#include "ScriptedConnection.h"

#include "Loopback.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

namespace TestServers {

namespace {

// A closing connection reads on what the client still sends, until the client
// closes, nothing came for kDrainIdle, or kDrainTime is over: close() with
// unread bytes would reset the connection, which can destroy the response on
// its way to the client.
constexpr std::chrono::milliseconds kDrainIdle{250};
constexpr std::chrono::milliseconds kDrainTime{2000};
// Larger Content-Length values are read as 0: a test never sends that much.
constexpr size_t kMaxRequestBody = size_t(1) << 30;


// Empties the thread's OpenSSL error queue into the text. When the queue is empty, only the
// operation and the error number remain.
std::string
TlsErrorText(const char* operation, int sslError)
{
	std::string text = std::string(operation) + " failed (SSL error "
		+ std::to_string(sslError) + ")";
	unsigned long code;
	while ((code = ERR_get_error()) != 0) {
		char buffer[256];
		ERR_error_string_n(code, buffer, sizeof(buffer));
		text += ": ";
		text += buffer;
	}
	return text;
}


// The value of the first Content-Length field of a request head (names compared
// ignoring case, value trimmed), or 0 when there is none or it is no number.
size_t
ContentLength(std::string_view head)
{
	size_t position = 0;
	while (position < head.size()) {
		size_t end = head.find("\r\n", position);
		// The caller passes the head without its final CR LF CR LF, so the last line has no
		// terminator and runs to the end.
		if (end == std::string_view::npos)
			end = head.size();
		std::string_view line = head.substr(position, end - position);
		position = end + 2;
		size_t colon = line.find(':');
		// Skips lines without a colon, such as the request line "GET / HTTP/1.1".
		if (colon == std::string_view::npos)
			continue;
		std::string name(line.substr(0, colon));
		std::transform(name.begin(), name.end(), name.begin(),
			[](unsigned char c) { return std::tolower(c); });
		if (name != "content-length")
			continue;
		std::string_view value = line.substr(colon + 1);
		while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
			value.remove_prefix(1);
		while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
			value.remove_suffix(1);
		// Twelve digits at most, checked before any arithmetic, so the sum cannot overflow a
		// 64-bit size_t. A longer value counts as 0, as does one above kMaxRequestBody, such as
		// 1073741825.
		if (value.empty() || value.size() > 12)
			return 0;
		size_t length = 0;
		for (char c : value) {
			if (c < '0' || c > '9')
				return 0;
			length = length * 10 + static_cast<size_t>(c - '0');
		}
		return length <= kMaxRequestBody ? length : 0;
	}
	return 0;
}


// A SIGPIPE raised by OpenSSL's write() on this thread (blocked here) is taken
// back, so it never stays pending.
void
DiscardPendingSigpipe()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGPIPE);
	timespec zero = {0, 0};
	while (::sigtimedwait(&set, nullptr, &zero) > 0) {
	}
}

}	// namespace


// A null tlsContext means a plain connection. fTlsRequested is kept apart from fTls so that a
// failed SSL_new ends the connection in _Handshake instead of letting the script run unencrypted.
// The state is held by reference and must outlive this object.
ScriptedConnection::ScriptedConnection(FileDescriptor socket, ssl_ctx_st* tlsContext,
	ScriptedServerState& state, size_t index)
	:
	fSocket(std::move(socket)),
	fTlsRequested(tlsContext != nullptr),
	fState(state),
	fIndex(index)
{
	// Without Nagle's delay a small send leaves at once, so the pieces and pauses of a script are
	// not merged while earlier data waits for its acknowledgement.
	int one = 1;
	::setsockopt(fSocket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	if (tlsContext != nullptr) {
		fTls = SSL_new(tlsContext);
		if (fTls != nullptr)
			SSL_set_fd(fTls, fSocket.Get());
	}
}


ScriptedConnection::~ScriptedConnection()
{
	// SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, and closing it stays
	// with fSocket.
	if (fTls != nullptr)
		SSL_free(fTls);
}


void
ScriptedConnection::Run(const ConnectionScript& script)
{
	// closed means that no further step may run. A failed handshake sets it before the first step,
	// so the script is skipped and the socket closed without a close_notify.
	bool closed = fTlsRequested && !_Handshake();

	using Kind = ConnectionScript::StepKind;
	const std::vector<ConnectionScript::Step>& steps = script.Steps();
	for (size_t i = 0; i < steps.size() && !closed; i++) {
		const ConnectionScript::Step& step = steps[i];
		switch (step.kind) {
			case Kind::Send:
				closed = _Send(step.bytes) == Outcome::End;
				break;
			case Kind::Pause:
				closed = !_Sleep(step.duration);
				break;
			case Kind::ReadRequest:
				closed = _ReadRequest() == Outcome::End;
				break;
			case Kind::Hold:
				closed = !_WaitForRelease();
				break;
			case Kind::WaitForClose:
				closed = _WaitForClose(false) == Outcome::End;
				break;
			case Kind::WaitForCloseRaw:
				closed = _WaitForClose(true) == Outcome::End;
				break;
			case Kind::KeyUpdate:
				closed = _KeyUpdate() == Outcome::End;
				break;
			case Kind::Renegotiate:
				closed = _Renegotiate() == Outcome::End;
				break;
			case Kind::FinishHandshake:
				closed = _FinishHandshake() == Outcome::End;
				break;
			case Kind::DiscardRaw:
				closed = _DiscardRaw() == Outcome::End;
				break;
			case Kind::Close:
				_Close(true);
				closed = true;
				break;
			case Kind::CloseWithoutNotify:
				_Close(false);
				closed = true;
				break;
			case Kind::Reset:
				_Reset();
				closed = true;
				break;
			case Kind::NeverAnswer:
				_WaitForStop();
				closed = true;
				break;
		}
	}
	// A script that runs out of steps without a closing one ends like Kind::Close.
	if (!closed)
		_Close(true);

	// Closes the socket for the paths that did not go through _Close or _Reset. ended is recorded
	// only after this, so whoever waits for it finds the connection finished.
	fSocket.Reset();
	_Record([](ConnectionRecord& record) { record.ended = true; });
}


// Returns false when the script must not run. A stop during the handshake leaves tlsError unset,
// unlike a handshake that failed.
bool
ScriptedConnection::_Handshake()
{
	if (fTls == nullptr) {
		_Record([](ConnectionRecord& record) { record.tlsError = "SSL_new failed"; });
		return false;
	}
	while (true) {
		ERR_clear_error();
		int result = SSL_accept(fTls);
		if (result == 1)
			break;
		int error = SSL_get_error(fTls, result);
		if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
			if (!_WaitIo(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
				return false;
			continue;
		}
		DiscardPendingSigpipe();
		// Built before _Record, so the shared lock is held only for the assignment.
		std::string text = TlsErrorText("SSL_accept", error);
		_Record([&](ConnectionRecord& record) { record.tlsError = text; });
		return false;
	}
	// Null when the client showed no certificate. The get1 call returns a reference of its own,
	// which has to be freed here.
	if (X509* client = SSL_get1_peer_certificate(fTls)) {
		char subject[256] = "";
		X509_NAME_oneline(X509_get_subject_name(client), subject, sizeof(subject));
		X509_free(client);
		std::string text(subject);
		_Record([&](ConnectionRecord& record) { record.clientSubject = text; });
	}
	const char* name = SSL_get_servername(fTls, TLSEXT_NAMETYPE_host_name);
	if (name != nullptr) {
		std::string serverName(name);
		_Record([&](ConnectionRecord& record) { record.serverName = serverName; });
	}
	return true;
}


// Loops until all bytes are handed over, since either kind of write may take only a part. A stop
// ends it without a mark, while a write error is recorded as peerClosed.
ScriptedConnection::Outcome
ScriptedConnection::_Send(const std::string& bytes)
{
	size_t sent = 0;
	while (sent < bytes.size()) {
		size_t left = bytes.size() - sent;
		if (fTls != nullptr) {
			ERR_clear_error();
			// OpenSSL wants a write that would block repeated with the same arguments. sent does
			// not move in that case, so the next round passes the same pointer and length. The cap
			// keeps the length within an int.
			int result = SSL_write(fTls, bytes.data() + sent,
				static_cast<int>(std::min<size_t>(left, 1 << 30)));
			if (result > 0) {
				sent += static_cast<size_t>(result);
				continue;
			}
			int error = SSL_get_error(fTls, result);
			if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
				if (!_WaitIo(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
					return Outcome::End;
				continue;
			}
			DiscardPendingSigpipe();
		} else {
			ssize_t result = ::send(fSocket.Get(), bytes.data() + sent, left, MSG_NOSIGNAL);
			if (result >= 0) {
				sent += static_cast<size_t>(result);
				continue;
			}
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN || errno == EWOULDBLOCK) {
				if (!_WaitIo(POLLOUT))
					return Outcome::End;
				continue;
			}
		}
		_Record([](ConnectionRecord& record) { record.peerClosed = true; });
		return Outcome::End;
	}
	return Outcome::Continue;
}


ScriptedConnection::Outcome
ScriptedConnection::_ReadRequest()
{
	while (true) {
		size_t headEnd = fInput.find("\r\n\r\n");
		if (headEnd != std::string::npos) {
			// For "POST / HTTP/1.1" with the single field "Content-Length: 5", headEnd is 34, so
			// 34 + 4 + 5 = 43 bytes are needed. Until they are there, the loop reads on.
			size_t needed = headEnd + 4 + ContentLength(std::string_view(fInput).substr(0, headEnd));
			if (fInput.size() >= needed) {
				// Bytes past this request stay in fInput for the next ReadRequest step, so
				// pipelined requests are taken one at a time. The record appends them all to one
				// string.
				std::string request = fInput.substr(0, needed);
				fInput.erase(0, needed);
				_Record([&](ConnectionRecord& record) {
					record.request += request;
					record.requestComplete = true;
				});
				return Outcome::Continue;
			}
		}

		switch (_Read(fInput)) {
			case ReadResult::Data:
				break;
			case ReadResult::EndOfData: {
				// The client ended its side early; what came is the request. The
				// script goes on: a half-closed client can still read the answer.
				std::string partial = std::move(fInput);
				fInput.clear();
				_Record([&](ConnectionRecord& record) {
					record.request += partial;
					record.peerClosed = true;
				});
				return Outcome::Continue;
			}
			case ReadResult::Failed: {
				// A stop or a broken connection: the part that came is still recorded, without
				// requestComplete, and the script ends.
				std::string partial = std::move(fInput);
				fInput.clear();
				_Record([&](ConnectionRecord& record) { record.request += partial; });
				return Outcome::End;
			}
		}
	}
}


// SSL_key_update only schedules the message, which goes out with later TLS input or output. The
// REQUESTED form asks the client to update its keys too. On a plain connection, or where the
// protocol has no key updates, the step fails and ends the script.
ScriptedConnection::Outcome
ScriptedConnection::_KeyUpdate()
{
	if (fTls == nullptr || SSL_key_update(fTls, SSL_KEY_UPDATE_REQUESTED) != 1) {
		_Record([](ConnectionRecord& record) { record.tlsError = "SSL_key_update failed"; });
		return Outcome::End;
	}
	return Outcome::Continue;
}


ScriptedConnection::Outcome
ScriptedConnection::_Renegotiate()
{
	// A server's handshake call only sends the HelloRequest; the client's answer
	// is read by the steps that follow.
	while (fTls != nullptr && SSL_renegotiate(fTls) == 1) {
		ERR_clear_error();
		int result = SSL_do_handshake(fTls);
		if (result == 1) {
			_Record([](ConnectionRecord& record) { record.helloRequests++; });
			return Outcome::Continue;
		}
		int error = SSL_get_error(fTls, result);
		if (error != SSL_ERROR_WANT_WRITE || !_WaitIo(POLLOUT))
			break;
	}
	_Record([](ConnectionRecord& record) { record.tlsError = "SSL_renegotiate failed"; });
	return Outcome::End;
}


ScriptedConnection::Outcome
ScriptedConnection::_FinishHandshake()
{
	// Reading drives the handshake the client starts; peeking leaves any data
	// for later steps. The renegotiation stays pending until it is done.
	while (fTls != nullptr) {
		// With no renegotiation pending the step is done without touching the socket.
		if (SSL_renegotiate_pending(fTls) == 0)
			return Outcome::Continue;
		ERR_clear_error();
		char byte;
		int result = SSL_peek(fTls, &byte, 1);
		int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(fTls, result);
		// Checked again before looking at the error: the peek may complete the handshake and still
		// report WANT_READ because no application data has come. Data that arrives while the
		// handshake is still pending counts as a failure.
		if (SSL_renegotiate_pending(fTls) == 0)
			return Outcome::Continue;
		if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
			|| !_WaitIo(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
			break;
	}
	DiscardPendingSigpipe();
	_Record([](ConnectionRecord& record) { record.tlsError = "the new handshake failed"; });
	return Outcome::End;
}


// Waits until a byte count is set for this connection, then reads that many bytes from the socket
// past the TLS layer. The entry is erased, so each such step needs a new one; a count of 0 lets
// the script go on at once.
ScriptedConnection::Outcome
ScriptedConnection::_DiscardRaw()
{
	size_t left = 0;
	{
		// The lock ends with this block, because _Read can call _Record, which takes it again.
		std::unique_lock lock(fState.lock);
		fState.changed.wait(lock, [this] {
			return fState.stopping || fState.discards.count(fIndex) != 0;
		});
		if (fState.stopping)
			return Outcome::End;
		left = fState.discards[fIndex];
		fState.discards.erase(fIndex);
	}
	while (left > 0) {
		// Never more than is left: the bytes after it belong to TLS.
		std::string discarded;
		// One read takes at most its buffer of 16384 bytes: a count of 20000 leaves 3616 for the
		// next round.
		if (_Read(discarded, true, left) != ReadResult::Data)
			return Outcome::End;
		left -= discarded.size();
	}
	return Outcome::Continue;
}


// Throws away what the client sends until its data ends. With TLS decoding a close_notify is such
// an end; in raw mode it is just more bytes, and only the end of the TCP stream counts.
ScriptedConnection::Outcome
ScriptedConnection::_WaitForClose(bool raw)
{
	while (true) {
		std::string discarded;
		switch (_Read(discarded, raw)) {
			case ReadResult::Data:
				break;
			case ReadResult::EndOfData:
				_Record([](ConnectionRecord& record) { record.peerClosed = true; });
				return Outcome::Continue;
			case ReadResult::Failed:
				return Outcome::End;
		}
	}
}


bool
ScriptedConnection::_Sleep(std::chrono::milliseconds duration)
{
	std::unique_lock lock(fState.lock);
	// wait_for returns the predicate's value, so this is true after the full duration and false on
	// a stop. Other changes to the state wake the wait but do not shorten it.
	return !fState.changed.wait_for(lock, duration, [this] { return fState.stopping; });
}


bool
ScriptedConnection::_WaitForRelease()
{
	std::unique_lock lock(fState.lock);
	fState.changed.wait(lock, [this] {
		return fState.stopping || fState.releases[fIndex] > 0;
	});
	if (fState.stopping)
		return false;
	// Releases are counted, so one given before the script reaches its Hold is not lost, and two
	// let two Holds pass.
	fState.releases[fIndex]--;
	return true;
}


void
ScriptedConnection::_WaitForStop()
{
	std::unique_lock lock(fState.lock);
	fState.changed.wait(lock, [this] { return fState.stopping; });
}


// The order matters: close_notify, then the end of the write side, then the drain, then close. The
// drain reads the socket directly, so on TLS the bytes are dropped undecoded.
void
ScriptedConnection::_Close(bool notify)
{
	if (fTls != nullptr && notify) {
		// Send close_notify; the client's own close_notify is not waited for.
		for (int attempt = 0; attempt < 100; attempt++) {
			ERR_clear_error();
			int result = SSL_shutdown(fTls);
			// 0 means that the close_notify is out but the client's has not come, which is enough
			// here.
			if (result >= 0)
				break;
			int error = SSL_get_error(fTls, result);
			if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
				break;
			if (!_WaitIo(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
				break;
		}
		DiscardPendingSigpipe();
	}
	::shutdown(fSocket.Get(), SHUT_WR);

	Deadline deadline = DeadlineIn(kDrainTime);
	char buffer[4096];
	while (true) {
		ssize_t result = ::recv(fSocket.Get(), buffer, sizeof(buffer), 0);
		if (result == 0)
			break;
		if (result > 0)
			continue;
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			break;
		pollfd entries[2] = {{fSocket.Get(), POLLIN, 0}, {fState.stopEvent.Get(), POLLIN, 0}};
		// Waits for the shorter of the two limits: with 100 ms of kDrainTime left it is 100 ms,
		// otherwise 250. stopEvent ends the drain early.
		int ready = ::poll(entries, 2, std::min(PollTimeout(deadline), PollTimeout(DeadlineIn(kDrainIdle))));
		if (ready == 0 || (ready < 0 && errno != EINTR) || entries[1].revents != 0)
			break;
	}
	fSocket.Reset();
}


void
ScriptedConnection::_Reset()
{
	// Lingering switched on with zero seconds makes the close send a reset and drop data not yet
	// delivered.
	linger option = {1, 0};
	::setsockopt(fSocket.Get(), SOL_SOCKET, SO_LINGER, &option, sizeof(option));
	fSocket.Reset();
}


// Appends at least one byte and returns Data, or reports how reading ended; Failed also covers a
// stop. limit applies only to reads directly from the socket, since the TLS branch ignores it.
// Recording an EndOfData is left to the caller.
ScriptedConnection::ReadResult
ScriptedConnection::_Read(std::string& into, bool raw, size_t limit)
{
	char buffer[16384];
	while (true) {
		if (fTls != nullptr && !raw) {
			ERR_clear_error();
			int result = SSL_read(fTls, buffer, sizeof(buffer));
			if (result > 0) {
				into.append(buffer, static_cast<size_t>(result));
				return ReadResult::Data;
			}
			int error = SSL_get_error(fTls, result);
			// A TLS read can also need to write, for handshake messages for example, so the wait
			// follows the direction OpenSSL asks for.
			if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
				if (!_WaitIo(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
					return ReadResult::Failed;
				continue;
			}
			DiscardPendingSigpipe();
			if (error == SSL_ERROR_ZERO_RETURN)
				return ReadResult::EndOfData;
			// A client that closes without close_notify ends its data all the same.
			int savedErrno = errno;
			bool unexpectedEof = error == SSL_ERROR_SSL
				&& ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
			if ((error == SSL_ERROR_SYSCALL && savedErrno != ECONNRESET) || unexpectedEof)
				return ReadResult::EndOfData;
			_Record([](ConnectionRecord& record) { record.peerClosed = true; });
			return ReadResult::Failed;
		}

		ssize_t result = ::recv(fSocket.Get(), buffer, std::min(sizeof(buffer), limit), 0);
		if (result > 0) {
			into.append(buffer, static_cast<size_t>(result));
			return ReadResult::Data;
		}
		if (result == 0)
			return ReadResult::EndOfData;
		if (errno == EINTR)
			continue;
		if (errno == EAGAIN || errno == EWOULDBLOCK) {
			if (!_WaitIo(POLLIN))
				return ReadResult::Failed;
			continue;
		}
		_Record([](ConnectionRecord& record) { record.peerClosed = true; });
		return ReadResult::Failed;
	}
}


// Waits without a time limit until the socket is ready, or returns false on a stop. The condition
// variable cannot wake a poll, hence the separate stopEvent, which is only polled here and not
// read.
bool
ScriptedConnection::_WaitIo(short events)
{
	while (true) {
		pollfd entries[2] = {{fSocket.Get(), events, 0}, {fState.stopEvent.Get(), POLLIN, 0}};
		int result = ::poll(entries, 2, -1);
		if (result < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		// Tested first, so a stop wins even when the socket is ready too.
		if (entries[1].revents != 0)
			return false;
		// Error and hang-up flags count as ready as well; the caller's repeated call then meets
		// the actual error.
		if (entries[0].revents != 0)
			return true;
	}
}


// change runs with the shared lock held, so it must be short and must not call _Record or wait on
// the state. The notification comes after unlocking, so a woken thread does not run straight into
// the held lock.
void
ScriptedConnection::_Record(const std::function<void(ConnectionRecord&)>& change)
{
	{
		std::scoped_lock lock(fState.lock);
		change(fState.records[fIndex]);
	}
	fState.changed.notify_all();
}

}	// namespace TestServers
