/*
 * Opens loopback listeners and then either fills their accept queues, so that further connects
 * hang, or starts an accept thread that gives each connection a number, a record, a script and a
 * thread of its own. The test's threads and the server's threads meet in fState: its lock guards
 * the scripts, records and counters, and its condition variable wakes the Wait functions when one
 * of them may be satisfied. The constructor sets up the TLS context, stop event and listeners
 * before it starts the accept thread, which uses them without the lock. Stop() undoes this in a
 * fixed order: flag and event first, then the accept thread, then the connection threads, and the
 * listeners last.
 */
#include "ScriptedServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace TestServers {

namespace {

// Empties the calling thread's OpenSSL error queue, oldest entry first, so a later failure does
// not report these entries again. Entries are joined with "; "; an empty queue gives "".
std::string
OpensslErrors()
{
	std::string text;
	unsigned long code;
	while ((code = ERR_get_error()) != 0) {
		char buffer[256];
		ERR_error_string_n(code, buffer, sizeof(buffer));
		text += text.empty() ? "" : "; ";
		text += buffer;
	}
	return text;
}


// Accept queue length and its maximum of a listening socket.
bool
BacklogIsFull(int listener)
{
	tcp_info info = {};
	socklen_t length = sizeof(info);
	if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
		throw std::runtime_error("getsockopt(TCP_INFO) failed: " + ErrnoText(errno));
	// For a listening socket Linux puts the queue length in tcpi_unacked and the backlog in
	// tcpi_sacked. The queue takes one connection more than the backlog, hence the strict
	// comparison: with backlog 0, one queued connection gives 1 > 0, which is full.
	return info.tcpi_unacked > info.tcpi_sacked;
}

}	// namespace


void
ScriptedServer::TlsContextDeleter::operator()(ssl_ctx_st* context) const
{
	SSL_CTX_free(context);
}


ScriptedServer::ScriptedServer()
	:
	ScriptedServer(Options())
{
}


ScriptedServer::ScriptedServer(Options options)
	:
	fFamily(options.family)
{
	fDefaultScript.ReadRequest().Close();

	// clientCaFile and tls12 are looked at only in this branch; on a plain server they have no
	// effect.
	if (options.tls) {
		fTlsContext.reset(SSL_CTX_new(TLS_server_method()));
		if (!fTlsContext)
			throw std::runtime_error("ScriptedServer: SSL_CTX_new failed: " + OpensslErrors());
		SSL_CTX* context = fTlsContext.get();
		// The checks stop at the first failure, so the error text belongs to that step. The last
		// one catches a key that loads but does not match the certificate.
		if (SSL_CTX_use_certificate_chain_file(context, options.tls->certificateFile.c_str()) != 1
			|| SSL_CTX_use_PrivateKey_file(context, options.tls->keyFile.c_str(),
				SSL_FILETYPE_PEM) != 1
			|| SSL_CTX_check_private_key(context) != 1) {
			throw std::runtime_error("ScriptedServer: cannot load " + options.tls->certificateFile
				+ " / " + options.tls->keyFile + ": " + OpensslErrors());
		}
		// Renegotiation with a HelloRequest exists only up to TLS 1.2.
		if (options.tls12)
			SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
		// Accepted sockets are non-blocking, so SSL_write can stop midway. These modes let it
		// report a part as written and let a retry pass the rest from another address.
		SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE
			| SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
		if (options.clientCaFile) {
			if (SSL_CTX_load_verify_locations(context, options.clientCaFile->c_str(), nullptr) != 1)
				throw std::runtime_error("ScriptedServer: cannot load " + *options.clientCaFile
					+ ": " + OpensslErrors());
			// SSL_VERIFY_PEER alone would still accept a client that sends no certificate; the
			// second flag makes that fail the handshake.
			SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
		}
	}

	// The counter starts at 0, so the event is unreadable until Stop() writes to it. Nobody reads
	// it back, so it then stays readable for every thread that polls it.
	fState.stopEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
	if (!fState.stopEvent)
		throw std::runtime_error("ScriptedServer: eventfd() failed: " + ErrnoText(errno));

	_Listen(options);
	if (options.receiveBuffer > 0) {
		// Accepted sockets take it over, and the window they offer follows it.
		for (const FileDescriptor& listener : fListeners) {
			::setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
				sizeof(options.receiveBuffer));
		}
	}
	if (options.acceptNothing)
		_FillBacklog();
	else
		fAcceptThread = std::thread(&ScriptedServer::_AcceptLoop, this);
}


// The threads use this object's members, and destroying a joinable std::thread ends the program,
// so they must be joined before the members go.
ScriptedServer::~ScriptedServer()
{
	Stop();
}


std::string
ScriptedServer::BaseUrl() const
{
	return BaseUrl(fFamily == Family::IPv6 ? "[::1]" : "127.0.0.1");
}


std::string
ScriptedServer::BaseUrl(std::string_view host) const
{
	return std::string(IsTls() ? "https://" : "http://") + std::string(host) + ":"
		+ std::to_string(fPort);
}


std::vector<std::string>
ScriptedServer::ListeningEndpoints() const
{
	std::vector<std::string> endpoints;
	for (const FileDescriptor& listener : fListeners)
		endpoints.push_back(LocalEndpoint(listener.Get()));
	return endpoints;
}


void
ScriptedServer::AddScript(ConnectionScript script)
{
	std::scoped_lock lock(fState.lock);
	fScripts.push_back(std::move(script));
}


void
ScriptedServer::SetDefaultScript(ConnectionScript script)
{
	std::scoped_lock lock(fState.lock);
	fDefaultScript = std::move(script);
}


size_t
ScriptedServer::ConnectionCount() const
{
	std::scoped_lock lock(fState.lock);
	return fConnectionCount;
}


bool
ScriptedServer::WaitForConnectionCount(size_t count, std::chrono::milliseconds timeout) const
{
	return WaitForConnectionCount(count, DeadlineIn(timeout));
}


bool
ScriptedServer::WaitForConnectionCount(size_t count, Deadline deadline) const
{
	std::unique_lock lock(fState.lock);
	// The test is "at least", since more connections may have arrived by the time the waiter
	// wakes. At the deadline the result is whatever the predicate says then.
	return fState.changed.wait_until(lock, deadline, [&] { return fConnectionCount >= count; });
}


std::string
ScriptedServer::WaitForRequest(size_t connectionIndex, std::chrono::milliseconds timeout) const
{
	return WaitForRequest(connectionIndex, DeadlineIn(timeout));
}


std::string
ScriptedServer::WaitForRequest(size_t connectionIndex, Deadline deadline) const
{
	std::unique_lock lock(fState.lock);
	bool arrived = fState.changed.wait_until(lock, deadline, [&] {
		// find() rather than operator[], which would create an empty record for a connection that
		// does not exist yet and keep Connection() from throwing for it.
		auto found = fState.records.find(connectionIndex);
		if (found == fState.records.end())
			return false;
		const ConnectionRecord& record = found->second;
		return record.requestComplete || record.peerClosed || record.ended;
	});
	if (!arrived) {
		throw std::runtime_error("ScriptedServer: no request on connection "
			+ std::to_string(connectionIndex) + " before the deadline");
	}
	// The record exists: the predicate found it and the lock has been held since.
	return fState.records[connectionIndex].request;
}


ConnectionRecord
ScriptedServer::WaitForConnectionEnd(size_t connectionIndex, std::chrono::milliseconds timeout) const
{
	return WaitForConnectionEnd(connectionIndex, DeadlineIn(timeout));
}


ConnectionRecord
ScriptedServer::WaitForConnectionEnd(size_t connectionIndex, Deadline deadline) const
{
	std::unique_lock lock(fState.lock);
	bool ended = fState.changed.wait_until(lock, deadline, [&] {
		auto found = fState.records.find(connectionIndex);
		return found != fState.records.end() && found->second.ended;
	});
	if (!ended) {
		throw std::runtime_error("ScriptedServer: connection " + std::to_string(connectionIndex)
			+ " did not end before the deadline");
	}
	return fState.records[connectionIndex];
}


ConnectionRecord
ScriptedServer::Connection(size_t connectionIndex) const
{
	std::scoped_lock lock(fState.lock);
	return fState.records.at(connectionIndex);
}


void
ScriptedServer::Release(size_t connectionIndex)
{
	{
		std::scoped_lock lock(fState.lock);
		fState.releases[connectionIndex]++;
	}
	fState.changed.notify_all();
}


void
ScriptedServer::Discard(size_t connectionIndex, size_t bytes)
{
	{
		std::scoped_lock lock(fState.lock);
		// Replaces a count that was not taken yet: Discard(0, 100) followed by Discard(0, 50)
		// leaves 50, whereas Release() calls add up.
		fState.discards[connectionIndex] = bytes;
	}
	fState.changed.notify_all();
}


void
ScriptedServer::Stop()
{
	if (fStopped)
		return;
	{
		// Set under the lock, so a waiter cannot test the flag, miss the change and then sleep
		// through the notification.
		std::scoped_lock lock(fState.lock);
		fState.stopping = true;
	}
	uint64_t one = 1;
	if (::write(fState.stopEvent.Get(), &one, sizeof(one)) != sizeof(one)) {
		// The event is non-blocking and never read, so this cannot fail short of
		// a closed descriptor; the condition variable still wakes every waiter.
	}
	fState.changed.notify_all();

	if (fAcceptThread.joinable())
		fAcceptThread.join();
	// The accept thread is gone, so nothing adds threads any more.
	std::vector<std::thread> threads;
	{
		// The threads are moved out and joined without the lock, because connection threads take
		// it to update their records and would otherwise never finish.
		std::scoped_lock lock(fState.lock);
		threads.swap(fConnectionThreads);
	}
	for (std::thread& thread : threads)
		thread.join();
	fListeners.clear();
	fBacklogFillers.clear();
	fStopped = true;
}


void
ScriptedServer::_Listen(const Options& options)
{
	int backlog = options.acceptNothing ? 0 : 128;
	switch (options.family) {
		case Family::IPv4:
			for (int attempt = 0; fListeners.empty(); attempt++) {
				FileDescriptor four = ListenOn("127.0.0.1", 0, backlog);
				bool taken = false;
				fClosedOnIPv6 = CloseOnIPv6(LocalPort(four.Get()), taken);
				if (taken && attempt < 50)
					continue;
				fListeners.push_back(std::move(four));
			}
			fListenerAddresses = {"127.0.0.1"};
			break;
		case Family::IPv6:
			fListeners.push_back(ListenOn("::1", 0, backlog));
			fListenerAddresses = {"::1"};
			break;
		case Family::Both:
			// The port chosen for ::1 must also be free on 127.0.0.1. Only EADDRINUSE is worth
			// another round, at most 50 times; other errors go to the caller. The IPv4 listener is
			// stored first to match fListenerAddresses.
			for (int attempt = 0; fListeners.empty(); attempt++) {
				FileDescriptor six = ListenOn("::1", 0, backlog);
				int error = 0;
				try {
					FileDescriptor four = ListenOn("127.0.0.1", LocalPort(six.Get()), backlog, &error);
					fListeners.push_back(std::move(four));
					fListeners.push_back(std::move(six));
					fListenerAddresses = {"127.0.0.1", "::1"};
				} catch (const std::runtime_error&) {
					if (error != EADDRINUSE || attempt >= 50)
						throw;
				}
			}
			break;
	}
	fPort = LocalPort(fListeners.front().Get());
}


void
ScriptedServer::_FillBacklog()
{
	// A listener with backlog 0 queues one connection; a connection that finds the
	// queue full gets its SYN dropped, so its connect hangs. The kernel reports
	// the queue length of a listener in TCP_INFO, which tells when it is full.
	for (size_t i = 0; i < fListeners.size(); i++) {
		const FileDescriptor& listener = fListeners[i];
		const std::string& address = fListenerAddresses[i];
		Deadline deadline = DeadlineIn(kDefaultTimeout);
		while (!BacklogIsFull(listener.Get())) {
			if (Clock::now() > deadline)
				throw std::runtime_error("ScriptedServer: cannot fill the listen backlog");
			int error = 0;
			FileDescriptor filler = TryConnect(address, fPort, deadline, error);
			if (!filler) {
				throw std::runtime_error("ScriptedServer: filling the backlog: connect failed: "
					+ ErrnoText(error));
			}
			fBacklogFillers.push_back(std::move(filler));
			// The connection enters the accept queue when the server side has the
			// final ACK, which may be a moment after connect() returned.
			Deadline queued = DeadlineIn(std::chrono::milliseconds(500));
			// Connecting again too early could hit a queue that has filled meanwhile, and that
			// connect would hang until the deadline.
			while (!BacklogIsFull(listener.Get()) && Clock::now() < queued) {
				// poll() ignores a negative descriptor, so this just sleeps for a millisecond.
				pollfd none = {-1, 0, 0};
				::poll(&none, 0, 1);
			}
		}
	}
}


void
ScriptedServer::_AcceptLoop()
{
	// OpenSSL writes with write(), which raises SIGPIPE when a client is gone.
	// Blocked on the server's threads (connection threads inherit the mask), it
	// never reaches the test's threads or kills the test.
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &set, nullptr);

	std::vector<pollfd> entries;
	for (const FileDescriptor& listener : fListeners)
		entries.push_back({listener.Get(), POLLIN, 0});
	entries.push_back({fState.stopEvent.Get(), POLLIN, 0});

	while (true) {
		for (pollfd& entry : entries)
			entry.revents = 0;
		int result = ::poll(entries.data(), entries.size(), -1);
		if (result < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		// Looked at before the listeners, so a stop wins over connections that became ready in the
		// same poll.
		if (entries.back().revents != 0)
			return;
		for (size_t i = 0; i + 1 < entries.size(); i++) {
			if (entries[i].revents == 0)
				continue;
			// An accepted socket does not inherit the listener's non-blocking flag on Linux, so it
			// is asked for here. A failed accept, such as a client that already left, just leads
			// back to poll().
			int fd = ::accept4(entries[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (fd >= 0)
				_StartConnection(FileDescriptor(fd));
		}
	}
}


void
ScriptedServer::_StartConnection(FileDescriptor socket)
{
	std::scoped_lock lock(fState.lock);
	// Stop() may have set the flag after poll() returned; returning here closes the socket.
	if (fState.stopping)
		return;
	size_t index = fConnectionCount++;
	fState.records[index] = ConnectionRecord();
	// The default is copied because later connections need it too, while a queued script is used
	// once and can be moved.
	ConnectionScript script = fDefaultScript;
	if (!fScripts.empty()) {
		script = std::move(fScripts.front());
		fScripts.pop_front();
	}
	auto connection = std::make_shared<ScriptedConnection>(std::move(socket),
		fTlsContext.get(), fState, index);
	// The lambda shares ownership of the connection, which keeps it alive until its thread is done
	// with it. The record already exists when the thread starts.
	fConnectionThreads.emplace_back([connection, script = std::move(script)] {
		connection->Run(script);
	});
	fState.changed.notify_all();
}

}	// namespace TestServers
