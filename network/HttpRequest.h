// An HTTP request before it is sent: its method, credentials and the request
// itself, each validated when it is given. The session takes a request over by
// moving it and renders its header into the transfer buffer.
#pragma once

#include "ErrorsExt.h"
#include "HttpFields.h"
#include "HttpProxy.h"

#include <Network/TlsContext.h>

#include <Support/DataIO.h>
#include <Support/String.h>
#include <Support/SupportDefs.h>
#include <Support/Url.h>

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace BPrivate {
namespace Network {

// --- BHttpMethod ----------------------------------------------------------------

// The request method: one of the standard verbs, or a custom token such as
// "PATCH". A method made from text stays text, even when it spells a verb.
class BHttpMethod {
public:
	enum Verb { Get, Head, Post, Put, Delete, Connect, Options, Trace };

	class InvalidMethod : public BError {
	public:
		InvalidMethod(const char* origin, BString input);
		InvalidMethod(const InvalidMethod& other);
		InvalidMethod(InvalidMethod&& other) noexcept;
		~InvalidMethod() noexcept override;

		InvalidMethod& operator=(const InvalidMethod& other);
		InvalidMethod& operator=(InvalidMethod&& other) noexcept;

		const char* Message() const override;
		BString DebugMessage() const override;

		BString input;
	};

	BHttpMethod(Verb verb) noexcept;
	BHttpMethod(const std::string_view& method);
	BHttpMethod(const BHttpMethod& other);
	BHttpMethod(BHttpMethod&& other) noexcept;
	~BHttpMethod() noexcept;

	BHttpMethod& operator=(const BHttpMethod& other);
	BHttpMethod& operator=(BHttpMethod&& other) noexcept;

	bool operator==(const Verb& other) const noexcept;
	bool operator!=(const Verb& other) const noexcept;

	const std::string_view Method() const noexcept;

private:
	std::variant<Verb, BString> fMethod;
};

// --- BHttpAuthentication --------------------------------------------------------

// Credentials. Basic (the default) sends the user name and password with every
// request; Digest answers a server's Digest challenge with them, once; Bearer
// sends the token. Any of them may be empty.
struct BHttpAuthentication {
	enum Scheme { Basic, Digest, Bearer };

	BString username;
	BString password;
	Scheme scheme = Basic;
	BString token = BString();
};

// --- end of BHttpAuthentication -------------------------------------------------

// --- BHttpRequest ---------------------------------------------------------------

class HttpBuffer;

// One request: the URL (always http or https once set), method, extra fields,
// credentials, body and the options that steer the session. It can be moved, not
// copied; a moved-from request answers the defaults until a setter gives it fresh
// data.
class BHttpRequest {
public:
	struct Data;

	struct Body {
		std::unique_ptr<BDataIO> input;
		BString mimeType;
		std::optional<off_t> size;
		// Where the body starts; present exactly when `input` is a BPositionIO.
		std::optional<off_t> startPosition;
	};

	BHttpRequest();
	BHttpRequest(const BUrl& url);
	BHttpRequest(const BHttpRequest& other) = delete;
	BHttpRequest(BHttpRequest&& other) noexcept;
	~BHttpRequest();

	BHttpRequest& operator=(const BHttpRequest& other) = delete;
	BHttpRequest& operator=(BHttpRequest&& other) noexcept;

	bool IsEmpty() const noexcept;
	const BHttpAuthentication* Authentication() const noexcept;
	// The caller's extra fields, never those the request writes itself.
	const BHttpFields& Fields() const noexcept;
	uint8 MaxRedirections() const noexcept;
	const BHttpMethod& Method() const noexcept;
	const Body* RequestBody() const noexcept;
	bool StopOnError() const noexcept;
	bigtime_t Timeout() const noexcept;
	const BUrl& Url() const noexcept;

	// TLS, for https URLs. By default the system's trust store alone vouches
	// for the server, which must show a valid certificate, and no client
	// certificate is offered. The files are read when the connection is made.
	const BString& CaBundleFile() const noexcept;
	bool CaBundleReplacesSystemStore() const noexcept;
	const BString& ClientCertificateFile() const noexcept;
	const BString& ClientKeyFile() const noexcept;
	bool HasClientKeyPassphrase() const noexcept;
	bool VerifyCertificates() const noexcept;
	// All of the above, as the secure socket takes them.
	const BTlsOptions& TlsOptions() const noexcept;
	// Which proxy the request goes through; by default none.
	const BHttpProxy& Proxy() const noexcept;

	// Throws BRuntimeError for a Bearer token that a header field cannot carry
	// (a line break, another control character).
	void SetAuthentication(const BHttpAuthentication& authentication);
	// Refuses a list holding a name the request writes itself: Host,
	// Accept-Encoding, Connection, Content-Type, Content-Length (any letter case).
	void SetFields(const BHttpFields& fields);
	void SetMaxRedirections(uint8 maxRedirections);
	void SetMethod(const BHttpMethod& method);
	// Throws std::invalid_argument for a null stream or an invalid MIME type. A
	// body without a size, or with a negative one, is refused when the header is
	// written.
	void SetRequestBody(std::unique_ptr<BDataIO> input, BString mimeType,
		std::optional<off_t> size);
	void SetStopOnError(bool stopOnError);
	void SetTimeout(bigtime_t timeout);
	void SetUrl(const BUrl& url);

	// A PEM bundle of CA certificates trusted beside the system's store, or in
	// its place; an empty path: none.
	void SetCaBundle(const BString& path, bool replaceSystemStore = false);
	// A PEM client certificate and its key; an empty key path: the key is in the
	// certificate file. Empty paths: none.
	void SetClientCertificate(const BString& certificateFile, const BString& keyFile);
	// For an encrypted client key. Kept in memory for this request only.
	void SetClientKeyPassphrase(const BString& passphrase);
	// Off: any certificate is accepted, and the session warns about it.
	void SetVerifyCertificates(bool verify);
	void SetProxy(const BHttpProxy& proxy);

	void ClearAuthentication() noexcept;
	// Hands the body stream back; null when there was no body.
	std::unique_ptr<BDataIO> ClearRequestBody() noexcept;
	// Puts a positionable body back at its start; false when the seek misses it.
	bool RewindBody();

	// What the session adds to the header for one exchange: the absolute URL
	// in the request line and the proxy's credentials when the request goes to
	// a proxy in the clear, and the answer to a server's challenge.
	struct HeaderExtras {
		bool absoluteTarget = false;
		BString proxyAuthorization;
		// Replaces the Authorization field of the request's own credentials.
		BString authorization;
		// Leaves out the caller's Proxy-Authorization fields: inside a tunnel
		// they would reach the origin.
		bool dropProxyAuthorization = false;
	};

	// Appends the request line and header fields, ending with the empty line.
	void SerializeHeaderTo(HttpBuffer& buffer) const;
	void SerializeHeaderTo(HttpBuffer& buffer, const HeaderExtras& extras) const;
	BString HeaderToString() const;

private:
	Data& _EnsureData();

	std::unique_ptr<Data> fData;
};

// --- end of BHttpRequest -------------------------------------------------------

} // namespace Network
} // namespace BPrivate
