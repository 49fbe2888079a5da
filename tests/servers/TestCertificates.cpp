/*
 * Builds a throwaway PKI for TLS tests by running the openssl command: a CA, server certificates
 * that are good, expired, for another host or self-signed, and a client certificate with a plain
 * and an encrypted key. Get() creates the set on first use and shares it for the rest of the
 * process. The constructor prepares the CA's files and then runs the commands in dependency order,
 * each through _Openssl(), which turns a failure into an exception. Everything lives in one
 * TempDirectory, so the paths handed out are valid only as long as the shared object.
 */
#include "TestCertificates.h"

#include "ChildProcess.h"

#include <sys/stat.h>

#include <stdexcept>

namespace TestServers {

namespace {

// One configuration for every openssl call: the request defaults, the extension
// sections and a minimal CA, so that nothing depends on the system's openssl.cnf.
std::string
OpensslConfig(const std::string& directory)
{
	// The commands pick their section by name with -extensions. wrong_host_ext differs from
	// server_ext only in subjectAltName, so that the host name is the one thing a client can
	// object to. self_signed_ext has no authorityKeyIdentifier, as no separate CA key signs it.
	// unique_subject = no is needed because server.csr is signed twice, which puts two entries
	// with the same subject in the database.
	return "[ req ]\n"
		"distinguished_name = dn\n"
		"prompt = no\n"
		"[ dn ]\n"
		"CN = unused\n"
		"\n"
		"[ ca_ext ]\n"
		"basicConstraints = critical, CA:TRUE\n"
		"keyUsage = critical, keyCertSign, cRLSign\n"
		"subjectKeyIdentifier = hash\n"
		"\n"
		"[ server_ext ]\n"
		"basicConstraints = critical, CA:FALSE\n"
		"keyUsage = critical, digitalSignature, keyEncipherment\n"
		"extendedKeyUsage = serverAuth\n"
		"subjectKeyIdentifier = hash\n"
		"authorityKeyIdentifier = keyid\n"
		"subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1\n"
		"\n"
		"[ wrong_host_ext ]\n"
		"basicConstraints = critical, CA:FALSE\n"
		"keyUsage = critical, digitalSignature, keyEncipherment\n"
		"extendedKeyUsage = serverAuth\n"
		"subjectKeyIdentifier = hash\n"
		"authorityKeyIdentifier = keyid\n"
		"subjectAltName = DNS:wrong.example\n"
		"\n"
		"[ self_signed_ext ]\n"
		"basicConstraints = critical, CA:FALSE\n"
		"keyUsage = critical, digitalSignature, keyEncipherment\n"
		"extendedKeyUsage = serverAuth\n"
		"subjectKeyIdentifier = hash\n"
		"subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1\n"
		"\n"
		"[ client_ext ]\n"
		"basicConstraints = critical, CA:FALSE\n"
		"keyUsage = critical, digitalSignature\n"
		"extendedKeyUsage = clientAuth\n"
		"subjectKeyIdentifier = hash\n"
		"authorityKeyIdentifier = keyid\n"
		"\n"
		"[ ca ]\n"
		"default_ca = test_ca\n"
		"[ test_ca ]\n"
		"database = " + directory + "/index.txt\n"
		"new_certs_dir = " + directory + "/issued\n"
		"serial = " + directory + "/serial\n"
		"default_md = sha256\n"
		"policy = any_policy\n"
		"unique_subject = no\n"
		"email_in_dn = no\n"
		"[ any_policy ]\n"
		"commonName = supplied\n";
}

}	// namespace


const TestCertificates&
TestCertificates::Get()
{
	// A throwing initialisation leaves the static unset; the next call retries.
	static const TestCertificates certificates;
	return certificates;
}


std::string
TestCertificates::Openssl()
{
	std::string openssl = ChildProcess::FindProgram({"/usr/bin/openssl", "/usr/local/bin/openssl"});
	if (openssl.empty()) {
		throw std::runtime_error("the openssl command is not installed "
			"(Debian package \"openssl\"; run scripts/install-deps)");
	}
	return openssl;
}


// If any step throws, fDirectory is already constructed and is destroyed, so a later attempt
// starts in a fresh directory.
TestCertificates::TestCertificates()
	:
	fDirectory(std::make_unique<TempDirectory>("certificates"))
{
	std::string openssl = Openssl();

	const TempDirectory& dir = *fDirectory;
	std::string config = dir.File("openssl.cnf");
	WriteFile(config, OpensslConfig(dir.Path()));
	// "openssl ca" does not create its database or serial file, so both must exist before the
	// first signing. The serial is hexadecimal and goes up with each certificate issued: server
	// 1000, expired 1001, wrong host 1002, client 1003.
	WriteFile(dir.File("index.txt"), "");
	WriteFile(dir.File("serial"), "1000\n");
	if (::mkdir(dir.File("issued").c_str(), 0700) != 0)
		throw std::runtime_error("TestCertificates: cannot make " + dir.File("issued"));

	fCaFile = dir.File("ca.pem");
	fCaKeyFile = dir.File("ca.key");
	std::string serverKey = dir.File("server.key");
	// The four server certificates share one key, so they differ in what is certified and by whom,
	// not in the key.
	fServer = {dir.File("server.pem"), serverKey};
	fExpired = {dir.File("expired.pem"), serverKey};
	fWrongHost = {dir.File("wrong-host.pem"), serverKey};
	fSelfSigned = {dir.File("self-signed.pem"), serverKey};
	fClient = {dir.File("client.pem"), dir.File("client.key")};
	fEncryptedClientKey = dir.File("client-encrypted.key");

	// -nodes leaves the new keys unencrypted, so no command stops to ask for a passphrase.
	const std::vector<std::string> newEcKey = {"-newkey", "ec", "-pkeyopt",
		"ec_paramgen_curve:P-256", "-nodes"};
	// head is taken by value, so signByCa and the other shared lists stay unchanged between calls.
	auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
		head.insert(head.end(), tail.begin(), tail.end());
		return head;
	};

	_Openssl(openssl, with({"req", "-x509", "-config", config}, with(newEcKey,
		{"-keyout", fCaKeyFile, "-out", fCaFile, "-days", "3650",
			"-subj", "/CN=Brevan Test CA", "-extensions", "ca_ext"})));
	_Openssl(openssl, with({"req", "-new", "-config", config}, with(newEcKey,
		{"-keyout", serverKey, "-out", dir.File("server.csr"), "-subj", "/CN=localhost"})));
	// Uses -key rather than -newkey: server.key was written by the request just before, and must
	// not be replaced.
	_Openssl(openssl, {"req", "-new", "-config", config, "-key", serverKey,
		"-out", dir.File("wrong-host.csr"), "-subj", "/CN=wrong.example"});

	// -batch answers the signing confirmations, which would otherwise wait for input.
	const std::vector<std::string> signByCa = {"ca", "-batch", "-notext", "-config", config,
		"-cert", fCaFile, "-keyfile", fCaKeyFile};
	_Openssl(openssl, with(signByCa, {"-in", dir.File("server.csr"),
		"-out", fServer.certificateFile, "-days", "800", "-extensions", "server_ext"}));
	// Same request as the good certificate, but with explicit start and end dates that are both in
	// the past.
	_Openssl(openssl, with(signByCa, {"-in", dir.File("server.csr"),
		"-out", fExpired.certificateFile, "-startdate", "20200101000000Z",
		"-enddate", "20200201000000Z", "-extensions", "server_ext"}));
	_Openssl(openssl, with(signByCa, {"-in", dir.File("wrong-host.csr"),
		"-out", fWrongHost.certificateFile, "-days", "800", "-extensions", "wrong_host_ext"}));

	_Openssl(openssl, {"req", "-x509", "-config", config, "-key", serverKey,
		"-out", fSelfSigned.certificateFile, "-days", "800", "-subj", "/CN=localhost",
		"-extensions", "self_signed_ext"});

	_Openssl(openssl, with({"req", "-new", "-config", config}, with(newEcKey,
		{"-keyout", fClient.keyFile, "-out", dir.File("client.csr"),
			"-subj", "/CN=Brevan Test Client"})));
	_Openssl(openssl, with(signByCa, {"-in", dir.File("client.csr"),
		"-out", fClient.certificateFile, "-days", "800", "-extensions", "client_ext"}));
	// Re-encrypts the existing client key, so client.pem matches both key files. It has to follow
	// the request that generates that key.
	_Openssl(openssl, {"pkey", "-in", fClient.keyFile, "-out", fEncryptedClientKey, "-aes256",
		"-passout", std::string("pass:") + ClientKeyPassphrase()});
}


TestCertificates::~TestCertificates() = default;


// Runs one command to completion, with at most 30 seconds for each call rather than for the whole
// set. Any nonzero exit code becomes an exception that carries the command line and the log text;
// the log is copied because its directory goes away when the constructor fails.
void
TestCertificates::_Openssl(const std::string& openssl, std::vector<std::string> arguments) const
{
	ChildProcess::Options options;
	options.arguments = {openssl};
	options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
	options.logFile = fDirectory->File("openssl.log");
	options.environment["OPENSSL_CONF"] = std::nullopt;
	int code = ChildProcess::Run(options, std::chrono::seconds(30));
	if (code != 0) {
		std::string command = openssl;
		for (const std::string& argument : arguments)
			command += " " + argument;
		std::string log;
		// An unreadable log must not hide the real failure, so the message then simply ends
		// without log text.
		try {
			log = ReadFile(options.logFile);
		} catch (const std::runtime_error&) {
		}
		throw std::runtime_error("TestCertificates: `" + command + "` failed with exit code "
			+ std::to_string(code) + ":\n" + log);
	}
}

}	// namespace TestServers
