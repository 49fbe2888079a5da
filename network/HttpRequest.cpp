#include "HttpRequest.h"

#include "HttpBuffer.h"
#include "NetworkMisc.h"

#include <Storage/MimeType.h>

#include <stdexcept>

// Request methods and the request itself.

namespace BPrivate {
namespace Network {

// --- BHttpMethod ----------------------------------------------------------------

namespace {

const char* const kMethodOrigin
	= "BPrivate::Network::BHttpMethod::BHttpMethod(const std::string_view&)";


std::string_view
verb_text(BHttpMethod::Verb verb) noexcept
{
	switch (verb) {
		case BHttpMethod::Get:
			return "GET";
		case BHttpMethod::Head:
			return "HEAD";
		case BHttpMethod::Post:
			return "POST";
		case BHttpMethod::Put:
			return "PUT";
		case BHttpMethod::Delete:
			return "DELETE";
		case BHttpMethod::Connect:
			return "CONNECT";
		case BHttpMethod::Options:
			return "OPTIONS";
		case BHttpMethod::Trace:
			return "TRACE";
	}
	// Only a value cast from outside the enumeration gets here.
	return std::string_view();
}

} // namespace


BHttpMethod::InvalidMethod::InvalidMethod(const char* origin, BString input)
	: BError(origin), input(std::move(input))
{
}


BHttpMethod::InvalidMethod::InvalidMethod(const InvalidMethod& other) = default;


BHttpMethod::InvalidMethod::InvalidMethod(InvalidMethod&& other) noexcept
	: BError(std::move(other)), input(std::move(other.input))
{
}


BHttpMethod::InvalidMethod::~InvalidMethod() noexcept = default;


BHttpMethod::InvalidMethod&
BHttpMethod::InvalidMethod::operator=(const InvalidMethod& other) = default;


BHttpMethod::InvalidMethod&
BHttpMethod::InvalidMethod::operator=(InvalidMethod&& other) noexcept
{
	BError::operator=(std::move(other));
	input = std::move(other.input);
	return *this;
}


const char*
BHttpMethod::InvalidMethod::Message() const
{
	if (input.IsEmpty())
		return "The HTTP method cannot be empty";
	return "Unsupported characters in the HTTP method";
}


BString
BHttpMethod::InvalidMethod::DebugMessage() const
{
	BString debugMessage = BError::DebugMessage();
	if (!input.IsEmpty())
		debugMessage << ":\t " << input << "\n";
	return debugMessage;
}


BHttpMethod::BHttpMethod(Verb verb) noexcept
	: fMethod(verb)
{
}


BHttpMethod::BHttpMethod(const std::string_view& method)
	: fMethod(BString(method))
{
	if (method.empty())
		throw InvalidMethod(kMethodOrigin, BString());
	if (!validate_http_token_string(method))
		throw InvalidMethod(kMethodOrigin, BString(method));
}


BHttpMethod::BHttpMethod(const BHttpMethod& other) = default;


BHttpMethod::BHttpMethod(BHttpMethod&& other) noexcept
	: fMethod(std::move(other.fMethod))
{
	other.fMethod = Get;
}


BHttpMethod::~BHttpMethod() noexcept = default;


BHttpMethod& BHttpMethod::operator=(const BHttpMethod& other) = default;


BHttpMethod&
BHttpMethod::operator=(BHttpMethod&& other) noexcept
{
	if (this != &other) {
		fMethod = std::move(other.fMethod);
		other.fMethod = Get;
	}
	return *this;
}


bool
BHttpMethod::operator==(const Verb& other) const noexcept
{
	if (const Verb* verb = std::get_if<Verb>(&fMethod))
		return *verb == other;
	// A custom text equals a verb only when spelled exactly as the verb is.
	return std::string_view(std::get<BString>(fMethod)) == verb_text(other);
}


bool
BHttpMethod::operator!=(const Verb& other) const noexcept
{
	return !(*this == other);
}


const std::string_view
BHttpMethod::Method() const noexcept
{
	if (const Verb* verb = std::get_if<Verb>(&fMethod))
		return verb_text(*verb);
	return std::string_view(std::get<BString>(fMethod));
}

// --- end of BHttpAuthentication -------------------------------------------------

// --- BHttpRequest ---------------------------------------------------------------

namespace {

const BUrl kDefaultUrl = BUrl();
const BHttpMethod kDefaultMethod = BHttpMethod::Get;
const BHttpFields kDefaultOptionalFields = BHttpFields();
const BTlsOptions kDefaultTlsOptions = BTlsOptions();
const BHttpProxy kDefaultProxy = BHttpProxy();

constexpr uint8 kDefaultMaxRedirections = 8;

const char* const kSetUrlOrigin = "void BPrivate::Network::BHttpRequest::SetUrl(const BUrl&)";
const char* const kSetAuthenticationOrigin = "void BPrivate::Network::BHttpRequest::"
	"SetAuthentication(const BPrivate::Network::BHttpAuthentication&)";
const char* const kSetFieldsOrigin
	= "void BPrivate::Network::BHttpRequest::SetFields(const BPrivate::Network::BHttpFields&)";
const char* const kSerializeHeaderOrigin
	= "void BPrivate::Network::BHttpRequest::SerializeHeaderTo(BPrivate::Network::HttpBuffer&) "
	  "const";

// The fields the request writes itself; a caller may not set them.
constexpr std::string_view kReservedFieldNames[] = {
	"Host", "Accept-Encoding", "Connection", "Content-Type", "Content-Length"};

} // namespace


struct BHttpRequest::Data {
	BUrl url;
	BHttpMethod method = BHttpMethod::Get;
	uint8 maxRedirections = kDefaultMaxRedirections;
	BHttpFields optionalFields;
	std::optional<BHttpAuthentication> authentication;
	bool stopOnError = false;
	bigtime_t timeout = B_INFINITE_TIMEOUT;
	std::optional<Body> requestBody;
	BTlsOptions tls;
	BHttpProxy proxy;
};


BHttpRequest::BHttpRequest()
	: fData(std::make_unique<Data>())
{
}


BHttpRequest::BHttpRequest(const BUrl& url)
	: fData(std::make_unique<Data>())
{
	SetUrl(url);
}


BHttpRequest::BHttpRequest(BHttpRequest&& other) noexcept = default;


BHttpRequest::~BHttpRequest() = default;


BHttpRequest& BHttpRequest::operator=(BHttpRequest&& other) noexcept = default;


bool
BHttpRequest::IsEmpty() const noexcept
{
	return !fData || !fData->url.IsValid();
}


const BHttpAuthentication*
BHttpRequest::Authentication() const noexcept
{
	if (fData && fData->authentication)
		return &*fData->authentication;
	return nullptr;
}


const BHttpFields&
BHttpRequest::Fields() const noexcept
{
	return fData ? fData->optionalFields : kDefaultOptionalFields;
}


uint8
BHttpRequest::MaxRedirections() const noexcept
{
	return fData ? fData->maxRedirections : kDefaultMaxRedirections;
}


const BHttpMethod&
BHttpRequest::Method() const noexcept
{
	return fData ? fData->method : kDefaultMethod;
}


const BHttpRequest::Body*
BHttpRequest::RequestBody() const noexcept
{
	if (fData && fData->requestBody)
		return &*fData->requestBody;
	return nullptr;
}


bool
BHttpRequest::StopOnError() const noexcept
{
	return fData ? fData->stopOnError : false;
}


bigtime_t
BHttpRequest::Timeout() const noexcept
{
	return fData ? fData->timeout : B_INFINITE_TIMEOUT;
}


const BUrl&
BHttpRequest::Url() const noexcept
{
	return fData ? fData->url : kDefaultUrl;
}


void
BHttpRequest::SetAuthentication(const BHttpAuthentication& authentication)
{
	// A token goes into the field as it stands: a line break in it would end the
	// field and begin another. The message never shows the token.
	if (authentication.scheme == BHttpAuthentication::Bearer
		&& !validate_value_string(std::string_view(authentication.token))) {
		throw BRuntimeError(kSetAuthenticationOrigin, "The Bearer token holds a line break or "
			"another control character, which a header field cannot carry");
	}
	_EnsureData().authentication = authentication;
}


void
BHttpRequest::SetFields(const BHttpFields& fields)
{
	for (const BHttpFields::Field& field : fields) {
		for (std::string_view reserved : kReservedFieldNames) {
			if (field.Name() == reserved)
				throw BHttpFields::InvalidInput(kSetFieldsOrigin,
					BString(std::string_view(field.Name())));
		}
	}
	BHttpFields copy = fields;
	_EnsureData().optionalFields = std::move(copy);
}


void
BHttpRequest::SetMaxRedirections(uint8 maxRedirections)
{
	_EnsureData().maxRedirections = maxRedirections;
}


void
BHttpRequest::SetMethod(const BHttpMethod& method)
{
	_EnsureData().method = method;
}


void
BHttpRequest::SetRequestBody(std::unique_ptr<BDataIO> input, BString mimeType,
	std::optional<off_t> size)
{
	if (input == nullptr)
		throw std::invalid_argument("input cannot be null");
	if (!BMimeType::IsValid(mimeType.String()))
		throw std::invalid_argument("mimeType must be a valid mimetype");

	std::optional<off_t> startPosition;
	if (const BPositionIO* positionable = dynamic_cast<const BPositionIO*>(input.get()))
		startPosition = positionable->Position();

	_EnsureData().requestBody
		= Body{std::move(input), std::move(mimeType), size, startPosition};
}


void
BHttpRequest::SetStopOnError(bool stopOnError)
{
	_EnsureData().stopOnError = stopOnError;
}


void
BHttpRequest::SetTimeout(bigtime_t timeout)
{
	_EnsureData().timeout = timeout;
}


void
BHttpRequest::SetUrl(const BUrl& url)
{
	if (!url.IsValid())
		throw BInvalidUrl(kSetUrlOrigin, url);
	if (url.Protocol() != "http" && url.Protocol() != "https")
		throw BUnsupportedProtocol(kSetUrlOrigin, url, BStringList{"http", "https"});
	_EnsureData().url = url;
}


void
BHttpRequest::ClearAuthentication() noexcept
{
	if (fData)
		fData->authentication.reset();
}


std::unique_ptr<BDataIO>
BHttpRequest::ClearRequestBody() noexcept
{
	if (!fData || !fData->requestBody)
		return nullptr;
	std::unique_ptr<BDataIO> input = std::move(fData->requestBody->input);
	fData->requestBody.reset();
	return input;
}


bool
BHttpRequest::RewindBody()
{
	if (!fData || !fData->requestBody || !fData->requestBody->startPosition)
		return true;
	// startPosition is only ever set for a BPositionIO.
	BPositionIO* stream = static_cast<BPositionIO*>(fData->requestBody->input.get());
	const off_t start = *fData->requestBody->startPosition;
	return stream->Seek(start, SEEK_SET) == start;
}


// request-line = method SP request-target SP "HTTP/1.1" CRLF
// request-target = path-or-"/" [ "?" query ]   (fragment and user info never sent)
// then Host, Accept-Encoding, Connection, [Authorization], [Content-Type,
// Content-Length], the caller's fields, and the empty line.
void
BHttpRequest::SerializeHeaderTo(HttpBuffer& buffer) const
{
	SerializeHeaderTo(buffer, HeaderExtras());
}


// With absoluteTarget the request-target is the absolute-form a proxy wants:
// "http://" host [":" port] path-or-"/" [ "?" query ].
void
BHttpRequest::SerializeHeaderTo(HttpBuffer& buffer, const HeaderExtras& extras) const
{
	const BUrl& url = Url();

	buffer << Method().Method() << " ";
	if (extras.absoluteTarget) {
		buffer << std::string_view(url.Protocol()) << "://" << std::string_view(url.Host());
		if (url.HasPort())
			buffer << ":" << std::string_view(BString() << url.Port());
	}
	if (url.HasPath() && !url.Path().IsEmpty())
		buffer << std::string_view(url.Path());
	else
		buffer << "/";
	if (url.HasRequest())
		buffer << "?" << std::string_view(url.Request());
	buffer << " HTTP/1.1\r\n";

	BHttpFields fields;

	BString host = url.Host();
	const int defaultPort = url.Protocol() == "http" ? 80 : 443;
	if (url.HasPort() && url.Port() != defaultPort)
		host << ":" << url.Port();
	fields.AddField("Host", std::string_view(host));
	fields.AddField("Accept-Encoding", "gzip");
	fields.AddField("Connection", "close");

	if (!extras.authorization.IsEmpty())
		fields.AddField("Authorization", std::string_view(extras.authorization));
	else if (const BHttpAuthentication* authentication = Authentication()) {
		switch (authentication->scheme) {
			case BHttpAuthentication::Basic:
			{
				BString credentials;
				credentials << authentication->username << ":" << authentication->password;
				BString value("Basic ");
				value << encode_to_base64(credentials);
				fields.AddField("Authorization", std::string_view(value));
				break;
			}
			case BHttpAuthentication::Bearer:
			{
				BString value("Bearer ");
				value << authentication->token;
				fields.AddField("Authorization", std::string_view(value));
				break;
			}
			case BHttpAuthentication::Digest:
				// Only an answer to the server's challenge carries these.
				break;
		}
	}
	if (!extras.proxyAuthorization.IsEmpty())
		fields.AddField("Proxy-Authorization", std::string_view(extras.proxyAuthorization));

	if (const Body* body = RequestBody()) {
		if (!body->size) {
			throw BRuntimeError(kSerializeHeaderOrigin,
				"Transfer body with unknown content length; chunked transfer not supported");
		}
		// A negative size cannot be framed: the body would never be complete.
		if (*body->size < 0)
			throw BRuntimeError(kSerializeHeaderOrigin, "Transfer body with negative content length");
		fields.AddField("Content-Type", std::string_view(body->mimeType));
		BString length;
		length << static_cast<long long>(*body->size);
		fields.AddField("Content-Length", std::string_view(length));
	}

	for (const BHttpFields::Field& field : fields)
		buffer << field.RawField() << "\r\n";
	for (const BHttpFields::Field& field : Fields()) {
		if (extras.dropProxyAuthorization && field.Name() == std::string_view("Proxy-Authorization"))
			continue;
		buffer << field.RawField() << "\r\n";
	}
	buffer << "\r\n";
}


BString
BHttpRequest::HeaderToString() const
{
	HttpBuffer buffer(kHttpBufferSize);
	SerializeHeaderTo(buffer);
	return BString(buffer.Data());
}


const BString&
BHttpRequest::CaBundleFile() const noexcept
{
	return TlsOptions().caFile;
}


bool
BHttpRequest::CaBundleReplacesSystemStore() const noexcept
{
	return TlsOptions().caFileReplacesSystemStore;
}


const BString&
BHttpRequest::ClientCertificateFile() const noexcept
{
	return TlsOptions().certificateFile;
}


const BString&
BHttpRequest::ClientKeyFile() const noexcept
{
	return TlsOptions().keyFile;
}


bool
BHttpRequest::HasClientKeyPassphrase() const noexcept
{
	return !TlsOptions().keyPassphrase.IsEmpty();
}


bool
BHttpRequest::VerifyCertificates() const noexcept
{
	return TlsOptions().verifyPeer;
}


const BTlsOptions&
BHttpRequest::TlsOptions() const noexcept
{
	return fData ? fData->tls : kDefaultTlsOptions;
}


const BHttpProxy&
BHttpRequest::Proxy() const noexcept
{
	return fData ? fData->proxy : kDefaultProxy;
}


void
BHttpRequest::SetCaBundle(const BString& path, bool replaceSystemStore)
{
	BTlsOptions& tls = _EnsureData().tls;
	tls.caFile = path;
	tls.caFileReplacesSystemStore = replaceSystemStore;
}


void
BHttpRequest::SetClientCertificate(const BString& certificateFile, const BString& keyFile)
{
	BTlsOptions& tls = _EnsureData().tls;
	tls.certificateFile = certificateFile;
	tls.keyFile = keyFile;
}


void
BHttpRequest::SetClientKeyPassphrase(const BString& passphrase)
{
	_EnsureData().tls.keyPassphrase = passphrase;
}


void
BHttpRequest::SetVerifyCertificates(bool verify)
{
	_EnsureData().tls.verifyPeer = verify;
}


void
BHttpRequest::SetProxy(const BHttpProxy& proxy)
{
	_EnsureData().proxy = proxy;
}


BHttpRequest::Data&
BHttpRequest::_EnsureData()
{
	if (!fData)
		fData = std::make_unique<Data>();
	return *fData;
}

// --- end of BHttpRequest -------------------------------------------------------

} // namespace Network
} // namespace BPrivate
