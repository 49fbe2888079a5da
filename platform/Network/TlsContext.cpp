/*
 * Turns a set of TLS options into a ready OpenSSL client context, owned by a shared TlsContext.
 * Create() sets the oldest protocol allowed, fills the trust store, loads the client certificate,
 * its chain and its key in that order, then sets the verify mode; the first failure ends it with a
 * status and a text. Default() keeps one context behind a mutex and replaces it when the
 * certificate environment variables change. The PEM files named by the caller pass through
 * read_file() and memory_bio(), and leftovers in OpenSSL's error queue are cleared so that later
 * calls do not see them.
 */
#include "TlsContext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// Files are read whole into memory and parsed from there, so that "cannot be
// read" (missing, a directory, no permission) is told apart from "holds nothing
// usable", and so that no parser ever sees a half-read file.

namespace {

// Far above any real bundle (the system's is some 200 KiB).
constexpr off_t kMaxFileSize = 16 << 20;


struct BioDeleter {
	void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPointer = std::unique_ptr<BIO, BioDeleter>;


// Frees a half-built context on the early returns of Create(), which calls release() once a
// TlsContext takes it over.
struct ContextDeleter {
	void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPointer = std::unique_ptr<SSL_CTX, ContextDeleter>;


// The whole file, or a status (-errno) with *error naming the file.
status_t
read_file(const BString& path, const char* what, std::string* contents, BString* error)
{
	// Sets the text and the status together. The errno comes as an argument because close() may
	// change it before this runs, hence the saved copies below.
	auto fail = [&](int errorNumber) {
		*error = BString("Cannot read the ") << what << " " << path << ": " << strerror(errorNumber);
		return status_from_errno(errorNumber);
	};

	int descriptor = open(path.String(), O_RDONLY | O_CLOEXEC);
	if (descriptor < 0)
		return fail(errno);
	struct stat info;
	if (fstat(descriptor, &info) != 0) {
		int saved = errno;
		close(descriptor);
		return fail(saved);
	}
	// Opening a directory for reading succeeds, so it is turned away here under its own error.
	if (S_ISDIR(info.st_mode)) {
		close(descriptor);
		return fail(EISDIR);
	}
	// Refuses a large file before reading it. The loop below counts again, since st_size can be 0
	// for a pipe and a file can grow while it is read.
	if (info.st_size > kMaxFileSize) {
		close(descriptor);
		return fail(EFBIG);
	}

	contents->clear();
	char buffer[16384];
	while (true) {
		ssize_t count = read(descriptor, buffer, sizeof(buffer));
		if (count < 0 && errno == EINTR)
			continue;
		if (count < 0) {
			int saved = errno;
			close(descriptor);
			return fail(saved);
		}
		if (count == 0)
			break;
		contents->append(buffer, static_cast<size_t>(count));
		if (contents->size() > static_cast<size_t>(kMaxFileSize)) {
			close(descriptor);
			return fail(EFBIG);
		}
	}
	close(descriptor);
	return B_OK;
}


// The BIO reads straight from contents without a copy, so the string must outlive it and stay
// unchanged meanwhile. The cast to int fits because read_file() stops at 16 MiB.
BioPointer
memory_bio(const std::string& contents)
{
	return BioPointer(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
}


// Adds every certificate of the PEM text to the store; the number found.
int
add_certificates(X509_STORE* store, const std::string& contents)
{
	BioPointer bio = memory_bio(contents);
	if (!bio)
		return 0;
	// One pass collects certificates, CRLs and keys alike; entries without a certificate are
	// skipped. Text that cannot be parsed gives null and so a count of 0.
	STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
	int added = 0;
	if (infos != nullptr) {
		for (int i = 0; i < sk_X509_INFO_num(infos); i++) {
			X509_INFO* info = sk_X509_INFO_value(infos, i);
			// One already in the store (twice in the bundle) still counts.
			if (info->x509 != nullptr) {
				X509_STORE_add_cert(store, info->x509);
				added++;
			}
		}
		// The store holds its own reference to what it took, so the whole list can go.
		sk_X509_INFO_pop_free(infos, X509_INFO_free);
	}
	ERR_clear_error();
	return added;
}


// A failed key read returns null whether the key is encrypted or absent; asked tells the two
// apart. The passphrase is borrowed and must outlive the read.
struct PassphraseRequest {
	const BString* passphrase;
	bool asked = false;
};


// OpenSSL's callback for an encrypted key: hands over the passphrase we hold,
// and notes that one was asked for. Without one, the read fails.
int
give_passphrase(char* buffer, int size, int, void* cookie)
{
	PassphraseRequest* request = static_cast<PassphraseRequest*>(cookie);
	request->asked = true;
	// A negative result makes the read fail. Having a callback at all also keeps OpenSSL from
	// prompting on the terminal.
	if (request->passphrase == nullptr || request->passphrase->IsEmpty())
		return -1;
	int length = request->passphrase->Length();
	// A passphrase too long for OpenSSL's buffer is refused, not cut short. The length is
	// returned, so no closing NUL is needed.
	if (length > size)
		return -1;
	memcpy(buffer, request->passphrase->String(), static_cast<size_t>(length));
	return length;
}


// The client certificate, its chain and its key go into the context.
status_t
use_client_certificate(SSL_CTX* context, const BTlsOptions& options, BString* error)
{
	std::string certificateText;
	status_t status = read_file(options.certificateFile, "client certificate",
		&certificateText, error);
	if (status != B_OK)
		return status;

	BioPointer bio = memory_bio(certificateText);
	// Takes the first certificate as the client's own. The BIO stays just behind it, which is
	// where the chain loop below goes on.
	X509* certificate = bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)
		: nullptr;
	if (certificate == nullptr) {
		ERR_clear_error();
		*error = BString("The client certificate file ") << options.certificateFile
			<< " holds no certificate";
		return B_BAD_DATA;
	}
	int used = SSL_CTX_use_certificate(context, certificate);
	// The context has its own reference by now, so ours is dropped whether or not the call
	// succeeded.
	X509_free(certificate);
	if (used != 1) {
		ERR_clear_error();
		*error = BString("The client certificate in ") << options.certificateFile
			<< " cannot be used";
		return B_BAD_DATA;
	}
	// The rest of the file is the chain up to the CA.
	while (X509* link = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
		// On success the context takes over the link itself, so it is freed here only when
		// refused.
		if (SSL_CTX_add0_chain_cert(context, link) != 1)
			X509_free(link);
	}
	// The loop ends by failing to find another certificate, which leaves an expected error in the
	// queue.
	ERR_clear_error();

	const BString& keyPath = options.keyFile.IsEmpty() ? options.certificateFile
		: options.keyFile;
	std::string keyText;
	if (options.keyFile.IsEmpty())
		keyText = certificateText;
	else {
		status = read_file(keyPath, "key file", &keyText, error);
		if (status != B_OK)
			return status;
	}

	PassphraseRequest request{&options.keyPassphrase};
	BioPointer keyBio = memory_bio(keyText);
	EVP_PKEY* key = keyBio
		? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, give_passphrase, &request) : nullptr;
	OPENSSL_cleanse(keyText.data(), keyText.size());
	ERR_clear_error();
	if (key == nullptr) {
		// Three outcomes: asked with no passphrase held means one is needed, asked with one held
		// means it did not work, and not asked means no usable key was found.
		if (request.asked && options.keyPassphrase.IsEmpty()) {
			*error = BString("The key file ") << keyPath << " is encrypted: it needs its passphrase";
			return B_PERMISSION_DENIED;
		}
		if (request.asked) {
			*error = BString("The passphrase does not decrypt the key file ") << keyPath;
			return B_PERMISSION_DENIED;
		}
		*error = BString("The key file ") << keyPath << " holds no private key";
		return B_BAD_DATA;
	}
	used = SSL_CTX_use_PrivateKey(context, key);
	EVP_PKEY_free(key);
	// The check compares the key with the certificate already in the context, so the certificate
	// has to be loaded first.
	if (used != 1 || SSL_CTX_check_private_key(context) != 1) {
		ERR_clear_error();
		*error = BString("The key in ") << keyPath
			<< " does not match the client certificate in " << options.certificateFile;
		return B_MISMATCHED_VALUES;
	}
	return B_OK;
}

// Unset gives a single NUL, set but empty gives "=", and "/tmp/ca.pem" gives "=/tmp/ca.pem", so
// the three never compare equal.
std::string
environment_value(const char* name)
{
	const char* value = getenv(name);
	// A leading NUL marks "not set", which differs from every set value.
	return value != nullptr ? std::string("=") + value : std::string(1, '\0');
}

} // namespace


BTlsOptions::~BTlsOptions()
{
	std::string& passphrase = keyPassphrase.StdString();
	// OPENSSL_cleanse() is used since a compiler may drop a plain memset() on memory about to be
	// released.
	OPENSSL_cleanse(passphrase.data(), passphrase.size());
}


// caFileReplacesSystemStore and keyPassphrase are left out because Create() ignores them when
// there is no CA file and no client certificate.
bool
BTlsOptions::IsDefault() const
{
	return caFile.IsEmpty() && certificateFile.IsEmpty() && keyFile.IsEmpty() && verifyPeer;
}


// Takes ownership of the context; the destructor gives that reference back.
TlsContext::TlsContext(ssl_ctx_st* context, bool verifiesPeer)
	: fContext(context), fVerifiesPeer(verifiesPeer)
{
}


TlsContext::~TlsContext()
{
	SSL_CTX_free(fContext);
}


std::shared_ptr<TlsContext>
TlsContext::Create(const BTlsOptions& options, status_t* status, BString* error)
{
	ContextPointer context(SSL_CTX_new(TLS_client_method()));
	if (!context) {
		*status = B_NO_MEMORY;
		*error = "Cannot create the TLS context";
		ERR_clear_error();
		return nullptr;
	}
	SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
	// The transfer buffer above compacts between the retries of a write.
	SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE
		| SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

	// Without any trust store every peer fails verification, with that reason.
	if (options.caFile.IsEmpty() || !options.caFileReplacesSystemStore)
		SSL_CTX_set_default_verify_paths(context.get());
	// With a CA file the store holds the system's certificates and the bundle, or the bundle alone
	// when it replaces them.
	if (!options.caFile.IsEmpty()) {
		std::string contents;
		*status = read_file(options.caFile, "CA file", &contents, error);
		if (*status != B_OK)
			return nullptr;
		if (add_certificates(SSL_CTX_get_cert_store(context.get()), contents) == 0) {
			*status = B_BAD_DATA;
			*error = BString("The CA file ") << options.caFile << " holds no certificate";
			return nullptr;
		}
	}

	if (!options.certificateFile.IsEmpty()) {
		*status = use_client_certificate(context.get(), options, error);
		if (*status != B_OK)
			return nullptr;
	} else if (!options.keyFile.IsEmpty()) {
		*status = B_BAD_VALUE;
		*error = BString("The key file ") << options.keyFile << " has no client certificate to go with it";
		return nullptr;
	}

	SSL_CTX_set_verify(context.get(), options.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
		nullptr);
	ERR_clear_error();
	*status = B_OK;
	// The constructor is private, so std::make_shared() could not call it.
	return std::shared_ptr<TlsContext>(new TlsContext(context.release(), options.verifyPeer));
}


std::shared_ptr<TlsContext>
TlsContext::Default(status_t* status, BString* error)
{
	struct Shared {
		std::mutex lock;
		std::shared_ptr<TlsContext> context;
		std::string certFile;
		std::string certDir;
	};
	// Never deleted, so the mutex and the context stay usable while the process exits.
	static Shared* shared = new Shared;

	std::scoped_lock lock(shared->lock);
	std::string certFile = environment_value("SSL_CERT_FILE");
	std::string certDir = environment_value("SSL_CERT_DIR");
	// True on first use and after a change of either variable. The lock is held through Create(),
	// so threads arriving together do not build it twice. If Create() fails, the old context and
	// values stay, and the next call tries again.
	if (!shared->context || certFile != shared->certFile || certDir != shared->certDir) {
		std::shared_ptr<TlsContext> context = Create(BTlsOptions(), status, error);
		if (!context)
			return nullptr;
		shared->context = std::move(context);
		shared->certFile = certFile;
		shared->certDir = certDir;
	}
	*status = B_OK;
	return shared->context;
}


bool
TlsContext::IsKeyEncrypted(const char* path)
{
	std::string contents;
	BString error;
	if (path == nullptr || read_file(BString(path), "key file", &contents, &error) != B_OK)
		return false;
	// With no passphrase to give, an encrypted key fails after asking, a plain key is read without
	// asking, and a file without a key fails without asking. Only the first yields true.
	PassphraseRequest request{nullptr};
	BioPointer bio = memory_bio(contents);
	EVP_PKEY* key = bio
		? PEM_read_bio_PrivateKey(bio.get(), nullptr, give_passphrase, &request) : nullptr;
	OPENSSL_cleanse(contents.data(), contents.size());
	EVP_PKEY_free(key);
	ERR_clear_error();
	return key == nullptr && request.asked;
}
