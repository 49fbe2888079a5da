// What a TLS connection turned out to be, as text a person reads: the protocol
// version, the cipher suite, the application protocol agreed on, and the
// certificate chain exactly as the peer presented it. Read once, right after the
// handshake, also when the chain was refused, so that the user can see why.
#pragma once

#include <Support/String.h>

#include <vector>

struct ssl_st;

struct BCertificateInfo {
	// Distinguished names in the one-line RFC 2253 form: "CN=localhost,O=Example".
	BString subject;
	BString issuer;
	// "2025-01-31 12:00:00 UTC".
	BString notBefore;
	BString notAfter;
	// "DNS:localhost", "IP:127.0.0.1", "IP:::1", "email:...", "URI:...".
	std::vector<BString> subjectAltNames;
	// The SHA-256 digest of the DER encoding, upper-case hex pairs joined by ':'.
	BString sha256Fingerprint;
};


struct BTlsConnectionInfo {
	// The address and port the connection went to: "127.0.0.1:443", "[::1]:8443".
	BString peer;
	// "TLSv1.3", "TLSv1.2".
	BString version;
	// The suite's standard name: "TLS_AES_256_GCM_SHA384".
	BString cipher;
	// The protocol ALPN agreed on; empty when none was.
	BString alpn;
	// As presented: the peer's own certificate first.
	std::vector<BCertificateInfo> chain;
};


// Reads the parameters and the presented chain of a connection whose handshake
// has got past the peer's certificate (finished, or failed in verification);
// the peer is the caller's to fill in.
BTlsConnectionInfo read_tls_connection_info(const ssl_st* ssl);
