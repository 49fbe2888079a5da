/*
 * Implements a family of exception types for network code: the base holds an origin string, and
 * each derived type supplies its own message text. The base DebugMessage() joins the two as
 * "[origin] message", and the system and network request errors call that base version first, then
 * append their codes and details. Text output runs in one chain, as WriteToOutput() renders
 * through WriteToStream(), which takes its text from DebugMessage(). The derived types write their
 * moves out by hand, handing over the base part first and their own members after it. A failed
 * write is itself reported as one of these types, BSystemError.
 */
#include "ErrorsExt.h"

#include <ostream>
#include <sstream>

namespace BPrivate {
namespace Network {

// --- BError ---------------------------------------------------------------------

BError::BError(const char* origin)
	: fOrigin(origin)
{
}


// Taking the string by value and moving it into the field lets a caller that passes a temporary
// avoid a second copy.
BError::BError(BString origin)
	: fOrigin(std::move(origin))
{
}


BError::BError(const BError& error) = default;


BError::BError(BError&& error) noexcept
	: fOrigin(std::move(error.fOrigin))
{
}


BError::~BError() noexcept = default;


BError& BError::operator=(const BError& error) = default;


BError&
BError::operator=(BError&& error) noexcept
{
	fOrigin = std::move(error.fOrigin);
	return *this;
}


// The pointer leads into fOrigin, so it holds only while this error exists and is not assigned to
// or moved from. A handler that needs the text for longer must copy it.
const char*
BError::Origin() const
{
	return fOrigin.String();
}


BString
BError::DebugMessage() const
{
	BString debugMessage;
	debugMessage << "[" << Origin() << "] " << Message();
	return debugMessage;
}


void
BError::WriteToStream(std::ostream& stream) const
{
	// The whole message is built before the first write, so a failure while composing it leaves
	// the stream untouched.
	BString message = DebugMessage();
	stream.write(message.String(), message.Length());
	stream << '\n';
	stream.flush();
}


ssize_t
BError::WriteToOutput(BDataIO* output) const
{
	// Rendering into memory first gives one Write() call with a known length. For the message "[a]
	// b" that is 5 characters, the newline and the terminating NUL, 7 bytes in all.
	std::stringstream stream;
	WriteToStream(stream);
	std::string text = stream.str();
	// The terminating NUL goes out with the text.
	ssize_t result = output->Write(text.c_str(), text.length() + 1);
	// Only a negative result counts as a failure, and it becomes the status code of the exception.
	// Zero or a short count goes back to the caller as it is, without a retry, so the caller has
	// to compare it with what it expected.
	if (result < 0)
		throw BSystemError("BDataIO::Write()", static_cast<status_t>(result));
	return result;
}


// Empty placeholders in the Haiku style of reserved slots. Where such functions are virtual,
// removing or reordering them shifts the vtable that already built clients rely on.
void BError::_ReservedError1() {}
void BError::_ReservedError2() {}
void BError::_ReservedError3() {}
void BError::_ReservedError4() {}


// --- BRuntimeError --------------------------------------------------------------

BRuntimeError::BRuntimeError(const char* origin, const char* message)
	: BError(origin), fMessage(message)
{
}


BRuntimeError::BRuntimeError(const char* origin, BString message)
	: BError(origin), fMessage(std::move(message))
{
}


BRuntimeError::BRuntimeError(BString origin, BString message)
	: BError(std::move(origin)), fMessage(std::move(message))
{
}


BRuntimeError::BRuntimeError(const BRuntimeError& other) = default;


BRuntimeError::BRuntimeError(BRuntimeError&& other) noexcept
	: BError(std::move(other)), fMessage(std::move(other.fMessage))
{
}


BRuntimeError::~BRuntimeError() noexcept = default;


BRuntimeError& BRuntimeError::operator=(const BRuntimeError& other) = default;


BRuntimeError&
BRuntimeError::operator=(BRuntimeError&& other) noexcept
{
	BError::operator=(std::move(other));
	fMessage = std::move(other.fMessage);
	return *this;
}


const char*
BRuntimeError::Message() const
{
	return fMessage.String();
}


// --- BSystemError ---------------------------------------------------------------

BSystemError::BSystemError(const char* origin, status_t error)
	: BError(origin), fError(error)
{
}


BSystemError::BSystemError(BString origin, status_t error)
	: BError(std::move(origin)), fError(error)
{
}


BSystemError::BSystemError(const BSystemError& other) = default;


BSystemError::BSystemError(BSystemError&& other) noexcept
	: BError(std::move(other)), fError(other.fError)
{
}


BSystemError::~BSystemError() noexcept = default;


BSystemError& BSystemError::operator=(const BSystemError& other) = default;


// The code is a plain value and is copied, so the source still reports its error code after the
// move, while its origin text has been handed over.
BSystemError&
BSystemError::operator=(BSystemError&& other) noexcept
{
	BError::operator=(std::move(other));
	fError = other.fError;
	return *this;
}


// The text is looked up from the code at each call. This type stores no message of its own.
const char*
BSystemError::Message() const
{
	return status_text(fError);
}


BString
BSystemError::DebugMessage() const
{
	// The number follows the text so that the exact code stays visible. With origin "read" and
	// code -1 the result is "[read] ", the status text for -1, then " (-1)".
	BString debugMessage = BError::DebugMessage();
	debugMessage << " (" << fError << ")";
	return debugMessage;
}


status_t
BSystemError::Error() const noexcept
{
	return fError;
}


// --- BNetworkRequestError -------------------------------------------------------

BNetworkRequestError::BNetworkRequestError(const char* origin, ErrorType type,
	status_t errorCode, const BString& customMessage)
	: BError(origin), fType(type), fErrorCode(errorCode), fCustomMessage(customMessage)
{
}


BNetworkRequestError::BNetworkRequestError(const char* origin, ErrorType type,
	const BString& customMessage)
	: BError(origin), fType(type), fCustomMessage(customMessage)
{
}


BNetworkRequestError::BNetworkRequestError(const BNetworkRequestError& other) = default;


BNetworkRequestError::BNetworkRequestError(BNetworkRequestError&& other) noexcept
	: BError(std::move(other)),
	  fType(other.fType),
	  fErrorCode(other.fErrorCode),
	  fCustomMessage(std::move(other.fCustomMessage))
{
}


BNetworkRequestError::~BNetworkRequestError() noexcept = default;


BNetworkRequestError&
BNetworkRequestError::operator=(const BNetworkRequestError& other) = default;


BNetworkRequestError&
BNetworkRequestError::operator=(BNetworkRequestError&& other) noexcept
{
	BError::operator=(std::move(other));
	fType = other.fType;
	fErrorCode = other.fErrorCode;
	fCustomMessage = std::move(other.fCustomMessage);
	return *this;
}


const char*
BNetworkRequestError::Message() const
{
	switch (fType) {
		case HostnameError:
			return "Cannot resolving hostname";
		case NetworkError:
			return "Network error during operation";
		case ProtocolError:
			return "Protocol error";
		case SystemError:
			return "System error";
		case Canceled:
			return "Network request was canceled";
	}
	// The switch has no default, so a type value outside the listed ones ends up here and still
	// gets a usable text instead of a null pointer.
	return "Network request error";
}


BString
BNetworkRequestError::DebugMessage() const
{
	BString debugMessage = BError::DebugMessage();
	// Zero means that no system error lies underneath, so the line is left out. With origin "get",
	// ProtocolError, code 0 and the custom message "bad header", the result is "[get] Protocol
	// error", followed by a second line with a tab and "Additional Info: bad header".
	if (fErrorCode != 0) {
		debugMessage << "\n\tUnderlying System Error: " << fErrorCode << " ("
			<< status_text(fErrorCode) << ")";
	}
	if (fCustomMessage.Length() > 0)
		debugMessage << "\n\tAdditional Info: " << fCustomMessage;
	return debugMessage;
}


BNetworkRequestError::ErrorType
BNetworkRequestError::Type() const noexcept
{
	return fType;
}


status_t
BNetworkRequestError::ErrorCode() const noexcept
{
	return fErrorCode;
}


// Without a custom message this is an empty string, not null, so callers test its first character
// or length.
const char*
BNetworkRequestError::CustomMessage() const noexcept
{
	return fCustomMessage.String();
}


// --- BInvalidUrl ------------------------------------------------------------------

BInvalidUrl::BInvalidUrl(const char* origin, BUrl url)
	: BError(origin), fUrl(std::move(url))
{
}


BInvalidUrl::BInvalidUrl(BString origin, BUrl url)
	: BError(std::move(origin)), fUrl(std::move(url))
{
}


BInvalidUrl::BInvalidUrl(const BInvalidUrl& other) = default;


BInvalidUrl::BInvalidUrl(BInvalidUrl&& other) noexcept
	: BError(std::move(other)), fUrl(std::move(other.fUrl))
{
}


BInvalidUrl::~BInvalidUrl() noexcept = default;


BInvalidUrl& BInvalidUrl::operator=(const BInvalidUrl& other) = default;


BInvalidUrl&
BInvalidUrl::operator=(BInvalidUrl&& other) noexcept
{
	BError::operator=(std::move(other));
	fUrl = std::move(other.fUrl);
	return *this;
}


// The fixed text leaves the address out, so a handler that wants to show it has to read Url() as
// well.
const char*
BInvalidUrl::Message() const
{
	return "Invalid URL";
}


// The reference points into this error, so copy the URL if it must outlive the handler.
const BUrl&
BInvalidUrl::Url() const
{
	return fUrl;
}


// --- BUnsupportedProtocol ---------------------------------------------------------

BUnsupportedProtocol::BUnsupportedProtocol(const char* origin, BUrl url,
	BStringList supportedProtocols)
	: BError(origin), fUrl(std::move(url)), fSupportedProtocols(std::move(supportedProtocols))
{
}


BUnsupportedProtocol::BUnsupportedProtocol(BString origin, BUrl url,
	BStringList supportedProtocols)
	: BError(std::move(origin)),
	  fUrl(std::move(url)),
	  fSupportedProtocols(std::move(supportedProtocols))
{
}


BUnsupportedProtocol::BUnsupportedProtocol(const BUnsupportedProtocol& other) = default;


BUnsupportedProtocol::BUnsupportedProtocol(BUnsupportedProtocol&& other) noexcept
	: BError(std::move(other)),
	  fUrl(std::move(other.fUrl)),
	  fSupportedProtocols(std::move(other.fSupportedProtocols))
{
}


BUnsupportedProtocol::~BUnsupportedProtocol() noexcept = default;


BUnsupportedProtocol&
BUnsupportedProtocol::operator=(const BUnsupportedProtocol& other) = default;


BUnsupportedProtocol&
BUnsupportedProtocol::operator=(BUnsupportedProtocol&& other) noexcept
{
	BError::operator=(std::move(other));
	fUrl = std::move(other.fUrl);
	fSupportedProtocols = std::move(other.fSupportedProtocols);
	return *this;
}


const char*
BUnsupportedProtocol::Message() const
{
	return "Unsupported Protocol";
}


const BUrl&
BUnsupportedProtocol::Url() const
{
	return fUrl;
}


// Holds the list given by the code that raised the error. Message() does not mention it, so a
// handler must read it here to tell the user which protocols would work.
const BStringList&
BUnsupportedProtocol::SupportedProtocols() const
{
	return fSupportedProtocols;
}

} // namespace Network
} // namespace BPrivate
