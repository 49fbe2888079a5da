// The TLS context of a connection's options: every file is read and checked when
// the context is made, and a refusal names the file (never the passphrase). The
// contexts it makes are then tried in handshakes: a CA bundle beside or instead
// of the system's store, a client certificate, verification switched off.
#include <Network/NetworkAddress.h>
#include <Network/SecureSocket.h>
#include <Network/TlsContext.h>

#include "TestServers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace TestServers;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const TestCertificates&
Certificates()
{
	return TestCertificates::Get();
}


// Shares one temporary directory among all tests of the suite. Files written by one test are still
// there for the next, so names must differ between tests, and the "missing" names must never be
// passed to File().
class TlsContextTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() { sFiles = std::make_unique<TempDirectory>("tls-context"); }
	static void TearDownTestSuite() { sFiles.reset(); }

	// Writes the contents under the name and returns the full path. For a path without a file
	// behind it, the tests call sFiles->File() directly.
	static std::string File(const std::string& name, const std::string& contents)
	{
		std::string path = sFiles->File(name);
		WriteFile(path, contents);
		return path;
	}

	// Held by pointer so that the directory is made when the suite starts and let go when it ends,
	// not during static initialization and exit.
	static inline std::unique_ptr<TempDirectory> sFiles;
};

} // namespace


// Runs one table of faulty options through TlsContext::Create(). Every row has to yield no
// context, its own status and a text with both the file and the reason.
TEST_F(TlsContextTest, RefusalsNameTheFile)
{
	const TestCertificates& c = Certificates();
	const std::string missing = sFiles->File("missing.pem");
	const std::string noCertificate = File("no-certificate.pem", "just text, no PEM block\n");
	// A real PEM file with the wrong kind of content, unlike the plain text above: the CA check
	// must look for a certificate, not just for any PEM block.
	const std::string keyOnly = c.Client().keyFile;

	struct Case {
		const char* name;
		BTlsOptions options;
		status_t status;
		std::string named;		// the file the text must name
		const char* says;
	};
	auto options = [](std::string ca, std::string certificate, std::string key,
		std::string passphrase = "") {
		BTlsOptions result;
		result.caFile = ca.c_str();
		result.certificateFile = certificate.c_str();
		result.keyFile = key.c_str();
		result.keyPassphrase = passphrase.c_str();
		return result;
	};
	// Unreadable files keep their errno status, readable ones without the needed content give
	// B_BAD_DATA, and a key that belongs elsewhere gives B_MISMATCHED_VALUES. Rows that fault the
	// client certificate pass a good key, so that the refusal can only be about the certificate.
	const Case cases[] = {
		{"missing CA file", options(missing, "", ""), status_from_errno(ENOENT), missing,
			"Cannot read the CA file"},
		{"CA file is a directory", options(sFiles->Path(), "", ""), status_from_errno(EISDIR),
			sFiles->Path(), "Cannot read the CA file"},
		{"CA file without a certificate", options(noCertificate, "", ""), B_BAD_DATA, noCertificate,
			"holds no certificate"},
		{"CA file holding only a key", options(keyOnly, "", ""), B_BAD_DATA, keyOnly,
			"holds no certificate"},
		{"missing client certificate", options("", missing, keyOnly), status_from_errno(ENOENT),
			missing, "Cannot read the client certificate"},
		{"client certificate file without one", options("", noCertificate, keyOnly), B_BAD_DATA,
			noCertificate, "holds no certificate"},
		{"missing key", options("", c.Client().certificateFile, missing),
			status_from_errno(ENOENT), missing, "Cannot read the key file"},
		{"key file without a key", options("", c.Client().certificateFile, noCertificate),
			B_BAD_DATA, noCertificate, "holds no private key"},
		{"no key given, none in the certificate file", options("", c.Client().certificateFile, ""),
			B_BAD_DATA, c.Client().certificateFile, "holds no private key"},
		{"key of another certificate", options("", c.Client().certificateFile, c.Server().keyFile),
			B_MISMATCHED_VALUES, c.Server().keyFile, "does not match"},
		{"encrypted key without passphrase",
			options("", c.Client().certificateFile, c.EncryptedClientKeyFile()),
			B_PERMISSION_DENIED, c.EncryptedClientKeyFile(), "needs its passphrase"},
		{"encrypted key with a wrong passphrase",
			options("", c.Client().certificateFile, c.EncryptedClientKeyFile(), "not it"),
			B_PERMISSION_DENIED, c.EncryptedClientKeyFile(), "does not decrypt"},
		{"key without certificate", options("", "", keyOnly), B_BAD_VALUE, keyOnly,
			"no client certificate"},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		// Starts as success, so a refusal that forgets to set the status fails the test.
		status_t status = B_OK;
		BString error;
		EXPECT_EQ(TlsContext::Create(test.options, &status, &error), nullptr);
		EXPECT_EQ(status, test.status) << status_text(status);
		EXPECT_THAT(error.String(), HasSubstr(test.named));
		EXPECT_THAT(error.String(), HasSubstr(test.says));
		// "not it" is the wrong passphrase from the table. It is looked for in every row's text,
		// since no refusal may repeat it.
		EXPECT_THAT(error.String(), Not(HasSubstr("not it")));
	}
}


TEST_F(TlsContextTest, GoodFilesMakeAContext)
{
	const TestCertificates& c = Certificates();
	struct Case {
		const char* name;
		std::string ca, certificate, key, passphrase;
	};
	// A certificate file that holds its key too needs no key file.
	std::string combined = File("combined.pem",
		ReadFile(c.Client().certificateFile) + ReadFile(c.Client().keyFile));
	// The options are built in the loop below, so each row lists only the paths and the
	// passphrase.
	const Case cases[] = {
		{"CA bundle", c.CaFile(), "", "", ""},
		{"client certificate and key", "", c.Client().certificateFile, c.Client().keyFile, ""},
		{"encrypted key with its passphrase", "", c.Client().certificateFile,
			c.EncryptedClientKeyFile(), TestCertificates::ClientKeyPassphrase()},
		{"key inside the certificate file", "", combined, "", ""},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		BTlsOptions options;
		options.caFile = test.ca.c_str();
		options.certificateFile = test.certificate.c_str();
		options.keyFile = test.key.c_str();
		options.keyPassphrase = test.passphrase.c_str();
		// Starts as a failure, the reverse of the refusal test, so that success has to be written
		// by Create().
		status_t status = B_ERROR;
		BString error;
		EXPECT_NE(TlsContext::Create(options, &status, &error), nullptr) << error.String();
		EXPECT_EQ(status, B_OK);
	}
}


TEST_F(TlsContextTest, TellsAnEncryptedKeyFromAPlainOne)
{
	const TestCertificates& c = Certificates();
	EXPECT_TRUE(TlsContext::IsKeyEncrypted(c.EncryptedClientKeyFile().c_str()));
	EXPECT_FALSE(TlsContext::IsKeyEncrypted(c.Client().keyFile.c_str()));
	// A file without a private key counts as not encrypted.
	EXPECT_FALSE(TlsContext::IsKeyEncrypted(c.Client().certificateFile.c_str()));
	// An unreadable file gives false as well, so false does not mean that there is a usable key;
	// Create() is what finds that out.
	EXPECT_FALSE(TlsContext::IsKeyEncrypted(sFiles->File("missing.key").c_str()));
}


// --- Handshakes with such contexts -----------------------------------------------------

namespace {

// The outcome as both ends saw it: the record comes from the server, the rest from the client. If
// no context could be made, only the status and the error are filled in.
struct Handshake {
	status_t status;
	BString error;
	bool verified;
	BString verification;
	ConnectionRecord record;
};


// Connects to a TLS scripted server at 127.0.0.1 with the options and reads what
// the server answers, so that a server that refuses the client's certificate
// (which TLS 1.3 tells after the client's side of the handshake) is heard.
Handshake
HandshakeWith(ScriptedServer& server, const BTlsOptions& options, const char* host = "localhost")
{
	// Queued before connecting, one script for each call, so a test can use the same server for
	// several handshakes in turn.
	server.AddScript(ConnectionScript().Send("hello").Close());
	// Value-initialized, because the early return below hands it out without setting the
	// verification result.
	Handshake result{};
	BSecureSocket socket;
	// Default options leave the socket without an explicit context, so that case tests what the
	// socket does on its own.
	if (!options.IsDefault()) {
		std::shared_ptr<TlsContext> context = TlsContext::Create(options, &result.status,
			&result.error);
		if (!context)
			return result;
		socket.SetContext(context);
	}
	BNetworkAddress address;
	address.SetTo(host, server.Port());
	result.status = socket.Connect(address, 10'000'000);
	if (result.status == B_OK) {
		char buffer[16];
		// The buffer is larger than the 5 bytes of "hello", so extra data would be noticed. An
		// early end of the stream, with 0 bytes read, is not "hello" either and becomes
		// B_BAD_DATA.
		ssize_t read = socket.Read(buffer, sizeof(buffer));
		// A negative result is itself the status, as with a refusal that arrives only after
		// Connect() has succeeded.
		if (read < 0)
			result.status = static_cast<status_t>(read);
		else if (std::string(buffer, static_cast<size_t>(read)) != "hello")
			result.status = B_BAD_DATA;
	}
	// Taken after the read, so that the text can also describe a failure that came with it.
	result.error = socket.ErrorText();
	result.verified = socket.PeerVerified();
	result.verification = socket.VerificationText();
	// The newest connection has the highest index. This holds only while a test makes its
	// connections one at a time.
	result.record = server.WaitForConnectionEnd(server.ConnectionCount() - 1);
	return result;
}

} // namespace


TEST_F(TlsContextTest, ACaBundleIsTrustedBesideOrInsteadOfTheSystemStore)
{
	const TestCertificates& c = Certificates();
	ScriptedServer::Options serverOptions;
	serverOptions.tls = c.Server();
	ScriptedServer server(serverOptions);

	BTlsOptions none;
	Handshake refused = HandshakeWith(server, none);
	EXPECT_EQ(refused.status, B_TLS_VERIFY_FAILED) << "the test CA is in no system store";

	BTlsOptions beside;
	beside.caFile = c.CaFile().c_str();
	EXPECT_EQ(HandshakeWith(server, beside).status, B_OK);
	// The flag stays set for the rest of the test, so the wrong-host handshake at the end also
	// trusts the bundle alone.
	beside.caFileReplacesSystemStore = true;
	EXPECT_EQ(HandshakeWith(server, beside).status, B_OK);

	// With the test CA as the "system" store, a bundle that replaces it and
	// holds another certificate leaves nothing that vouches for the server.
	const char* before = getenv("SSL_CERT_FILE");
	// Copied, because the pointer from getenv() may no longer be valid once setenv() changes the
	// variable.
	std::string saved = before != nullptr ? before : "";
	setenv("SSL_CERT_FILE", c.CaFile().c_str(), 1);
	BTlsOptions other;
	other.caFile = c.SelfSigned().certificateFile.c_str();
	// The bundle itself does not vouch for this server; the handshake succeeds only because the
	// store named by the variable is still consulted.
	Handshake added = HandshakeWith(server, other);
	other.caFileReplacesSystemStore = true;
	Handshake replaced = HandshakeWith(server, other);
	// The environment belongs to the whole process, so it is put back before the results are
	// checked. A variable that was unset is removed again, not left empty.
	if (before != nullptr)
		setenv("SSL_CERT_FILE", saved.c_str(), 1);
	else
		unsetenv("SSL_CERT_FILE");
	EXPECT_EQ(added.status, B_OK);
	EXPECT_EQ(replaced.status, B_TLS_VERIFY_FAILED);

	// The bundle vouches for the issuer, never for another host's certificate.
	ScriptedServer::Options wrongOptions;
	wrongOptions.tls = c.WrongHost();
	ScriptedServer wrongHost(wrongOptions);
	Handshake wrong = HandshakeWith(wrongHost, beside);
	EXPECT_EQ(wrong.status, B_TLS_VERIFY_FAILED);
	// An unknown issuer gives the same status, so only the text shows that the issuer was accepted
	// and the name was the reason.
	EXPECT_THAT(wrong.error.String(), HasSubstr("hostname mismatch"));
}


TEST_F(TlsContextTest, AClientCertificateIsShownWhenTheServerDemandsOne)
{
	const TestCertificates& c = Certificates();
	ScriptedServer::Options serverOptions;
	serverOptions.tls = c.Server();
	// Makes the server ask for a client certificate and check it against this CA.
	serverOptions.clientCaFile = c.CaFile();
	ScriptedServer server(serverOptions);

	BTlsOptions without;
	without.caFile = c.CaFile().c_str();
	Handshake refused = HandshakeWith(server, without);
	// No particular status is expected, since the refusal may surface in Connect() or only in the
	// read after it. The server's own record below gives the reason.
	EXPECT_NE(refused.status, B_OK);
	EXPECT_THAT(refused.record.tlsError, HasSubstr("certificate"));

	// Copied to keep the CA file, so that the client certificate and its key are the only
	// difference from the refused attempt.
	BTlsOptions with = without;
	with.certificateFile = c.Client().certificateFile.c_str();
	with.keyFile = c.EncryptedClientKeyFile().c_str();
	with.keyPassphrase = TestCertificates::ClientKeyPassphrase();
	Handshake accepted = HandshakeWith(server, with);
	EXPECT_EQ(accepted.status, B_OK) << accepted.error.String();
	// The subject is read on the server's side, which proves that the certificate was really sent
	// and not merely loaded.
	EXPECT_THAT(accepted.record.clientSubject, HasSubstr("Brevan Test Client"));
}


// Tries each certificate twice against the same server, first with verification off and then on,
// so that the two results differ by that option alone.
TEST_F(TlsContextTest, VerificationOffAcceptsAnyCertificateAndSaysWhatWasWrong)
{
	const TestCertificates& c = Certificates();
	struct Case {
		const char* name;
		CertificatePair certificate;
		const char* would;		// what verification would have said; "" for nothing
	};
	const Case cases[] = {
		{"expired", c.Expired(), "certificate has expired"},
		{"self-signed", c.SelfSigned(), "self-signed certificate"},
		{"another host", c.WrongHost(), "hostname mismatch"},
		{"sound", c.Server(), ""},
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		ScriptedServer::Options serverOptions;
		serverOptions.tls = test.certificate;
		ScriptedServer server(serverOptions);
		BTlsOptions options;
		// Given even with verification off: without a known issuer the sound certificate would
		// also have something wrong with it, and the wrong host might be reported for its issuer
		// instead.
		options.caFile = c.CaFile().c_str();
		options.verifyPeer = false;
		Handshake handshake = HandshakeWith(server, options);
		EXPECT_EQ(handshake.status, B_OK) << handshake.error.String();
		// False for the sound certificate too: the flag tells whether verification was in force,
		// not whether the certificate would have passed.
		EXPECT_FALSE(handshake.verified);
		EXPECT_EQ(std::string(handshake.verification.String()), test.would);

		// Verification on, the same certificates are refused but the sound one.
		options.verifyPeer = true;
		Handshake verified = HandshakeWith(server, options);
		// Only the sound row has nothing in "would", so success is expected there and failure in
		// the other three.
		EXPECT_EQ(verified.status == B_OK, test.would[0] == '\0');
		// True even where the handshake was refused, the counterpart of the check above. Callers
		// need the status to learn the outcome.
		EXPECT_TRUE(verified.verified);
	}
}
