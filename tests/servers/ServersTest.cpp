// The test servers themselves, checked with raw sockets and OpenSSL: the
// certificates verify (or fail) as their names say, the scripted server plays
// exactly its script, and nginx and httpbin serve what the other suites expect.
#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <memory>
#include <set>
#include <thread>

using namespace TestServers;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// It has no Content-Length, so the request is complete at the blank line, and tests can compare it
// byte for byte with what the server recorded.
const char* const kSimpleRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";


// windowBits selects the wrapping zlib expects: 15 for zlib, 15 + 16 for gzip, -15 for raw
// deflate. Input that is corrupt or stops before the end of the stream throws, so a truncated body
// cannot pass for a whole one.
std::string
Inflate(std::string_view bytes, int windowBits)
{
	z_stream stream = {};
	if (inflateInit2(&stream, windowBits) != Z_OK)
		throw std::runtime_error("inflateInit2 failed");
	std::string out;
	char buffer[65536];
	stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
	stream.avail_in = static_cast<uInt>(bytes.size());
	int result = Z_OK;
	while (result == Z_OK) {
		stream.next_out = reinterpret_cast<Bytef*>(buffer);
		stream.avail_out = sizeof(buffer);
		result = inflate(&stream, Z_NO_FLUSH);
		// What inflate() produced is the buffer size less the room it left: with 65536 bytes
		// offered and 61146 left over, 4390 are appended.
		out.append(buffer, sizeof(buffer) - stream.avail_out);
		if (result == Z_BUF_ERROR && stream.avail_in == 0)
			break;
	}
	// Before the check, so the stream's memory is freed when the function throws as well.
	inflateEnd(&stream);
	if (result != Z_STREAM_END)
		throw std::runtime_error("inflate failed: " + std::to_string(result));
	return out;
}


// Reads from a socket until the deadline, the end of data, or `size` bytes.
std::string
ReceiveUpTo(int fd, size_t size, Deadline deadline)
{
	std::string received;
	char buffer[4096];
	while (received.size() < size && WaitFor(fd, POLLIN, deadline)) {
		// The request is capped at what is still wanted, so bytes beyond size stay in the socket
		// for the next call. An error ends the loop like the end of data does, and the caller gets
		// what came before it.
		ssize_t result = ::recv(fd, buffer, std::min(sizeof(buffer), size - received.size()), 0);
		if (result <= 0)
			break;
		received.append(buffer, static_cast<size_t>(result));
	}
	return received;
}


// send() may take only part of the bytes, so the view is advanced by what was taken until it is
// empty. MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would kill the
// test.
void
SendAll(int fd, std::string_view bytes)
{
	while (!bytes.empty()) {
		ssize_t result = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
		// A fatal failure returns from this helper only; the calling test goes on and fails at the
		// end.
		ASSERT_GT(result, 0) << ErrnoText(errno);
		bytes.remove_prefix(static_cast<size_t>(result));
	}
}


bool
HasIPv6Loopback()
{
	try {
		// Port 0 lets the kernel choose, so only a machine without a usable ::1 should fail here.
		// The listener is a temporary and is closed again at the end of the statement.
		ListenOn("::1", 0, 1);
		return true;
	} catch (const std::runtime_error&) {
		return false;
	}
}


struct X509Deleter {
	void operator()(X509* certificate) const { X509_free(certificate); }
};


// Reads the first certificate of a PEM file; the caller owns it. Throws when the file cannot be
// opened or holds no certificate.
std::unique_ptr<X509, X509Deleter>
LoadCertificate(const std::string& path)
{
	FILE* file = std::fopen(path.c_str(), "r");
	if (file == nullptr)
		throw std::runtime_error("cannot open " + path);
	X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
	// Closed before the result is looked at, so that the throwing path does not leak the file.
	std::fclose(file);
	if (certificate == nullptr)
		throw std::runtime_error("no certificate in " + path);
	return std::unique_ptr<X509, X509Deleter>(certificate);
}

}	// namespace


// #pragma mark - TestCertificates

TEST(TestCertificatesTest, EachCertificateVerifiesOrFailsAsItsNameSays)
{
	const TestCertificates& certificates = TestCertificates::Get();
	// Each call returns the same object, so everything in the process works with one CA and one
	// set of files.
	EXPECT_EQ(&certificates, &TestCertificates::Get());

	// A wrong name and a wrong IP address give different error codes, so a row's expected code
	// depends on which kind its host is.
	struct Case {
		const char* name;
		const CertificatePair& pair;
		std::string host;		// DNS name or IP address to check
		int expected;
	} cases[] = {
		{"server for localhost", certificates.Server(), "localhost", X509_V_OK},
		{"server for 127.0.0.1", certificates.Server(), "127.0.0.1", X509_V_OK},
		{"server for ::1", certificates.Server(), "::1", X509_V_OK},
		{"server for another name", certificates.Server(), "example.org", X509_V_ERR_HOSTNAME_MISMATCH},
		{"expired", certificates.Expired(), "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
		{"wrong host for localhost", certificates.WrongHost(), "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
		{"wrong host for 127.0.0.1", certificates.WrongHost(), "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
		{"wrong host for its own name", certificates.WrongHost(), "wrong.example", X509_V_OK},
		{"self-signed", certificates.SelfSigned(), "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
	};

	auto ca = LoadCertificate(certificates.CaFile());
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto certificate = LoadCertificate(c.pair.certificateFile);

		// The store trusts the test CA and nothing else. It takes its own reference to the
		// certificate, so one loaded CA serves all rows.
		X509_STORE* store = X509_STORE_new();
		X509_STORE_add_cert(store, ca.get());
		X509_STORE_CTX* context = X509_STORE_CTX_new();
		// No intermediate certificates are passed, so a row can only succeed if the CA issued the
		// certificate directly.
		X509_STORE_CTX_init(context, store, certificate.get(), nullptr);
		X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
		// Also demands that the certificate may be used by a TLS server, as a TLS client would.
		X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
		if (c.host.find_first_not_of("0123456789.:") == std::string::npos)
			X509_VERIFY_PARAM_set1_ip_asc(param, c.host.c_str());
		else
			X509_VERIFY_PARAM_set1_host(param, c.host.c_str(), 0);
		// The return value is not needed: the error code read next tells success from failure and
		// also gives the reason.
		X509_verify_cert(context);
		EXPECT_EQ(X509_STORE_CTX_get_error(context), c.expected)
			<< X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
		// The context refers to the store, so it is freed first.
		X509_STORE_CTX_free(context);
		X509_STORE_free(store);

		// The key belongs to the certificate, or no server could use the pair.
		FILE* keyFile = std::fopen(c.pair.keyFile.c_str(), "r");
		ASSERT_NE(keyFile, nullptr);
		EVP_PKEY* key = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
		std::fclose(keyFile);
		ASSERT_NE(key, nullptr);
		EXPECT_EQ(X509_check_private_key(certificate.get(), key), 1);
		EVP_PKEY_free(key);
	}
}


// #pragma mark - Response helpers

TEST(HttpResponsesTest, BuildsFramingByteForByte)
{
	// The length is counted from the body, here 5, and comes after the caller's own fields.
	EXPECT_EQ(HttpResponse(200, "OK", {{"X-A", "1"}}, "hello"),
		"HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello");
	// A framing field of the caller's is kept and no length is added.
	EXPECT_EQ(HttpResponse(200, "OK", {{"transfer-encoding", "chunked"}}, "0\r\n\r\n"),
		"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n");
	// The caller's Content-Length is used as it stands, so a test can also announce a length of
	// its own choosing.
	EXPECT_EQ(HttpResponse(204, "No Content", {{"Content-Length", "0"}}),
		"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");

	// 11 bytes in chunks of 4 make 4 + 4 + 3, followed by the zero-size chunk that ends the body.
	EXPECT_EQ(ChunkedBody("hello world", 4),
		"4\r\nhell\r\n4\r\no wo\r\n3\r\nrld\r\n0\r\n\r\n");
	// Chunk sizes are hexadecimal, so 26 bytes are announced as 1a. Trailer fields go between the
	// zero-size chunk and the final blank line.
	EXPECT_EQ(ChunkedBody(std::string(26, 'x'), 26, {"X-Trailer: 1"}),
		"1a\r\n" + std::string(26, 'x') + "\r\n0\r\nX-Trailer: 1\r\n\r\n");
	// An empty body consists of the last chunk alone; a data chunk of size 0 before it would
	// already end the body.
	EXPECT_EQ(ChunkedBody("", 8), "0\r\n\r\n");

	// The last piece is the remainder: 7 bytes by 3 give 3, 3 and 1. Empty input gives no piece at
	// all rather than one empty piece.
	EXPECT_EQ(SplitIntoPieces("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
	EXPECT_TRUE(SplitIntoPieces("", 3).empty());
}


TEST(HttpResponsesTest, CompressesInTheThreeWrappings)
{
	// 500 numbered lines make 10 * 7 + 90 * 8 + 400 * 9 = 4390 bytes, repetitive enough for
	// deflate to have something to compress.
	std::string text;
	for (int i = 0; i < 500; i++)
		text += "line " + std::to_string(i) + "\n";

	std::string gzip = GzipCompress(text);
	// Fatal, because the next two lines index the first two bytes.
	ASSERT_GE(gzip.size(), 2u);
	EXPECT_EQ(static_cast<unsigned char>(gzip[0]), 0x1f);
	EXPECT_EQ(static_cast<unsigned char>(gzip[1]), 0x8b);
	EXPECT_EQ(Inflate(gzip, 15 + 16), text);

	std::string zlib = ZlibCompress(text);
	EXPECT_EQ(static_cast<unsigned char>(zlib[0]) & 0x0f, 8);	// CM = deflate
	EXPECT_EQ(Inflate(zlib, 15), text);

	std::string raw = RawDeflateCompress(text);
	// Raw deflate carries no header or checksum, so the reader has to know the format. The next
	// line shows that reading it as zlib is an error, not garbage output.
	EXPECT_EQ(Inflate(raw, -15), text);
	EXPECT_THROW(Inflate(raw, 15), std::runtime_error);	// no zlib header
}


// #pragma mark - ScriptedServer

TEST(ScriptedServerTest, PlaysPiecesInOrderAndHoldsUntilReleased)
{
	ScriptedServer server;
	// The script has no Close at its end; running out of steps closes the connection too.
	server.AddScript(ConnectionScript().ReadRequest()
		.Send("HTTP/1.1 200 OK\r\n")
		.Hold()
		.Send("Content-Length: 2\r\n\r\nok"));

	FileDescriptor client = ConnectTo("127.0.0.1", server.Port(), DeadlineIn(kDefaultTimeout));
	SendAll(client.Get(), kSimpleRequest);
	EXPECT_EQ(server.WaitForRequest(0), kSimpleRequest);

	// Held: the first piece is all there is, however long the client waits.
	EXPECT_EQ(ReceiveUpTo(client.Get(), 100, DeadlineIn(200ms)), "HTTP/1.1 200 OK\r\n");
	// One Release lets one Hold pass, so the rest of the script runs from here.
	server.Release(0);
	// 100 is more than the 23 bytes still to come, so the read ends when the server closes and
	// thereby also shows that nothing follows them.
	EXPECT_EQ(ReceiveUpTo(client.Get(), 100, DeadlineIn(kDefaultTimeout)),
		"Content-Length: 2\r\n\r\nok");
	client.Reset();
	ConnectionRecord record = server.WaitForConnectionEnd(0);
	EXPECT_TRUE(record.requestComplete);
	// The client had already read the server's end of data before it closed its own socket, so the
	// server was first.
	EXPECT_FALSE(record.peerClosed);
}


TEST(ScriptedServerTest, ReadRequestTakesTheHeadAndContentLengthBodyOnly)
{
	// The strings with zero bytes need an explicit length, since a plain literal would end at the
	// first zero: 16 + 19 + 2 bytes of head and 4 of body make 41.
	struct Case {
		const char* name;
		std::vector<std::string> writes;	// what the client sends, write by write
		std::string request;				// what the server must have read
	} cases[] = {
		{"no body", {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n"}, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"},
		{"head in pieces", {"GET /a HT", "TP/1.1\r\nHost: x\r", "\n\r", "\n"},
			"GET /a HTTP/1.1\r\nHost: x\r\n\r\n"},
		{"body after the head",
			{"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "he", "llo"},
			"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
		{"field name in any case, blanks around the value",
			{"POST / HTTP/1.1\r\ncontent-LENGTH:  3 \r\n\r\nabc"},
			"POST / HTTP/1.1\r\ncontent-LENGTH:  3 \r\n\r\nabc"},
		{"bytes after the body are not the request",
			{"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nokEXTRA"},
			"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"},
		{"binary body with zero bytes",
			{std::string("PUT / HTTP/1.1\r\nContent-Length: 4\r\n\r\n\0\r\n\0", 41)},
			std::string("PUT / HTTP/1.1\r\nContent-Length: 4\r\n\r\n\0\r\n\0", 41)},
	};

	ScriptedServer server;
	// All rows share one server and the default script. Each opens one connection, so row i is
	// connection i.
	server.SetDefaultScript(ConnectionScript::Respond(HttpResponse(200, "OK", {}, "done")));
	for (size_t i = 0; i < std::size(cases); i++) {
		const Case& c = cases[i];
		SCOPED_TRACE(c.name);
		FileDescriptor client = ConnectTo("127.0.0.1", server.Port(), DeadlineIn(kDefaultTimeout));
		// connect() can return before the server has accepted, and Connection(i) below throws for
		// a connection without a record.
		ASSERT_TRUE(server.WaitForConnectionCount(i + 1));
		for (const std::string& piece : c.writes) {
			SendAll(client.Get(), piece);
			// Let each piece arrive on its own before the next one.
			// Pace the pieces so that they tend to arrive on their own.
			if (&piece != &c.writes.back()) {
				// Reached for each piece but the last. What has been sent so far is a proper
				// prefix of the request, so the server must not consider it whole, however much of
				// it has arrived.
				EXPECT_FALSE(server.Connection(i).requestComplete);
				std::this_thread::sleep_for(5ms);
			}
		}
		EXPECT_EQ(server.WaitForRequest(i), c.request);
		// The response is far shorter than 1000 bytes, so this reads until the server closes and
		// would catch anything sent after it.
		std::string response = ReceiveUpTo(client.Get(), 1000, DeadlineIn(kDefaultTimeout));
		EXPECT_THAT(response, StartsWith("HTTP/1.1 200 OK\r\n"));
		EXPECT_THAT(response, testing::EndsWith("\r\n\r\ndone"));
	}
}


TEST(ScriptedServerTest, PausesSplitTheResponseInTime)
{
	std::string response = HttpResponse(200, "OK", {}, "0123456789");
	ScriptedServer server;
	// The response has 17 + 20 + 2 + 10 = 49 bytes, and 49 / 3 + 1 = 17 cuts it into pieces of 17,
	// 17 and 15.
	server.AddScript(ConnectionScript().ReadRequest()
		.SendInPieces(response, response.size() / 3 + 1, 60ms));

	// Taken before connecting, so the measured time covers the whole exchange. Only a lower bound
	// is checked, because a busy machine may take longer.
	Clock::time_point start = Clock::now();
	RawClient::Exchange exchange = RawClient(server.Port()).Send(kSimpleRequest);
	EXPECT_GE(Clock::now() - start, 120ms);	// two pauses between three pieces
	EXPECT_EQ(exchange.received, response);
	EXPECT_EQ(exchange.ending, RawClient::Ending::Closed);
}


TEST(ScriptedServerTest, ScriptsGoToConnectionsInAcceptOrderThenTheDefault)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript::Respond("first"));
	server.AddScript(ConnectionScript::Respond("second"));
	server.SetDefaultScript(ConnectionScript::Respond("default"));

	// Each Send opens a connection of its own, so each one takes the next script.
	RawClient client(server.Port());
	EXPECT_EQ(client.Send(kSimpleRequest).received, "first");
	EXPECT_EQ(client.Send(kSimpleRequest).received, "second");
	EXPECT_EQ(client.Send(kSimpleRequest).received, "default");
	// A script added after the default has been in use still goes first, for one connection, and
	// then the default is back.
	server.AddScript(ConnectionScript::Respond("late"));
	EXPECT_EQ(client.Send(kSimpleRequest).received, "late");
	EXPECT_EQ(client.Send(kSimpleRequest).received, "default");
	EXPECT_EQ(server.ConnectionCount(), 5u);
	// Records stay available after their connections have ended, whichever script they ran.
	for (size_t i = 0; i < 5; i++)
		EXPECT_EQ(server.WaitForRequest(i), kSimpleRequest);
}


TEST(ScriptedServerTest, EndsConnectionsTheWayTheScriptSays)
{
	struct Case {
		const char* name;
		ConnectionScript script;
		RawClient::Ending ending;
	} cases[] = {
		{"close after a partial response",
			ConnectionScript().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Le").Close(),
			RawClient::Ending::Closed},
		{"end of script closes", ConnectionScript().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Le"),
			RawClient::Ending::Closed},
		{"reset", ConnectionScript().ReadRequest().Send("HTTP/1.1 200 OK\r\nContent-Le").Pause(50ms)
			.Reset(), RawClient::Ending::Reset},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// A new server for each row, so that its script is the first and only one in the queue.
		ScriptedServer server;
		server.AddScript(c.script);
		RawClient::Exchange exchange = RawClient(server.Port()).Send(kSimpleRequest);
		EXPECT_EQ(exchange.ending, c.ending);
		// A reset may destroy data in flight, which the pause before it avoids.
		EXPECT_EQ(exchange.received, "HTTP/1.1 200 OK\r\nContent-Le");
	}
}


TEST(ScriptedServerTest, CloseWithUnreadRequestBytesDeliversTheResponse)
{
	// The script answers before reading the body; closing with the body unread
	// must not reset the connection and destroy the answer.
	ScriptedServer server;
	// Without a ReadRequest step the whole request is still unread when Close runs.
	server.AddScript(ConnectionScript().Send(HttpResponse(413, "Too Large", {}, "no")).Close());
	// Closing a TCP socket that holds unread data makes Linux send a reset, which can discard an
	// answer the client has not read yet. The large body makes sure there is plenty left unread.
	std::string request = "POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n"
		+ std::string(200000, 'b');
	RawClient::Exchange exchange = RawClient(server.Port()).Send(request);
	EXPECT_EQ(exchange.ending, RawClient::Ending::Closed);
	EXPECT_EQ(exchange.received, HttpResponse(413, "Too Large", {}, "no"));
}


TEST(ScriptedServerTest, StopEndsSilentAndHeldConnectionsPromptly)
{
	// Held by pointer so that the test can destroy the server midway while the client sockets live
	// on.
	auto server = std::make_unique<ScriptedServer>();
	server->AddScript(ConnectionScript().NeverAnswer());
	server->AddScript(ConnectionScript().ReadRequest().Hold().Send("never sent"));
	server->AddScript(ConnectionScript().Pause(std::chrono::hours(1)));

	std::vector<FileDescriptor> clients;
	// The clients connect one after the other, so they get the scripts in the order in which they
	// were added. Client 1 is the one that reads its request and then holds.
	for (int i = 0; i < 3; i++) {
		clients.push_back(ConnectTo("127.0.0.1", server->Port(), DeadlineIn(kDefaultTimeout)));
		SendAll(clients.back().Get(), kSimpleRequest);
	}
	ASSERT_TRUE(server->WaitForConnectionCount(3));
	EXPECT_EQ(server->WaitForRequest(1), kSimpleRequest);
	// None of the three scripts sends anything before its endless or hour-long step, so each
	// client gets nothing within its 100 ms.
	for (FileDescriptor& client : clients)
		EXPECT_EQ(ReceiveUpTo(client.Get(), 100, DeadlineIn(100ms)), "");

	// Destroying the server must not wait for an hour or a release; afterwards
	// every client sees its connection end.
	server.reset();
	for (FileDescriptor& client : clients) {
		ASSERT_TRUE(WaitFor(client.Get(), POLLIN, DeadlineIn(kDefaultTimeout)));
		char byte;
		// 0 is an orderly end and -1 a reset. Either counts as ended; only a byte of data would be
		// wrong.
		EXPECT_LE(::recv(client.Get(), &byte, 1, 0), 0);
	}
}


TEST(ScriptedServerTest, WaitForCloseSeesTheClientLeave)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().ReadRequest().WaitForClose());
	FileDescriptor client = ConnectTo("127.0.0.1", server.Port(), DeadlineIn(kDefaultTimeout));
	SendAll(client.Get(), kSimpleRequest);
	EXPECT_EQ(server.WaitForRequest(0), kSimpleRequest);
	// The request is complete, but the script now sits in WaitForClose, so the connection must
	// still be open.
	EXPECT_FALSE(server.Connection(0).ended);
	client.Reset();
	ConnectionRecord record = server.WaitForConnectionEnd(0);
	EXPECT_TRUE(record.peerClosed);
}


TEST(ScriptedServerTest, ClientThatLeavesEarlyIsRecorded)
{
	ScriptedServer server;
	server.AddScript(ConnectionScript().ReadRequest().Send("late answer"));
	{
		// The inner scope closes the client in the middle of the request head.
		FileDescriptor client = ConnectTo("127.0.0.1", server.Port(), DeadlineIn(kDefaultTimeout));
		SendAll(client.Get(), "GET / HTTP/1.1\r\nHo");
	}
	// The wait returns although no whole request came: the client's leaving satisfies it too, and
	// the bytes received so far are the result.
	EXPECT_EQ(server.WaitForRequest(0), "GET / HTTP/1.1\r\nHo");
	ConnectionRecord record = server.WaitForConnectionEnd(0);
	EXPECT_FALSE(record.requestComplete);
	EXPECT_TRUE(record.peerClosed);
}


TEST(ScriptedServerTest, WaitsTimeOutWithAnError)
{
	ScriptedServer server;
	// Nobody connects in this test. Waiting for a count reports the timeout as false, while the
	// two waits that would return data have nothing to return and throw.
	EXPECT_FALSE(server.WaitForConnectionCount(1, 50ms));
	EXPECT_THROW(server.WaitForRequest(0, 50ms), std::runtime_error);
	EXPECT_THROW(server.WaitForConnectionEnd(0, 50ms), std::runtime_error);
	// Does not wait at all. It also shows that the timed-out waits above left no empty record
	// behind for connection 0.
	EXPECT_THROW(server.Connection(0), std::out_of_range);
}


TEST(ScriptedServerTest, AcceptNothingLeavesConnectsHanging)
{
	ScriptedServer server(ScriptedServer::Options{.acceptNothing = true});
	// Tried twice, since a client that gives up must not make room in the queue for the next one.
	for (int i = 0; i < 2; i++) {
		int error = 0;
		FileDescriptor client = TryConnect("127.0.0.1", server.Port(), DeadlineIn(300ms), error);
		EXPECT_FALSE(client);
		// The attempt has to run into its deadline. ECONNREFUSED would mean that nobody listens,
		// which is another situation for a client.
		EXPECT_EQ(error, ETIMEDOUT) << ErrnoText(error);
	}
	// Connections are counted when they are accepted, so the server's own connections that fill
	// the queue do not show up here.
	EXPECT_EQ(server.ConnectionCount(), 0u);
}


TEST(ScriptedServerTest, ListensOnTheFamiliesAskedFor)
{
	if (!HasIPv6Loopback())
		GTEST_SKIP() << "no ::1 on this machine";

	// What a server listens on is asked of the kernel, not probed with a connect:
	// the same port on the other family may belong to a parallel test's listener.
	ScriptedServer both(ScriptedServer::Options{.family = ScriptedServer::Family::Both});
	both.SetDefaultScript(ConnectionScript::Respond("hi"));
	const std::string port = std::to_string(both.Port());
	// Both endpoints carry the same port, and the IPv4 one comes first whatever the order of
	// binding.
	EXPECT_EQ(both.ListeningEndpoints(), (std::vector<std::string>{"127.0.0.1:" + port, "[::1]:" + port}));
	EXPECT_EQ(RawClient(both.Port(), "127.0.0.1").Send(kSimpleRequest).received, "hi");
	EXPECT_EQ(RawClient(both.Port(), "::1").Send(kSimpleRequest).received, "hi");

	ScriptedServer six(ScriptedServer::Options{.family = ScriptedServer::Family::IPv6});
	six.SetDefaultScript(ConnectionScript::Respond("six"));
	// An IPv6 address needs brackets in a URL, or its colons would run into the port.
	EXPECT_EQ(six.BaseUrl(), "http://[::1]:" + std::to_string(six.Port()));
	EXPECT_EQ(six.ListeningEndpoints(), std::vector<std::string>{"[::1]:" + std::to_string(six.Port())});
	EXPECT_EQ(RawClient(six.Port(), "::1").Send(kSimpleRequest).received, "six");

	// An IPv4 server keeps its port on ::1 refusing, for clients of "localhost".
	ScriptedServer four;
	EXPECT_EQ(four.ListeningEndpoints(), std::vector<std::string>{"127.0.0.1:" + std::to_string(four.Port())});
	int error = 0;
	EXPECT_FALSE(TryConnect("::1", four.Port(), DeadlineIn(kDefaultTimeout), error));
	EXPECT_EQ(error, ECONNREFUSED);
}


// A closed port refuses on its family for as long as it is held, whatever other
// tests bind meanwhile: nobody else can take it.
TEST(LoopbackTest, AClosedPortRefusesAndCannotBeTaken)
{
	for (const char* address : {"127.0.0.1", "::1"}) {
		SCOPED_TRACE(address);
		// Skips this address only, so the IPv4 half is still checked on a machine without ::1.
		if (std::string_view(address) == "::1" && !HasIPv6Loopback())
			continue;
		ClosedPort closed(address);
		int error = 0;
		EXPECT_FALSE(TryConnect(address, closed.Port(), DeadlineIn(kDefaultTimeout), error));
		EXPECT_EQ(error, ECONNREFUSED);
		// Cleared so that the code checked below comes from ListenOn and not from the connect
		// before it.
		error = 0;
		EXPECT_THROW(ListenOn(address, closed.Port(), 1, &error), std::runtime_error)
			<< "a listener with SO_REUSEADDR must not get the port";
		EXPECT_EQ(error, EADDRINUSE);
	}
}


TEST(ScriptedServerTest, TlsServesTheScriptOverAVerifiedConnection)
{
	const TestCertificates& certificates = TestCertificates::Get();
	ScriptedServer server(ScriptedServer::Options{.tls = certificates.Server()});
	EXPECT_EQ(server.BaseUrl("localhost"), "https://localhost:" + std::to_string(server.Port()));
	// With 42 bytes of head the response has 40042 bytes, which pieces of 7000 split into six
	// writes, the last one of 5042.
	std::string response = HttpResponse(200, "OK", {}, std::string(40000, 'z'));
	server.AddScript(ConnectionScript().ReadRequest().SendInPieces(response, 7000, 5ms).Close());
	server.AddScript(ConnectionScript().ReadRequest().Send("partial").CloseWithoutNotify());

	RawClient client(server.Port());
	// The client trusts the test CA and checks the certificate for "localhost", although it
	// connects to an IP address.
	client.WithTls({certificates.CaFile(), "localhost"});
	RawClient::Exchange exchange = client.Send(kSimpleRequest);
	EXPECT_EQ(exchange.received, response);
	EXPECT_EQ(exchange.ending, RawClient::Ending::CloseNotify);
	EXPECT_EQ(server.WaitForRequest(0), kSimpleRequest);
	// The name comes from the client's SNI extension, so it shows what the client asked for and
	// not what the certificate says.
	EXPECT_EQ(server.WaitForConnectionEnd(0).serverName, "localhost");

	exchange = client.Send(kSimpleRequest);
	EXPECT_EQ(exchange.received, "partial");
	// The TCP connection ends without a close_notify alert. A TLS client has to tell this from the
	// proper end above, as the data may have been cut short.
	EXPECT_EQ(exchange.ending, RawClient::Ending::UnexpectedEof);
}


TEST(ScriptedServerTest, TlsHandshakeFailureIsRecorded)
{
	const TestCertificates& certificates = TestCertificates::Get();
	ScriptedServer server(ScriptedServer::Options{.tls = certificates.Expired()});
	RawClient client(server.Port());
	client.WithTls({certificates.CaFile(), "localhost"});
	try {
		client.Send(kSimpleRequest);
		// Reached only if Send did not throw; without it an accepted certificate would let the
		// test pass silently.
		ADD_FAILURE() << "the expired certificate was accepted";
	} catch (const RawClientError& error) {
		EXPECT_EQ(error.VerifyResult(), X509_V_ERR_CERT_HAS_EXPIRED) << error.what();
	}
	// The client is the one that rejects the certificate; the server sees this as a handshake that
	// did not finish.
	ConnectionRecord record = server.WaitForConnectionEnd(0);
	EXPECT_THAT(record.tlsError, HasSubstr("SSL_accept"));
	// The handshake comes before the script, so no ReadRequest step has run.
	EXPECT_EQ(record.request, "");
}


// #pragma mark - NginxServer

class NginxServerTest : public testing::Test {
protected:
	// One nginx serves all tests of this fixture, so a test must not change its files or depend on
	// what another one did.
	static void SetUpTestSuite() { sServer = std::make_unique<NginxServer>(); }
	// Stops nginx when the suite is done rather than during static destruction at process exit.
	static void TearDownTestSuite() { sServer.reset(); }

	static RawResponse Get(std::string_view target, const std::vector<std::string>& fields = {})
	{
		return RawClient(sServer->HttpPort()).Get(target, fields);
	}

	static std::unique_ptr<NginxServer> sServer;
};

std::unique_ptr<NginxServer> NginxServerTest::sServer;


TEST_F(NginxServerTest, ServesFilesWithTheFramingTheUrlPromises)
{
	// The expected framing: a Content-Length field or chunked coding, never both. Plain
	// enumerators keep the table below short.
	enum Framing { Length, Chunked };
	struct Case {
		const char* target;
		bool acceptGzip;
		Framing framing;
		bool gzip;
		// The file whose contents the body must match, which is not always the target: "/" serves
		// /index.html, and the /raw, /chunked and /slow prefixes serve the same files as the paths
		// without them.
		std::string file;
	} cases[] = {
		{"/small.txt", false, Length, false, "/small.txt"},
		{"/small.txt", true, Chunked, true, "/small.txt"},
		{"/text.txt", true, Chunked, true, "/text.txt"},
		{"/index.html", true, Chunked, true, "/index.html"},
		{"/", false, Length, false, "/index.html"},
		{"/medium.bin", true, Length, false, "/medium.bin"},
		{"/empty.txt", false, Length, false, "/empty.txt"},
		{"/raw/text.txt", true, Length, false, "/text.txt"},
		{"/chunked/text.txt", true, Chunked, false, "/text.txt"},
		{"/chunked/medium.bin", false, Chunked, false, "/medium.bin"},
		{"/slow/small.txt", true, Length, false, "/small.txt"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.target) + (c.acceptGzip ? " accepting gzip" : ""));
		std::vector<std::string> fields;
		if (c.acceptGzip)
			fields.push_back("Accept-Encoding: gzip");
		RawResponse response = Get(c.target, fields);
		// Fatal, since the body of an error page would only produce misleading failures below.
		ASSERT_EQ(response.status, 200);
		EXPECT_EQ(response.chunked, c.framing == Chunked);
		// Together with the line above this demands exactly one kind of framing: the length is
		// there if and only if the body is not chunked.
		EXPECT_EQ(response.Field("Content-Length").has_value(), c.framing == Length);
		if (c.framing == Length) {
			// Comparable with the size on disk because no row expects gzip together with a length.
			EXPECT_EQ(response.Field("Content-Length"), std::to_string(sServer->FileSize(c.file)));
		}
		// Comparing with nullopt demands that the field is absent, so an unasked-for compression
		// fails the row.
		EXPECT_EQ(response.Field("Content-Encoding"),
			c.gzip ? std::optional<std::string>("gzip") : std::nullopt);
		// The hash is that of the plain file, so a compressed body is unpacked first. Comparing
		// hashes also keeps a failure on the 1 MiB file readable.
		std::string body = c.gzip ? Inflate(response.body, 15 + 16) : response.body;
		EXPECT_EQ(Sha256Hex(body), sServer->Sha256(c.file));
	}
	EXPECT_EQ(sServer->FileSize("/small.txt"), 1024u);
	EXPECT_EQ(sServer->FileSize("/medium.bin"), 1024u * 1024u);
	EXPECT_EQ(sServer->FileContents("/raw/small.txt"), sServer->FileContents("/small.txt"));
	// The large file exists only when the largeFile option asks for it, and this server was
	// started without it.
	EXPECT_THROW(sServer->Sha256("/large.bin"), std::out_of_range);
	EXPECT_EQ(Get("/missing.txt").status, 404);
}


TEST_F(NginxServerTest, RedirectsAsListed)
{
	std::string base = sServer->BaseUrl();
	// Locations are compared as sent, so absolute and relative ones are told apart. A chain counts
	// down, /chain/5 to /chain/4 and so on, and /chain/1 leads to the file.
	struct Case {
		const char* target;
		int status;
		std::string location;
	} cases[] = {
		{"/redirect301", 301, base + "/small.txt"},
		{"/redirect302", 302, base + "/small.txt"},
		{"/redirect303", 303, base + "/small.txt"},
		{"/redirect307", 307, base + "/small.txt"},
		{"/redirect308", 308, base + "/small.txt"},
		{"/relative-redirect", 302, "/small.txt"},
		{"/chain/5", 302, base + "/chain/4"},
		{"/chain/2", 302, base + "/chain/1"},
		{"/chain/1", 302, base + "/small.txt"},
		{"/redirect-loop", 302, base + "/redirect-loop"},
		{"/redirect-to-https", 302, sServer->HttpsBaseUrl() + "/small.txt"},
		{"/redirect-to-http", 302, base + "/small.txt"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.target);
		// Get does not follow redirects, so the status and field seen are those of the first
		// answer.
		RawResponse response = Get(c.target);
		EXPECT_EQ(response.status, c.status);
		EXPECT_EQ(response.Field("Location"), c.location);
	}
}


TEST_F(NginxServerTest, GuardsAuthWithBasicCredentials)
{
	// Three attempts in turn: no credentials, a wrong password, the right one. The first two must
	// both get 401.
	RawResponse anonymous = Get("/auth/secret.txt");
	EXPECT_EQ(anonymous.status, 401);
	EXPECT_EQ(anonymous.Field("WWW-Authenticate"), "Basic realm=\"Brevan test\"");

	// base64("user:passwd") and base64("user:wrong")
	EXPECT_EQ(Get("/auth/secret.txt", {"Authorization: Basic dXNlcjp3cm9uZw=="}).status, 401);
	// Basic credentials are sent along unasked; the client does not wait for a challenge first.
	RawResponse allowed = Get("/auth/secret.txt", {"Authorization: Basic dXNlcjpwYXNzd2Q="});
	EXPECT_EQ(allowed.status, 200);
	EXPECT_EQ(allowed.body, sServer->FileContents("/auth/secret.txt"));
}


TEST_F(NginxServerTest, HttpsPortsPresentTheirCertificates)
{
	const std::string ca = TestCertificates::Get().CaFile();
	// The same port is verified once by name and once by IP address, as its certificate has to
	// cover both.
	RawResponse response = RawClient(sServer->HttpsPort()).WithTls({ca, "localhost"})
		.Get("/small.txt");
	EXPECT_EQ(response.status, 200);
	EXPECT_EQ(response.body, sServer->FileContents("/small.txt"));
	EXPECT_EQ(RawClient(sServer->HttpsPort()).WithTls({ca, "127.0.0.1"}).Get("/raw/small.txt")
		.status, 200);

	struct Case {
		const char* name;
		uint16_t port;
		long verifyResult;
	} failing[] = {
		{"expired", sServer->ExpiredHttpsPort(), X509_V_ERR_CERT_HAS_EXPIRED},
		{"wrong host", sServer->WrongHostHttpsPort(), X509_V_ERR_HOSTNAME_MISMATCH},
		{"self-signed", sServer->SelfSignedHttpsPort(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
	};
	// Each port is tried twice: with verification, which must fail for the listed reason, and
	// without it, which shows that the certificate alone caused the failure.
	for (const Case& c : failing) {
		SCOPED_TRACE(c.name);
		try {
			RawClient(c.port).WithTls({ca, "localhost"}).Get("/small.txt");
			ADD_FAILURE() << "handshake succeeded";
		} catch (const RawClientError& error) {
			// Checks the reason, since a client that could not connect at all would throw as well.
			EXPECT_EQ(error.VerifyResult(), c.verifyResult) << error.what();
		}
		// Without verification the same port serves the site.
		EXPECT_EQ(RawClient(c.port).WithTls({"", "localhost"}).Get("/small.txt").status, 200);
	}
}


TEST(NginxServerOptionsTest, ServesElevenIndependentPorts)
{
	NginxServer server(NginxServer::Options{.httpPortCount = 11});
	ASSERT_EQ(server.HttpPorts().size(), 11u);
	// A set drops duplicates, so the 11 HTTP ports and 4 HTTPS ports add up to 15 only if no two
	// are equal.
	std::set<uint16_t> distinct(server.HttpPorts().begin(), server.HttpPorts().end());
	distinct.insert({server.HttpsPort(), server.ExpiredHttpsPort(), server.WrongHostHttpsPort(),
		server.SelfSignedHttpsPort()});
	EXPECT_EQ(distinct.size(), 15u);
	// Every port is asked for a file, since distinct numbers alone do not show that nginx listens
	// on them.
	for (size_t i = 0; i < server.HttpPorts().size(); i++) {
		SCOPED_TRACE(server.BaseUrl(i));
		RawResponse response = RawClient(server.HttpPorts()[i]).Get("/raw/small.txt");
		EXPECT_EQ(response.status, 200);
		EXPECT_EQ(response.body, server.FileContents("/small.txt"));
	}
}


TEST(NginxServerOptionsTest, MakesTheLargeFileWithItsHash)
{
	NginxServer server(NginxServer::Options{.largeFile = true});
	// 64 << 20 is 67108864 bytes, or 64 MiB.
	EXPECT_EQ(server.FileSize("/large.bin"), size_t(64) << 20);
	// The transfer may take a while on a slow machine, so it gets a minute.
	RawResponse response = RawClient(server.HttpPort()).WithTimeout(60s).Get("/large.bin");
	EXPECT_EQ(response.status, 200);
	EXPECT_EQ(response.body.size(), size_t(64) << 20);
	// The server's hash is checked against two sources, the bytes received here and the file on
	// disk below, so an error in making, storing or sending the file shows up.
	EXPECT_EQ(Sha256Hex(response.body), server.Sha256("/large.bin"));
	EXPECT_EQ(Sha256HexOfFile(server.FilePath("/large.bin")), server.Sha256("/large.bin"));
}


TEST(NginxServerOptionsTest, ListensOnIPv6WhenAsked)
{
	if (!HasIPv6Loopback())
		GTEST_SKIP() << "no ::1 on this machine";
	NginxServer server(NginxServer::Options{.ipv6 = true});
	EXPECT_EQ(RawClient(server.HttpPort(), "::1").Get("/raw/small.txt").status, 200);
	// The connection goes to ::1, but the certificate is checked for the name "localhost".
	EXPECT_EQ(RawClient(server.HttpsPort(), "::1")
		.WithTls({TestCertificates::Get().CaFile(), "localhost"}).Get("/raw/small.txt").status, 200);
}


TEST(NginxServerOptionsTest, DestructionStopsNginxAndRemovesItsPrefix)
{
	// nginx's own listeners must close; a connect could reach a parallel test's
	// server that took the port since.
	uint16_t port;
	// Identifies the listening sockets themselves. They have to be collected while the server
	// runs, because afterwards the port number alone cannot tell whose listener it is.
	std::vector<unsigned long> listeners;
	std::string prefix;
	{
		NginxServer server;
		port = server.HttpPort();
		listeners = ListeningSockets(port);
		prefix = server.Prefix();
		// Shows that the prefix is really there, without which its absence at the end would prove
		// nothing.
		ASSERT_EQ(::access((prefix + "/nginx.conf").c_str(), F_OK), 0);
	}
	// With an empty list the wait below would have nothing to wait for and would pass without a
	// check.
	ASSERT_FALSE(listeners.empty());
	EXPECT_TRUE(WaitUntilClosed(listeners, port, DeadlineIn(kDefaultTimeout)));
	// With this variable set the directories are kept, so their removal is checked only when it is
	// unset.
	if (std::getenv("BREVAN_KEEP_SERVER_DIRS") == nullptr) {
		EXPECT_NE(::access(prefix.c_str(), F_OK), 0);
	}
}


TEST(PeerStartTest, AMissingProgramNamesItsPackage)
{
	// Both programs point to paths that do not exist, so the constructors must throw, and the
	// message must name the package to install.
	NginxServer::Options nginx;
	nginx.program = "/nonexistent/nginx";
	HttpbinServer::Options httpbin;
	httpbin.program = "/nonexistent/gunicorn";
	try {
		NginxServer server(nginx);
		ADD_FAILURE() << "nginx started from a path that does not exist";
	} catch (const std::runtime_error& error) {
		EXPECT_THAT(error.what(), HasSubstr("Debian package \"nginx\""));
	}
	// A try block of its own, so gunicorn is checked whatever happened with nginx.
	try {
		HttpbinServer server(httpbin);
		ADD_FAILURE() << "gunicorn started from a path that does not exist";
	} catch (const std::runtime_error& error) {
		EXPECT_THAT(error.what(), HasSubstr("Debian package \"gunicorn\""));
	}
}


// #pragma mark - HttpbinServer

class HttpbinServerTest : public testing::Test {
protected:
	// One httpbin serves all tests of this fixture and is stopped at the end of the suite.
	static void SetUpTestSuite() { sServer = std::make_unique<HttpbinServer>(); }
	static void TearDownTestSuite() { sServer.reset(); }

	static RawResponse Get(std::string_view target, const std::vector<std::string>& fields = {})
	{
		return RawClient(sServer->Port()).Get(target, fields);
	}

	static std::unique_ptr<HttpbinServer> sServer;
};

std::unique_ptr<HttpbinServer> HttpbinServerTest::sServer;


TEST_F(HttpbinServerTest, AnswersTheEndpointsTheSuitesUse)
{
	std::string host = "http://127.0.0.1:" + std::to_string(sServer->Port());
	EXPECT_EQ(sServer->BaseUrl(), host);
	struct Case {
		const char* target;
		int status;
		// nullopt means that the answer must not carry a Location field.
		std::optional<std::string> location;
	} cases[] = {
		{"/redirect/5", 302, "/relative-redirect/4"},
		{"/relative-redirect/3", 302, "/relative-redirect/2"},
		{"/relative-redirect/1", 302, "/get"},
		{"/absolute-redirect/3", 302, host + "/absolute-redirect/2"},
		{"/status/418", 418, std::nullopt},
		{"/basic-auth/user/passwd", 401, std::nullopt},
	};
	// The redirects count down and end at /get; /redirect/5 continues on the relative chain, while
	// /absolute-redirect keeps the scheme, host and port in its locations.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.target);
		RawResponse response = Get(c.target);
		EXPECT_EQ(response.status, c.status);
		EXPECT_EQ(response.Field("Location"), c.location);
	}

	RawResponse authorized = Get("/basic-auth/user/passwd",
		{"Authorization: Basic dXNlcjpwYXNzd2Q="});
	EXPECT_EQ(authorized.status, 200);
	// The search text has no blank after the colon, so it also relies on httpbin writing compact
	// JSON.
	EXPECT_THAT(authorized.body, HasSubstr("\"authenticated\":true"));
}


TEST_F(HttpbinServerTest, SendsGzipZlibDeflateAndStreams)
{
	RawResponse gzip = Get("/gzip");
	EXPECT_EQ(gzip.Field("Content-Encoding"), "gzip");
	// The marker is inside the compressed body, so finding it shows both that the body unpacks as
	// gzip and that it is the right answer.
	EXPECT_THAT(Inflate(gzip.body, 15 + 16), HasSubstr("\"gzipped\":true"));

	// httpbin's deflate is zlib-wrapped (RFC 1950), not raw deflate.
	RawResponse deflate = Get("/deflate");
	EXPECT_EQ(deflate.Field("Content-Encoding"), "deflate");
	EXPECT_THAT(Inflate(deflate.body, 15), HasSubstr("\"deflated\":true"));

	RawResponse stream = Get("/stream/20");
	EXPECT_EQ(stream.status, 200);
	EXPECT_TRUE(stream.chunked);
	// Each object of the stream is one line, so 20 objects give 20 line ends.
	EXPECT_EQ(std::count(stream.body.begin(), stream.body.end(), '\n'), 20);
}


TEST(HttpbinServerTlsTest, ServesOverVerifiedTls)
{
	HttpbinServer server(HttpbinServer::Options{.tls = true});
	// The URL names "localhost" rather than the address, which is also the name the client
	// verifies below.
	EXPECT_EQ(server.BaseUrl(), "https://localhost:" + std::to_string(server.Port()));
	RawResponse response = RawClient(server.Port())
		.WithTls({TestCertificates::Get().CaFile(), "localhost"}).Get("/get");
	EXPECT_EQ(response.status, 200);
	// httpbin echoes the URL it was asked for, so the https scheme shows that the application
	// knows about the TLS in front of it. The text stops before the port, which changes from run
	// to run.
	EXPECT_THAT(response.body, HasSubstr("\"url\":\"https://localhost:"));
}


TEST(HttpbinServerTlsTest, DestructionStopsGunicorn)
{
	uint16_t port;
	std::vector<unsigned long> listeners;
	{
		HttpbinServer server;
		port = server.Port();
		// Taken while gunicorn runs; after the block these same sockets must be gone, even if
		// another process has the port by then.
		listeners = ListeningSockets(port);
	}
	// Guards the next line, which an empty list would satisfy at once.
	ASSERT_FALSE(listeners.empty());
	EXPECT_TRUE(WaitUntilClosed(listeners, port, DeadlineIn(kDefaultTimeout)));
}
