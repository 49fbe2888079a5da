// Drafts made into requests: the header each gives, the body stream, and the
// refusals of the request's own rules.
#include "RequestBuilder.h"

#include "TempDirectory.h"
#include "WorkspaceTestSupport.h"

#include <ErrorsExt.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace BPrivate::Workspace;
using namespace BPrivate::Network;

namespace {

std::string
body_of(const BHttpRequest& request)
{
	// The stream is read from where it stands to its end, so a second call on the same request
	// would find it used up. The request must have a body: RequestBody() is not checked for null.
	std::string bytes;
	char buffer[64];
	ssize_t count;
	while ((count = request.RequestBody()->input->Read(buffer, sizeof(buffer))) > 0)
		bytes.append(buffer, static_cast<size_t>(count));
	return bytes;
}


TEST(RequestBuilder, DraftsGiveTheirRequests)
{
	RequestDraft draft = draft_of("PATCH", "http://h:8080/items?x=1#top", {{"X-B", "2"}, {"x-a", "1"}},
		text_body("application/json", "{\"a\":1}"), DraftCredentials{"user", "pass"});
	draft.maxRedirections = 0;
	draft.stopOnError = true;
	const BHttpRequest request = build_http_request(draft);
	// The fragment stays out of the request line and the port goes into Host. The draft's own
	// fields come last, in their order and letter case. The Basic value is "user:pass" in base64,
	// and the body's 7 bytes give Content-Length.
	EXPECT_EQ(request.HeaderToString(), "PATCH /items?x=1 HTTP/1.1\r\n"
		"Host: h:8080\r\n"
		"Accept-Encoding: gzip\r\n"
		"Connection: close\r\n"
		"Authorization: Basic dXNlcjpwYXNz\r\n"
		"Content-Type: application/json\r\n"
		"Content-Length: 7\r\n"
		"X-B: 2\r\n"
		"x-a: 1\r\n"
		"\r\n");
	EXPECT_EQ(request.MaxRedirections(), 0);
	EXPECT_TRUE(request.StopOnError());
	EXPECT_EQ(body_of(request), "{\"a\":1}");

	TestServers::TempDirectory directory("builder");
	TestServers::WriteFile(directory.File("body.bin"), "0123456789");
	RequestDraft file = draft_of("PUT", "https://h/f", {}, file_body("image/png",
		directory.File("body.bin").c_str()));
	// With no size in the draft, the size is taken from the file, here ten bytes.
	EXPECT_EQ(*build_http_request(file).RequestBody()->size, 10);
	// The size it had when it was chosen is what goes out.
	file.body.size = 4;
	const BHttpRequest sized = build_http_request(file);
	EXPECT_EQ(*sized.RequestBody()->size, 4);
	EXPECT_EQ(sized.RequestBody()->mimeType, "image/png");

	const BHttpRequest empty = build_http_request(
		draft_of("POST", "http://h/", {}, text_body("text/plain", "")));
	// An empty text body is still a body, with size 0, while a draft without one gives a null
	// pointer.
	EXPECT_EQ(*empty.RequestBody()->size, 0);
	EXPECT_EQ(build_http_request(draft_of("GET", "http://h/")).RequestBody(), nullptr);
}


TEST(RequestBuilder, DigestAndBearerCredentialsKeepTheirSchemeAndTheTokenIsASecret)
{
	DraftCredentials bearer;
	bearer.scheme = DraftCredentials::Scheme::Bearer;
	bearer.token = "tok-1";
	const BHttpRequest withToken = build_http_request(draft_of("GET", "http://h/", {}, {}, bearer));
	EXPECT_NE(withToken.HeaderToString().FindFirst("\r\nAuthorization: Bearer tok-1\r\n"), -1);

	const BHttpRequest withDigest = build_http_request(draft_of("GET", "http://h/", {}, {},
		DraftCredentials{"user", "pass", DraftCredentials::Scheme::Digest}));
	// The scheme is checked on the request itself, because the header shows nothing of it yet.
	ASSERT_NE(withDigest.Authentication(), nullptr);
	EXPECT_EQ(withDigest.Authentication()->scheme, BHttpAuthentication::Digest);
	EXPECT_EQ(withDigest.HeaderToString().FindFirst("Authorization"), -1)
		<< "Digest answers a challenge; it sends nothing unasked";

	// A kept request never holds the token.
	const RequestDraft kept = without_secrets(draft_of("GET", "http://h/", {}, {}, bearer));
	// The marker takes the token's place, so a token left out can be told from one that was never
	// given.
	EXPECT_EQ(kept.credentials->token, kSecretMarker);
	EXPECT_EQ(first_left_out_secret(kept), "token");
}


TEST(RequestBuilder, RefusalsOfTheRequestsRules)
{
	EXPECT_THROW(build_http_request(draft_of("GET", "not a url")), BInvalidUrl);
	EXPECT_THROW(build_http_request(draft_of("GET", "ftp://h/")), BUnsupportedProtocol);
	EXPECT_THROW(build_http_request(draft_of("GE T", "http://h/")), BHttpMethod::InvalidMethod);
	// The first two pairs have a name that is refused, the last two a value: empty, or with a
	// control character.
	for (const auto& [name, value] : {std::pair("Bad Name", "1"), std::pair("Content-Length", "1"),
			std::pair("X-Empty", ""), std::pair("X-Control", "a\tb")}) {
		try {
			build_http_request(draft_of("GET", "http://h/", {{name, value}}));
			// Reached only when nothing was thrown, which would otherwise pass unnoticed.
			ADD_FAILURE() << name;
		} catch (const BHttpFields::InvalidInput& error) {
			// The error carries the field's name even when its value is at fault.
			EXPECT_EQ(error.input, name);
		}
	}
	EXPECT_THROW(build_http_request(draft_of("POST", "http://h/", {},
		text_body("not a type", "x"))), std::invalid_argument);
	// The missing file is noticed while the request is built, before anything is sent.
	EXPECT_THROW(build_http_request(draft_of("POST", "http://h/", {},
		file_body("", "/no/such/file"))), BSystemError);
}

} // namespace
