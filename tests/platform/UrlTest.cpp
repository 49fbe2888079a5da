// BUrl: the components a request is built from, what is refused, and the
// resolution of Location values against the request URL.
#include <Support/Url.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct ComponentCase {
	const char* url;
	const char* protocol;
	const char* host;
	int port; // -1: no port
	const char* path;
	const char* request; // nullptr: no query
	const char* fragment; // nullptr: no fragment
	const char* urlString;
};

const ComponentCase kComponentCases[] = {
	// Schemes are case-insensitive; the host is kept as written.
	{"HTTP://Example.COM/", "http", "Example.COM", -1, "/", nullptr, nullptr, "http://Example.COM/"},
	{"https://h", "https", "h", -1, "", nullptr, nullptr, "https://h"},
	{"http://[::1]/x", "http", "[::1]", -1, "/x", nullptr, nullptr, "http://[::1]/x"},
	{"http://[::1]:8080/", "http", "[::1]", 8080, "/", nullptr, nullptr, "http://[::1]:8080/"},
	// An explicit default port is still an explicit port.
	{"http://h:80/a", "http", "h", 80, "/a", nullptr, nullptr, "http://h:80/a"},
	{"https://h:443", "https", "h", 443, "", nullptr, nullptr, "https://h:443"},
	{"http://h:0/", "http", "h", 0, "/", nullptr, nullptr, "http://h:0/"},
	{"http://h:65535/", "http", "h", 65535, "/", nullptr, nullptr, "http://h:65535/"},
	// An empty port is no port (RFC 3986 section 3.2.3).
	{"http://h:/p", "http", "h", -1, "/p", nullptr, nullptr, "http://h/p"},
	{"http://10.0.0.1:8/", "http", "10.0.0.1", 8, "/", nullptr, nullptr, nullptr},
	// An empty query is still a query.
	{"http://h/p?", "http", "h", -1, "/p", "", nullptr, "http://h/p?"},
	{"http://h?q", "http", "h", -1, "", "q", nullptr, "http://h?q"},
	{"http://h/p?a=1&b=/x?y#frag", "http", "h", -1, "/p", "a=1&b=/x?y", "frag", nullptr},
	{"http://h/p#", "http", "h", -1, "/p", nullptr, "", "http://h/p#"},
	// Paths and queries as written: no decoding, no re-encoding, no dot removal.
	{"http://h/a%20b/./c/../d?x=%2F", "http", "h", -1, "/a%20b/./c/../d", "x=%2F", nullptr, nullptr},
	{"http://h//double", "http", "h", -1, "//double", nullptr, nullptr, nullptr},
	// Printable bytes RFC 3986 does not allow in a path or query are kept.
	{"http://h/a|b?q={x}&r=^", "http", "h", -1, "/a|b", "q={x}&r=^", nullptr, nullptr},
	{"http://h/caf\xc3\xa9", "http", "h", -1, "/caf\xc3\xa9", nullptr, nullptr, nullptr},
	{"http://h/100%", "http", "h", -1, "/100%", nullptr, nullptr, nullptr},
	// Other schemes need no host.
	{"file:///tmp/x", "file", "", -1, "/tmp/x", nullptr, nullptr, "file:///tmp/x"},
	{"mailto:someone@example.com", "mailto", "", -1, "someone@example.com", nullptr, nullptr, nullptr},
};


TEST(UrlTest, ComponentsAsWritten)
{
	for (const ComponentCase& c : kComponentCases) {
		SCOPED_TRACE(c.url);
		BUrl url(c.url);
		ASSERT_TRUE(url.IsValid());
		EXPECT_EQ(url.Protocol(), c.protocol);
		EXPECT_EQ(url.Host(), c.host);
		EXPECT_EQ(url.HasHost(), c.host[0] != '\0');
		EXPECT_EQ(url.HasPort(), c.port >= 0);
		EXPECT_EQ(url.Port(), c.port >= 0 ? c.port : 0);
		EXPECT_EQ(url.Path(), c.path);
		EXPECT_EQ(url.HasPath(), c.path[0] != '\0');
		EXPECT_EQ(url.HasRequest(), c.request != nullptr);
		EXPECT_EQ(url.Request(), c.request != nullptr ? c.request : "");
		EXPECT_EQ(url.HasFragment(), c.fragment != nullptr);
		EXPECT_EQ(url.Fragment(), c.fragment != nullptr ? c.fragment : "");
		EXPECT_FALSE(url.HasUserInfo());
		EXPECT_EQ(url.UrlString(), c.urlString != nullptr ? c.urlString : c.url);
		// What UrlString() gives parses back to the same URL.
		EXPECT_EQ(BUrl(url.UrlString()), url);
	}
}


TEST(UrlTest, UserInfo)
{
	struct {
		const char* url;
		const char* user;
		const char* password;
		const char* userInfo;
	} cases[] = {
		{"http://user:secret@h:8/p", "user", "secret", "user:secret"},
		{"http://user@h/", "user", "", "user"},
		{"http://user:@h/", "user", "", "user:"},
		{"http://:pw@h/", "", "pw", ":pw"},
		{"http://a%40b:p%3Aq@h/", "a%40b", "p%3Aq", "a%40b:p%3Aq"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.url);
		BUrl url(c.url);
		ASSERT_TRUE(url.IsValid());
		EXPECT_TRUE(url.HasUserInfo());
		EXPECT_EQ(url.UserName(), c.user);
		EXPECT_EQ(url.Password(), c.password);
		EXPECT_EQ(url.UserInfo(), c.userInfo);
		EXPECT_EQ(url.Host(), "h");
		EXPECT_EQ(url.UrlString(), c.url);
	}
}


TEST(UrlTest, RefusedUrls)
{
	const std::string cases[] = {
		"",
		"example.com/path",
		"//example.com/path",
		"/just/a/path",
		"http://",
		"https://",
		"HTTP://",
		"http:",
		"http:/path",
		"http://:80/",
		"http://user@/",
		// Blanks and control bytes would end up in the request line.
		"http://h/a b",
		"http://h/a\tb",
		"http://h/p?q=a b",
		"http://h/p\r\nX-Injected: 1",
		"http://h/\x01",
		"http://h/p?\x7f",
		"http://h/#a b",
		" http://h/",
		"http://h/ ",
		"http://h /",
		std::string("http://h/a\0b", 12),
		// Ports must be numbers from 0 to 65535.
		"http://h:65536/",
		"http://h:99999999999/",
		"http://h:8o/",
		"http://h:-1/",
		"http://h:+80/",
		"http://[::1]x/",
		// Broken authorities.
		"http://[::1/",
		"http://h]/",
		"http://a@b@h/",
		"http://h\xc3\xa9/",
		"1http://h/",
	};
	for (const std::string& text : cases) {
		SCOPED_TRACE(testing::PrintToString(text));
		BUrl url{BString(text)};
		EXPECT_FALSE(url.IsValid());
		// Shown as given, for the error that names it.
		EXPECT_EQ(url.UrlString(), BString(text));
	}
	EXPECT_FALSE(BUrl().IsValid());
	EXPECT_FALSE(BUrl(static_cast<const char*>(nullptr)).IsValid());
}


TEST(UrlTest, SetUrlStringReplacesEverything)
{
	BUrl url("http://user:pw@h:81/p?q#f");
	url.SetUrlString("https://other/");
	EXPECT_TRUE(url.IsValid());
	EXPECT_FALSE(url.HasUserInfo());
	EXPECT_FALSE(url.HasPort());
	EXPECT_FALSE(url.HasRequest());
	EXPECT_FALSE(url.HasFragment());
	EXPECT_EQ(url.UrlString(), "https://other/");

	url.SetUrlString("http://h/a b");
	EXPECT_FALSE(url.IsValid());
}


TEST(UrlTest, Equality)
{
	EXPECT_EQ(BUrl("HTTP://h/p"), BUrl("http://h/p"));
	EXPECT_NE(BUrl("http://h/p"), BUrl("http://h/P"));
	EXPECT_NE(BUrl("http://h/p"), BUrl("http://h/p?"));
	EXPECT_NE(BUrl("http://h/p"), BUrl("http://h:80/p"));
	EXPECT_NE(BUrl("http://h/p"), BUrl("http://h/p#"));
	EXPECT_EQ(BUrl(), BUrl(""));
}

// --- Resolution ---------------------------------------------------------------

struct ResolutionCase {
	const char* relative;
	const char* resolved;
	bool valid;
};

// RFC 3986 section 5.4 against the base "http://a/b/c/d;p?q".
const ResolutionCase kRfc3986Cases[] = {
	// 5.4.1 Normal examples
	{"g:h", "g:h", true},
	{"g", "http://a/b/c/g", true},
	{"./g", "http://a/b/c/g", true},
	{"g/", "http://a/b/c/g/", true},
	{"/g", "http://a/g", true},
	{"//g", "http://g", true},
	{"?y", "http://a/b/c/d;p?y", true},
	{"g?y", "http://a/b/c/g?y", true},
	{"#s", "http://a/b/c/d;p?q#s", true},
	{"g#s", "http://a/b/c/g#s", true},
	{"g?y#s", "http://a/b/c/g?y#s", true},
	{";x", "http://a/b/c/;x", true},
	{"g;x", "http://a/b/c/g;x", true},
	{"g;x?y#s", "http://a/b/c/g;x?y#s", true},
	{"", "http://a/b/c/d;p?q", true},
	{".", "http://a/b/c/", true},
	{"./", "http://a/b/c/", true},
	{"..", "http://a/b/", true},
	{"../", "http://a/b/", true},
	{"../g", "http://a/b/g", true},
	{"../..", "http://a/", true},
	{"../../", "http://a/", true},
	{"../../g", "http://a/g", true},
	// 5.4.2 Abnormal examples
	{"../../../g", "http://a/g", true},
	{"../../../../g", "http://a/g", true},
	{"/./g", "http://a/g", true},
	{"/../g", "http://a/g", true},
	{"g.", "http://a/b/c/g.", true},
	{".g", "http://a/b/c/.g", true},
	{"g..", "http://a/b/c/g..", true},
	{"..g", "http://a/b/c/..g", true},
	{"./../g", "http://a/b/g", true},
	{"./g/.", "http://a/b/c/g/", true},
	{"g/./h", "http://a/b/c/g/h", true},
	{"g/../h", "http://a/b/c/h", true},
	{"g;x=1/./y", "http://a/b/c/g;x=1/y", true},
	{"g;x=1/../y", "http://a/b/c/y", true},
	{"g?y/./x", "http://a/b/c/g?y/./x", true},
	{"g?y/../x", "http://a/b/c/g?y/../x", true},
	{"g#s/./x", "http://a/b/c/g#s/./x", true},
	{"g#s/../x", "http://a/b/c/g#s/../x", true},
	// A strict parser takes the scheme; an http URL without a host is refused.
	{"http:g", "http:g", false},
};


TEST(UrlTest, ResolvesTheExamplesOfRfc3986)
{
	const BUrl base("http://a/b/c/d;p?q");
	ASSERT_TRUE(base.IsValid());
	for (const ResolutionCase& c : kRfc3986Cases) {
		SCOPED_TRACE(c.relative);
		BUrl resolved(base, BString(c.relative));
		EXPECT_EQ(resolved.IsValid(), c.valid);
		EXPECT_EQ(resolved.UrlString(), c.resolved);
	}
}


TEST(UrlTest, ResolutionOfLocationValues)
{
	const ResolutionCase cases[] = {
		// The base keeps its port, user info and IPv6 literal in the short form.
		{"c", "http://[::1]:8080/a/c", true},
		{"/x?y", "http://[::1]:8080/x?y", true},
		{"https://other:8443/z", "https://other:8443/z", true},
		{"//[::2]/", "http://[::2]/", true},
		// Bytes kept as written in the reference survive resolution.
		{"g|h?q={x}", "http://[::1]:8080/a/g|h?q={x}", true},
		{"../caf\xc3\xa9/./x", "http://[::1]:8080/caf\xc3\xa9/x", true},
		// References that cannot be part of a request.
		{"a b", "a b", false},
		{"/p\r\nSet-Cookie: x", "/p\r\nSet-Cookie: x", false},
		{"http://", "http://", false},
		{"//h:99999/", "http://h:99999/", false},
	};
	const BUrl base("http://[::1]:8080/a/b?q#frag");
	ASSERT_TRUE(base.IsValid());
	for (const ResolutionCase& c : cases) {
		SCOPED_TRACE(c.relative);
		BUrl resolved(base, BString(c.relative));
		EXPECT_EQ(resolved.IsValid(), c.valid);
		EXPECT_EQ(resolved.UrlString(), c.resolved);
	}

	BUrl resolved(BUrl("HTTP://u:p@h:81/dir/file"), BString("../up?x#y"));
	ASSERT_TRUE(resolved.IsValid());
	EXPECT_EQ(resolved.Protocol(), "http");
	EXPECT_EQ(resolved.UserInfo(), "u:p");
	EXPECT_EQ(resolved.Host(), "h");
	EXPECT_EQ(resolved.Port(), 81);
	EXPECT_EQ(resolved.Path(), "/up");
	EXPECT_EQ(resolved.Request(), "x");
	EXPECT_EQ(resolved.Fragment(), "y");
}


TEST(UrlTest, ResolutionAgainstAnInvalidBaseIsInvalid)
{
	EXPECT_FALSE(BUrl(BUrl(), BString("http://h/")).IsValid());
	EXPECT_FALSE(BUrl(BUrl("http://h/a b"), BString("g")).IsValid());
}

} // namespace
