// The test PKI of one process: a CA and the server certificates the TLS tests
// need, made with the openssl command in a private temporary directory the first
// time they are asked for, and removed when the process ends. No key is ever
// committed. Point a client at the CA with SSL_CERT_FILE=CaFile().
#pragma once

#include "TempDirectory.h"

#include <memory>
#include <string>
#include <vector>

namespace TestServers {

struct CertificatePair {
	std::string certificateFile;	// PEM
	std::string keyFile;			// PEM, unencrypted
};


class TestCertificates {
public:
	// Makes the files on the first call (thread-safe) and hands out the same set
	// afterwards. Throws std::runtime_error when openssl is missing or fails; a
	// later call tries again.
	static const TestCertificates& Get();
	// The path of the openssl command; throws std::runtime_error naming the
	// package when it is not installed.
	static std::string Openssl();

	TestCertificates(const TestCertificates&) = delete;
	TestCertificates& operator=(const TestCertificates&) = delete;
	~TestCertificates();

	// The CA certificate ("Brevan Test CA") and its key.
	const std::string& CaFile() const { return fCaFile; }
	const std::string& CaKeyFile() const { return fCaKeyFile; }

	// CN=localhost with DNS:localhost, IP:127.0.0.1 and IP:::1, signed by the CA,
	// valid from now on for about two years.
	const CertificatePair& Server() const { return fServer; }
	// Same names and key as Server(), signed by the CA, but valid only in January
	// 2020: expired.
	const CertificatePair& Expired() const { return fExpired; }
	// CN and DNS:wrong.example only, signed by the CA: wrong for localhost and
	// for 127.0.0.1.
	const CertificatePair& WrongHost() const { return fWrongHost; }
	// Same names as Server(), but self-signed: not issued by the CA.
	const CertificatePair& SelfSigned() const { return fSelfSigned; }

	// A client certificate (CN=Brevan Test Client, clientAuth) signed by the CA,
	// with a key of its own.
	const CertificatePair& Client() const { return fClient; }
	// The same key as Client()'s, encrypted (AES-256) with ClientKeyPassphrase().
	const std::string& EncryptedClientKeyFile() const { return fEncryptedClientKey; }
	static const char* ClientKeyPassphrase() { return "brevan test passphrase"; }

	const std::string& Directory() const { return fDirectory->Path(); }

private:
	TestCertificates();

	void _Openssl(const std::string& openssl, std::vector<std::string> arguments) const;

	std::unique_ptr<TempDirectory> fDirectory;
	std::string fCaFile;
	std::string fCaKeyFile;
	CertificatePair fServer;
	CertificatePair fExpired;
	CertificatePair fWrongHost;
	CertificatePair fSelfSigned;
	CertificatePair fClient;
	std::string fEncryptedClientKey;
};

}	// namespace TestServers
