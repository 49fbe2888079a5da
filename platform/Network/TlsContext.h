// The trust and the identity of TLS client connections: which CA certificates
// vouch for a peer (the system's store, a bundle of one's own beside it or in its
// place), which client certificate and key are shown when a server asks, and
// whether the peer is verified at all. Every file is read and checked when the
// context is made, so a bad one is refused before any connection, by name.
#pragma once

#include <Support/String.h>
#include <Support/SupportDefs.h>

#include <memory>

struct ssl_ctx_st;

struct BTlsOptions {
	BTlsOptions() = default;
	BTlsOptions(const BTlsOptions&) = default;
	BTlsOptions(BTlsOptions&&) noexcept = default;
	BTlsOptions& operator=(const BTlsOptions&) = default;
	BTlsOptions& operator=(BTlsOptions&&) noexcept = default;
	// Wipes the passphrase from memory.
	~BTlsOptions();

	// A PEM bundle of CA certificates; empty: none.
	BString caFile;
	// The bundle is the only trust there is, instead of an addition to the
	// system's store.
	bool caFileReplacesSystemStore = false;
	// The client certificate (PEM, possibly with its chain); empty: none.
	BString certificateFile;
	// Its private key (PEM); empty: the key is in certificateFile.
	BString keyFile;
	// For an encrypted key. Never logged, never written anywhere.
	BString keyPassphrase;
	// Off: the handshake goes on whatever the certificate is, and the
	// connection tells what verification would have said.
	bool verifyPeer = true;

	// The system's store, verification on, no client certificate.
	bool IsDefault() const;
};


class TlsContext {
public:
	TlsContext(const TlsContext&) = delete;
	TlsContext& operator=(const TlsContext&) = delete;
	~TlsContext();

	// Reads and checks every file of the options. On failure returns null,
	// with *status the reason (-errno for a file that cannot be read,
	// B_BAD_DATA for one that holds no certificate or key, B_PERMISSION_DENIED
	// for an encrypted key without the right passphrase, B_MISMATCHED_VALUES
	// for a key that does not belong to its certificate) and *error a text
	// that names the file, never the passphrase.
	static std::shared_ptr<TlsContext> Create(const BTlsOptions& options, status_t* status,
		BString* error);

	// The context of BTlsOptions' defaults, shared by every connection that
	// has no other. It is made again when SSL_CERT_FILE or SSL_CERT_DIR
	// changed since, so a test that points them at a new CA is heard;
	// connections still using the old one keep it alive.
	static std::shared_ptr<TlsContext> Default(status_t* status, BString* error);

	// Whether the key in that file can only be read with a passphrase; false
	// for a file that cannot be read or holds no key (Create() says why).
	static bool IsKeyEncrypted(const char* path);

	ssl_ctx_st* Context() const { return fContext; }
	bool VerifiesPeer() const { return fVerifiesPeer; }

private:
	TlsContext(ssl_ctx_st* context, bool verifiesPeer);

	ssl_ctx_st* fContext;
	bool fVerifiesPeer;
};
