// TLS client connections against a small OpenSSL server on a thread of the test:
// verification of the peer (trusted, self-signed, expired, another host), SNI,
// interrupts and timeouts of the handshake, the ends of the data, writes to a
// peer that has gone, writes retried from a moved buffer, and decrypted bytes
// that poll() cannot see.
#include <Kernel/OS.h>
#include <Network/NetworkAddress.h>
#include <Network/NetworkInterrupt.h>
#include <Network/SecureSocket.h>

#include "LoopbackAddress.h"
#include "Loopback.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- Certificates, made by the openssl command for this run ------------------------

struct Certificates {
	std::string directory;
	std::string ca;           // the trusted CA
	std::string key;          // the key of the CA-signed certificates
	std::string good;         // localhost, 127.0.0.1 and ::1, signed by the CA
	std::string expired;      // the same names, validity ended
	std::string wrongHost;    // wrong.example only, signed by the CA
	std::string selfSigned;   // localhost, signed by its own key
	std::string selfSignedKey;
	std::string emptyTrust;   // a trust store without any certificate
	bool made = false;
};


bool
run(const std::string& command)
{
	return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}


Certificates
make_certificates()
{
	Certificates c;
	char pattern[] = "/tmp/brevan-tls-XXXXXX";
	if (mkdtemp(pattern) == nullptr)
		return c;
	c.directory = pattern;
	const std::string d = c.directory + "/";
	c.ca = d + "ca.pem";
	c.key = d + "server.key";
	c.good = d + "good.pem";
	c.expired = d + "expired.pem";
	c.wrongHost = d + "wrong-host.pem";
	c.selfSigned = d + "self-signed.pem";
	c.selfSignedKey = d + "self-signed.key";
	c.emptyTrust = d + "empty.pem";

	const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
	std::ofstream(d + "good.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n";
	std::ofstream(d + "wrong.ext") << "subjectAltName=DNS:wrong.example\n";
	std::ofstream(c.emptyTrust).flush();
	auto sign = [&](const std::string& out, const std::string& ext, const char* days) {
		return run("openssl x509 -req -in " + d + "server.csr -CA " + c.ca + " -CAkey " + d
			+ "ca.key -CAcreateserial -days " + days + " -extfile " + d + ext + " -out " + out);
	};
	c.made = run("openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + c.ca
			+ " -days 30 -subj '/CN=Brevan Test CA'")
		&& run("openssl req" + ec + " -keyout " + c.key + " -out " + d
			+ "server.csr -subj /CN=localhost")
		&& sign(c.good, "good.ext", "30")
		&& sign(c.expired, "good.ext", "-1")
		&& sign(c.wrongHost, "wrong.ext", "30")
		&& run("openssl req -x509" + ec + " -keyout " + c.selfSignedKey + " -out " + c.selfSigned
			+ " -days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
	return c;
}


class SecureSocketTest : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		sCertificates = make_certificates();
		setenv("SSL_CERT_FILE", sCertificates.ca.c_str(), 1);
	}

	static void TearDownTestSuite()
	{
		if (!sCertificates.directory.empty())
			run("rm -rf " + sCertificates.directory);
	}

	void SetUp() override
	{
		ASSERT_TRUE(sCertificates.made) << "the openssl command could not make the certificates";
		// A SIGPIPE would end the test process: it must never come.
		std::signal(SIGPIPE, SIG_DFL);
	}

	static inline Certificates sCertificates;
};


// --- Peers -------------------------------------------------------------------------------

// A listening socket on loopback that never accepts: the kernel completes the
// TCP handshake, and nobody ever answers.
class Listener {
public:
	explicit Listener(int family = AF_INET)
	{
		fDescriptor = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
		int one = 1;
		if (family == AF_INET6)
			setsockopt(fDescriptor, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
		socklen_t length;
		sockaddr_storage address = loopback(family, 0, &length);
		if (bind(fDescriptor, reinterpret_cast<sockaddr*>(&address), length) != 0
			|| listen(fDescriptor, 16) != 0) {
			close(fDescriptor);
			fDescriptor = -1;
			return;
		}
		getsockname(fDescriptor, reinterpret_cast<sockaddr*>(&address), &length);
		fPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
			: reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
	}
	Listener(const Listener&) = delete;
	Listener& operator=(const Listener&) = delete;
	~Listener()
	{
		if (fDescriptor >= 0)
			close(fDescriptor);
	}

	bool IsValid() const { return fDescriptor >= 0; }
	int Get() const { return fDescriptor; }
	uint16 Port() const { return fPort; }

private:
	int fDescriptor = -1;
	uint16 fPort = 0;
};


// Serves one connection on a thread: the TLS handshake with the given
// certificate, then the behaviour. raw skips TLS and hands the plain descriptor
// to the behaviour. The server's own thread blocks SIGPIPE, so only the client
// under test can meet one.
class TlsServer {
public:
	using Behaviour = std::function<void(SSL* ssl, int descriptor)>;

	TlsServer(const std::string& certificate, const std::string& key, Behaviour behaviour,
		int family = AF_INET, bool raw = false)
		:
		fListener(family)
	{
		if (!raw) {
			fContext = SSL_CTX_new(TLS_server_method());
			SSL_CTX_use_certificate_chain_file(fContext, certificate.c_str());
			SSL_CTX_use_PrivateKey_file(fContext, key.c_str(), SSL_FILETYPE_PEM);
		}
		if (pipe(fStop) != 0)
			fStop[0] = fStop[1] = -1;
		fThread = std::thread([this, behaviour = std::move(behaviour)] { _Serve(behaviour); });
	}

	~TlsServer()
	{
		if (fStop[1] >= 0)
			write(fStop[1], "x", 1);
		fThread.join();
		close(fStop[0]);
		close(fStop[1]);
		SSL_CTX_free(fContext);
	}

	bool IsValid() const { return fListener.IsValid(); }
	uint16 Port() const { return fListener.Port(); }
	// For settings made before the client connects.
	SSL_CTX* Context() const { return fContext; }
	int ListeningSocket() const { return fListener.Get(); }

	// What the client sent as SNI; empty when nothing.
	std::string ServerName()
	{
		std::scoped_lock lock(fLock);
		return fServerName;
	}

	// Waits until the connection has been served.
	void WaitUntilDone()
	{
		while (!fDone)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}

private:
	void _Serve(const Behaviour& behaviour)
	{
		sigset_t pipeSignal;
		sigemptyset(&pipeSignal);
		sigaddset(&pipeSignal, SIGPIPE);
		pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

		pollfd descriptors[2] = {{fListener.Get(), POLLIN, 0}, {fStop[0], POLLIN, 0}};
		if (poll(descriptors, 2, 20000) <= 0 || (descriptors[1].revents & POLLIN) != 0) {
			fDone = true;
			return;
		}
		int client = accept(fListener.Get(), nullptr, nullptr);
		timeval limit = {10, 0};
		setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
		setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
		if (fContext == nullptr) {
			behaviour(nullptr, client);
		} else {
			SSL* ssl = SSL_new(fContext);
			SSL_set_fd(ssl, client);
			if (SSL_accept(ssl) == 1) {
				const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
				{
					std::scoped_lock lock(fLock);
					fServerName = name != nullptr ? name : "";
				}
				behaviour(ssl, client);
			}
			SSL_free(ssl);
			ERR_clear_error();
		}
		close(client);
		fDone = true;
	}

	Listener fListener;
	SSL_CTX* fContext = nullptr;
	int fStop[2];
	std::thread fThread;
	std::mutex fLock;
	std::string fServerName;
	std::atomic<bool> fDone{false};
};


BNetworkAddress
address_for(const char* host, uint16 port, int family = AF_INET)
{
	// The servers here listen on one family. "localhost" gives ::1 too, and a
	// parallel test may listen on [::1] at the same port: only the server's
	// family is tried. The name is kept for SNI and the certificate check.
	BNetworkAddress address;
	address.SetTo(host, port, family == AF_INET ? uint32(B_NETWORK_ADDRESS_IPV4_ONLY) : 0u);
	return address;
}


// Reads what the socket gives until the end of the data or a failure.
std::string
read_all(BSecureSocket& socket, ssize_t* last)
{
	std::string data;
	char buffer[4096];
	while ((*last = socket.Read(buffer, sizeof(buffer))) > 0)
		data.append(buffer, static_cast<size_t>(*last));
	return data;
}


// Server side: reads one line.
std::string
read_line(SSL* ssl)
{
	std::string line;
	char c;
	while (SSL_read(ssl, &c, 1) == 1 && c != '\n')
		line += c;
	return line;
}


void
write_all(SSL* ssl, const std::string& data)
{
	size_t done = 0;
	while (done < data.size()) {
		int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
		if (n <= 0)
			return;
		done += static_cast<size_t>(n);
	}
}


// --- Tests ---------------------------------------------------------------------------------

TEST_F(SecureSocketTest, TrustedPeerByNameOrAddress)
{
	const bool haveIPv6 = Listener(AF_INET6).IsValid();
	const struct {
		const char* host;
		int family;
		const char* serverName;
	} kCases[] = {
		// A name is sent as SNI; an address literal is not, and is checked
		// against the certificate's IP entries.
		{"localhost", AF_INET, "localhost"},
		{"127.0.0.1", AF_INET, ""},
		{"[::1]", AF_INET6, ""},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.host);
		if (c.family == AF_INET6 && !haveIPv6)
			continue;
		TlsServer server(sCertificates.good, sCertificates.key, [](SSL* ssl, int) {
			if (read_line(ssl) == "PING")
				write_all(ssl, "PONG\n");
			SSL_shutdown(ssl);
		}, c.family);
		ASSERT_TRUE(server.IsValid());

		BSecureSocket socket;
		ASSERT_EQ(socket.Connect(address_for(c.host, server.Port(), c.family)), B_OK) << socket.ErrorText();
		EXPECT_STREQ(socket.ErrorText(), "");
		ASSERT_EQ(socket.Write("PING\n", 5), 5);
		ssize_t last;
		EXPECT_EQ(read_all(socket, &last), "PONG\n");
		EXPECT_EQ(last, 0);
		EXPECT_FALSE(socket.EndedWithoutCloseNotify());
		// A closed stream stays at its end.
		char byte;
		EXPECT_EQ(socket.Read(&byte, 1), 0);
		socket.Disconnect();
		server.WaitUntilDone();
		EXPECT_EQ(server.ServerName(), c.serverName);
	}
}


TEST_F(SecureSocketTest, RefusedCertificatesNameTheReason)
{
	const struct {
		const char* what;
		const std::string& certificate;
		const std::string& key;
		const char* host;
		const char* reason;
	} kCases[] = {
		{"self-signed", sCertificates.selfSigned, sCertificates.selfSignedKey, "localhost",
			"self-signed certificate"},
		{"expired", sCertificates.expired, sCertificates.key, "localhost",
			"certificate has expired"},
		{"another host", sCertificates.wrongHost, sCertificates.key, "localhost",
			"hostname mismatch"},
		{"another address", sCertificates.wrongHost, sCertificates.key, "127.0.0.1",
			"IP address mismatch"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		TlsServer server(c.certificate, c.key, [](SSL*, int) {});
		BSecureSocket socket;
		EXPECT_EQ(socket.Connect(address_for(c.host, server.Port())), B_TLS_VERIFY_FAILED);
		EXPECT_EQ(std::string(socket.ErrorText()),
			std::string("TLS certificate verification failed: ") + c.reason);
		EXPECT_FALSE(socket.IsConnected());
		EXPECT_EQ(socket.Write("x", 1), -ENOTCONN);
	}
}


// The SHA-256 fingerprint the openssl command gives for a PEM certificate, in
// the "AB:CD:..." form.
std::string
openssl_fingerprint(const std::string& certificate)
{
	std::string output;
	FILE* pipe = popen(("openssl x509 -noout -fingerprint -sha256 -in " + certificate).c_str(), "r");
	if (pipe == nullptr)
		return output;
	char buffer[256];
	while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
		output += buffer;
	pclose(pipe);
	const size_t equals = output.find('=');
	if (equals == std::string::npos)
		return std::string();
	output = output.substr(equals + 1);
	while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
		output.pop_back();
	return output;
}


std::vector<std::string>
strings_of(const std::vector<BString>& strings)
{
	return std::vector<std::string>(strings.begin(), strings.end());
}


TEST_F(SecureSocketTest, ConnectionInfoNamesTheProtocolAndTheChainAsSent)
{
	// A server that sends its CA along: the chain comes in the order sent.
	const std::string chainFile = sCertificates.directory + "/good-chain.pem";
	{
		std::ofstream chain(chainFile);
		chain << std::ifstream(sCertificates.good).rdbuf() << std::ifstream(sCertificates.ca).rdbuf();
	}
	TlsServer server(chainFile, sCertificates.key, [](SSL* ssl, int) { SSL_shutdown(ssl); });
	BSecureSocket socket;
	EXPECT_EQ(socket.ConnectionInfo(), nullptr);
	ASSERT_EQ(socket.Connect(address_for("localhost", server.Port())), B_OK) << socket.ErrorText();

	const BTlsConnectionInfo* info = socket.ConnectionInfo();
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->peer, BString("127.0.0.1:") << static_cast<int>(server.Port()));
	EXPECT_EQ(info->version, "TLSv1.3");
	EXPECT_EQ(std::string(info->cipher).rfind("TLS_", 0), 0u) << info->cipher.String();
	EXPECT_EQ(info->alpn, "");
	ASSERT_EQ(info->chain.size(), 2u);
	const BCertificateInfo& peer = info->chain[0];
	EXPECT_EQ(peer.subject, "CN=localhost");
	EXPECT_EQ(peer.issuer, "CN=Brevan Test CA");
	EXPECT_EQ(strings_of(peer.subjectAltNames),
		(std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:::1"}));
	EXPECT_EQ(std::string(peer.sha256Fingerprint), openssl_fingerprint(sCertificates.good));
	EXPECT_EQ(std::string(info->chain[1].sha256Fingerprint), openssl_fingerprint(sCertificates.ca));
	EXPECT_EQ(info->chain[1].subject, "CN=Brevan Test CA");
	EXPECT_TRUE(info->chain[1].subjectAltNames.empty());

	// Valid for 30 days from about now, in UTC.
	const time_t now = time(nullptr);
	auto parse = [](const BString& text) {
		struct tm parts {};
		const char* end = strptime(text.String(), "%Y-%m-%d %H:%M:%S UTC", &parts);
		EXPECT_TRUE(end != nullptr && *end == '\0') << text.String();
		return timegm(&parts);
	};
	EXPECT_LE(parse(peer.notBefore), now + 60);
	EXPECT_GT(parse(peer.notBefore), now - 86400);
	EXPECT_NEAR(static_cast<double>(parse(peer.notAfter) - parse(peer.notBefore)), 30 * 86400.0,
		60.0);

	// Kept after the connection ends; gone with the next connect, here one that
	// never reaches TLS.
	socket.Disconnect();
	EXPECT_NE(socket.ConnectionInfo(), nullptr);
	TestServers::ClosedPort closed;
	EXPECT_EQ(socket.Connect(address_for("127.0.0.1", closed.Port())), -ECONNREFUSED);
	EXPECT_EQ(socket.ConnectionInfo(), nullptr);
	server.WaitUntilDone();
}


TEST_F(SecureSocketTest, RefusedChainIsStillDescribed)
{
	const struct {
		const char* what;
		const std::string& certificate;
		const std::string& key;
		const char* issuer;
		int maxVersion;		// 0: the newest
		const char* version;
	} kCases[] = {
		{"self-signed", sCertificates.selfSigned, sCertificates.selfSignedKey, "CN=localhost", 0,
			"TLSv1.3"},
		{"expired", sCertificates.expired, sCertificates.key, "CN=Brevan Test CA", 0, "TLSv1.3"},
		// Refused before the cipher suite it chose came into use.
		{"expired, TLS 1.2", sCertificates.expired, sCertificates.key, "CN=Brevan Test CA",
			TLS1_2_VERSION, "TLSv1.2"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		TlsServer server(c.certificate, c.key, [](SSL*, int) {});
		if (c.maxVersion != 0)
			SSL_CTX_set_max_proto_version(server.Context(), c.maxVersion);
		BSecureSocket socket;
		ASSERT_EQ(socket.Connect(address_for("localhost", server.Port())), B_TLS_VERIFY_FAILED);
		const BTlsConnectionInfo* info = socket.ConnectionInfo();
		ASSERT_NE(info, nullptr);
		ASSERT_FALSE(info->chain.empty());
		// Taken before the refused connection was closed.
		EXPECT_EQ(info->peer, BString("127.0.0.1:") << static_cast<int>(server.Port()));
		EXPECT_EQ(info->chain[0].subject, "CN=localhost");
		EXPECT_EQ(info->chain[0].issuer, c.issuer);
		EXPECT_EQ(std::string(info->chain[0].sha256Fingerprint), openssl_fingerprint(c.certificate));
		EXPECT_EQ(info->version, c.version);
		EXPECT_EQ(std::string(info->cipher).rfind("TLS_", 0), 0u) << info->cipher.String();
	}
}


TEST_F(SecureSocketTest, TrustStoreChangesAreHeard)
{
	// The shared context is made again for a new SSL_CERT_FILE: first a store
	// that trusts nobody, then the test CA again.
	setenv("SSL_CERT_FILE", sCertificates.emptyTrust.c_str(), 1);
	{
		TlsServer server(sCertificates.good, sCertificates.key, [](SSL*, int) {});
		BSecureSocket socket;
		EXPECT_EQ(socket.Connect(address_for("localhost", server.Port())), B_TLS_VERIFY_FAILED);
		EXPECT_STREQ(socket.ErrorText(),
			"TLS certificate verification failed: unable to get local issuer certificate");
	}
	setenv("SSL_CERT_FILE", sCertificates.ca.c_str(), 1);
	TlsServer server(sCertificates.good, sCertificates.key, [](SSL* ssl, int) { SSL_shutdown(ssl); });
	BSecureSocket socket;
	EXPECT_EQ(socket.Connect(address_for("localhost", server.Port())), B_OK) << socket.ErrorText();
}


TEST_F(SecureSocketTest, HandshakeWithASilentPeerEndsByInterruptOrTimeout)
{
	BSecureSocket socket;
	{
		// A refused TCP connect has no TLS reason to give.
		TestServers::ClosedPort closed;
		EXPECT_EQ(socket.Connect(address_for("127.0.0.1", closed.Port())), -ECONNREFUSED);
		EXPECT_STREQ(socket.ErrorText(), "");
	}

	Listener silent;
	ASSERT_TRUE(silent.IsValid());
	BNetworkAddress address = address_for("localhost", silent.Port());

	EXPECT_EQ(socket.Connect(address, 200000), B_TIMED_OUT);
	EXPECT_STREQ(socket.ErrorText(), "TLS handshake timed out");
	EXPECT_FALSE(socket.IsConnected());
	{
		BSecureSocket limited;
		limited.SetTimeout(200000);
		EXPECT_EQ(limited.Connect(address), B_TIMED_OUT);
	}

	// Far from its time limit, the connect must end through the interrupt.
	BNetworkInterrupt interrupt;
	std::thread trigger([&interrupt] {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		interrupt.Trigger();
	});
	EXPECT_EQ(socket.Connect(address, 30000000, &interrupt), B_CANCELED);
	trigger.join();
	EXPECT_STREQ(socket.ErrorText(), "TLS handshake canceled");
	EXPECT_FALSE(socket.IsConnected());
}


TEST_F(SecureSocketTest, PeerThatDoesNotSpeakTlsFailsTheHandshake)
{
	const struct {
		const char* what;
		const char* answer;
	} kCases[] = {
		{"plain HTTP", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
		{"closes at once", ""},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.what);
		const std::string answer = c.answer;
		TlsServer server("", "", [answer](SSL*, int descriptor) {
			char hello[512];
			recv(descriptor, hello, sizeof(hello), 0);
			if (!answer.empty())
				send(descriptor, answer.data(), answer.size(), MSG_NOSIGNAL);
		}, AF_INET, true);
		BSecureSocket socket;
		EXPECT_EQ(socket.Connect(address_for("localhost", server.Port())), B_TLS_ERROR);
		const std::string text = socket.ErrorText();
		EXPECT_EQ(text.rfind("TLS handshake failed: ", 0), 0u) << text;
		EXPECT_GT(text.size(), strlen("TLS handshake failed: ")) << text;
	}
}


TEST_F(SecureSocketTest, CleanCloseAndCloseWithoutNotifyBothEndTheData)
{
	for (bool closeNotify : {true, false}) {
		SCOPED_TRACE(closeNotify ? "close_notify" : "no close_notify");
		TlsServer server(sCertificates.good, sCertificates.key, [closeNotify](SSL* ssl, int) {
			write_all(ssl, "body bytes");
			if (closeNotify)
				SSL_shutdown(ssl);
			// Otherwise the descriptor is closed with no alert.
		});
		BSecureSocket socket;
		ASSERT_EQ(socket.Connect(address_for("localhost", server.Port())), B_OK) << socket.ErrorText();
		ssize_t last;
		EXPECT_EQ(read_all(socket, &last), "body bytes");
		EXPECT_EQ(last, 0) << socket.ErrorText();
		EXPECT_EQ(socket.EndedWithoutCloseNotify(), !closeNotify);
		char byte;
		EXPECT_EQ(socket.Read(&byte, 1), 0);
	}
}


TEST_F(SecureSocketTest, WriteToAPeerThatHasGoneFailsWithoutSignal)
{
	TlsServer server(sCertificates.good, sCertificates.key, [](SSL*, int descriptor) {
		// Gone without a word, and with unread data it resets the connection.
		linger abort = {1, 0};
		setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
	});
	BSecureSocket socket;
	ASSERT_EQ(socket.Connect(address_for("localhost", server.Port())), B_OK) << socket.ErrorText();
	server.WaitUntilDone();

	std::vector<char> chunk(65536, 'x');
	ssize_t result = 0;
	for (int i = 0; i < 1000 && result > 0; i++)
		result = socket.Write(chunk.data(), chunk.size());
	for (int i = 0; i < 1000 && result >= 0; i++)
		result = socket.Write(chunk.data(), chunk.size());
	EXPECT_TRUE(result == -EPIPE || result == -ECONNRESET) << status_text(static_cast<status_t>(result));
	EXPECT_NE(std::string(socket.ErrorText()), "");
	// Disconnecting after the failure sends nothing and does not fail either.
	socket.Disconnect();
}


TEST_F(SecureSocketTest, LargeDownloadWithSmallReadsDoesNotStall)
{
	// 16 KiB records into 8 KiB reads: after each read half a record sits
	// decrypted inside OpenSSL, where poll() cannot see it. The server keeps the
	// connection open until the client has everything, so no end of data makes
	// the socket readable instead.
	constexpr size_t kTotal = 1 << 20;
	constexpr size_t kRecord = 16384;
	std::string body(kTotal, '\0');
	for (size_t i = 0; i < kTotal; i++)
		body[i] = static_cast<char>('a' + (i * 7 + i / kRecord) % 26);

	TlsServer server(sCertificates.good, sCertificates.key, [&body](SSL* ssl, int) {
		for (size_t offset = 0; offset < body.size(); offset += kRecord)
			write_all(ssl, body.substr(offset, kRecord));
		read_line(ssl);
		SSL_shutdown(ssl);
	});
	BSecureSocket socket;
	ASSERT_EQ(socket.Connect(address_for("localhost", server.Port())), B_OK) << socket.ErrorText();
	int flags = fcntl(socket.Socket(), F_GETFL, 0);
	ASSERT_EQ(fcntl(socket.Socket(), F_SETFL, flags | O_NONBLOCK), 0);

	std::string received;
	char buffer[8192];
	int wouldBlock = 0;
	while (received.size() < kTotal) {
		object_wait_info info = {socket.Socket(), B_OBJECT_TYPE_FD, B_EVENT_READ};
		ssize_t events = wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 10000000);
		ASSERT_EQ(events, 1) << "stalled after " << received.size() << " bytes, "
			<< socket.PendingBytes() << " pending";
		ASSERT_NE(info.events & B_EVENT_READ, 0);
		// One read per readable event, as the session's data thread does.
		ssize_t bytesRead = socket.Read(buffer, sizeof(buffer));
		if (bytesRead == B_WOULD_BLOCK) {
			wouldBlock++;
			continue;
		}
		ASSERT_GT(bytesRead, 0) << socket.ErrorText();
		received.append(buffer, static_cast<size_t>(bytesRead));
	}
	EXPECT_TRUE(received == body) << "the bytes differ";
	EXPECT_EQ(socket.PendingBytes(), 0);

	// Nothing more has come: a non-blocking read would block.
	EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), B_WOULD_BLOCK);
	EXPECT_EQ(socket.Write("done\n", 5), 5);
	server.WaitUntilDone();
}


TEST_F(SecureSocketTest, WriteRetriedFromAMovedAndLongerBufferGoesThrough)
{
	// A non-blocking write that would block is retried by the session from its
	// transfer buffer after it compacted and filled up again: the same bytes at
	// another address, and more of them.
	auto pattern = [](size_t offset) { return static_cast<char>('a' + (offset * 13 + offset / 997) % 26); };
	std::atomic<bool> reading{false};
	std::atomic<size_t> received{0};
	std::atomic<bool> intact{true};
	TlsServer server(sCertificates.good, sCertificates.key, [&](SSL* ssl, int) {
		while (!reading.load())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		char buffer[16384];
		int n;
		while ((n = SSL_read(ssl, buffer, sizeof(buffer))) > 0) {
			size_t at = received.load();
			for (int i = 0; i < n; i++) {
				if (buffer[i] != pattern(at + static_cast<size_t>(i)))
					intact.store(false);
			}
			received.store(at + static_cast<size_t>(n));
		}
	});
	BSecureSocket socket;
	ASSERT_EQ(socket.Connect(address_for("localhost", server.Port())), B_OK) << socket.ErrorText();
	int flags = fcntl(socket.Socket(), F_GETFL, 0);
	ASSERT_EQ(fcntl(socket.Socket(), F_SETFL, flags | O_NONBLOCK), 0);

	// Fill every buffer on the way while the peer does not read.
	constexpr size_t kChunk = 65536;
	std::vector<char> first(kChunk);
	size_t sent = 0;
	ssize_t result = 0;
	while (sent < (size_t(256) << 20)) {
		for (size_t i = 0; i < kChunk; i++)
			first[i] = pattern(sent + i);
		result = socket.Write(first.data(), kChunk);
		if (result <= 0)
			break;
		sent += static_cast<size_t>(result);
	}
	ASSERT_EQ(result, B_WOULD_BLOCK) << socket.ErrorText();

	const size_t total = sent + kChunk + (size_t(1) << 20);
	std::vector<char> moved(total - sent);
	for (size_t i = 0; i < moved.size(); i++)
		moved[i] = pattern(sent + i);
	reading.store(true);
	size_t offset = 0;
	while (offset < moved.size()) {
		object_wait_info info = {socket.Socket(), B_OBJECT_TYPE_FD, B_EVENT_WRITE};
		ASSERT_EQ(wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 10000000), 1);
		result = socket.Write(moved.data() + offset, moved.size() - offset);
		if (result == B_WOULD_BLOCK)
			continue;
		ASSERT_GT(result, 0) << socket.ErrorText();
		offset += static_cast<size_t>(result);
	}
	bigtime_t deadline = system_time() + 10000000;
	while (received.load() < total && system_time() < deadline)
		snooze(1000);
	EXPECT_EQ(received.load(), total);
	EXPECT_TRUE(intact.load()) << "the peer received other bytes than were written";
	socket.Disconnect();
	server.WaitUntilDone();
}


TEST_F(SecureSocketTest, PendingDataCheckEndsWithTheConnection)
{
	TlsServer server(sCertificates.good, sCertificates.key, [](SSL* ssl, int) {
		write_all(ssl, std::string(16384, 'p'));
		read_line(ssl);
	});
	auto socket = std::make_unique<BSecureSocket>();
	ASSERT_EQ(socket->Connect(address_for("localhost", server.Port())), B_OK) << socket->ErrorText();
	char buffer[8192];
	ASSERT_EQ(socket->Read(buffer, sizeof(buffer)), 8192);
	ASSERT_GT(socket->PendingBytes(), 0);
	const int descriptor = socket->Socket();
	object_wait_info info = {descriptor, B_OBJECT_TYPE_FD, B_EVENT_READ};
	EXPECT_EQ(wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 0), 1);

	// The descriptor number goes to a new, silent socket once the TLS socket is
	// gone; waiting on it must not ask the old socket's check.
	socket->Write("bye\n", 4);
	socket.reset();
	int pair[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
	ASSERT_EQ(dup2(pair[0], descriptor), descriptor);
	info = {descriptor, B_OBJECT_TYPE_FD, B_EVENT_READ};
	ssize_t result = wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 0);
	EXPECT_TRUE(result == B_WOULD_BLOCK || result == B_TIMED_OUT) << result;
	close(descriptor);
	close(pair[0]);
	close(pair[1]);
	server.WaitUntilDone();
}

} // namespace


// A TLS 1.2 peer that renegotiates makes the reader send a ClientHello. With the
// send buffer full that cannot go out: the read gives B_WOULD_BLOCK and waits
// for room to write, which a reader waiting for data would never see come.
TEST_F(SecureSocketTest, RenegotiationWithAFullSendBufferWaitsForRoomToWrite)
{
	std::promise<size_t> filled;
	std::shared_future<size_t> filledFuture = filled.get_future().share();
	std::promise<void> drain;
	std::shared_future<void> drainFuture = drain.get_future().share();
	TlsServer server(sCertificates.good, sCertificates.key, [&](SSL* ssl, int descriptor) {
		if (filledFuture.wait_for(std::chrono::seconds(10)) != std::future_status::ready
			|| SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1)
			return;
		if (drainFuture.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
			return;
		// The filler first, below TLS; then the write takes the new handshake.
		std::vector<char> filler(filledFuture.get());
		for (size_t got = 0; got < filler.size();) {
			ssize_t n = recv(descriptor, filler.data() + got, filler.size() - got, 0);
			if (n <= 0)
				return;
			got += static_cast<size_t>(n);
		}
		write_all(ssl, "after renegotiation\n");
		SSL_shutdown(ssl);
	});
	SSL_CTX_set_max_proto_version(server.Context(), TLS1_2_VERSION);
	int small = 4096;
	setsockopt(server.ListeningSocket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
	BSecureSocket socket;
	ASSERT_EQ(socket.Connect(address_for("localhost", server.Port())), B_OK) << socket.ErrorText();
	int flags = fcntl(socket.Socket(), F_GETFL, 0);
	ASSERT_EQ(fcntl(socket.Socket(), F_SETFL, flags | O_NONBLOCK), 0);
	size_t total = TestServers::FillSendBuffer(socket.Socket(),
		TestServers::DeadlineIn(std::chrono::seconds(10)));
	ASSERT_GT(total, 0u) << "the peer's window never closed";
	filled.set_value(total);

	object_wait_info info = {socket.Socket(), B_OBJECT_TYPE_FD, B_EVENT_READ};
	ASSERT_EQ(wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 10000000), 1);
	char buffer[256];
	EXPECT_EQ(socket.Read(buffer, sizeof(buffer)), B_WOULD_BLOCK);
	EXPECT_EQ(socket.WaitEvent(), B_EVENT_WRITE);
	info = {socket.Socket(), B_OBJECT_TYPE_FD, B_EVENT_WRITE};
	EXPECT_NE(wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 0), 1)
		<< "room to write while the peer reads nothing";

	// Once the peer reads, waiting for what the socket asks for gets the data.
	drain.set_value();
	std::string data;
	while (data.find('\n') == std::string::npos) {
		uint16 wanted = socket.WaitEvent();
		if (wanted == 0)
			wanted = B_EVENT_READ;
		info = {socket.Socket(), B_OBJECT_TYPE_FD, wanted};
		ASSERT_EQ(wait_for_objects_etc(&info, 1, B_RELATIVE_TIMEOUT, 10000000), 1)
			<< "stalled waiting for " << (wanted == B_EVENT_READ ? "data" : "room to write");
		ssize_t result = socket.Read(buffer, sizeof(buffer));
		if (result == B_WOULD_BLOCK)
			continue;
		ASSERT_GT(result, 0) << socket.ErrorText();
		data.append(buffer, static_cast<size_t>(result));
	}
	EXPECT_EQ(data, "after renegotiation\n");
}
