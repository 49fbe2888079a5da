// The request: defaults, what its setters refuse, body ownership and rewinding,
// and the exact header text it renders.
#include "HttpRequest.h"

#include "HttpBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace BPrivate::Network;

namespace {

constexpr const char* kSetUrlOrigin = "void BPrivate::Network::BHttpRequest::SetUrl(const BUrl&)";
constexpr const char* kSetFieldsOrigin
	= "void BPrivate::Network::BHttpRequest::SetFields(const BPrivate::Network::BHttpFields&)";
constexpr const char* kSerializeHeaderOrigin
	= "void BPrivate::Network::BHttpRequest::SerializeHeaderTo(BPrivate::Network::HttpBuffer&) "
	  "const";

// The three fields every request carries, after its Host field.
constexpr const char* kFixedFields = "Accept-Encoding: gzip\r\nConnection: close\r\n";


std::unique_ptr<BDataIO>
MemoryBody(const std::string& text)
{
	auto body = std::make_unique<BMallocIO>();
	if (!text.empty())
		body->Write(text.data(), text.size());
	body->Seek(0, SEEK_SET);
	return body;
}


// A plain (not positionable) stream that says when it is touched or destroyed.
class WatchedStream : public BDataIO {
public:
	WatchedStream(bool* destroyed = nullptr) : fDestroyed(destroyed) {}
	~WatchedStream() override
	{
		if (fDestroyed != nullptr)
			*fDestroyed = true;
	}
	ssize_t Read(void*, size_t) override
	{
		fTouched = true;
		return 0;
	}
	bool fTouched = false;

private:
	bool* fDestroyed;
};


// A positionable stream whose seeks land elsewhere than asked.
class MisseekingStream : public BMallocIO {
public:
	off_t Seek(off_t position, uint32 mode) override
	{
		if (fMiss)
			return BMallocIO::Seek(position + 1, mode);
		return BMallocIO::Seek(position, mode);
	}
	bool fMiss = false;
};


BHttpRequest
RequestFor(const char* url)
{
	return BHttpRequest(BUrl(url));
}

} // namespace


TEST(HttpRequestTest, DefaultAndMovedFromRequestsAnswerDefaults)
{
	auto expectDefaults = [](const BHttpRequest& request) {
		EXPECT_TRUE(request.IsEmpty());
		EXPECT_FALSE(request.Url().IsValid());
		EXPECT_EQ(request.Method().Method(), "GET");
		EXPECT_EQ(request.MaxRedirections(), 8);
		EXPECT_FALSE(request.StopOnError());
		EXPECT_EQ(request.Timeout(), B_INFINITE_TIMEOUT);
		EXPECT_EQ(request.Fields().CountFields(), 0u);
		EXPECT_EQ(request.Authentication(), nullptr);
		EXPECT_EQ(request.RequestBody(), nullptr);
		// TLS and proxy defaults change nothing: system store, verified, direct.
		EXPECT_TRUE(request.TlsOptions().IsDefault());
		EXPECT_TRUE(request.VerifyCertificates());
		EXPECT_FALSE(request.HasClientKeyPassphrase());
		EXPECT_EQ(request.Proxy().GetMode(), BHttpProxy::Direct);
	};
	SCOPED_TRACE("default");
	BHttpRequest fresh;
	expectDefaults(fresh);

	BHttpRequest source = RequestFor("http://example.com/");
	source.SetMethod(BHttpMethod::Post);
	source.SetMaxRedirections(2);
	source.SetStopOnError(true);
	source.SetTimeout(5);
	source.SetAuthentication({"u", "p"});
	source.SetRequestBody(MemoryBody("x"), "text/plain", 1);
	source.SetCaBundle("/ca.pem", true);
	source.SetClientCertificate("/client.pem", "/client.key");
	source.SetClientKeyPassphrase("secret");
	source.SetVerifyCertificates(false);
	source.SetProxy(BHttpProxy::FromEnvironment());

	BHttpRequest target(std::move(source));
	{
		SCOPED_TRACE("moved from by construction");
		expectDefaults(source);
	}
	EXPECT_FALSE(target.IsEmpty());
	EXPECT_EQ(target.Method(), BHttpMethod::Post);
	EXPECT_EQ(target.MaxRedirections(), 2);
	EXPECT_TRUE(target.StopOnError());
	EXPECT_EQ(target.Timeout(), 5);
	ASSERT_NE(target.RequestBody(), nullptr);
	EXPECT_EQ(target.CaBundleFile(), "/ca.pem");
	EXPECT_TRUE(target.CaBundleReplacesSystemStore());
	EXPECT_EQ(target.ClientCertificateFile(), "/client.pem");
	EXPECT_EQ(target.ClientKeyFile(), "/client.key");
	EXPECT_TRUE(target.HasClientKeyPassphrase());
	EXPECT_FALSE(target.VerifyCertificates());
	EXPECT_EQ(target.Proxy().GetMode(), BHttpProxy::Environment);

	BHttpRequest assigned;
	assigned = std::move(target);
	{
		SCOPED_TRACE("moved from by assignment");
		expectDefaults(target);
	}
	EXPECT_EQ(assigned.Url().Host(), BString("example.com"));

	// A setter on a moved-from request starts from fresh defaults.
	source.SetMaxRedirections(3);
	EXPECT_EQ(source.MaxRedirections(), 3);
	EXPECT_EQ(source.Method().Method(), "GET");
	EXPECT_TRUE(source.IsEmpty());
	target.SetUrl(BUrl("https://example.org/"));
	EXPECT_FALSE(target.IsEmpty());
	EXPECT_EQ(target.Timeout(), B_INFINITE_TIMEOUT);
	EXPECT_EQ(target.RequestBody(), nullptr);
}


TEST(HttpRequestTest, MoveAssignmentDestroysTheTargetsOldBody)
{
	bool destroyed = false;
	BHttpRequest target = RequestFor("http://example.com/");
	target.SetRequestBody(std::make_unique<WatchedStream>(&destroyed), "text/plain", 0);
	target = RequestFor("http://example.org/");
	EXPECT_TRUE(destroyed);
	EXPECT_EQ(target.RequestBody(), nullptr);
}


TEST(HttpRequestTest, SetUrlRefusesAndKeepsThePreviousUrl)
{
	BHttpRequest request = RequestFor("http://example.com/a");

	try {
		request.SetUrl(BUrl("ftp://example.com/file"));
		FAIL() << "ftp was accepted";
	} catch (const BUnsupportedProtocol& error) {
		EXPECT_STREQ(error.Origin(), kSetUrlOrigin);
		EXPECT_STREQ(error.Message(), "Unsupported Protocol");
		EXPECT_EQ(error.Url().Protocol(), BString("ftp"));
		EXPECT_EQ(error.SupportedProtocols(), BStringList({"http", "https"}));
	}
	EXPECT_EQ(request.Url().Path(), BString("/a"));

	try {
		request.SetUrl(BUrl("not a url"));
		FAIL() << "an invalid URL was accepted";
	} catch (const BInvalidUrl& error) {
		EXPECT_STREQ(error.Origin(), kSetUrlOrigin);
		EXPECT_STREQ(error.Message(), "Invalid URL");
	}
	EXPECT_EQ(request.Url().Path(), BString("/a"));
	EXPECT_EQ(request.Url().Host(), BString("example.com"));

	// The constructor passes the refusal on.
	EXPECT_THROW(BHttpRequest(BUrl("ftp://example.com/")), BUnsupportedProtocol);
	EXPECT_THROW(BHttpRequest{BUrl()}, BInvalidUrl);

	// Schemes are case-insensitive.
	request.SetUrl(BUrl("HTTPS://example.com/b"));
	EXPECT_EQ(request.Url().Path(), BString("/b"));
}


TEST(HttpRequestTest, SetFieldsRefusesReservedNamesInAnyCase)
{
	BHttpRequest request = RequestFor("http://example.com/");
	request.SetFields(BHttpFields({{"X-Kept", "1"}}));

	const char* reserved[] = {"Host", "host", "ACCEPT-ENCODING", "Connection", "content-type",
		"Content-Length", "cOnTeNt-LeNgTh"};
	for (const char* name : reserved) {
		SCOPED_TRACE(name);
		BHttpFields fields({{"X-Before", "a"}, {name, "v"}, {"Host", "second"}});
		try {
			request.SetFields(fields);
			FAIL() << "a reserved name was accepted";
		} catch (const BHttpFields::InvalidInput& error) {
			EXPECT_STREQ(error.Origin(), kSetFieldsOrigin);
			// The first refused field's name, as written in the list.
			EXPECT_EQ(error.input, BString(name));
		}
		ASSERT_EQ(request.Fields().CountFields(), 1u);
		EXPECT_EQ(request.Fields()[0].Name(), "X-Kept");
	}

	// Near misses and Authorization are fine; a new list replaces the old one.
	request.SetFields(BHttpFields(
		{{"Authorization", "Bearer t"}, {"Hostname", "h"}, {"Content-Lengths", "1"}}));
	EXPECT_EQ(request.Fields().CountFields(), 3u);
	EXPECT_EQ(request.Fields().CountFields("X-Kept"), 0u);
}


TEST(HttpRequestTest, SetRequestBodyChecksStreamFirstThenMimeType)
{
	BHttpRequest request = RequestFor("http://example.com/");
	request.SetRequestBody(MemoryBody("kept"), "text/plain", 4);
	const BDataIO* kept = request.RequestBody()->input.get();

	struct Case {
		const char* name;
		bool nullStream;
		const char* mimeType;
		const char* message;
	};
	const Case cases[] = {
		{"null stream, valid type", true, "text/plain", "input cannot be null"},
		{"null stream, invalid type", true, "not a type", "input cannot be null"},
		{"invalid type", false, "not a type", "mimeType must be a valid mimetype"},
		{"empty type", false, "", "mimeType must be a valid mimetype"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		bool destroyed = false;
		std::unique_ptr<BDataIO> stream;
		if (!c.nullStream)
			stream = std::make_unique<WatchedStream>(&destroyed);
		try {
			request.SetRequestBody(std::move(stream), c.mimeType, 1);
			FAIL() << "the body was accepted";
		} catch (const std::invalid_argument& error) {
			EXPECT_STREQ(error.what(), c.message);
		}
		// The refused stream went with the argument; the earlier body is untouched.
		EXPECT_EQ(destroyed, !c.nullStream);
		ASSERT_NE(request.RequestBody(), nullptr);
		EXPECT_EQ(request.RequestBody()->input.get(), kept);
		EXPECT_EQ(request.RequestBody()->mimeType, BString("text/plain"));
	}
}


TEST(HttpRequestTest, BodyReplacementClearingAndStartPosition)
{
	BHttpRequest request = RequestFor("http://example.com/");
	EXPECT_EQ(request.ClearRequestBody(), nullptr);

	bool firstDestroyed = false;
	request.SetRequestBody(std::make_unique<WatchedStream>(&firstDestroyed), "text/plain", 3);
	EXPECT_FALSE(request.RequestBody()->startPosition.has_value());
	EXPECT_EQ(request.RequestBody()->size, std::optional<off_t>(3));

	// Replacing a body destroys the earlier stream.
	auto positioned = std::make_unique<BMallocIO>();
	positioned->Write("0123456789abcdef", 16);
	positioned->Seek(10, SEEK_SET);
	BDataIO* given = positioned.get();
	request.SetRequestBody(std::move(positioned), "application/octet-stream", std::nullopt);
	EXPECT_TRUE(firstDestroyed);
	EXPECT_EQ(request.RequestBody()->startPosition, std::optional<off_t>(10));
	EXPECT_FALSE(request.RequestBody()->size.has_value());

	// Clearing hands back the very stream that was given.
	std::unique_ptr<BDataIO> back = request.ClearRequestBody();
	EXPECT_EQ(back.get(), given);
	EXPECT_EQ(request.RequestBody(), nullptr);
	EXPECT_EQ(request.ClearRequestBody(), nullptr);
}


TEST(HttpRequestTest, RewindBodyReturnsToTheStartPosition)
{
	// Nothing to rewind: no data, no body, or a stream that cannot seek.
	BHttpRequest empty;
	BHttpRequest moved = std::move(empty);
	EXPECT_TRUE(empty.RewindBody());
	EXPECT_TRUE(moved.RewindBody());

	BHttpRequest request = RequestFor("http://example.com/");
	auto plain = std::make_unique<WatchedStream>();
	WatchedStream* plainStream = plain.get();
	request.SetRequestBody(std::move(plain), "text/plain", 0);
	EXPECT_TRUE(request.RewindBody());
	EXPECT_FALSE(plainStream->fTouched);

	auto stream = std::make_unique<MisseekingStream>();
	stream->Write("0123456789abcdef", 16);
	stream->Seek(10, SEEK_SET);
	MisseekingStream* body = stream.get();
	request.SetRequestBody(std::move(stream), "text/plain", 6);
	char scratch[6];
	ASSERT_EQ(body->Read(scratch, sizeof(scratch)), 6);
	EXPECT_EQ(body->Position(), 16);
	EXPECT_TRUE(request.RewindBody());
	EXPECT_EQ(body->Position(), 10);

	// A seek that lands elsewhere is a failed rewind.
	body->fMiss = true;
	EXPECT_FALSE(request.RewindBody());
}


TEST(HttpRequestTest, HeaderTextForRequestsOfEveryShape)
{
	struct Case {
		const char* name;
		const char* url;
		std::function<void(BHttpRequest&)> setUp;
		std::string header;
	};
	auto nothing = [](BHttpRequest&) {};
	auto credentials = [](const char* user, const char* password) {
		return [=](BHttpRequest& request) { request.SetAuthentication({user, password}); };
	};
	const std::string fixed = kFixedFields;
	const Case cases[] = {
		{"plain GET", "http://example.com/index.html", nothing,
			"GET /index.html HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"standard verb", "http://example.com/", [](BHttpRequest& r) { r.SetMethod(BHttpMethod::Delete); },
			"DELETE / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"custom method", "http://example.com/x",
			[](BHttpRequest& r) { r.SetMethod(BHttpMethod("PATCH")); },
			"PATCH /x HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"no path", "http://example.com", nothing,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"no path but a query", "http://example.com?a=b", nothing,
			"GET /?a=b HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"empty query", "http://example.com/p?", nothing,
			"GET /p? HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"query and fragment", "http://example.com/p/q?a=1&b=%20#frag", nothing,
			"GET /p/q?a=1&b=%20 HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"user info never written", "http://user:secret@example.com/", nothing,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"http on its default port", "http://example.com:80/", nothing,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"https on its default port", "https://example.com:443/", nothing,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"http on 443", "http://example.com:443/", nothing,
			"GET / HTTP/1.1\r\nHost: example.com:443\r\n" + fixed + "\r\n"},
		{"https on 80", "https://example.com:80/", nothing,
			"GET / HTTP/1.1\r\nHost: example.com:80\r\n" + fixed + "\r\n"},
		{"other port", "http://example.com:8080/", nothing,
			"GET / HTTP/1.1\r\nHost: example.com:8080\r\n" + fixed + "\r\n"},
		{"IPv6 literal", "http://[::1]:8080/", nothing,
			"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n" + fixed + "\r\n"},
		{"credentials", "http://example.com/", credentials("Aladdin", "open sesame"),
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
		{"empty user name", "http://example.com/", credentials("", "pw"),
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "Authorization: Basic OnB3\r\n\r\n"},
		{"empty password", "http://example.com/", credentials("user", ""),
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "Authorization: Basic dXNlcjo=\r\n\r\n"},
		{"both empty", "http://example.com/", credentials("", ""),
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "Authorization: Basic Og==\r\n\r\n"},
		{"body of size 0 on GET", "http://example.com/",
			[](BHttpRequest& r) { r.SetRequestBody(MemoryBody(""), "text/plain", 0); },
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
		{"own Authorization before the caller's", "http://example.com/",
			[](BHttpRequest& r) {
				r.SetFields(BHttpFields({{"Authorization", "Bearer abc"}}));
				r.SetAuthentication({"a", "b"});
			},
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "Authorization: Basic YTpi\r\nAuthorization: Bearer abc\r\n\r\n"},
		{"every field in order", "https://example.com:444/up",
			[](BHttpRequest& r) {
				r.SetMethod(BHttpMethod::Put);
				r.SetAuthentication({"a", "b"});
				BString line("X-Spaced:   kept as is  ");
				BHttpFields fields;
				fields.AddField("X-First", "1");
				fields.AddField(line);
				fields.AddField("X-First", "2");
				r.SetFields(fields);
				r.SetRequestBody(MemoryBody("12345"), "application/json; charset=utf-8", 12345);
			},
			"PUT /up HTTP/1.1\r\nHost: example.com:444\r\n" + fixed
				+ "Authorization: Basic YTpi\r\n"
				  "Content-Type: application/json; charset=utf-8\r\nContent-Length: 12345\r\n"
				  "X-First: 1\r\nX-Spaced:   kept as is  \r\nX-First: 2\r\n\r\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		BHttpRequest request = RequestFor(c.url);
		c.setUp(request);
		EXPECT_EQ(request.HeaderToString().StdString(), c.header);

		// SerializeHeaderTo appends after what the buffer already holds.
		HttpBuffer buffer;
		buffer << "prefix";
		request.SerializeHeaderTo(buffer);
		EXPECT_EQ(std::string(buffer.Data()), "prefix" + c.header);
	}
}


TEST(HttpRequestTest, OtherSchemesAndWhatTheSessionAddsForOneExchange)
{
	struct Case {
		const char* name;
		const char* url;
		std::function<void(BHttpRequest&)> setUp;
		BHttpRequest::HeaderExtras extras;
		std::string header;
	};
	auto bearer = [](BHttpRequest& r) {
		BHttpAuthentication token;
		token.scheme = BHttpAuthentication::Bearer;
		token.token = "abc.def";
		r.SetAuthentication(token);
	};
	auto digest = [](BHttpRequest& r) {
		r.SetAuthentication({"user", "passwd", BHttpAuthentication::Digest});
	};
	auto callersProxyField = [](BHttpRequest& r) {
		r.SetFields(BHttpFields({{"proxy-authorization", "Basic eDp5"}, {"X-Kept", "1"}}));
	};
	BHttpRequest::HeaderExtras none;
	BHttpRequest::HeaderExtras toProxy;
	toProxy.absoluteTarget = true;
	toProxy.proxyAuthorization = "Basic cDpx";
	BHttpRequest::HeaderExtras answer;
	answer.authorization = "Digest username=\"user\"";
	BHttpRequest::HeaderExtras tunnel;
	tunnel.dropProxyAuthorization = true;
	const std::string fixed = kFixedFields;
	const Case cases[] = {
		{"bearer token", "http://example.com/", bearer, none,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "Authorization: Bearer abc.def\r\n\r\n"},
		{"digest sends nothing unasked", "http://example.com/", digest, none,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "\r\n"},
		{"the answer to a challenge", "http://example.com/", digest, answer,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "Authorization: Digest username=\"user\"\r\n\r\n"},
		{"the answer replaces Basic", "http://example.com/",
			[](BHttpRequest& r) { r.SetAuthentication({"a", "b"}); }, answer,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "Authorization: Digest username=\"user\"\r\n\r\n"},
		{"to a proxy: absolute target and its credentials", "http://example.com:8080/p?q=1",
			[](BHttpRequest& r) { r.SetAuthentication({"a", "b"}); }, toProxy,
			"GET http://example.com:8080/p?q=1 HTTP/1.1\r\nHost: example.com:8080\r\n" + fixed
				+ "Authorization: Basic YTpi\r\nProxy-Authorization: Basic cDpx\r\n\r\n"},
		{"to a proxy without path", "http://example.com", [](BHttpRequest&) {}, toProxy,
			"GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "Proxy-Authorization: Basic cDpx\r\n\r\n"},
		{"the caller's Proxy-Authorization stays out of a tunnel", "https://example.com/",
			callersProxyField, tunnel,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed + "X-Kept: 1\r\n\r\n"},
		{"and goes out otherwise", "https://example.com/", callersProxyField, none,
			"GET / HTTP/1.1\r\nHost: example.com\r\n" + fixed
				+ "proxy-authorization: Basic eDp5\r\nX-Kept: 1\r\n\r\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		BHttpRequest request = RequestFor(c.url);
		c.setUp(request);
		HttpBuffer buffer;
		request.SerializeHeaderTo(buffer, c.extras);
		EXPECT_EQ(std::string(buffer.Data()), c.header);
	}

	// A token pasted with its line break would end the field and start another
	// one; it is refused, and the message does not show it.
	const std::string_view refused[] = {"abc\n", "abc\r\nX-Injected: 1", std::string_view("abc\0", 4)};
	for (std::string_view token : refused) {
		BHttpRequest request = RequestFor("http://example.com/");
		BHttpAuthentication credentials;
		credentials.scheme = BHttpAuthentication::Bearer;
		credentials.token = BString(token);
		try {
			request.SetAuthentication(credentials);
			ADD_FAILURE() << "accepted";
		} catch (const BRuntimeError& error) {
			EXPECT_EQ(std::string(error.Message()).find("abc"), std::string::npos);
		}
		EXPECT_EQ(request.Authentication(), nullptr);
	}
}


TEST(HttpRequestTest, WorkedExampleByteForByte)
{
	for (const char* port : {"8443", "443"}) {
		SCOPED_TRACE(port);
		BHttpRequest request(BUrl(BString("https://server:") << port << "/api/items?q=1"));
		request.SetMethod(BHttpMethod::Post);
		request.SetRequestBody(MemoryBody("{}"), "application/json", 2);
		request.SetFields(BHttpFields({{"X-Trace", "7"}}));

		std::string host = std::string("server") + (port == std::string("443") ? "" : ":8443");
		EXPECT_EQ(request.HeaderToString().StdString(),
			"POST /api/items?q=1 HTTP/1.1\r\n"
			"Host: " + host + "\r\n"
			"Accept-Encoding: gzip\r\n"
			"Connection: close\r\n"
			"Content-Type: application/json\r\n"
			"Content-Length: 2\r\n"
			"X-Trace: 7\r\n"
			"\r\n");
	}
}


TEST(HttpRequestTest, BodyWithoutUsableSizeStopsAfterTheRequestLine)
{
	struct Case {
		const char* name;
		std::optional<off_t> size;
		const char* message;
	};
	const Case cases[] = {
		{"no size", std::nullopt,
			"Transfer body with unknown content length; chunked transfer not supported"},
		{"negative size", -1, "Transfer body with negative content length"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		BHttpRequest request = RequestFor("http://example.com/upload");
		request.SetMethod(BHttpMethod::Post);
		request.SetRequestBody(MemoryBody("abc"), "text/plain", c.size);

		HttpBuffer buffer;
		try {
			request.SerializeHeaderTo(buffer);
			FAIL() << "the header was written";
		} catch (const BRuntimeError& error) {
			EXPECT_STREQ(error.Origin(), kSerializeHeaderOrigin);
			EXPECT_STREQ(error.Message(), c.message);
		}
		EXPECT_EQ(std::string(buffer.Data()), "POST /upload HTTP/1.1\r\n");
		EXPECT_THROW(request.HeaderToString(), BRuntimeError);
	}
}


TEST(HttpRequestTest, HeaderMustFitTheTransferBuffer)
{
	BHttpRequest request = RequestFor("http://example.com/");
	const std::string bareHeader = request.HeaderToString().StdString();
	const size_t bare = bareHeader.size();
	const std::string fieldStart = "X-Pad: ";
	// Field line plus its CR LF; the value fills the buffer to the last byte.
	const size_t valueLength = kHttpBufferSize - bare - fieldStart.size() - 2;

	request.SetFields(BHttpFields({{"X-Pad", std::string(valueLength, 'v')}}));
	EXPECT_EQ(request.HeaderToString().Size(), kHttpBufferSize);

	request.SetFields(BHttpFields({{"X-Pad", std::string(valueLength + 1, 'v')}}));
	try {
		request.HeaderToString();
		FAIL() << "a header over the buffer size was rendered";
	} catch (const BNetworkRequestError& error) {
		EXPECT_EQ(error.Type(), BNetworkRequestError::ProtocolError);
		EXPECT_STREQ(error.CustomMessage(), "No capacity left in buffer to append data.");
	}

	// In a smaller buffer the pieces that fitted stay behind.
	HttpBuffer small(bare + 3);
	EXPECT_THROW(request.SerializeHeaderTo(small), BNetworkRequestError);
	EXPECT_EQ(std::string(small.Data()), bareHeader.substr(0, bare - 2));
}


TEST(HttpRequestTest, FieldThatCannotBeBuiltFailsTheHeader)
{
	// A URL that is not set has no host: the Host field cannot be built.
	BHttpRequest request;
	EXPECT_THROW(request.HeaderToString(), BHttpFields::InvalidInput);
}
