// Digest authentication: which challenge of the WWW-Authenticate fields is
// answered, which are refused as malformed (naming the field), and the answers
// themselves against the worked examples of RFC 7616 and RFC 2617.
#include "HttpDigestAuthentication.h"

#include <Support/Crypto.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace BPrivate::Network;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

// Builds the header list a server's reply would carry: an unrelated Content-Type field comes
// first, so the parser has to pick out the WWW-Authenticate fields by name. Each value becomes a
// field of its own, in the given order, which matters because the parser's choice depends on that
// order.
BHttpFields
Challenges(std::initializer_list<const char*> values)
{
	BHttpFields fields;
	fields.AddField("Content-Type", "text/html");
	for (const char* value : values)
		fields.AddField("WWW-Authenticate", value);
	return fields;
}

} // namespace


TEST(HttpDigestAuthenticationTest, TheFirstChallengeThatCanBeAnsweredIsChosen)
{
	// Each string in fields becomes a separate WWW-Authenticate field, and one string may itself
	// hold several challenges. When realm is nullptr only unanswered is compared; otherwise realm,
	// algorithm and qopAuth are, and unanswered is ignored.
	struct Case {
		const char* name;
		std::vector<const char*> fields;
		const char* realm;			// of the chosen challenge; nullptr: none
		const char* algorithm;
		bool qopAuth;
		const char* unanswered;		// why none was chosen
	};
	// Every challenge that can be chosen uses the nonce "n", because the loop compares against
	// that literal. A challenge without an algorithm parameter is expected to come out as "MD5".
	// In the row on the server's order, MD5 is chosen although SHA-256 follows: the position
	// decides, not the strength.
	const Case cases[] = {
		{"plain", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}, "r", "MD5", true, ""},
		{"upper-case names and token values", {"DIGEST REALM=r, Nonce=n, QOP=auth, Algorithm=SHA-256"},
			"r", "SHA-256", true, ""},
		{"qop list", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int, auth\""}, "r", "MD5", true, ""},
		{"no qop at all", {"Digest realm=\"r\", nonce=\"n\""}, "r", "MD5", false, ""},
		{"after Basic in the same field", {"Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\""}, "d",
			"MD5", false, ""},
		{"after a token68", {"Negotiate YWJj==, Digest realm=\"d\", nonce=\"n\""}, "d", "MD5", false, ""},
		{"in the second field", {"Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\""}, "d", "MD5",
			false, ""},
		{"server's order wins", {"Digest realm=\"first\", nonce=\"n\", algorithm=MD5",
			"Digest realm=\"second\", nonce=\"n\", algorithm=SHA-256"}, "first", "MD5", false, ""},
		{"an unknown algorithm is passed over",
			{"Digest realm=\"x\", nonce=\"n\", algorithm=SHA-512, Digest realm=\"y\", nonce=\"n\","
			 " algorithm=SHA-512-256-sess"}, "y", "SHA-512-256-sess", false, ""},
		{"escapes in a quoted value", {"Digest realm=\"a \\\"b\\\" \\\\c\", nonce=\"n\""}, "a \"b\" \\c",
			"MD5", false, ""},
		{"only auth-int", {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""}, nullptr, "", false,
			"offers no \"auth\""},
		{"only an unknown algorithm", {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1"}, nullptr, "",
			false, "SHA-1 is not supported"},
		{"Basic only", {"Basic realm=\"b\""}, nullptr, "", false, "no Digest challenge"},
		{"no field", {}, nullptr, "", false, "no Digest challenge"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		BHttpFields fields;
		for (const char* value : test.fields)
			fields.AddField("WWW-Authenticate", value);
		BString unanswered;
		// The reason is passed back through the second argument, since having nothing to answer is
		// an ordinary result here and not an exception.
		std::optional<HttpDigestChallenge> challenge = parse_digest_challenge(fields, &unanswered);
		if (test.realm == nullptr) {
			EXPECT_FALSE(challenge.has_value());
			EXPECT_THAT(unanswered.String(), HasSubstr(test.unanswered));
			// There is no challenge to look into, so the checks below must be skipped.
			continue;
		}
		// A failed ASSERT leaves the whole test, so later rows do not run; the parser's own reason
		// is printed to explain it.
		ASSERT_TRUE(challenge.has_value()) << unanswered.String();
		EXPECT_EQ(challenge->realm, test.realm);
		EXPECT_EQ(challenge->nonce, "n");
		EXPECT_EQ(challenge->algorithm, test.algorithm);
		EXPECT_EQ(challenge->qopAuth, test.qopAuth);
	}

	// The temporary field list is gone once this statement ends, yet the result is read
	// afterwards, so a challenge must not refer to the bytes of the fields it came from. TRUE in
	// capitals also checks that the flag's value is compared without regard to case.
	std::optional<HttpDigestChallenge> flags = parse_digest_challenge(Challenges(
		{"Digest realm=\"r\", nonce=\"n\", opaque=\"o\", stale=TRUE, userhash=true, charset=UTF-8"}));
	ASSERT_TRUE(flags.has_value());
	EXPECT_TRUE(flags->stale);
	EXPECT_TRUE(flags->userhash);
	ASSERT_TRUE(flags->opaque.has_value());
	EXPECT_EQ(*flags->opaque, "o");
	// The value must be read, not just the parameter's presence: an explicit false leaves the flag
	// unset.
	EXPECT_FALSE(parse_digest_challenge(Challenges({"Digest realm=r, nonce=n, stale=false"}))->stale);
}


TEST(HttpDigestAuthenticationTest, AMalformedDigestChallengeIsAnErrorThatSaysWhatIsWrong)
{
	struct Case {
		const char* value;
		const char* says;
	};
	// An empty nonce counts as a missing one. In the fourth row the quote opened before r closes
	// only at the one before n, so the realm is read as "r, nonce=" and the n that follows stands
	// where a comma must be. The duplicate realm is refused even though the challenge is otherwise
	// complete.
	const Case cases[] = {
		{"Digest realm=\"r\"", "it has no nonce"},
		{"Digest realm=\"r\", nonce=\"\"", "it has no nonce"},
		{"Digest nonce=\"n\"", "it has no realm"},
		{"Digest realm=\"r, nonce=\"n\"", "a comma must follow the value of realm"},
		{"Digest realm=\"r\", nonce=\"n", "the quoted value of nonce is not closed"},
		{"Digest realm=\"r\" nonce=\"n\"", "a comma must follow the value of realm"},
		{"Digest nonce=\"n\", realm=", "parameter realm has no value"},
		{"Digest realm=\"r\", nonce=\"n\", realm=\"s\"", "parameter realm appears twice"},
		{"Digest realm=\"r\", nonce=\"n\", @x=1", "unexpected character '@'"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.value);
		try {
			parse_digest_challenge(Challenges({test.value}));
			// Reached only if nothing was thrown. ADD_FAILURE does not end the test, so the
			// remaining rows are still checked.
			ADD_FAILURE() << "accepted";
		} catch (const BNetworkRequestError& error) {
			EXPECT_EQ(error.Type(), BNetworkRequestError::ProtocolError);
			EXPECT_THAT(error.CustomMessage(),
				StartsWith("Malformed Digest challenge in the WWW-Authenticate field: "));
			EXPECT_THAT(error.CustomMessage(), HasSubstr(test.says));
		}
	}
	// A fault in another scheme's challenge is not Digest's to report.
	EXPECT_FALSE(parse_digest_challenge(Challenges({"Basic realm=\"unclosed"})).has_value());
}


TEST(HttpDigestAuthenticationTest, AnswersMatchTheWorkedExamples)
{
	struct Case {
		const char* name;
		const char* challenge;
		const char* username;
		const char* password;
		const char* cnonce;
		int uses;			// answers given before the one checked
		// The complete field value is compared, which also fixes the order of the parameters and
		// which of them are quoted.
		const char* answer;
	};
	const char* rfc7616 = "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
		"nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
		"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
	// Needs a name of its own, because the table below keeps only its c_str() pointer and the
	// string has to outlive the loop.
	const std::string rfc7616Sha256 = std::string(rfc7616) + ", algorithm=SHA-256";
	const char* rfc2617 = "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
		"nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
	// Without qop the expected answer has no nc, cnonce or qop, so the cnonce passed in must not
	// show up.
	const char* rfc2069 = "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"";
	const char* session = "Digest realm=\"testrealm@host.com\", qop=auth, algorithm=MD5-sess, "
		"nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"";
	// The passwords "Circle of Life" and "Circle Of Life" differ in one capital, and the expected
	// responses depend on it.
	const Case cases[] = {
		{"RFC 7616, MD5", rfc7616, "Mufasa", "Circle of Life",
			"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 0,
			"Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
			"algorithm=MD5, nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
			"cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, "
			"response=\"8ca523f5e9506fed4657c9700eebdbec\", "
			"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""},
		{"RFC 7616, SHA-256", rfc7616Sha256.c_str(), "Mufasa", "Circle of Life",
			"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 0,
			"Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "
			"algorithm=SHA-256, nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
			"nc=00000001, cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, "
			"response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\", "
			"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""},
		{"RFC 2617", rfc2617, "Mufasa", "Circle Of Life", "0a4f113b", 0,
			"Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", "
			"algorithm=MD5, nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
			"cnonce=\"0a4f113b\", qop=auth, response=\"6629fae49393a05397450978507c4ef1\", "
			"opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
		{"without qop", rfc2069, "Mufasa", "Circle Of Life", "unused", 0,
			"Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", "
			"algorithm=MD5, nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
			"response=\"670fd8c2df070c60b045671b8b24ff02\""},
		{"MD5-sess, second use of the nonce", session, "Mufasa", "Circle Of Life", "0a4f113b", 1,
			"Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", "
			"algorithm=MD5-sess, nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000002, "
			"cnonce=\"0a4f113b\", qop=auth, response=\"d16df0df0d92cef8935129145e21b5e1\""},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		std::optional<HttpDigestChallenge> challenge = parse_digest_challenge(Challenges({test.challenge}));
		ASSERT_TRUE(challenge.has_value());
		// A new object for each row starts the nonce count afresh.
		HttpDigestAuthentication digest(*challenge);
		// These answers are dropped; they only advance the count. With uses = 1 the checked answer
		// is the second and carries nc=00000002.
		for (int i = 0; i < test.uses; i++)
			digest.Answer("GET", "/dir/index.html", test.username, test.password, test.cnonce);
		EXPECT_EQ(digest.Answer("GET", "/dir/index.html", test.username, test.password, test.cnonce),
			test.answer);
		// Answers are counted even without qop, where the count is not sent: that row expects 1 as
		// well.
		EXPECT_EQ(digest.NonceCount(), static_cast<uint32>(test.uses + 1));
	}
}


TEST(HttpDigestAuthenticationTest, UserNamesHashedOrEncodedAndFreshClientNonces)
{
	HttpDigestChallenge challenge = *parse_digest_challenge(Challenges(
		{"Digest realm=\"http-auth@example.org\", nonce=\"n\", qop=auth, algorithm=SHA-256, "
		 "userhash=true"}));
	HttpDigestAuthentication hashed(challenge);
	// With userhash the name is replaced by a SHA-256 digest, 64 hex digits, and the answer has to
	// say so with userhash=true.
	EXPECT_THAT(hashed.Answer("GET", "/", "Mufasa", "pw", "c").String(),
		StartsWith("Digest username=\"a947aad205e80e429958a387394944c6b496301e79f89d35a4cc23b6ee12b5b6\""));
	EXPECT_THAT(hashed.Answer("GET", "/", "Mufasa", "pw", "c").String(), HasSubstr(", userhash=true"));

	challenge.userhash = false;
	HttpDigestAuthentication named(challenge);
	// A name with bytes outside ASCII moves to the extended username* form, percent-encoded byte
	// by byte: C3 A4 becomes %C3%A4 and the blank %20.
	EXPECT_THAT(named.Answer("GET", "/", "J\xC3\xA4s\xC3\xB8n Doe", "pw", "c").String(),
		StartsWith("Digest username*=UTF-8''J%C3%A4s%C3%B8n%20Doe, realm="));
	// A quote alone does not call for the extended form; a backslash escape in the ordinary quoted
	// string is enough.
	EXPECT_THAT(named.Answer("GET", "/", "a\"b", "pw", "c").String(),
		StartsWith("Digest username=\"a\\\"b\", realm="));

	// Without a given one, every answer has a cnonce of its own: 128 random bits.
	std::set<std::string> cnonces;
	for (int i = 0; i < 8; i++) {
		std::string answer = named.Answer("GET", "/", "u", "p").String();
		// The 8 skips cnonce=" itself. Were the parameter absent, npos + 8 would wrap to 7 and cut
		// out "username=", which the pattern below rejects.
		size_t start = answer.find("cnonce=\"") + 8;
		std::string cnonce = answer.substr(start, answer.find('"', start) - start);
		// The pattern must match the entire text: 32 hex digits are 16 bytes.
		EXPECT_THAT(cnonce, MatchesRegex("[0-9a-f]{32}"));
		cnonces.insert(cnonce);
	}
	// The set drops duplicates, so eight entries mean that no cnonce was repeated.
	EXPECT_EQ(cnonces.size(), 8u);
	// None of the worked answers above uses SHA-512/256, so its digest is checked directly.
	EXPECT_EQ(hash_hex(BHashAlgorithm::SHA512_256, "abc"),
		"53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
}
