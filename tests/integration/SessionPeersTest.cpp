// The session against real peers on loopback: nginx and httpbin, plain and
// HTTPS. Bodies are compared byte for byte (by hash for the large ones), and the
// TLS refusals must name their reason without sending anything of the request.
#include "HttpSession.h"

#include "NetworkMisc.h"

#include <Application/MessageQueuePort.h>

#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace BPrivate::Network;
using namespace TestServers;
using ::testing::HasSubstr;

namespace {

// A body target that keeps only a hash and a count, so 64 MiB cost no memory.
class HashingTarget : public BDataIO {
public:
	// Reports the full size as taken, so the caller sees no short write and sends no piece twice.
	// The hash depends on the pieces arriving in body order.
	ssize_t Write(const void* buffer, size_t size) override
	{
		fHash.Add(std::string_view(static_cast<const char*>(buffer), size));
		fSize += size;
		return static_cast<ssize_t>(size);
	}

	std::string Digest() { return fHash.HexDigest(); }
	size_t Size() const { return fSize; }

private:
	Sha256 fHash;
	size_t fSize = 0;
};


// The test CA must be known before the first TLS connection of the process.
class TrustTestCa : public ::testing::Environment {
public:
	// The final 1 makes setenv replace a value inherited from the environment.
	void SetUp() override { setenv("SSL_CERT_FILE", TestCertificates::Get().CaFile().c_str(), 1); }
};

// The variable exists only so that the registration runs during static initialization, before
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it, so nothing here
// may.
const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCa);


// Body() is called for its wait and its return value dropped; callers ask the returned result
// again. Without a target the body is kept as text in the result, with one it goes to the lent
// object.
BHttpResult
Fetch(BHttpSession& session, BHttpRequest request, BBorrow<BDataIO> target = nullptr)
{
	auto result = session.Execute(std::move(request), std::move(target));
	result.Body();
	return result;
}


BHttpRequest
Get(const std::string& url)
{
	return BHttpRequest(BUrl(url.c_str()));
}


// A missing text turns into an empty string, so a comparison with file contents fails normally
// instead of throwing. For an empty file the two cases look the same.
std::string
BodyOf(const BHttpResult& result)
{
	return std::string(result.Body().text.value_or(BString()));
}


// The parameter picks the scheme: false is plain HTTP, true is HTTPS. The server is shared by the
// suite, while GoogleTest builds a new fixture, and so a new session, for each test.
class NginxTest : public ::testing::TestWithParam<bool> {
public:
	static void SetUpTestSuite() { sNginx = std::make_unique<NginxServer>(); }

	// Stops the server at the end of the suite rather than leaving it to static destruction after
	// main.
	static void TearDownTestSuite() { sNginx.reset(); }

protected:
	std::string Url(const std::string& path) const
	{
		return (GetParam() ? sNginx->HttpsBaseUrl() : sNginx->BaseUrl()) + path;
	}

	static std::unique_ptr<NginxServer> sNginx;
	BHttpSession fSession;
};

std::unique_ptr<NginxServer> NginxTest::sNginx;

} // namespace


TEST_P(NginxTest, FilesArriveByteExact)
{
	// Text files come gzip-encoded and chunked, the others with a length; /raw and
	// /chunked force one framing without compression.
	for (const char* path : {"/small.txt", "/text.txt", "/empty.txt", "/index.html", "/raw/text.txt",
			"/chunked/text.txt", "/medium.bin"}) {
		SCOPED_TRACE(path);
		// One session fetches all the paths in turn, so a body not read to its exact end could
		// also spoil the one after it.
		auto result = Fetch(fSession, Get(Url(path)));
		EXPECT_EQ(result.Status().code, 200);
		EXPECT_EQ(BodyOf(result), sNginx->FileContents(path));
	}
}


TEST_P(NginxTest, TextIsSentGzipEncodedAndDecoded)
{
	auto result = Fetch(fSession, Get(Url("/text.txt")));
	auto encoding = result.Fields().FindField("Content-Encoding");
	// Must be an ASSERT: the next check dereferences the iterator, which is not allowed at end().
	// The field is still reported as received although the body has been decoded.
	ASSERT_NE(encoding, result.Fields().end());
	EXPECT_EQ(encoding->Value(), "gzip");
	EXPECT_EQ(BodyOf(result), sNginx->FileContents("/text.txt"));
}


TEST_P(NginxTest, RedirectsAreFollowed)
{
	for (const char* path : {"/redirect301", "/redirect302", "/redirect303", "/redirect307", "/redirect308",
			"/relative-redirect", "/chain/5"}) {
		SCOPED_TRACE(path);
		auto result = Fetch(fSession, Get(Url(path)));
		EXPECT_EQ(result.Status().code, 200);
		// The status alone would not show where the chain ended, so the body is compared with the
		// file that all these paths lead to.
		EXPECT_EQ(BodyOf(result), sNginx->FileContents("/small.txt"));
	}
	// When the allowed redirects are used up, the last redirect response is delivered as the
	// result: the caller sees its 302 and no exception.
	auto request = Get(Url("/redirect-loop"));
	request.SetMaxRedirections(3);
	EXPECT_EQ(Fetch(fSession, std::move(request)).Status().code, 302);
}


TEST_P(NginxTest, BasicAuthIsAccepted)
{
	auto request = Get(Url("/auth/secret.txt"));
	request.SetAuthentication({"user", "passwd"});
	EXPECT_EQ(Fetch(fSession, std::move(request)).Status().code, 200);

	// Refused credentials are an ordinary result with status 401, not an error that is thrown.
	auto wrong = Get(Url("/auth/secret.txt"));
	wrong.SetAuthentication({"user", "wrong"});
	EXPECT_EQ(Fetch(fSession, std::move(wrong)).Status().code, 401);
	// Sent without credentials on the session that has just succeeded with them: they belong to
	// one request and must not carry over to the next.
	EXPECT_EQ(Fetch(fSession, Get(Url("/auth/secret.txt"))).Status().code, 401);
}


// The generator ends test names in /Http and /Https instead of the default /0 and /1. GoogleTest
// requires these suffixes to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, NginxTest, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Https" : "Http"); });


TEST(NginxLargeBodyTest, ArrivesWholeInATargetOverBothSchemes)
{
	// Over TLS this is what finds a reader stalled on bytes OpenSSL has decrypted
	// but poll() cannot see.
	NginxServer::Options options;
	// Set before construction, because the server gets its options through the constructor.
	options.largeFile = true;
	NginxServer nginx(options);
	BHttpSession session;
	for (std::string url : {nginx.BaseUrl() + "/large.bin", nginx.HttpsBaseUrl() + "/large.bin"}) {
		SCOPED_TRACE(url);
		// A new target for each URL, since neither the count nor the hash can be set back to the
		// start.
		auto owner = make_exclusive_borrow<HashingTarget>();
		auto result = Fetch(session, Get(url), BBorrow<BDataIO>(owner));
		EXPECT_EQ(result.Status().code, 200);
		// A body that went to a target is not kept as text as well.
		EXPECT_FALSE(result.Body().text.has_value());
		// The owner's arrow operator throws while the object is lent, so these two checks also
		// need the session to have given the target back by the time Body() returned. A wrong size
		// points to lost or repeated bytes, a wrong digest alone to altered ones.
		EXPECT_EQ(owner->Size(), nginx.FileSize("/large.bin"));
		EXPECT_EQ(owner->Digest(), nginx.Sha256("/large.bin"));
	}
}


TEST(NginxCrossSchemeTest, RedirectBetweenSchemesWorks)
{
	NginxServer nginx;
	BHttpSession session;
	for (std::string url : {nginx.BaseUrl() + "/redirect-to-https", nginx.HttpsBaseUrl() + "/redirect-to-http"}) {
		SCOPED_TRACE(url);
		auto result = Fetch(session, Get(url));
		EXPECT_EQ(result.Status().code, 200);
		EXPECT_EQ(BodyOf(result), nginx.FileContents("/small.txt"));
	}
}


TEST(NginxLimitsTest, ElevenHostsAllComplete)
{
	NginxServer::Options options;
	options.httpPortCount = 11;
	NginxServer nginx(options);
	BHttpSession session;
	std::vector<BHttpResult> results;
	// All 33 requests, three rounds over 11 ports, are handed to the session before the first body
	// is waited for. Each port comes up again only after the other ten.
	for (size_t round = 0; round < 3; round++) {
		for (size_t i = 0; i < nginx.HttpPorts().size(); i++)
			results.push_back(session.Execute(Get(nginx.BaseUrl(i) + "/small.txt")));
	}
	// Waits in the order of the calls; the requests themselves may finish in another order.
	for (auto& result : results)
		EXPECT_EQ(std::string(*result.Body().text), nginx.FileContents("/small.txt"));
}


class HttpbinTest : public ::testing::TestWithParam<bool> {
public:
	// Two servers are needed because the options make an HttpbinServer speak either plain HTTP or
	// TLS, whereas one NginxServer offers a base URL for each.
	static void SetUpTestSuite()
	{
		sPlain = std::make_unique<HttpbinServer>();
		HttpbinServer::Options options;
		options.tls = true;
		sTls = std::make_unique<HttpbinServer>(options);
	}

	static void TearDownTestSuite()
	{
		sPlain.reset();
		sTls.reset();
	}

protected:
	// Both operands are lvalues of the same type, so the conditional yields a reference and no
	// unique_ptr is copied or moved.
	std::string Url(const std::string& path) const { return (GetParam() ? sTls : sPlain)->BaseUrl() + path; }

	static std::unique_ptr<HttpbinServer> sPlain;
	static std::unique_ptr<HttpbinServer> sTls;
	BHttpSession fSession;
};

std::unique_ptr<HttpbinServer> HttpbinTest::sPlain;
std::unique_ptr<HttpbinServer> HttpbinTest::sTls;


TEST_P(HttpbinTest, RedirectEndpoints)
{
	for (const char* path : {"/redirect/5", "/relative-redirect/3", "/absolute-redirect/3"}) {
		SCOPED_TRACE(path);
		auto result = Fetch(fSession, Get(Url(path)));
		EXPECT_EQ(result.Status().code, 200);
		EXPECT_THAT(BodyOf(result), HasSubstr("\"url\""));
	}
}


TEST_P(HttpbinTest, AnUnknownStatusCodeIsDeliveredAsReceived)
{
	auto result = Fetch(fSession, Get(Url("/status/418")));
	EXPECT_EQ(result.Status().code, 418);
	// The raw number stays available in code, while the mapped StatusCode() is 0 for a number it
	// has no name for. The class still follows from the hundreds: 418 gives 400.
	EXPECT_EQ(result.Status().StatusCode(), 0);
	EXPECT_EQ(result.Status().StatusClass(), 400);
	EXPECT_THAT(BodyOf(result), HasSubstr("teapot"));
}


TEST_P(HttpbinTest, GzipAndDeflateAreDecoded)
{
	EXPECT_THAT(BodyOf(Fetch(fSession, Get(Url("/gzip")))), HasSubstr("\"gzipped\":true"));
	EXPECT_THAT(BodyOf(Fetch(fSession, Get(Url("/deflate")))), HasSubstr("\"deflated\":true"));
}


TEST_P(HttpbinTest, AStreamArrivesWhole)
{
	std::string body = BodyOf(Fetch(fSession, Get(Url("/stream/20"))));
	// The ids run from 0, so twenty lines end with id 19; the count and the last id together show
	// that nothing is missing at the end.
	EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 20);
	// The match is textual: this endpoint writes a space after the colon, the JSON of the others
	// is matched without one.
	EXPECT_THAT(body, HasSubstr("\"id\": 19"));
}


TEST_P(HttpbinTest, BasicAuthIsAccepted)
{
	// The path itself tells httpbin which user name and password to accept.
	auto request = Get(Url("/basic-auth/user/passwd"));
	request.SetAuthentication({"user", "passwd"});
	auto result = Fetch(fSession, std::move(request));
	EXPECT_EQ(result.Status().code, 200);
	EXPECT_THAT(BodyOf(result), HasSubstr("\"authenticated\":true"));
}


TEST_P(HttpbinTest, PostedBodyArrives)
{
	auto request = Get(Url("/post"));
	request.SetMethod(BHttpMethod::Post);
	const char* json = "{\"brevan\": 1}";
	// BMemoryIO reads from the caller's memory without copying it, so the text must outlive the
	// request; a string literal does. The length is 13 bytes, without the closing NUL.
	request.SetRequestBody(std::make_unique<BMemoryIO>(json, strlen(json)), "application/json", strlen(json));
	auto result = Fetch(fSession, std::move(request));
	EXPECT_EQ(result.Status().code, 200);
	// The space sent after the colon is gone because httpbin parses the body and writes it out
	// again, which also shows that it arrived as valid JSON.
	EXPECT_THAT(BodyOf(result), HasSubstr("\"json\":{\"brevan\":1}"));
}


INSTANTIATE_TEST_SUITE_P(Schemes, HttpbinTest, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Https" : "Http"); });


struct RefusalCase {
	const char* name;
	// A member pointer rather than a certificate, so that the pair is only asked for when the test
	// runs and not while the cases are being listed.
	const CertificatePair& (TestCertificates::*certificate)() const;
	// Must be in lower case, because it is searched for in a lowered copy of the error text.
	const char* reason;
};


// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing case is printed as raw bytes.
void
PrintTo(const RefusalCase& test, std::ostream* stream)
{
	*stream << test.name;
}


class TlsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};


TEST_P(TlsRefusalTest, NamesTheReasonAndSendsNothing)
{
	ScriptedServer::Options options;
	options.tls = (TestCertificates::Get().*GetParam().certificate)();
	ScriptedServer server(options);

	auto [port, observer] = MessageQueuePort::Create();
	BHttpSession session;
	// The host in the URL is the name the certificate is checked against.
	auto request = Get(server.BaseUrl("localhost") + "/upload");
	request.SetMethod(BHttpMethod::Post);
	request.SetRequestBody(std::make_unique<BMemoryIO>("secret", 6), "text/plain", 6);
	auto result = session.Execute(std::move(request), nullptr, observer);

	try {
		result.Status();
		// FAIL() returns from the test function, so the checks on the server's record are skipped
		// if nothing is thrown.
		FAIL() << "the handshake must be refused";
	} catch (const BNetworkRequestError& error) {
		EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
		BString text = error.DebugMessage();
		text.ToLower();
		EXPECT_THAT(text.String(), HasSubstr(GetParam().reason));
	}
	// Waits until the first connection is over before looking; an earlier look could find the
	// request empty merely because nothing had arrived yet.
	auto record = server.WaitForConnectionEnd(0);
	EXPECT_EQ(record.request, "");
	EXPECT_FALSE(record.requestComplete);
}


INSTANTIATE_TEST_SUITE_P(Certificates, TlsRefusalTest,
	::testing::Values(RefusalCase{"SelfSigned", &TestCertificates::SelfSigned, "self"},
		RefusalCase{"Expired", &TestCertificates::Expired, "expired"},
		RefusalCase{"WrongHost", &TestCertificates::WrongHost, "hostname mismatch"}),
	[](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });
