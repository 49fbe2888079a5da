// Authentication beyond Basic against httpbin, a third-party peer, plain and over
// TLS: Digest with MD5 and SHA-256 (a wrong password gets the second 401 as the
// final response), and Bearer tokens.
#include "HttpSession.h"

#include "NetworkMisc.h"

#include <Application/MessageQueuePort.h>

#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace BPrivate::Network;
using namespace TestServers;
using ::testing::HasSubstr;

namespace {

class AuthenticationTest : public ::testing::TestWithParam<bool> {
public:
	static void SetUpTestSuite()
	{
		sPlain = std::make_unique<HttpbinServer>();
		HttpbinServer::Options tls;
		tls.tls = true;
		sSecure = std::make_unique<HttpbinServer>(tls);
	}

	static void TearDownTestSuite()
	{
		sSecure.reset();
		sPlain.reset();
	}

protected:
	BHttpRequest Get(const std::string& path, const BHttpAuthentication& credentials) const
	{
		BHttpRequest request(BUrl(((GetParam() ? sSecure : sPlain)->BaseUrl() + path).c_str()));
		request.SetCaBundle(TestCertificates::Get().CaFile().c_str());
		request.SetAuthentication(credentials);
		return request;
	}

	// The final status and body, and how many connections the request made.
	struct Outcome {
		int16 status;
		std::string body;
		size_t connections;
	};

	Outcome Run(BHttpRequest request)
	{
		auto [port, messenger] = MessageQueuePort::Create();
		auto result = fSession.Execute(std::move(request), nullptr, messenger);
		Outcome outcome{result.Status().code, std::string(result.Body().text.value_or(BString())), 0};
		port->WaitFor(UrlEvent::RequestCompleted, 30'000'000);
		for (uint32 code : port->Codes())
			outcome.connections += code == UrlEvent::ConnectionOpened ? 1 : 0;
		return outcome;
	}

	static BHttpAuthentication Digest(const char* password)
	{
		return {"user", password, BHttpAuthentication::Digest};
	}

	static inline std::unique_ptr<HttpbinServer> sPlain;
	static inline std::unique_ptr<HttpbinServer> sSecure;
	BHttpSession fSession;
};

} // namespace


TEST_P(AuthenticationTest, DigestIsAnsweredWithMd5AndSha256)
{
	for (const char* algorithm : {"MD5", "SHA-256"}) {
		SCOPED_TRACE(algorithm);
		const std::string path = std::string("/digest-auth/auth/user/passwd/") + algorithm;
		Outcome accepted = Run(Get(path, Digest("passwd")));
		EXPECT_EQ(accepted.status, 200);
		EXPECT_THAT(accepted.body, HasSubstr("\"authenticated\":true"));
		EXPECT_EQ(accepted.connections, 2u);

		Outcome refused = Run(Get(path, Digest("wrong")));
		EXPECT_EQ(refused.status, 401);
		EXPECT_EQ(refused.connections, 2u) << "answered once, and that is all";
	}
}


TEST_P(AuthenticationTest, ABearerTokenIsSent)
{
	BHttpAuthentication token;
	token.scheme = BHttpAuthentication::Bearer;
	// httpbin strips the characters of "Bearer " from the front of the value, so
	// the token starts with none of them.
	token.token = "xyz.123-token";
	Outcome accepted = Run(Get("/bearer", token));
	EXPECT_EQ(accepted.status, 200);
	EXPECT_THAT(accepted.body, HasSubstr("\"token\":\"xyz.123-token\""));

	BHttpRequest without(BUrl(((GetParam() ? sSecure : sPlain)->BaseUrl() + "/bearer").c_str()));
	without.SetCaBundle(TestCertificates::Get().CaFile().c_str());
	EXPECT_EQ(Run(std::move(without)).status, 401);
}


INSTANTIATE_TEST_SUITE_P(Schemes, AuthenticationTest, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Https" : "Http"); });
