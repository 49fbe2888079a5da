// Choosing a proxy: proxy URLs as curl reads them, the no_proxy rules (suffixes,
// "*", addresses, ranges, ports ignored), and which variable serves which scheme.
#include "HttpProxy.h"

#include "ErrorsExt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace BPrivate::Network;
using ::testing::HasSubstr;
using ::testing::Not;


TEST(HttpProxyTest, ProxyUrlsAreReadAsCurlReadsThem)
{
	struct Case {
		const char* text;
		const char* host;
		uint16 port;
		bool credentials;
		const char* username;
		const char* password;
	};
	const Case cases[] = {
		{"http://proxy.example:3128", "proxy.example", 3128, false, "", ""},
		{"proxy.example:3128", "proxy.example", 3128, false, "", ""},
		{"  http://proxy.example:3128/  ", "proxy.example", 3128, false, "", ""},
		{"HTTP://Proxy.Example", "Proxy.Example", 1080, false, "", ""},
		{"http://[::1]:8888", "[::1]", 8888, false, "", ""},
		{"http://user:secret@127.0.0.1:8888", "127.0.0.1", 8888, true, "user", "secret"},
		{"http://us%40er:p%3Ass%25@proxy:1", "proxy", 1, true, "us@er", "p:ss%"},
		{"http://user@proxy:1", "proxy", 1, true, "user", ""},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.text);
		HttpProxyEndpoint endpoint = parse_proxy_url(test.text);
		EXPECT_EQ(endpoint.host, test.host);
		EXPECT_EQ(endpoint.port, test.port);
		EXPECT_EQ(endpoint.hasCredentials, test.credentials);
		EXPECT_EQ(endpoint.username, test.username);
		EXPECT_EQ(endpoint.password, test.password);
	}

	HttpProxyEndpoint named = parse_proxy_url("http://user:secret@127.0.0.1:8888");
	EXPECT_EQ(named.Name(), "http://127.0.0.1:8888");
	EXPECT_EQ(named.AuthorizationValue(), "Basic dXNlcjpzZWNyZXQ=");
	EXPECT_EQ(parse_proxy_url("proxy:1").AuthorizationValue(), "");

	for (const char* refused : {"", "   ", "https://proxy:443", "socks5://proxy:1080",
			"http://proxy:1/path", "http://proxy:1?x", "http://:8080", "http://user:secret@proxy:99999",
			"http://user:p@ss@secret@proxy:1/path", "http://user:a/secret@proxy:1"}) {
		SCOPED_TRACE(refused);
		try {
			parse_proxy_url(refused);
			ADD_FAILURE() << "accepted";
		} catch (const BNetworkRequestError& error) {
			EXPECT_EQ(error.Type(), BNetworkRequestError::NetworkError);
			EXPECT_THAT(error.CustomMessage(), HasSubstr("Invalid proxy URL"));
			EXPECT_THAT(error.CustomMessage(), Not(HasSubstr("secret")));
		}
	}
}


TEST(HttpProxyTest, NoProxyExemptsHostsDomainsAddressesAndRanges)
{
	struct Case {
		const char* noProxy;
		const char* host;
		bool exempt;
	};
	const Case cases[] = {
		{"", "example.com", false},
		{"*", "example.com", true},
		{"other.org, *", "10.1.2.3", true},
		{"example.com", "example.com", true},
		{"example.com", "www.example.com", true},
		{"example.com", "notexample.com", false},
		{"example.com", "example.com.evil.org", false},
		{".example.com", "example.com", true},
		{".example.com", "a.b.example.com", true},
		{"*.example.com", "a.example.com", true},
		{"EXAMPLE.com", "www.Example.COM", true},
		{"example.com.", "www.example.com", true},
		{"example.com", "www.example.com.", true},
		{"example.com:8080", "example.com", true},
		{"a.org,example.com b.org", "example.com", true},
		{"a.org ,\tb.org", "b.org", true},
		{"localhost", "localhost", true},
		{"127.0.0.1", "127.0.0.1", true},
		{"127.0.0.1", "127.0.0.2", false},
		{"127.0.0.1:3128", "127.0.0.1", true},
		{"10.0.0.0/8", "10.200.3.4", true},
		{"10.0.0.0/8", "11.0.0.1", false},
		{"192.168.1.0/24", "192.168.1.77", true},
		{"192.168.1.0/23", "192.168.0.5", true},
		{"192.168.1.0/25", "192.168.1.200", false},
		{"0.0.0.0/0", "8.8.8.8", true},
		{"10.0.0.0/33", "10.0.0.1", false},
		{"10.0.0.0/x", "10.0.0.1", false},
		{"::1", "[::1]", true},
		{"[::1]:80", "[::1]", true},
		{"fd00::/8", "[fd12:3456::1]", true},
		{"fd00::/8", "[fe80::1]", false},
		{"10.0.0.0/8", "[::ffff:10.0.0.1]", false},
		{"10.0.0.0/8", "ten.example", false},
		{"1.2.3.4", "host1.2.3.4", false},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(std::string("no_proxy=\"") + test.noProxy + "\" host " + test.host);
		EXPECT_EQ(no_proxy_exempts(test.noProxy, test.host), test.exempt);
	}
}


TEST(HttpProxyTest, EachSchemeHasItsVariable)
{
	HttpProxyEnvironment environment;
	environment.httpProxy = "http://plain:1";
	environment.httpsProxy = "http://secure:2";
	environment.noProxy = "internal.example";

	auto chosen = [&](const BHttpProxy& proxy, const char* url) {
		std::optional<HttpProxyEndpoint> endpoint = choose_proxy(proxy, BUrl(url), environment);
		return endpoint ? std::string(endpoint->Name().String()) : std::string("direct");
	};
	const BHttpProxy fromEnvironment = BHttpProxy::FromEnvironment();
	EXPECT_EQ(chosen(fromEnvironment, "http://example.com/"), "http://plain:1");
	EXPECT_EQ(chosen(fromEnvironment, "https://example.com/"), "http://secure:2");
	EXPECT_EQ(chosen(fromEnvironment, "https://www.internal.example/"), "direct");
	EXPECT_EQ(chosen(BHttpProxy(), "http://example.com/"), "direct");
	// A proxy given by hand serves every scheme, no_proxy or not.
	EXPECT_EQ(chosen(BHttpProxy("manual:3"), "https://internal.example/"), "http://manual:3");

	environment.httpsProxy = "";
	EXPECT_EQ(chosen(fromEnvironment, "https://example.com/"), "direct");
	environment.httpProxy = "ftp://nope";
	EXPECT_THROW(chosen(fromEnvironment, "http://example.com/"), BNetworkRequestError);
}


TEST(HttpProxyTest, TheProcessEnvironmentIsReadLowerCaseFirst)
{
	struct Saved {
		const char* name;
		std::optional<std::string> value;
	};
	std::vector<Saved> saved;
	for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
			"NO_PROXY"}) {
		const char* value = getenv(name);
		saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
		unsetenv(name);
	}

	setenv("HTTP_PROXY", "http://upper:1", 1);
	setenv("https_proxy", "http://lower:2", 1);
	setenv("HTTPS_PROXY", "http://upper:2", 1);
	setenv("no_proxy", "", 1);
	setenv("NO_PROXY", "upper.example", 1);
	HttpProxyEnvironment environment = HttpProxyEnvironment::FromProcess();

	for (const Saved& variable : saved) {
		if (variable.value)
			setenv(variable.name, variable.value->c_str(), 1);
		else
			unsetenv(variable.name);
	}
	EXPECT_EQ(environment.httpProxy, "http://upper:1");
	EXPECT_EQ(environment.httpsProxy, "http://lower:2");
	// An empty value counts as unset.
	EXPECT_EQ(environment.noProxy, "upper.example");
}
