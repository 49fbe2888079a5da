// Requests through an HTTP proxy: tinyproxy started by the test on a loopback
// port, for plain HTTP (absolute URL in the request line) and for HTTPS through a
// CONNECT tunnel, with and without proxy credentials, chosen by hand or from the
// environment; and a scripted proxy that shows what a CONNECT carries and what a
// refusal or a proxy that hangs up does.
#include "HttpSession.h"

#include "NetworkMisc.h"

#include "RequestOutcome.h"
#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace BPrivate::Network;
using namespace TestServers;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr bigtime_t kWait = 30'000'000;

using Outcome = RequestOutcome;


// Sets proxy variables for one test and puts the old values back.
class ProxyEnvironment {
public:
	explicit ProxyEnvironment(const std::map<std::string, std::string>& values)
	{
		for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
				"no_proxy", "NO_PROXY"}) {
			const char* value = getenv(name);
			fSaved[name] = value ? std::optional<std::string>(value) : std::nullopt;
			unsetenv(name);
		}
		for (const auto& [name, value] : values)
			setenv(name.c_str(), value.c_str(), 1);
	}

	~ProxyEnvironment()
	{
		for (const auto& [name, value] : fSaved) {
			if (value)
				setenv(name.c_str(), value->c_str(), 1);
			else
				unsetenv(name.c_str());
		}
	}

private:
	std::map<std::string, std::optional<std::string>> fSaved;
};


class ProxyTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		sNginx = std::make_unique<NginxServer>();
		sOpen = std::make_unique<TinyproxyServer>();
		TinyproxyServer::Options guarded;
		guarded.credentials = std::make_pair("proxyuser", "proxy-secret");
		sGuarded = std::make_unique<TinyproxyServer>(guarded);
	}

	static void TearDownTestSuite()
	{
		sGuarded.reset();
		sOpen.reset();
		sNginx.reset();
	}

	Outcome Run(BHttpRequest request)
	{
		return RequestOutcome::Run(fSession, std::move(request), kWait);
	}

	static BHttpRequest Get(const std::string& url, const BHttpProxy& proxy)
	{
		BHttpRequest request(BUrl(url.c_str()));
		request.SetProxy(proxy);
		request.SetCaBundle(TestCertificates::Get().CaFile().c_str());
		return request;
	}

	static std::string Plain() { return sNginx->BaseUrl() + "/small.txt"; }
	static std::string Secure() { return sNginx->HttpsBaseUrl() + "/small.txt"; }

	static inline std::unique_ptr<NginxServer> sNginx;
	static inline std::unique_ptr<TinyproxyServer> sOpen;
	static inline std::unique_ptr<TinyproxyServer> sGuarded;
	BHttpSession fSession;
};

} // namespace


TEST_F(ProxyTest, PlainHttpAndTunnelsGoThroughTheProxy)
{
	const std::string small = sNginx->FileContents("/small.txt");
	struct Case {
		const char* name;
		std::string url;
		const char* logged;		// what tinyproxy's log shows of it
	};
	const Case cases[] = {
		{"plain", Plain(), "GET http://127.0.0.1:"},
		{"tunnel", Secure(), "CONNECT localhost:"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		for (TinyproxyServer* proxy : {sOpen.get(), sGuarded.get()}) {
			Outcome outcome = Run(Get(test.url, BHttpProxy(BString(proxy->Url(true).c_str()))));
			EXPECT_EQ(outcome.error, "");
			EXPECT_EQ(outcome.status, 200);
			EXPECT_EQ(outcome.body, small);
			EXPECT_THAT(proxy->Log(), HasSubstr(test.logged));
			// The log names the proxy, never its password.
			std::vector<std::string> infos = outcome.Texts(UrlEventData::DebugInfo);
			ASSERT_EQ(infos.size(), 1u);
			EXPECT_EQ(infos[0].find("Connecting through proxy http://127.0.0.1:"
				+ std::to_string(proxy->Port())), 0u);
			EXPECT_THAT(infos[0], Not(HasSubstr("secret")));
		}
	}
}


TEST_F(ProxyTest, AProxyThatWantsCredentialsRefusesWithItsStatusLine)
{
	const std::string proxyName = "Proxy http://127.0.0.1:" + std::to_string(sGuarded->Port());
	for (const std::string& url : {Plain(), Secure()}) {
		SCOPED_TRACE(url);
		Outcome outcome = Run(Get(url, BHttpProxy(BString(sGuarded->Url().c_str()))));
		EXPECT_THAT(outcome.error, HasSubstr(proxyName));
		EXPECT_THAT(outcome.error, HasSubstr("407 Proxy Authentication Required"));
		// Nothing of the proxy's answer stands for the origin's.
		bool statusPosted = false;
		for (const BMessage& message : outcome.messages)
			statusPosted = statusPosted || message.what == UrlEvent::HttpStatus;
		EXPECT_FALSE(statusPosted);
	}
}


TEST_F(ProxyTest, TheEnvironmentChoosesTheProxyPerSchemeAndNoProxyExempts)
{
	const BHttpProxy fromEnvironment = BHttpProxy::FromEnvironment();
	{
		ProxyEnvironment environment({{"http_proxy", sGuarded->Url(true)},
			{"HTTPS_PROXY", sGuarded->Url(false)}});
		EXPECT_EQ(Run(Get(Plain(), fromEnvironment)).status, 200);
		// This one has no credentials: the proxy that asked for them refuses.
		EXPECT_THAT(Run(Get(Secure(), fromEnvironment)).error, HasSubstr("407"));
	}
	{
		ProxyEnvironment environment({{"http_proxy", sGuarded->Url(false)},
			{"https_proxy", sGuarded->Url(false)}, {"no_proxy", "localhost, 127.0.0.0/8"}});
		for (const std::string& url : {Plain(), Secure()}) {
			SCOPED_TRACE(url);
			Outcome direct = Run(Get(url, fromEnvironment));
			EXPECT_EQ(direct.status, 200);
			EXPECT_TRUE(direct.Texts(UrlEventData::DebugInfo).empty());
		}
	}
	{
		// A request that does not ask for the environment's proxy goes direct.
		ProxyEnvironment environment({{"http_proxy", sGuarded->Url(false)}});
		EXPECT_EQ(Run(Get(Plain(), BHttpProxy())).status, 200);
	}
}


TEST_F(ProxyTest, CredentialsKeepToTheirSideOfTheTunnel)
{
	// What the CONNECT carries: the proxy's credentials, never the origin's.
	ScriptedServer fakeProxy;
	fakeProxy.AddScript(ConnectionScript::Respond(
		"HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\n\r\nforbidden"));
	auto request = Get(Secure(), BHttpProxy(BString("http://p%40u:pw@127.0.0.1:")
		<< fakeProxy.Port()));
	request.SetAuthentication({"origin-user", "origin-secret"});
	Outcome refused = Run(std::move(request));
	EXPECT_THAT(refused.error, HasSubstr("refused the tunnel: HTTP/1.1 403 Forbidden"));
	EXPECT_THAT(refused.error, HasSubstr("(tunnel to localhost:" + std::to_string(sNginx->HttpsPort())));
	std::string connect = fakeProxy.WaitForRequest(0);
	EXPECT_THAT(connect, StartsWith("CONNECT localhost:" + std::to_string(sNginx->HttpsPort())
		+ " HTTP/1.1\r\nHost: localhost:" + std::to_string(sNginx->HttpsPort()) + "\r\n"));
	EXPECT_THAT(connect, HasSubstr("Proxy-Authorization: Basic cEB1OnB3\r\n"));
	EXPECT_THAT(connect, Not(HasSubstr("Authorization: Basic b3JpZ2lu")));

	// What the origin gets inside the tunnel: its own credentials, never the
	// proxy's, not even those the caller put among the fields.
	ScriptedServer::Options tls;
	tls.tls = TestCertificates::Get().Server();
	ScriptedServer origin(tls);
	origin.AddScript(ConnectionScript::Respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
	auto inside = Get(origin.BaseUrl("localhost") + "/", BHttpProxy(BString(sGuarded->Url(true).c_str())));
	inside.SetAuthentication({"origin-user", "origin-secret"});
	inside.SetFields(BHttpFields({{"Proxy-Authorization", "Basic c3RyYXk="}}));
	Outcome accepted = Run(std::move(inside));
	EXPECT_EQ(accepted.error, "");
	EXPECT_EQ(accepted.body, "ok");
	std::string atOrigin = origin.WaitForRequest(0);
	EXPECT_THAT(atOrigin, HasSubstr("Authorization: Basic "));
	EXPECT_THAT(atOrigin, Not(HasSubstr("Proxy-Authorization")));
	EXPECT_THAT(atOrigin, StartsWith("GET / HTTP/1.1\r\n"));
}


TEST_F(ProxyTest, AProxyThatHangsUpDuringConnectIsNamed)
{
	ScriptedServer fakeProxy;
	fakeProxy.AddScript(ConnectionScript().ReadRequest().Close());
	fakeProxy.AddScript(ConnectionScript().ReadRequest().Send("HTTP/1.1 200 Conn").Close());
	const std::string proxy = "http://127.0.0.1:" + std::to_string(fakeProxy.Port());
	for (int i = 0; i < 2; i++) {
		Outcome outcome = Run(Get(Secure(), BHttpProxy(BString(proxy.c_str()))));
		EXPECT_THAT(outcome.error, HasSubstr("Proxy " + proxy + " closed the connection during CONNECT"));
	}

	// A proxy URL that is no proxy URL; its password stays out of the text.
	Outcome invalid = Run(Get(Plain(), BHttpProxy(BString("socks5://user:pw@127.0.0.1:1080"))));
	EXPECT_THAT(invalid.error, HasSubstr("Invalid proxy URL \"socks5://user:***@127.0.0.1:1080\""));
}
