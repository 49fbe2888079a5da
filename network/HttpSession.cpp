#include "HttpSession.h"

#include "HttpBuffer.h"
#include "HttpDigestAuthentication.h"
#include "HttpParser.h"
#include "HttpProxy.h"
#include "HttpProxyTunnel.h"
#include "HttpSerializer.h"
#include "NetworkMisc.h"

#include <Kernel/OS.h>
#include <Network/NetworkAddress.h>
#include <Network/NetworkInterrupt.h>
#include <Network/SecureSocket.h>
#include <Network/Socket.h>
#include <Network/TlsContext.h>
#include <Support/Locker.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace BPrivate {
namespace Network {

namespace {

// Origins of the errors the session raises itself.
const char* const kControlThreadOrigin
	= "static status_t BPrivate::Network::BHttpSession::Impl::ControlThreadFunc(void*)";
const char* const kDataThreadOrigin
	= "static status_t BPrivate::Network::BHttpSession::Impl::DataThreadFunc(void*)";
const char* const kCancelOrigin
	= "BPrivate::Network::BHttpSession::Impl::Cancel(int32)::<lambda(auto:27&)> "
	  "[with auto:27 = BPrivate::Network::BHttpSession::Request]";
const char* const kAdmissionOrigin
	= "BPrivate::Network::BHttpSession::Impl::GetRequestsForControlThread()::<lambda(auto:28&)> "
	  "[with auto:28 = BPrivate::Network::BHttpSession::Request]";
const char* const kImplOrigin = "BPrivate::Network::BHttpSession::Impl::Impl()";
const char* const kTransferOrigin
	= "void BPrivate::Network::BHttpSession::Request::TransferRequest()";
const char* const kReceiveOrigin = "bool BPrivate::Network::BHttpSession::Request::ReceiveResult()";

// Written into a wait entry's events to mark its request as cancelled.
constexpr uint16 kEventCancelled = 0x4000;
// Receive steps one readable connection may run in one turn of the data thread
// (64 steps: 512 KiB with 8 KiB transfer buffers).
constexpr int kMaxReceiveStepsPerTurn = 64;
// How long the data thread may hold back its observers' wake-ups while it has
// more to do at once: microseconds since the first one held back, and progress
// messages handed over. A turn adds at most two messages a receive step, so a
// sleeping looper's queue stays within the 256 messages it keeps room for.
constexpr bigtime_t kMaxDeferredWakeTime = 2000;
constexpr size_t kMaxDeferredWakeMessages = 128;

// What the calling thread has posted to observers: whether any message other
// than progress, and how many progress messages. The data thread looks at its
// own after each turn.
struct PostedMessages {
	bool event = false;
	size_t progress = 0;
};
thread_local PostedMessages tPosted;

std::atomic<int32> gRequestIdentifier = 1;


int32
get_request_identifier()
{
	return gRequestIdentifier.fetch_add(1);
}


// The text an observer reads for a failed request.
BString
error_text(std::exception_ptr error)
{
	try {
		std::rethrow_exception(error);
	} catch (const BError& e) {
		return e.DebugMessage();
	} catch (const std::exception& e) {
		return BString(e.what());
	} catch (...) {
		return BString("Unknown exception");
	}
}


uint16
default_port(const BUrl& url)
{
	return url.Protocol() == "https" ? 443 : 80;
}


uint16
port_of(const BUrl& url)
{
	return url.HasPort() ? static_cast<uint16>(url.Port()) : default_port(url);
}


// Scheme, host and port the way a browser compares origins; credentials and cookies
// never cross from one origin to another on a redirect.
bool
same_origin(const BUrl& a, const BUrl& b)
{
	int portA = a.HasPort() ? a.Port() : default_port(a);
	int portB = b.HasPort() ? b.Port() : default_port(b);
	return a.Protocol() == b.Protocol() && a.Host().ICompare(b.Host()) == 0 && portA == portB;
}

} // namespace


// --- Request ------------------------------------------------------------------------

struct CounterDeleter {
	void operator()(std::atomic<int32>* counter) const noexcept
	{
		if (counter != nullptr)
			counter->fetch_sub(1);
	}
};


class BHttpSession::Request {
public:
	enum RequestState : int32 { Initial = 0, Connected = 1, RequestSent = 2, Finished = 3 };

	Request(BHttpRequest&& request, BBorrow<BDataIO> target, BMessenger observer);
	Request(Request& previous, const Redirect& redirect);
	Request(Request&&) noexcept = default;
	Request& operator=(Request&&) noexcept = default;

	void ResolveHostName(const BNetworkInterrupt* interrupt);
	void OpenConnection(const BNetworkInterrupt* interrupt);
	void TransferRequest();
	bool ReceiveResult();
	void SetError(std::exception_ptr error);
	void Disconnect() noexcept;
	void SendMessage(uint32 what, std::function<void(BMessage&)> dataFunc = nullptr) const;
	// Hands the progress messages held back in this turn to the observer.
	void FlushMessages() const;
	// The last receive step found nothing to read.
	bool ReadWouldBlock() const noexcept { return fReadWouldBlock; }

	// Host and port of the URL, as admission counts them; set with the URL.
	const std::pair<BString, int>& GetHost() const noexcept { return fHost; }
	void SetCounter(std::atomic<int32>* counter) noexcept { fHostCounter.reset(counter); }

	// Why admission holds a request back. The warning goes out when a request is
	// first held back and again only when the reason changes, not on every pass:
	// with many requests waiting, one warning each per pass would grow with the
	// square of their number.
	enum class HoldReason : uint8 { None, HostBusy, TooManyHosts };
	// `hosts` is the generation of the set of counted hosts the reason was
	// found in.
	void WarnHeldBack(HoldReason reason, uint64 hosts);
	HoldReason HeldBackFor() const noexcept { return fHeldBackFor; }
	uint64 HeldBackAtHosts() const noexcept { return fHeldBackAtHosts; }

	RequestState State() const noexcept { return fState; }
	// What to wait for on the socket: room to write while the request goes out,
	// data while the response comes in, or the other way round while TLS must do
	// the other first (the peer renegotiates).
	uint16 WaitEvents() const;
	int Socket() const noexcept { return fSocket ? fSocket->Socket() : -1; }
	int32 Id() const noexcept { return fResult->id; }
	bool IsOwnerGone() const noexcept { return fResult->ownerGone.load() != 0; }
	const std::shared_ptr<HttpResultPrivate>& Result() const noexcept { return fResult; }

private:
	bool _CanSendBodyAgain();
	bool _EndedWithoutCloseNotify() const;
	size_t _WriteToBody(const std::byte* data, size_t size, size_t& written);
	// The timing record of this hop of the chain.
	BHttpHopTiming& _Hop() const noexcept { return fResult->timing.hops.back(); }
	void _StartHop(bigtime_t queued);
	void _NoteConnection();
	BHttpRequest::HeaderExtras _HeaderExtras() const;
	// The request-target in origin form: path (or "/") and query.
	BString _OriginTarget() const;
	bool _MightAnswerChallenge();
	void _PostStatus();
	void _PostInfo(const BString& text) const;
	// Runs one step of the head's parser and keeps the bytes it consumed: the
	// status line and header section exactly as they came.
	template<typename Parse>
	bool _KeepingHead(Parse parse);
	void _PostCompleted(bool success) const;
	[[noreturn]] static void _ThrowProtocolError(const char* message);

	BHttpRequest fRequest;
	RequestState fState = Initial;
	BMessenger fObserver;
	std::shared_ptr<HttpResultPrivate> fResult;
	std::unique_ptr<BSocket> fSocket;
	// What only a request on its way needs, made when it leaves the queue
	// (ResolveHostName): a thousand requests handed over at once wait in it
	// without this much each.
	struct Exchange {
		BNetworkAddress remoteAddress;
		// Allocated once, when the connection opens, and reused for all of the
		// exchange.
		HttpBuffer buffer{0};
		HttpSerializer serializer;
		HttpParser parser;
		BHttpStatus status;
		BHttpFields fields;
	};
	std::unique_ptr<Exchange> fExchange;
	bool fMightRedirect = false;
	uint8 fRedirectsLeft = 0;
	std::unique_ptr<std::atomic<int32>, CounterDeleter> fHostCounter;
	HoldReason fHeldBackFor = HoldReason::None;
	uint64 fHeldBackAtHosts = 0;
	std::pair<BString, int> fHost;
	bool fReadWouldBlock = false;
	// The progress messages of the steps the data thread runs in one turn wait
	// here and leave together, one hand-over to the observer's port instead of
	// one per message. Any other message sends them first, so the order stays
	// as it was; the storage is kept from turn to turn.
	mutable std::vector<BMessage> fOutbox;
	// The proxy this hop goes through, chosen when it is resolved; with https
	// the connection is a tunnel through it. This and the Digest state below are
	// rare and large; held by pointer, they cost the requests that wait in the
	// queue (often by the thousand) nothing.
	std::unique_ptr<HttpProxyEndpoint> fProxy;
	// Digest authentication: the challenge being answered and the uses of its
	// nonce, kept along the chain while it stays on one origin. A 401 is
	// answered once, and once more only when the server calls the nonce stale.
	std::unique_ptr<HttpDigestAuthentication> fDigest;
	uint8 fChallengeAnswers = 0;
	bool fStaleRetried = false;
	bool fMightAnswerChallenge = false;
	// The redirect thrown is this hop's answer to a challenge, not the server's.
	bool fAnswering = false;
};


BHttpSession::Request::Request(BHttpRequest&& request, BBorrow<BDataIO> target,
	BMessenger observer)
	: fRequest(std::move(request)), fObserver(observer)
{
	fRedirectsLeft = fRequest.MaxRedirections();
	fHost = {fRequest.Url().Host(), fRequest.Url().Port()};
	fResult = std::make_shared<HttpResultPrivate>(get_request_identifier());
	_StartHop(system_time());
	if (target.HasValue())
		fResult->bodyTarget = std::move(target);
}


BHttpSession::Request::Request(Request& previous, const Redirect& redirect)
	: fRequest(std::move(previous.fRequest)),
	  fObserver(previous.fObserver),
	  fResult(previous.fResult)
{
	BUrl previousUrl = fRequest.Url();
	fRequest.SetUrl(redirect.url);
	fHost = {fRequest.Url().Host(), fRequest.Url().Port()};

	if (!same_origin(previousUrl, redirect.url)) {
		// What identifies the user to the first origin must not reach another one.
		fRequest.ClearAuthentication();
		BHttpFields kept;
		for (const auto& field : fRequest.Fields()) {
			const auto& name = field.Name();
			if (name == std::string_view("Authorization")
				|| name == std::string_view("Proxy-Authorization")
				|| name == std::string_view("Cookie"))
				continue;
			kept.AddField(static_cast<std::string_view>(name), field.Value());
		}
		fRequest.SetFields(kept);
	}

	if (redirect.switchToGet && fRequest.Method() != BHttpMethod::Head
		&& fRequest.Method() != BHttpMethod::Get) {
		fRequest.SetMethod(BHttpMethod::Get);
		fRequest.ClearRequestBody();
	}
	if (previous.fAnswering) {
		// The same request once more, with the answer: no redirect is used up.
		fDigest = std::move(previous.fDigest);
		fChallengeAnswers = previous.fChallengeAnswers;
		fStaleRetried = previous.fStaleRetried;
		fRedirectsLeft = previous.fRedirectsLeft;
	} else {
		// On the same origin the nonce goes on being used; a new origin starts over.
		if (same_origin(previousUrl, redirect.url))
			fDigest = std::move(previous.fDigest);
		fRedirectsLeft = previous.fRedirectsLeft - 1;
	}
	// The new hop begins where the redirect ended the old one.
	_StartHop(previous._Hop().At(BHttpHopTiming::Completed));
}


void
BHttpSession::Request::ResolveHostName(const BNetworkInterrupt* interrupt)
{
	fExchange = std::make_unique<Exchange>();
	if (fRequest.Method() == BHttpMethod::Head)
		fExchange->parser.SetNoContent();
	const BUrl& url = fRequest.Url();
	// The environment is read for every hop: a redirect may lead to a host that
	// no_proxy exempts.
	const BHttpProxy& proxy = fRequest.Proxy();
	std::optional<HttpProxyEndpoint> chosen = choose_proxy(proxy, url,
		proxy.GetMode() == BHttpProxy::Environment
		? HttpProxyEnvironment::FromProcess() : HttpProxyEnvironment());
	fProxy = chosen ? std::make_unique<HttpProxyEndpoint>(std::move(*chosen)) : nullptr;

	BString host = url.Host();
	uint16 port = url.HasPort() ? static_cast<uint16>(url.Port()) : default_port(url);
	if (fProxy) {
		host = fProxy->host;
		port = fProxy->port;
		BString text("Connecting through proxy ");
		text << fProxy->Name();
		if (url.Protocol() == "https")
			text << " (tunnel to " << tunnel_authority(url, port_of(url)) << ")";
		_PostInfo(text);
	}
	_Hop().Mark(BHttpHopTiming::ResolveStarted);
	status_t status = fExchange->remoteAddress.SetTo(host.String(), port, 0, interrupt);
	if (status != B_OK) {
		BString which;
		if (fProxy)
			which << "Proxy " << fProxy->Name();
		throw BNetworkRequestError("BNetworkAddress::SetTo()", BNetworkRequestError::HostnameError,
			status, which);
	}
	_Hop().Mark(BHttpHopTiming::ResolveDone);

	SendMessage(UrlEvent::HostNameResolved, [&host](BMessage& message) {
		message.AddString(UrlEventData::HostName, host);
	});
}


void
BHttpSession::Request::OpenConnection(const BNetworkInterrupt* interrupt)
{
	if (fExchange->buffer.Capacity() != kHttpBufferSize)
		fExchange->buffer = HttpBuffer(kHttpBufferSize);
	BSecureSocket* secure = nullptr;
	if (fRequest.Url().Protocol() == "https") {
		auto secureSocket = std::make_unique<BSecureSocket>();
		// The files are read now, so that a bad one is refused before any
		// connection is made.
		const BTlsOptions& options = fRequest.TlsOptions();
		if (!options.IsDefault()) {
			status_t status = B_OK;
			BString reason;
			std::shared_ptr<TlsContext> context = TlsContext::Create(options, &status, &reason);
			if (!context) {
				throw BNetworkRequestError("TlsContext::Create()", BNetworkRequestError::SystemError,
					status, reason);
			}
			secureSocket->SetContext(std::move(context));
		}
		secure = secureSocket.get();
		fSocket = std::move(secureSocket);
	} else
		fSocket = std::make_unique<BSocket>();

	fSocket->SetTimeout(fRequest.Timeout());
	status_t status;
	if (fProxy && secure != nullptr) {
		// TCP to the proxy, the tunnel in the clear, then TLS with the origin
		// inside it, checked against the origin's name.
		status = fSocket->BSocket::Connect(fExchange->remoteAddress, B_INFINITE_TIMEOUT, interrupt);
		if (status == B_OK) {
			const BUrl& url = fRequest.Url();
			bigtime_t deadline = B_INFINITE_TIMEOUT;
			if (fRequest.Timeout() > 0 && fRequest.Timeout() < B_INFINITE_TIMEOUT - system_time())
				deadline = system_time() + fRequest.Timeout();
			open_proxy_tunnel(*fSocket, *fProxy, tunnel_authority(url, port_of(url)), deadline,
				interrupt);
			BString originHost = url.Host();
			if (originHost.StartsWith("[") && originHost.EndsWith("]"))
				originHost = BString(std::string_view(originHost).substr(1, originHost.Length() - 2));
			status = secure->StartTls(originHost.String(), B_INFINITE_TIMEOUT, interrupt);
		}
	} else
		status = fSocket->Connect(fExchange->remoteAddress, B_INFINITE_TIMEOUT, interrupt);
	_NoteConnection();
	if (status != B_OK) {
		// A refused certificate says why in the socket's own words.
		BString reason;
		if (secure != nullptr)
			reason = secure->ErrorText();
		throw BNetworkRequestError("BSocket::Connect()", BNetworkRequestError::NetworkError, status,
			reason);
	}

	int flags = fcntl(fSocket->Socket(), F_GETFL, 0);
	if (flags == -1)
		throw BRuntimeError("fcntl()", "Error getting socket flags");
	if (fcntl(fSocket->Socket(), F_SETFL, flags | O_NONBLOCK) != 0)
		throw BRuntimeError("fcntl()", "Error setting non-blocking flag on socket");

	SendMessage(UrlEvent::ConnectionOpened);
	if (secure != nullptr && !secure->PeerVerified()) {
		BString text(kCertificateNotVerifiedWarning);
		text << ": verification is switched off for this request";
		if (secure->VerificationText()[0] != '\0')
			text << "; it would have failed: " << secure->VerificationText();
		SendMessage(UrlEvent::DebugMessage, [&text](BMessage& message) {
			message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugWarning);
			message.AddString(UrlEventData::DebugMessage, text);
		});
	}
	fState = Connected;
}


void
BHttpSession::Request::TransferRequest()
{
	Exchange& exchange = *fExchange;
	if (fState != Connected)
		throw BRuntimeError(kTransferOrigin,
			"Write request for object that is not in the Connected state");

	if (!exchange.serializer.IsInitialized()) {
		BHttpRequest::HeaderExtras extras = _HeaderExtras();
		const BHttpAuthentication* credentials = fRequest.Authentication();
		if (fDigest && credentials != nullptr
			&& credentials->scheme == BHttpAuthentication::Digest) {
			extras.authorization = fDigest->Answer(fRequest.Method().Method(),
				std::string_view(_OriginTarget()), credentials->username, credentials->password);
		}
		exchange.serializer.SetTo(exchange.buffer, fRequest, extras);
		_Hop().KeepRequestHeader(exchange.buffer.Data());
	}

	// Sent moments are when the step that sent the last byte began: a reply can
	// then never seem to come before the request went out.
	const bigtime_t stepStart = system_time();
	size_t written = exchange.serializer.Serialize(exchange.buffer, fSocket.get());
	if (exchange.serializer.HeaderComplete() && !_Hop().Reached(BHttpHopTiming::HeaderSent))
		_Hop().Mark(BHttpHopTiming::HeaderSent, stepStart);
	if (written > 0) {
		SendMessage(UrlEvent::UploadProgress, [&exchange](BMessage& message) {
			message.AddInt64(UrlEventData::NumBytes, exchange.serializer.BodyBytesTransferred());
			if (auto total = exchange.serializer.BodyBytesTotal())
				message.AddInt64(UrlEventData::TotalBytes, *total);
		});
	}

	if (exchange.serializer.Complete()) {
		if (exchange.serializer.BodyBytesTotal())
			_Hop().Mark(BHttpHopTiming::BodySent, stepStart);
		fState = RequestSent;
	}
}


void
BHttpSession::Request::_ThrowProtocolError(const char* message)
{
	throw BNetworkRequestError(kReceiveOrigin, BNetworkRequestError::ProtocolError,
		BString(message));
}


bool
BHttpSession::Request::ReceiveResult()
{
	Exchange& exchange = *fExchange;
	// A buffer whose unread bytes fill it completely cannot take more: asking the
	// socket for 0 bytes would read as the end of the data. The parser then either
	// makes progress on what is there or refuses the line that cannot fit.
	const bool bufferFull = exchange.buffer.RemainingBytes() >= kHttpBufferSize;
	ssize_t bytesRead = 0;
	if (!bufferFull) {
		bytesRead = exchange.buffer.ReadFrom(fSocket.get());
		fReadWouldBlock = bytesRead == B_WOULD_BLOCK || bytesRead == B_INTERRUPTED;
		if (fReadWouldBlock)
			return false;
	}
	const bool readEnd = !bufferFull && bytesRead == 0;
	const bool moreToCome = !readEnd;
	const size_t unreadBefore = exchange.buffer.RemainingBytes();

	switch (exchange.parser.State()) {
		case HttpParserState::StatusLine:
		{
			if (!bufferFull && static_cast<size_t>(bytesRead) == exchange.buffer.RemainingBytes())
				SendMessage(UrlEvent::ResponseStarted);
			if (bytesRead > 0 && !_Hop().Reached(BHttpHopTiming::FirstByte))
				_Hop().Mark(BHttpHopTiming::FirstByte);

			const auto parseStatus = [&exchange]() {
				return exchange.parser.ParseStatus(exchange.buffer, exchange.status);
			};
			if (!_KeepingHead(parseStatus)) {
				if (moreToCome)
					break;
				_ThrowProtocolError("Response did not include a complete status line");
			}

			// In the clear, the proxy answers for itself with 407; whatever it says
			// then is not the origin's response.
			if (fProxy && fRequest.Url().Protocol() != "https" && exchange.status.code == 407) {
				BString message("Proxy ");
				message << fProxy->Name() << " refused the request: " << exchange.status.text;
				throw BNetworkRequestError(kReceiveOrigin, BNetworkRequestError::NetworkError,
					message);
			}

			if (fRedirectsLeft > 0) {
				switch (exchange.status.StatusCode()) {
					case 302:
					case 303:
						// Always followed. Any other method becomes a GET without its
						// body; a GET or HEAD keeps its body, which goes again from
						// its start.
						fMightRedirect = true;
						if (fRequest.Method() == BHttpMethod::Get
							|| fRequest.Method() == BHttpMethod::Head)
							fRequest.RewindBody();
						break;
					case 301:
					case 307:
					case 308:
						fMightRedirect = _CanSendBodyAgain();
						break;
					default:
						break;
				}
			}

			fMightAnswerChallenge = _MightAnswerChallenge();

			// A challenge that will be answered is not the error to stop at.
			if ((exchange.status.StatusClass() == 400 || exchange.status.StatusClass() == 500)
				&& fRequest.StopOnError() && !fMightAnswerChallenge) {
				fState = Finished;
				fResult->SetStatus(std::move(exchange.status));
				fResult->SetFields(BHttpFields());
				fResult->SetBody();
				_PostCompleted(true);
				return true;
			}

			// A response that is redirected or answered is never the result's.
			if (!fMightRedirect && !fMightAnswerChallenge)
				_PostStatus();
			[[fallthrough]];
		}

		case HttpParserState::HeaderFields:
		{
			const auto parseFields = [&exchange]() {
				return exchange.parser.ParseFields(exchange.buffer, exchange.fields);
			};
			if (!_KeepingHead(parseFields)) {
				if (moreToCome)
					break;
				_ThrowProtocolError("Response did not include a complete header section");
			}
			_Hop().Mark(BHttpHopTiming::HeaderParsed);

			if (fMightRedirect) {
				int code = exchange.status.StatusCode();
				bool switchToGet = code == 302 || code == 303;
				auto location = exchange.fields.FindField("Location");
				if (location == exchange.fields.end())
					_ThrowProtocolError(
						"Redirect; the Location field must be present and cannot be found");
				BString value(location->Value());
				BUrl url(fRequest.Url(), value);
				if (!url.IsValid())
					_ThrowProtocolError("Redirect; invalid URL in the Location field");
				SendMessage(UrlEvent::HttpRedirect, [&value](BMessage& message) {
					message.AddString(UrlEventData::HttpRedirectUrl, value);
				});
				_Hop().Mark(BHttpHopTiming::Completed);
				throw Redirect{std::move(url), switchToGet};
			}

			if (fMightAnswerChallenge) {
				// A malformed Digest challenge throws here, naming what is wrong.
				BString unanswered;
				std::optional<HttpDigestChallenge> challenge
					= parse_digest_challenge(exchange.fields, &unanswered);
				if (challenge && (fChallengeAnswers == 0 || challenge->stale)) {
					BString text("Answering the Digest challenge of realm \"");
					text << challenge->realm << "\" (" << challenge->algorithm << ")";
					if (fChallengeAnswers > 0) {
						fStaleRetried = true;
						text << " again: the server found the nonce stale";
					}
					_PostInfo(text);
					fChallengeAnswers++;
					fDigest = std::make_unique<HttpDigestAuthentication>(std::move(*challenge));
					fAnswering = true;
					_Hop().Mark(BHttpHopTiming::Completed);
					throw Redirect{fRequest.Url(), false};
				}
				if (!challenge && fChallengeAnswers == 0) {
					BString text("The 401 is final: ");
					text << unanswered;
					SendMessage(UrlEvent::DebugMessage, [&text](BMessage& message) {
						message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugWarning);
						message.AddString(UrlEventData::DebugMessage, text);
					});
				}
				// Not answered (again): this 401 is the final response.
				if (fRequest.StopOnError()) {
					fState = Finished;
					fResult->SetStatus(std::move(exchange.status));
					fResult->SetFields(BHttpFields());
					fResult->SetBody();
					_PostCompleted(true);
					return true;
				}
				_PostStatus();
			}

			// The result gets a copy in one block of the size the fields take, not
			// the parser's block with room for many more: results are kept, often by
			// the thousand, on another thread than this one.
			fResult->SetFields(BHttpFields(exchange.fields));
			SendMessage(UrlEvent::HttpFields);

			if (!exchange.parser.HasContent()) {
				fResult->SetBody();
				_PostCompleted(true);
				fState = Finished;
				return true;
			}
			[[fallthrough]];
		}

		case HttpParserState::Body:
		{
			// A body that runs until the connection closes is whole only when TLS
			// closed cleanly; without close_notify the end may be a crash or an
			// injected FIN. Lengths and chunks tell a cut on their own.
			const bool cutBeforeTlsClose = readEnd
				&& exchange.parser.BodyKind() == HttpBodyKind::UntilClose && _EndedWithoutCloseNotify();
			size_t written = 0;
			size_t bytesParsed = exchange.parser.ParseBody(exchange.buffer,
				[this, &written](const std::byte* data, size_t size) {
					return _WriteToBody(data, size, written);
				},
				readEnd && !cutBeforeTlsClose);
			_Hop().bodyBytesReceived += static_cast<off_t>(bytesParsed);

			SendMessage(UrlEvent::DownloadProgress, [&exchange, bytesParsed](BMessage& message) {
				message.AddInt64(UrlEventData::NumBytes, static_cast<int64>(bytesParsed));
				if (auto total = exchange.parser.BodyBytesTotal())
					message.AddInt64(UrlEventData::TotalBytes, *total);
			});
			if (written != 0) {
				SendMessage(UrlEvent::BytesWritten, [written](BMessage& message) {
					message.AddInt64(UrlEventData::NumBytes, static_cast<int64>(written));
				});
			}

			if (cutBeforeTlsClose) {
				throw BNetworkRequestError(kReceiveOrigin, BNetworkRequestError::NetworkError,
					BString("The connection was cut before the TLS close (no close_notify); "
							"the body may be incomplete"));
			}
			if (exchange.parser.Complete()) {
				_Hop().Mark(BHttpHopTiming::LastByte);
				fResult->SetBody();
				_PostCompleted(true);
				fState = Finished;
				return true;
			}
			if (!moreToCome)
				_ThrowProtocolError("Unexpected end of data: more data was expected");
			break;
		}

		case HttpParserState::Done:
			throw BRuntimeError(kReceiveOrigin, "Not reachable");
	}

	// The parser refuses a line that can never fit; should it ever not, a full buffer
	// that no step could shrink would make this socket readable forever.
	if (bufferFull && exchange.buffer.RemainingBytes() == unreadBefore)
		_ThrowProtocolError("The response holds a line that does not fit the transfer buffer");
	return false;
}


// A redirect that keeps the method sends the body once more, from its start. A
// stream that cannot seek has been read up and would send nothing but a header
// that promises a body; such a response is delivered as the final one instead.
bool
BHttpSession::Request::_CanSendBodyAgain()
{
	const BHttpRequest::Body* body = fRequest.RequestBody();
	if (body != nullptr && !body->startPosition)
		return false;
	return fRequest.RewindBody();
}


uint16
BHttpSession::Request::WaitEvents() const
{
	uint16 wanted = fState == Connected ? B_EVENT_WRITE : B_EVENT_READ;
	auto secure = dynamic_cast<const BSecureSocket*>(fSocket.get());
	if (secure != nullptr && secure->WaitEvent() != 0)
		wanted = secure->WaitEvent();
	return wanted | B_EVENT_DISCONNECTED;
}


bool
BHttpSession::Request::_EndedWithoutCloseNotify() const
{
	auto secure = dynamic_cast<const BSecureSocket*>(fSocket.get());
	return secure != nullptr && secure->EndedWithoutCloseNotify();
}


size_t
BHttpSession::Request::_WriteToBody(const std::byte* data, size_t size, size_t& written)
{
	if (fResult->bodyTarget.HasValue()) {
		ssize_t result = fResult->bodyTarget->Write(data, size);
		if (result < 0)
			throw BSystemError("BDataIO::Write()", static_cast<status_t>(result));
		written = static_cast<size_t>(result);
		fResult->bodySize.fetch_add(static_cast<off_t>(written));
		_Hop().bodyBytesDecoded += static_cast<off_t>(written);
		return written;
	}
	fResult->bodyText.Append(reinterpret_cast<const char*>(data), static_cast<int32>(size));
	fResult->bodySize.fetch_add(static_cast<off_t>(size));
	written = size;
	_Hop().bodyBytesDecoded += static_cast<off_t>(size);
	return size;
}


void
BHttpSession::Request::SetError(std::exception_ptr error)
{
	fResult->SetError(error);
	BString text = error_text(error);
	SendMessage(UrlEvent::DebugMessage, [&text](BMessage& message) {
		message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugError);
		message.AddString(UrlEventData::DebugMessage, text);
	});
	_PostCompleted(false);
}


void
BHttpSession::Request::_PostCompleted(bool success) const
{
	SendMessage(UrlEvent::RequestCompleted, [this, success](BMessage& message) {
		message.AddBool(UrlEventData::Success, success);
		fResult->timing.AddTo(message);
	});
}


void
BHttpSession::Request::_StartHop(bigtime_t queued)
{
	BHttpHopTiming& hop = fResult->timing.hops.emplace_back();
	hop.method = BString(fRequest.Method().Method());
	hop.url = fRequest.Url().UrlString();
	hop.secure = fRequest.Url().Protocol() == "https";
	hop.hasRequestBody = fRequest.RequestBody() != nullptr;
	hop.Mark(BHttpHopTiming::Queued, queued);
}


// After a connect, whether it worked or not: how far it got, and over TLS what
// the peer presented, also when that was refused.
void
BHttpSession::Request::_NoteConnection()
{
	BHttpHopTiming& hop = _Hop();
	if (fSocket->ConnectTime() > 0) {
		hop.Mark(BHttpHopTiming::ConnectDone, fSocket->ConnectTime());
		if (fSocket->IsConnected())
			hop.peer = fSocket->Peer().ToString();
	}
	if (auto secure = dynamic_cast<BSecureSocket*>(fSocket.get())) {
		if (secure->IsConnected())
			hop.Mark(BHttpHopTiming::TlsDone);
		if (const BTlsConnectionInfo* info = secure->ConnectionInfo()) {
			hop.tls = *info;
			hop.peer = info->peer;
		}
	}
}


BHttpRequest::HeaderExtras
BHttpSession::Request::_HeaderExtras() const
{
	BHttpRequest::HeaderExtras extras;
	if (fProxy && fRequest.Url().Protocol() == "https") {
		// The proxy's credentials went with the CONNECT; the origin never gets them.
		extras.dropProxyAuthorization = true;
	} else if (fProxy) {
		extras.absoluteTarget = true;
		extras.proxyAuthorization = fProxy->AuthorizationValue();
	}
	return extras;
}


BString
BHttpSession::Request::_OriginTarget() const
{
	const BUrl& url = fRequest.Url();
	BString target = url.HasPath() && !url.Path().IsEmpty() ? url.Path() : BString("/");
	if (url.HasRequest())
		target << "?" << url.Request();
	return target;
}


// A 401 may be answered when the credentials are for Digest, the request has
// not answered yet (or may once more, should the nonce turn out stale), and its
// body can be sent again.
bool
BHttpSession::Request::_MightAnswerChallenge()
{
	const BHttpAuthentication* credentials = fRequest.Authentication();
	if (fExchange->status.code != 401 || credentials == nullptr
		|| credentials->scheme != BHttpAuthentication::Digest
		|| (fChallengeAnswers > 0 && fStaleRetried))
		return false;
	return _CanSendBodyAgain();
}


void
BHttpSession::Request::_PostStatus()
{
	int16 code = fExchange->status.code;
	SendMessage(UrlEvent::HttpStatus, [code](BMessage& message) {
		message.AddInt16(UrlEventData::HttpStatusCode, code);
	});
	fResult->SetStatus(BHttpStatus(fExchange->status));
}


void
BHttpSession::Request::_PostInfo(const BString& text) const
{
	SendMessage(UrlEvent::DebugMessage, [&text](BMessage& message) {
		message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugInfo);
		message.AddString(UrlEventData::DebugMessage, text);
	});
}


template<typename Parse>
bool
BHttpSession::Request::_KeepingHead(Parse parse)
{
	const std::string_view unread = fExchange->buffer.Data();
	const bool complete = parse();
	_Hop().KeepResponseHead(unread.substr(0, unread.size() - fExchange->buffer.RemainingBytes()));
	return complete;
}


void
BHttpSession::Request::Disconnect() noexcept
{
	if (fSocket)
		fSocket->Disconnect();
}


void
BHttpSession::Request::SendMessage(uint32 what, std::function<void(BMessage&)> dataFunc) const
{
	const bool progress = what == UrlEvent::UploadProgress || what == UrlEvent::DownloadProgress
		|| what == UrlEvent::BytesWritten;
	// Asking the port whether its target is still there takes its lock; for the
	// progress messages held back it is asked once, when they are handed over (an
	// invalid port then refuses them all).
	if (!fObserver.Port() || (!progress && !fObserver.IsValid()))
		return;
	BMessage message(what);
	message.AddInt32(UrlEventData::Id, fResult->id);
	if (dataFunc)
		dataFunc(message);
	if (progress) {
		fOutbox.push_back(std::move(message));
		return;
	}
	FlushMessages();
	// Handed over, not copied.
	fObserver.SendMessage(std::move(message));
	tPosted.event = true;
}


void
BHttpSession::Request::FlushMessages() const
{
	if (fOutbox.empty())
		return;
	if (fObserver.IsValid())
		fObserver.SendMessages(fOutbox.data(), fOutbox.size());
	tPosted.progress += fOutbox.size();
	fOutbox.clear();
}


void
BHttpSession::Request::WarnHeldBack(HoldReason reason, uint64 hosts)
{
	fHeldBackAtHosts = hosts;
	if (reason == fHeldBackFor)
		return;
	fHeldBackFor = reason;
	const char* text = reason == HoldReason::HostBusy
		? "Request is queued: too many active connections for host"
		: "Request is queued: maximum number of concurrent hosts";
	SendMessage(UrlEvent::DebugMessage, [text](BMessage& message) {
		message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugWarning);
		message.AddString(UrlEventData::DebugMessage, text);
	});
}


// --- Impl ---------------------------------------------------------------------------

struct BHttpSession::Impl {
	Impl();
	~Impl() noexcept;

	BHttpResult Execute(BHttpRequest&& request, BBorrow<BDataIO> target, BMessenger observer);
	void Cancel(int32 identifier);
	void SetMaxConnectionsPerHost(size_t maxConnections);
	void SetMaxHosts(size_t maxConnections);
	void InjectFault(InjectedFault fault);

private:
	std::vector<Request> GetRequestsForControlThread();
	void _ConnectBatch(std::vector<Request>& batch);
	void _CancelEverything(std::list<Request>& requests, const char* origin);
	// Marks the session failed and ends the requests waiting for admission, and
	// with handedOver those waiting for the data thread too.
	void _Fail(const BError& fault, bool handedOver = false);
	void _Dispatch(bool& removed);
	// One receive step of a readable request; true when the request is done with
	// (finished, failed, redirected or dropped).
	bool _Receive(Request& request);
	void _RebuildWaitList(bool removed);
	// Gives the control thread the passes the data thread's turn asked for.
	void _WakeControlThread();
	void _TakeHandedOver();

	static status_t ControlThreadFunc(void* arg);
	static status_t DataThreadFunc(void* arg);

	sem_id fControlSem = -1;
	sem_id fDataSem = -1;
	thread_id fControlThread = -1;
	thread_id fDataThread = -1;
	BLocker fLock;
	std::atomic<bool> fQuitting = false;
	std::list<Request> fControlQueue;
	std::deque<Request> fDataQueue;
	// Set under fLock by the data thread when it found fDataQueue empty and is
	// going to wait: only then does a hand-over need to wake it. An awake data
	// thread looks at the queue before it waits again, so no release is owed.
	std::atomic<bool> fDataThreadWaiting = false;
	std::vector<int32> fCancelList;
	std::map<std::pair<BString, int>, std::atomic<int32>> fConnectionCount;
	// Counts the insertions into and erasures from fConnectionCount; control
	// thread only.
	uint64 fHostsGeneration = 0;
	std::atomic<size_t> fMaxConnectionsPerHost = 2;
	std::atomic<size_t> fMaxHosts = 10;
	std::map<int, Request> fConnections;
	std::vector<object_wait_info> fWaitList;
	// Releases of fControlSem that the data thread's current turn owes; data
	// thread only.
	int32 fControlWakeUps = 0;

	// The requests the control thread holds in its batch, by identifier, so that a
	// cancellation reaches them too; under fLock. The one being resolved or connected
	// is interrupted through fInterrupt.
	std::set<int32> fControlBatch;
	std::set<int32> fControlCancelled;
	int32 fControlCurrent = -1;
	BNetworkInterrupt fInterrupt;

	// Set when a session thread met a fault it could not recover from; new requests
	// then fail at once with it instead of waiting forever. Under fLock.
	std::exception_ptr fFault;
	std::atomic<InjectedFault> fInjectedFault = InjectedFault::None;
};


BHttpSession::Impl::Impl()
{
	fControlSem = create_sem(0, "http:control");
	fDataSem = create_sem(0, "http:data");

	auto cleanUp = [this]() {
		if (fControlSem >= 0)
			delete_sem(fControlSem);
		if (fDataSem >= 0)
			delete_sem(fDataSem);
	};
	if (fControlSem < 0) {
		cleanUp();
		throw BRuntimeError(kImplOrigin, "Cannot create control queue semaphore");
	}
	if (fDataSem < 0) {
		cleanUp();
		throw BRuntimeError(kImplOrigin, "Cannot create data queue semaphore");
	}

	fControlThread = spawn_thread(ControlThreadFunc, "http:control", B_NORMAL_PRIORITY, this);
	if (fControlThread < 0) {
		cleanUp();
		throw BRuntimeError(kImplOrigin, "Cannot create control thread");
	}
	if (resume_thread(fControlThread) != B_OK) {
		fQuitting = true;
		cleanUp();
		throw BRuntimeError(kImplOrigin, "Cannot resume control thread");
	}
	fDataThread = spawn_thread(DataThreadFunc, "http:data", B_NORMAL_PRIORITY, this);
	if (fDataThread < 0 || resume_thread(fDataThread) != B_OK) {
		fQuitting = true;
		cleanUp();
		wait_for_thread(fControlThread, nullptr);
		throw BRuntimeError(kImplOrigin,
			fDataThread < 0 ? "Cannot create data thread" : "Cannot resume data thread");
	}
}


BHttpSession::Impl::~Impl() noexcept
{
	fQuitting.exchange(true);
	{
		std::scoped_lock lock(fLock);
		fInterrupt.Trigger();
	}
	delete_sem(fControlSem);
	delete_sem(fDataSem);

	status_t result;
	wait_for_thread(fDataThread, &result);
	wait_for_thread(fControlThread, &result);

	// Whatever still waits between the threads is ended too, so that every request
	// gets its one completion.
	_CancelEverything(fControlQueue, kControlThreadOrigin);
	std::list<Request> handedOver(std::make_move_iterator(fDataQueue.begin()),
		std::make_move_iterator(fDataQueue.end()));
	fDataQueue.clear();
	_CancelEverything(handedOver, kDataThreadOrigin);
}


void
BHttpSession::Impl::_CancelEverything(std::list<Request>& requests, const char* origin)
{
	for (auto& request : requests) {
		request.SetError(std::make_exception_ptr(
			BNetworkRequestError(origin, BNetworkRequestError::Canceled)));
	}
	requests.clear();
}


BHttpResult
BHttpSession::Impl::Execute(BHttpRequest&& request, BBorrow<BDataIO> target, BMessenger observer)
{
	Request wrapped(std::move(request), std::move(target), observer);
	BHttpResult result(wrapped.Result());
	{
		std::scoped_lock lock(fLock);
		if (fFault) {
			wrapped.SetError(fFault);
			return result;
		}
		fControlQueue.push_back(std::move(wrapped));
		release_sem(fControlSem);
	}
	return result;
}


void
BHttpSession::Impl::Cancel(int32 identifier)
{
	std::scoped_lock lock(fLock);
	for (auto it = fControlQueue.begin(); it != fControlQueue.end();) {
		if (it->Id() == identifier) {
			it->SetError(std::make_exception_ptr(
				BNetworkRequestError(kCancelOrigin, BNetworkRequestError::Canceled)));
			it = fControlQueue.erase(it);
		} else
			it++;
	}

	// A request the control thread is resolving or connecting is interrupted; one
	// that waits in its batch is ended when its turn comes.
	if (fControlBatch.count(identifier) != 0) {
		fControlCancelled.insert(identifier);
		if (fControlCurrent == identifier)
			fInterrupt.Trigger();
	}

	fCancelList.push_back(identifier);
	release_sem(fDataSem);
}


void
BHttpSession::Impl::SetMaxConnectionsPerHost(size_t maxConnections)
{
	if (maxConnections <= 0 || maxConnections >= INT32_MAX) {
		throw BRuntimeError(
			"void BPrivate::Network::BHttpSession::Impl::SetMaxConnectionsPerHost(size_t)",
			"MaxConnectionsPerHost must be between 1 and INT32_MAX");
	}
	fMaxConnectionsPerHost.store(maxConnections);
}


void
BHttpSession::Impl::SetMaxHosts(size_t maxConnections)
{
	if (maxConnections <= 0) {
		throw BRuntimeError("void BPrivate::Network::BHttpSession::Impl::SetMaxHosts(size_t)",
			"MaxHosts must be 1 or more");
	}
	fMaxHosts.store(maxConnections);
}


void
BHttpSession::Impl::InjectFault(InjectedFault fault)
{
	if (fault == InjectedFault::ControlSemDeleted) {
		delete_sem(fControlSem);
		return;
	}
	if (fault == InjectedFault::DataSemDeleted) {
		delete_sem(fDataSem);
		return;
	}
	fInjectedFault.store(fault);
	release_sem(fDataSem);
}


std::vector<BHttpSession::Request>
BHttpSession::Impl::GetRequestsForControlThread()
{
	const size_t maxHosts = fMaxHosts.load();
	const size_t maxPerHost = fMaxConnectionsPerHost.load();
	if (fConnectionCount.size() >= maxHosts) {
		for (auto it = fConnectionCount.begin(); it != fConnectionCount.end();) {
			if (it->second.load() == 0) {
				it = fConnectionCount.erase(it);
				fHostsGeneration++;
			} else
				it++;
		}
	}

	// With every host slot taken and every counted host at its limit, nobody can
	// be admitted in this pass, and a request already held back keeps its reason
	// as long as the set of counted hosts is the one it was held back in: such
	// requests are passed over without a look at their host. A slot freed while
	// the pass runs wakes the control thread for another one.
	bool anyRoom = fConnectionCount.size() < maxHosts;
	for (const auto& [host, count] : fConnectionCount)
		anyRoom = anyRoom || static_cast<size_t>(count.load()) < maxPerHost;

	std::vector<Request> batch;
	std::scoped_lock lock(fLock);
	for (auto it = fControlQueue.begin(); it != fControlQueue.end();) {
		if (!anyRoom && it->HeldBackFor() != Request::HoldReason::None
			&& it->HeldBackAtHosts() == fHostsGeneration) {
			it++;
			continue;
		}
		const auto& host = it->GetHost();
		auto count = fConnectionCount.find(host);
		if (count != fConnectionCount.end()) {
			int32 active = count->second.load();
			if (static_cast<size_t>(active) < maxPerHost) {
				count->second.fetch_add(1);
				it->SetCounter(&count->second);
			} else {
				it->WarnHeldBack(Request::HoldReason::HostBusy, fHostsGeneration);
				it++;
				continue;
			}
		} else {
			// A limit lowered below the hosts already counted holds for new hosts at
			// once, not only after the map has shrunk to it.
			if (fConnectionCount.size() >= maxHosts) {
				it->WarnHeldBack(Request::HoldReason::TooManyHosts, fHostsGeneration);
				it++;
				continue;
			}
			auto [inserted, success] = fConnectionCount.try_emplace(host, 1);
			if (!success)
				throw BRuntimeError(kAdmissionOrigin, "Cannot insert into fConnectionCount");
			fHostsGeneration++;
			it->SetCounter(&inserted->second);
		}
		fControlBatch.insert(it->Id());
		batch.push_back(std::move(*it));
		it = fControlQueue.erase(it);
	}
	return batch;
}


void
BHttpSession::Impl::_ConnectBatch(std::vector<Request>& batch)
{
	for (auto& request : batch) {
		const int32 id = request.Id();
		{
			std::scoped_lock lock(fLock);
			fControlCurrent = id;
			fInterrupt.Reset();
		}
		auto cancelled = [this, id]() {
			std::scoped_lock lock(fLock);
			return fQuitting.load() || fControlCancelled.count(id) != 0;
		};
		auto leaveBatch = [this, id]() {
			fControlBatch.erase(id);
			fControlCancelled.erase(id);
			fControlCurrent = -1;
		};

		// From the end of the connect to the hand-over nothing blocks: the observer
		// is woken once for what this request posts there. What comes before a step
		// that may block (a resolved name before the connect) goes out at once.
		std::optional<BMessageWakeUpBatch> wakeUps;
		try {
			if (cancelled())
				throw BNetworkRequestError(kControlThreadOrigin, BNetworkRequestError::Canceled);
			request.ResolveHostName(&fInterrupt);
			if (cancelled())
				throw BNetworkRequestError(kControlThreadOrigin, BNetworkRequestError::Canceled);
			wakeUps.emplace();
			request.OpenConnection(&fInterrupt);
		} catch (...) {
			std::exception_ptr error = std::current_exception();
			// An interrupted resolve or connect fails with its own error; what ended it
			// was the cancellation.
			if (cancelled()) {
				error = std::make_exception_ptr(
					BNetworkRequestError(kControlThreadOrigin, BNetworkRequestError::Canceled));
			}
			request.Disconnect();
			{
				std::scoped_lock lock(fLock);
				leaveBatch();
			}
			request.SetError(error);
			release_sem(fControlSem);
			continue;
		}

		std::scoped_lock lock(fLock);
		bool wasCancelled = fControlCancelled.count(id) != 0;
		leaveBatch();
		if (fFault) {
			request.Disconnect();
			request.SetError(fFault);
			continue;
		}
		if (wasCancelled) {
			request.Disconnect();
			request.SetError(std::make_exception_ptr(
				BNetworkRequestError(kControlThreadOrigin, BNetworkRequestError::Canceled)));
			release_sem(fControlSem);
			continue;
		}
		fDataQueue.push_back(std::move(request));
		if (fDataThreadWaiting.exchange(false))
			release_sem(fDataSem);
	}
}


status_t
BHttpSession::Impl::ControlThreadFunc(void* arg)
{
	Impl* impl = static_cast<Impl*>(arg);
	while (true) {
		status_t status = acquire_sem(impl->fControlSem);
		if (status == B_INTERRUPTED)
			continue;
		if (status != B_OK || impl->fQuitting.load())
			break;

		std::vector<Request> batch;
		try {
			// The warnings of a pass reach the observer with one wake-up.
			BMessageWakeUpBatch wakeUps;
			batch = impl->GetRequestsForControlThread();
		} catch (const BError& fault) {
			impl->_Fail(fault);
			return B_ERROR;
		}
		impl->_ConnectBatch(batch);
		// Requests that failed give their host slots back here.
		batch.clear();
	}

	if (!impl->fQuitting.load()) {
		// The semaphore went away under us: no request can be admitted any more. End
		// the waiting ones and every later one with that fault rather than leave them
		// waiting forever.
		impl->_Fail(BRuntimeError(kControlThreadOrigin,
			"Unknown reason that the controlQueueSem is deleted"));
		return B_ERROR;
	}
	return B_OK;
}


void
BHttpSession::Impl::_Fail(const BError& fault, bool handedOver)
{
	std::exception_ptr error;
	// Rethrowing keeps the fault's own class for the results that get it.
	if (auto runtime = dynamic_cast<const BRuntimeError*>(&fault))
		error = std::make_exception_ptr(*runtime);
	else if (auto system = dynamic_cast<const BSystemError*>(&fault))
		error = std::make_exception_ptr(*system);
	else
		error = std::make_exception_ptr(BRuntimeError(fault.Origin(), fault.Message()));

	std::scoped_lock lock(fLock);
	fFault = error;
	for (auto& request : fControlQueue)
		request.SetError(error);
	fControlQueue.clear();
	if (handedOver) {
		for (auto& request : fDataQueue) {
			request.Disconnect();
			request.SetError(error);
		}
		fDataQueue.clear();
	}
}


void
BHttpSession::Impl::_Dispatch(bool& removed)
{
	// An injected event replaces what the first connection's entry reported.
	uint16 injected = 0;
	InjectedFault expected = InjectedFault::UnexpectedEvent;
	if (fInjectedFault.compare_exchange_strong(expected, InjectedFault::None))
		injected = 0x0800;
	expected = InjectedFault::Disconnected;
	if (fInjectedFault.compare_exchange_strong(expected, InjectedFault::None))
		injected = B_EVENT_DISCONNECTED;
	for (size_t i = 1; i < fWaitList.size(); i++) {
		object_wait_info& item = fWaitList[i];
		if (item.type != B_OBJECT_TYPE_FD)
			continue;
		auto it = fConnections.find(item.object);
		if (it == fConnections.end())
			continue;
		Request& request = it->second;
		uint16 events = item.events;
		if (injected != 0) {
			events = injected;
			injected = 0;
		}

		auto remove = [&](bool wakeControl) {
			fConnections.erase(it);
			removed = true;
			if (wakeControl)
				fControlWakeUps++;
		};

		// Either event lets the step of the request's state go on: TLS may want
		// the other one first.
		const bool ready = (events & (B_EVENT_READ | B_EVENT_WRITE)) != 0;
		if (ready && request.State() == Request::Connected) {
			try {
				request.TransferRequest();
				request.FlushMessages();
			} catch (...) {
				request.SetError(std::current_exception());
				request.Disconnect();
				remove(true);
			}
		} else if (ready) {
			// Receive steps follow one another while the socket has data, up to a
			// bound, so one fast connection cannot keep the others waiting: what is
			// left is reported readable by the next wait at once.
			bool finished = false;
			for (int step = 0; step < kMaxReceiveStepsPerTurn && !finished; step++) {
				finished = _Receive(request);
				if (request.ReadWouldBlock())
					break;
			}
			request.FlushMessages();
			if (finished) {
				request.Disconnect();
				remove(true);
			}
		} else if ((events & B_EVENT_DISCONNECTED) != 0) {
			request.SetError(std::make_exception_ptr(
				BNetworkRequestError(kDataThreadOrigin, BNetworkRequestError::NetworkError)));
			// The host slot is free again: a request held back for it may start now.
			remove(true);
		} else if ((events & kEventCancelled) != 0) {
			request.Disconnect();
			request.SetError(std::make_exception_ptr(
				BNetworkRequestError(kDataThreadOrigin, BNetworkRequestError::Canceled)));
			remove(true);
		} else if (events != 0) {
			// The platform reported what was never asked for. Only this request ends;
			// the session goes on with the others.
			request.SendMessage(UrlEvent::DebugMessage, [](BMessage& message) {
				message.AddUInt32(UrlEventData::DebugType, UrlEventData::DebugError);
				message.AddString(UrlEventData::DebugMessage, "Unexpected event; socket deleted?");
			});
			request.SetError(std::make_exception_ptr(
				BRuntimeError(kDataThreadOrigin, "Socket was deleted at an unexpected time")));
			request.Disconnect();
			remove(true);
		}
	}
}


bool
BHttpSession::Impl::_Receive(Request& request)
{
	if (request.IsOwnerGone()) {
		// An owner that cancelled and then let go, before this thread took the
		// cancellation from its list, still hears of the cancellation.
		std::scoped_lock lock(fLock);
		if (std::find(fCancelList.begin(), fCancelList.end(), request.Id()) != fCancelList.end()) {
			request.SetError(std::make_exception_ptr(
				BNetworkRequestError(kDataThreadOrigin, BNetworkRequestError::Canceled)));
		}
		return true;
	}
	try {
		return request.ReceiveResult();
	} catch (const Redirect& redirect) {
		try {
			std::scoped_lock lock(fLock);
			// A cancellation that came while this response was read has not been
			// marked yet; it must end the chain, not be lost with this request when
			// the successor leaves for the control queue.
			if (std::find(fCancelList.begin(), fCancelList.end(), request.Id())
				!= fCancelList.end()) {
				request.SetError(std::make_exception_ptr(
					BNetworkRequestError(kDataThreadOrigin, BNetworkRequestError::Canceled)));
			} else if (fFault) {
				// No control thread is left to admit the successor.
				request.SetError(fFault);
			} else {
				request.FlushMessages();
				fControlQueue.emplace_back(request, redirect);
				fControlWakeUps++;
			}
		} catch (...) {
			request.SetError(std::current_exception());
		}
	} catch (...) {
		request.SetError(std::current_exception());
	}
	return true;
}


void
BHttpSession::Impl::_WakeControlThread()
{
	if (fControlWakeUps == 0)
		return;
	release_sem_etc(fControlSem, fControlWakeUps, 0);
	fControlWakeUps = 0;
}


// Moves what the control thread handed over into the connections, each waiting
// to send its request. Under fLock.
void
BHttpSession::Impl::_TakeHandedOver()
{
	while (!fDataQueue.empty()) {
		Request& request = fDataQueue.front();
		int fd = request.Socket();
		fConnections.emplace(fd, std::move(request));
		fDataQueue.pop_front();
		fWaitList.push_back({fd, B_OBJECT_TYPE_FD, B_EVENT_WRITE});
	}
}


void
BHttpSession::Impl::_RebuildWaitList(bool removed)
{
	fWaitList[0].events = B_EVENT_ACQUIRE_SEMAPHORE;
	if (removed)
		fWaitList.resize(fConnections.size() + 1);

	size_t index = 1;
	for (auto it = fConnections.begin(); it != fConnections.end();) {
		Request& request = it->second;
		uint16 events;
		switch (request.State()) {
			case Request::Connected:
			case Request::RequestSent:
			case Request::Finished:
				events = request.WaitEvents();
				break;
			case Request::Initial:
			default:
				// Never handed over in this state; end it rather than wait on nothing.
				request.SetError(std::make_exception_ptr(
					BRuntimeError(kDataThreadOrigin, "Invalid state of request")));
				it = fConnections.erase(it);
				fWaitList.resize(fConnections.size() + 1);
				fControlWakeUps++;
				continue;
		}
		fWaitList[index] = {it->first, B_OBJECT_TYPE_FD, events};
		index++;
		it++;
	}
}


status_t
BHttpSession::Impl::DataThreadFunc(void* arg)
{
	Impl* impl = static_cast<Impl*>(arg);
	impl->fWaitList.push_back({impl->fDataSem, B_OBJECT_TYPE_SEMAPHORE, B_EVENT_ACQUIRE_SEMAPHORE});

	// The wake-ups of the observers wait after a turn that posted only progress,
	// while more data comes within a short time and the messages held back stay
	// few (kMaxDeferredWakeTime, kMaxDeferredWakeMessages): a reader woken at
	// every turn costs the poster a cross-processor wake-up each time, and the
	// reader a sleep, for a handful of messages. Any other event (a status, the
	// fields, the completion, an error) wakes them at the end of its turn, and so
	// does a wait that finds nothing in that time.
	std::optional<BMessageWakeUpBatch> wakeUps;
	bigtime_t deferredSince = 0;
	auto wakeObservers = [&]() {
		wakeUps.reset();
		tPosted.progress = 0;
	};

	bool semaphoreGone = false;
	while (!semaphoreGone) {
		{
			// What was handed over while this thread was awake is taken now; once the
			// queue is empty, the next hand-over wakes the wait.
			std::scoped_lock lock(impl->fLock);
			impl->_TakeHandedOver();
			impl->fDataThreadWaiting.store(true);
		}
		ssize_t result = B_TIMED_OUT;
		if (wakeUps && tPosted.progress <= kMaxDeferredWakeMessages) {
			const bigtime_t left = deferredSince + kMaxDeferredWakeTime - system_time();
			if (left > 0) {
				result = wait_for_objects_etc(impl->fWaitList.data(),
					static_cast<int>(impl->fWaitList.size()), B_RELATIVE_TIMEOUT, left);
			}
		}
		if (result == B_TIMED_OUT || result == B_WOULD_BLOCK) {
			wakeObservers();
			result = wait_for_objects(impl->fWaitList.data(),
				static_cast<int>(impl->fWaitList.size()));
		}
		impl->fDataThreadWaiting.store(false);
		if (result == B_INTERRUPTED)
			continue;
		if (impl->fInjectedFault.load() == InjectedFault::DataWaitFails) {
			impl->fInjectedFault.store(InjectedFault::None);
			result = B_BAD_VALUE;
		}
		if (result < 0) {
			// The wait itself failed. The connections it watched cannot be trusted any
			// more: end them with the fault and go on with a fresh list.
			auto error = std::make_exception_ptr(
				BSystemError("wait_for_objects()", static_cast<status_t>(result)));
			for (auto& [fd, request] : impl->fConnections) {
				request.SetError(error);
				request.Disconnect();
			}
			impl->fConnections.clear();
			impl->fWaitList.resize(1);
			impl->fWaitList[0].events = B_EVENT_ACQUIRE_SEMAPHORE;
			release_sem(impl->fControlSem);
			continue;
		}

		if (impl->fWaitList[0].events == B_EVENT_ACQUIRE_SEMAPHORE) {
			status_t status = acquire_sem(impl->fDataSem);
			if (status == B_INTERRUPTED)
				continue;
			if (status != B_OK)
				break;

			std::scoped_lock lock(impl->fLock);
			impl->_TakeHandedOver();
			for (int32 id : impl->fCancelList) {
				for (auto& [fd, request] : impl->fConnections) {
					if (request.Id() != id)
						continue;
					for (auto& item : impl->fWaitList) {
						if (item.type == B_OBJECT_TYPE_FD && item.object == fd)
							item.events = kEventCancelled;
					}
				}
			}
			impl->fCancelList.clear();
		} else if ((impl->fWaitList[0].events & B_EVENT_INVALID) != 0) {
			break;
		}

		bool removed = false;
		// The observers and the control thread are woken once the turn is over,
		// not in the middle of it at every message and every removal.
		if (!wakeUps) {
			wakeUps.emplace();
			deferredSince = system_time();
		}
		tPosted.event = false;
		impl->_Dispatch(removed);
		impl->_RebuildWaitList(removed);
		if (tPosted.event)
			wakeObservers();
		impl->_WakeControlThread();
	}

	if (!impl->fQuitting.load()) {
		// The semaphore went away under us: nothing can be handed over any more.
		BRuntimeError fault(kDataThreadOrigin, "Unknown reason that the dataQueueSem is deleted");
		auto error = std::make_exception_ptr(fault);
		for (auto& [fd, request] : impl->fConnections)
			request.SetError(error);
		impl->fConnections.clear();
		// Whatever the control thread handed over since the last intake would wait
		// for this thread forever.
		impl->_Fail(fault, true);
		return B_ERROR;
	}

	for (auto& [fd, request] : impl->fConnections) {
		request.SetError(std::make_exception_ptr(
			BNetworkRequestError(kDataThreadOrigin, BNetworkRequestError::Canceled)));
	}
	return B_OK;
}


// --- BHttpSession -------------------------------------------------------------------

BHttpSession::BHttpSession()
	: fImpl(std::make_shared<Impl>())
{
}


BHttpSession::BHttpSession(const BHttpSession&) noexcept = default;


BHttpSession::~BHttpSession() noexcept = default;


BHttpSession& BHttpSession::operator=(const BHttpSession&) noexcept = default;


BHttpResult
BHttpSession::Execute(BHttpRequest&& request, BBorrow<BDataIO> target, BMessenger observer)
{
	return fImpl->Execute(std::move(request), std::move(target), observer);
}


void
BHttpSession::Cancel(int32 identifier)
{
	fImpl->Cancel(identifier);
}


void
BHttpSession::Cancel(const BHttpResult& request)
{
	fImpl->Cancel(request.Identity());
}


void
BHttpSession::SetMaxConnectionsPerHost(size_t maxConnections)
{
	fImpl->SetMaxConnectionsPerHost(maxConnections);
}


void
BHttpSession::SetMaxHosts(size_t maxConnections)
{
	fImpl->SetMaxHosts(maxConnections);
}


void
BHttpSession::InjectFaultForTesting(InjectedFault fault)
{
	fImpl->InjectFault(fault);
}

} // namespace Network
} // namespace BPrivate
