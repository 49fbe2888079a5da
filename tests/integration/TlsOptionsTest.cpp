// A request's TLS options against nginx: a private CA given as a bundle, a server
// that wants a client certificate, verification switched off for an expired
// certificate. Nothing here trusts the test CA through SSL_CERT_FILE: for this
// process it is a private CA that no system store knows.
#include "HttpSession.h"

#include "NetworkMisc.h"

#include "RequestOutcome.h"
#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace BPrivate::Network;
using namespace TestServers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A bigtime_t counts microseconds, so this is 30 seconds for each request.
constexpr bigtime_t kWait = 30'000'000;

using Outcome = RequestOutcome;


class TlsOptionsTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Has to come before the first TLS connection, since OpenSSL takes its default CA file
		// from this variable. A test that sets it, as SessionPeersTest does, cannot share the
		// process.
		unsetenv("SSL_CERT_FILE");
		sNginx = std::make_unique<NginxServer>();
	}

	static void TearDownTestSuite() { sNginx.reset(); }

	// The host stays localhost throughout and the port alone selects the certificate nginx
	// presents.
	static std::string Url(uint16_t port, const char* path = "/small.txt")
	{
		return "https://localhost:" + std::to_string(port) + path;
	}

	// A failure comes back as text in the outcome's error instead of being thrown; an empty error
	// means that the request went through.
	Outcome Run(BHttpRequest request)
	{
		return RequestOutcome::Run(fSession, std::move(request), kWait);
	}

	static BHttpRequest Get(const std::string& url)
	{
		return BHttpRequest(BUrl(url.c_str()));
	}

	static const TestCertificates& Certificates() { return TestCertificates::Get(); }

	static inline std::unique_ptr<NginxServer> sNginx;
	BHttpSession fSession;
};

} // namespace


TEST_F(TlsOptionsTest, APrivateCaIsTrustedOnlyThroughItsBundleAndOnlyForTheRightHost)
{
	Outcome refused = Run(Get(Url(sNginx->HttpsPort())));
	EXPECT_THAT(refused.error, HasSubstr("TLS certificate verification failed"));
	// ConnectionOpened is reported only after the certificate has passed, so a refused handshake
	// must not show it.
	EXPECT_FALSE(refused.Has(UrlEvent::ConnectionOpened));

	auto trusting = Get(Url(sNginx->HttpsPort()));
	trusting.SetCaBundle(Certificates().CaFile().c_str());
	// Same session and port as the refused request: the bundle alone makes the difference, and the
	// earlier refusal must not stick.
	Outcome accepted = Run(std::move(trusting));
	EXPECT_EQ(accepted.error, "");
	EXPECT_EQ(accepted.status, 200);
	EXPECT_EQ(accepted.body, sNginx->FileContents("/small.txt"));
	EXPECT_TRUE(accepted.Warnings().empty());

	// The bundle is given here too, so the issuer is known and the name is the only thing left to
	// object to.
	auto wrongHost = Get(Url(sNginx->WrongHostHttpsPort()));
	wrongHost.SetCaBundle(Certificates().CaFile().c_str(), true);
	Outcome mismatch = Run(std::move(wrongHost));
	EXPECT_THAT(mismatch.error, HasSubstr("hostname mismatch"));
}


TEST_F(TlsOptionsTest, AServerThatWantsAClientCertificateGetsOne)
{
	const TestCertificates& c = Certificates();
	auto without = Get(Url(sNginx->ClientCertificateHttpsPort()));
	without.SetCaBundle(c.CaFile().c_str());
	// nginx finishes the handshake and answers with an error page, so the missing certificate
	// shows up as status 400 with a body and not as a TLS error.
	Outcome refused = Run(std::move(without));
	EXPECT_EQ(refused.status, 400);
	EXPECT_THAT(refused.body, HasSubstr("No required SSL certificate was sent"));

	for (bool encrypted : {false, true}) {
		SCOPED_TRACE(encrypted ? "encrypted key" : "plain key");
		auto with = Get(Url(sNginx->ClientCertificateHttpsPort()));
		with.SetCaBundle(c.CaFile().c_str());
		with.SetClientCertificate(c.Client().certificateFile.c_str(),
			encrypted ? c.EncryptedClientKeyFile().c_str() : c.Client().keyFile.c_str());
		// Only the encrypted key needs a passphrase; the certificate is the same in both rounds.
		if (encrypted)
			with.SetClientKeyPassphrase(TestCertificates::ClientKeyPassphrase());
		Outcome accepted = Run(std::move(with));
		EXPECT_EQ(accepted.error, "");
		EXPECT_EQ(accepted.status, 200);
		EXPECT_EQ(accepted.body, sNginx->FileContents("/small.txt"));
	}
}


TEST_F(TlsOptionsTest, ABadKeyOrCaFileIsRefusedBeforeAnyConnection)
{
	const TestCertificates& c = Certificates();
	ScriptedServer::Options options;
	options.tls = c.Server();
	// This server is here to count connections. Its own certificate is the regular one, so a
	// failure must come from the files in the request.
	ScriptedServer server(options);
	const std::string url = server.BaseUrl("localhost") + "/";

	struct Case {
		const char* name;
		std::string caFile, certificate, key, passphrase;
		// The file the error text has to name, so that a user with several files knows which one
		// to look at.
		std::string named;
	};
	// In the first case both files are valid by themselves; only the pairing of the client's
	// certificate with the server's key is wrong.
	const Case cases[] = {
		{"a key that does not match", c.CaFile(), c.Client().certificateFile, c.Server().keyFile,
			"", c.Server().keyFile},
		{"an encrypted key without passphrase", c.CaFile(), c.Client().certificateFile,
			c.EncryptedClientKeyFile(), "", c.EncryptedClientKeyFile()},
		{"an encrypted key with a wrong one", c.CaFile(), c.Client().certificateFile,
			c.EncryptedClientKeyFile(), "wrong passphrase", c.EncryptedClientKeyFile()},
		{"a CA file that is missing", c.CaFile() + ".missing", "", "", "",
			c.CaFile() + ".missing"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		auto request = Get(url);
		request.SetCaBundle(test.caFile.c_str());
		request.SetClientCertificate(test.certificate.c_str(), test.key.c_str());
		request.SetClientKeyPassphrase(test.passphrase.c_str());
		Outcome outcome = Run(std::move(request));
		// The prefix places the failure in the setup of the TLS context, which comes before any
		// connection.
		EXPECT_THAT(outcome.error, StartsWith("[TlsContext::Create()] System error"));
		EXPECT_THAT(outcome.error, HasSubstr(test.named));
		// A passphrase must not leak into an error text. Empty ones are skipped because every
		// string contains the empty string, so the check would fail for them.
		if (!test.passphrase.empty()) {
			EXPECT_THAT(outcome.error, ::testing::Not(HasSubstr(test.passphrase)));
		}
		EXPECT_FALSE(outcome.Has(UrlEvent::ConnectionOpened));
	}
	// The server's own count confirms, after all the cases, what the missing events said on the
	// client's side.
	EXPECT_EQ(server.ConnectionCount(), 0u);
}


TEST_F(TlsOptionsTest, AnExpiredCertificateIsAcceptedOnlyWithVerificationOffAndThenWarnedAbout)
{
	// With the bundle the issuer is trusted, which leaves the expiry as the reason for the
	// refusal.
	auto verified = Get(Url(sNginx->ExpiredHttpsPort()));
	verified.SetCaBundle(Certificates().CaFile().c_str());
	EXPECT_THAT(Run(std::move(verified)).error, HasSubstr("certificate has expired"));

	auto unverified = Get(Url(sNginx->ExpiredHttpsPort()));
	unverified.SetVerifyCertificates(false);
	Outcome accepted = Run(std::move(unverified));
	EXPECT_EQ(accepted.error, "");
	EXPECT_EQ(accepted.status, 200);
	// An ASSERT, since the following lines index the first warning.
	ASSERT_EQ(accepted.Warnings().size(), 1u);
	EXPECT_THAT(accepted.Warnings()[0], StartsWith(kCertificateNotVerifiedWarning));
	// Without the bundle the issuer is unknown too; the first problem is named.
	EXPECT_THAT(accepted.Warnings()[0], HasSubstr("it would have failed: "));
	// The warning belongs to the connection: right after ConnectionOpened.
	for (size_t i = 0; i < accepted.messages.size(); i++) {
		if (accepted.messages[i].what == UrlEvent::ConnectionOpened) {
			// Guards the access to the next message: if ConnectionOpened were the last one, i + 1
			// would lie past the end.
			ASSERT_LT(i + 1, accepted.messages.size());
			EXPECT_EQ(accepted.messages[i + 1].what, UrlEvent::DebugMessage);
		}
	}

	// Plain HTTP has no certificate to leave unverified.
	auto plain = Get(sNginx->BaseUrl() + "/small.txt");
	plain.SetVerifyCertificates(false);
	Outcome clear = Run(std::move(plain));
	EXPECT_EQ(clear.status, 200);
	// An option without effect must stay silent, so switching verification off gives no warning
	// here.
	EXPECT_TRUE(clear.Warnings().empty());
}
